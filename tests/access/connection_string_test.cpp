/*
 * Checks a connection string builder that turns "name=value;..." text into typed property writes
 * on an owner object and builds such text back from the owner's values. The Owner struct stands in
 * for that object: the builder reaches it only through the get and set lambdas made in
 * MakeBuilder, and its write log lets tests count resets and assignments. TTestBuilder registers
 * parameters of each value type, with aliases, priorities and a secret, and records raw pairs for
 * the grammar test. The tests cover parsing, type conversion, error messages and their masking,
 * quoting on output, round trips, an extra builder and parameter replacement.
 */
#include "access/connection_string.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

// Property ids under which Owner stores values; kExtraPort differs from kPort so a test can tell
// which builder took a "Port" pair.
constexpr TPropId kDatabase = 24;
constexpr TPropId kPort = 100;
constexpr TPropId kReadOnly = 101;
constexpr TPropId kConnectMode = 102;
constexpr TPropId kServer = 103;
constexpr TPropId kPassword = 104;
constexpr TPropId kTimeout = 105;
constexpr TPropId kExtraPort = 200;
constexpr TPropId kExtraOnly = 201;

// Ordinals follow list order, so "exclusive" maps to 1 and "CMUNSAFE" to 2 in ValuesByType; the
// "cm" prefix given to AddParam lets text omit it.
const TEnumTypeInfo& ConnectModes() {
  static const TEnumTypeInfo info("TConnectMode", {"cmShared", "cmExclusive", "cmUnsafe"});
  return info;
}

// The owner of the properties: its values, a log of the writes, and writes it refuses.
struct Owner {
  std::map<TPropId, Variant> values;
  // Each accepted Set appends here in call order, with the value as text; a refused password
  // throws before this, so it is not logged.
  std::vector<std::pair<TPropId, std::string>> writes;
  int reads = 0;
  std::string refusedPassword;  // a password write of this value raises, repeating the value

  // An id absent from the map yields Variant::Null(), not a default.
  Variant Get(TPropId prop) {
    ++reads;
    auto it = values.find(prop);
    return it == values.end() ? Variant::Null() : it->second;
  }
  void Set(TPropId prop, const Variant& value) {
    // Throwing before storing leaves values and writes unchanged; the message repeats the value so
    // SecretValuesNeverShow can check that it comes out masked.
    if (prop == kPassword && !refusedPassword.empty() && VarToAnsiText(value) == refusedPassword)
      throw Exception("password " + refusedPassword + " refused");
    writes.emplace_back(prop, VarToAnsiText(value));
    values[prop] = value;
  }
  std::string Text(TPropId prop) { return VarToAnsiText(Get(prop)); }
};

// Integer, Boolean, string, enumeration and secret parameters with aliases and priorities.
class TTestBuilder : public TCRConnectionStringBuilder {
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

  // Records every pair the lexer hands over, with the value already unquoted; the quoted flag is
  // ignored.
  void ParsedPair(std::string_view name, std::string_view value, bool quoted) override {
    Parsed.emplace_back(std::string(name), std::string(value));
  }
  // Only when AcceptAll is set can names such as "a" in PairsOfTheGrammar pass without an
  // unknown-name error.
  bool AcceptUnknownParam(std::string_view name, std::string_view value) override { return AcceptAll; }

  std::vector<std::pair<std::string, std::string>> Parsed;
  bool AcceptAll = false;

protected:
  // Arguments are priority, name, aliases, property id, value type and default, then enum info and
  // prefix; Building shows higher priorities written first. The tests expect the property under
  // Hidden's id never to be written to the owner nor put into built text.
  void InitParams() override {
    TCRConnectionStringBuilder::InitParams();
    AddParam(0, "Database", {"Data Source"}, kDatabase, cvtString, Variant::FromAnsiString(""));
    AddParam(0, "Port", {}, kPort, cvtInteger, Variant::FromInteger(0));
    AddParam(0, "ReadOnly", {"ReadOnlyMode"}, kReadOnly, cvtBoolean, Variant::FromBoolean(false));
    AddParam(0, "ConnectMode", {}, kConnectMode, cvtEnum, Variant::FromInteger(0), &ConnectModes(), "cm");
    AddParam(3, "Server", {"Host"}, kServer, cvtString, Variant::FromAnsiString(""));
    // Secret makes error messages show *** in place of this parameter's value.
    AddParam(0, "Password", {"PWD"}, kPassword, cvtString, Variant::FromAnsiString("")).Secret = true;
    AddParam(2, "Timeout", {}, kTimeout, cvtInteger, Variant::FromInteger(15));
    AddParam(0, "Hidden", {}, -8, cvtString, Variant::FromAnsiString(""));
  }
};

// An extra builder: it knows "Port" too (under another id) and a name of its own.
class TExtraBuilder : public TCRConnectionStringBuilder {
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  // Registers "Port" under kExtraPort and its own "ExtraOnly" with priority 4, which puts
  // ExtraOnly first in this builder's text.
  void InitParams() override {
    AddParam(0, "Port", {}, kExtraPort, cvtInteger, Variant::FromInteger(0));
    AddParam(4, "ExtraOnly", {}, kExtraOnly, cvtString, Variant::FromAnsiString(""));
  }
};

class ConnectionString : public ::testing::Test {
protected:
  // The lambdas capture owner by reference, so the owner must outlive the builder.
  std::unique_ptr<TTestBuilder> MakeBuilder(Owner& owner) {
    return TConnectionStringBuilder::Create<TTestBuilder>(
        [&owner](TPropId prop) { return owner.Get(prop); },
        [&owner](TPropId prop, const Variant& value) { owner.Set(prop, value); });
  }

  // Declared before builder so it is constructed first and destroyed last, as the builder's
  // callbacks point at it.
  Owner owner;
  std::unique_ptr<TTestBuilder> builder = MakeBuilder(owner);
};

// Traces the lexer: empty pairs and blanks are skipped, unquoted names and values are trimmed, a
// doubled quote inside quotes is one quote, and only the first "=" splits. A value that is not
// wholly one quoted run, like "p"q or an unclosed quote, is kept raw. Single quotes and comment
// marks are plain characters, so "a='x;y'" splits at ";" into 'x and y' with an empty value.
TEST_F(ConnectionString, PairsOfTheGrammar) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {";;a=1;", {{"a", "1"}}},
      {" \t\r\n ", {}},
      {"a=\"x;y=z\"", {{"a", "x;y=z"}}},
      {"a=\"p\"\"q\"", {{"a", "p\"q"}}},
      {"a=\" x \"", {{"a", " x "}}},  // quoted blanks are part of the value
      {" a =  x  ", {{"a", "x"}}},
      {"a=\"p\"q", {{"a", "\"p\"q"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {" a = 1 ; b=  2 ", {{"a", "1"}, {"b", "2"}}},
      {"a;b=1", {{"a", ""}, {"b", "1"}}},
      {"b=1;a", {{"b", "1"}, {"a", ""}}},
      {"a=/* ; */x//;b=1", {{"a", "/* ; */x//"}, {"b", "1"}}},
      {"a='x;y'", {{"a", "'x"}, {"y'", ""}}},
      {"a=\"unclosed;b=1", {{"a", "\"unclosed;b=1"}}},
  };
  builder->AcceptAll = true;
  for (const Case& c : cases) {
    // Parsed accumulates across calls, so it is cleared for each case.
    builder->Parsed.clear();
    builder->ParseConnectionString(c.text);
    EXPECT_EQ(builder->Parsed, c.pairs) << c.text;
  }
}

// Each failing text starts with "Port=1", yet Port stays 7 and the text stays as before, so
// nothing from a refused text reaches the owner. The duplicate check ignores case: "Database" and
// "DATABASE" collide.
TEST_F(ConnectionString, SyntaxAndNameErrorsKeepThePreviousSettings) {
  builder->SetConnectionString("Database=base;Port=7");
  const std::string before = builder->GetConnectionString();
  ASSERT_EQ(before, "Database=base;Port=7");
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"Port=1;=x", "Connection parameter name missing"},
      {"Port=1;Database=a;DATABASE=b", "Connection parameter can't be added twice: DATABASE"},
      {"Port=1;Foo=1", "Connection parameter name is unknown: Foo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf<EConnectionStringError>([&] { builder->SetConnectionString(c.text); }), c.message)
        << c.text;
    EXPECT_EQ(builder->GetConnectionString(), before) << c.text;
    EXPECT_EQ(owner.Text(kPort), "7");
  }
  // The lexer's own error is a base exception.
  EXPECT_EQ(MessageOf([&] { builder->SetConnectionString("Port=1;Database=a\x01" "b"); }),
            "Parser: The unknown symbol $01  '\x01'");
  EXPECT_EQ(builder->GetConnectionString(), before);
}

// Booleans take any case and numbers, with nonzero true ("7" gives True); enum names take any
// case, with or without prefix. A name and its alias are not duplicates: the later pair wins, so
// "Database=a;Data Source=b" gives b.
TEST_F(ConnectionString, ValuesByType) {
  struct Case {
    const char* text;
    TPropId prop;
    std::string value;
  };
  const Case cases[] = {
      {"ReadOnly=TRUE", kReadOnly, "True"},    {"ReadOnly=false", kReadOnly, "False"},
      {"ReadOnly=0", kReadOnly, "False"},      {"ReadOnlyMode=7", kReadOnly, "True"},
      {"ConnectMode=exclusive", kConnectMode, "1"}, {"connectmode=CMUNSAFE", kConnectMode, "2"},
      {"ConnectMode=cmShared", kConnectMode, "0"},  {"Port=-12", kPort, "-12"},
      {"Database=a;Data Source=b", kDatabase, "b"}, {"Data Source=b;Database=a", kDatabase, "a"},
      {"host=srv", kServer, "srv"},
  };
  for (const Case& c : cases) {
    builder->SetConnectionString(c.text);
    EXPECT_EQ(owner.Text(c.prop), c.value) << c.text;
  }
}

// A value error message is a heading, CRLF, two blanks, name=text as written, CRLF, then the
// conversion message; "99999999999" overflows the integer type and is refused like "abc".
TEST_F(ConnectionString, ValueErrorsNameTheParameter) {
  builder->SetConnectionString("Port=5;ConnectMode=Unsafe");
  const std::string before = builder->GetConnectionString();
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"Port=abc", "Invalid connection parameter or value:\r\n  Port=abc\r\n'abc' is not a valid integer value"},
      {"Port=99999999999",
       "Invalid connection parameter or value:\r\n  Port=99999999999\r\n'99999999999' is not a valid integer value"},
      {"ReadOnly=yes", "Invalid connection parameter or value:\r\n  ReadOnly=yes\r\n'yes' is not a valid boolean value"},
      // An unknown enumeration name is refused, not taken as the default (shared) mode.
      {"ConnectMode=Exclusiv",
       "Invalid connection parameter or value:\r\n  ConnectMode=Exclusiv\r\n"
       "'Exclusiv' is not a valid ConnectMode value; valid: Shared, Exclusive, Unsafe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf<EConnectionStringError>([&] { builder->SetConnectionString(c.text); }), c.message)
        << c.text;
    EXPECT_EQ(builder->GetConnectionString(), before) << c.text;
  }
  // Still Unsafe (2) from the first text, after all four refused texts.
  EXPECT_EQ(owner.Text(kConnectMode), "2");
}

TEST_F(ConnectionString, SecretValuesNeverShow) {
  owner.refusedPassword = "abc";
  // The alias PWD is reported under the name Password, and "abc" is masked both in the pair line
  // and inside the owner's own message.
  std::string message = MessageOf<EConnectionStringError>([&] { builder->SetConnectionString("PWD=abc"); });
  EXPECT_EQ(message, "Invalid connection parameter or value:\r\n  Password=***\r\npassword *** refused");

  // A secret whose conversion fails shows no value either.
  class TPinBuilder : public TCRConnectionStringBuilder {
  public:
    using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

  protected:
    // An integer secret, so the conversion message itself would carry the value.
    void InitParams() override { AddParam(0, "Pin", {}, kPassword, cvtInteger, Variant::FromInteger(0)).Secret = true; }
  };
  auto pins = TConnectionStringBuilder::Create<TPinBuilder>([this](TPropId prop) { return owner.Get(prop); },
                                                            [this](TPropId prop, const Variant& v) { owner.Set(prop, v); });
  message = MessageOf<EConnectionStringError>([&] { pins->SetConnectionString("Pin=12x4"); });
  EXPECT_EQ(message, "Invalid connection parameter or value:\r\n  Pin=***\r\n'***' is not a valid integer value");

  // The built text still carries the password: it is how the settings are restored.
  owner.refusedPassword.clear();
  // The value s;e=c"r holds ";", "=" and a quote; built text quotes it again with the quote
  // doubled, unmasked.
  builder->SetConnectionString("Password=\"s;e=c\"\"r\"");
  EXPECT_EQ(builder->GetConnectionString(), "Password=\"s;e=c\"\"r\"");
}

TEST_F(ConnectionString, Building) {
  // Defaults are left out; priorities 3, 2 then 0 in registration order; no trailing ";".
  builder->SetConnectionString("ReadOnly=true;Port=3;Host=h;Timeout=20;Database=d;ConnectMode=unsafe");
  // Server (3), Timeout (2), then the priority-0 ones in registration order: Database, Port,
  // ReadOnly, ConnectMode.
  EXPECT_EQ(builder->GetConnectionString(), "Server=h;Timeout=20;Database=d;Port=3;ReadOnly=True;ConnectMode=Unsafe");
  // Timeout=15 and ReadOnly=False equal their defaults, and every other parameter is reset to its
  // default, so nothing is written.
  builder->SetConnectionString("Timeout=15;ReadOnly=False");
  EXPECT_EQ(builder->GetConnectionString(), "");

  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"a;b", "\"a;b\""},
      {"a=b", "\"a=b\""},
      {"p\"q", "\"p\"\"q\""},
      // A value that looks quoted is quoted again: written as it is, it would read back as already.
      {"\"already\"", "\"\"\"already\"\"\""},
      {"\"a\"\"b\"", "\"\"\"a\"\"\"\"b\"\"\""},
      {" blank ", "\" blank \""},
      {"in side", "in side"},
      {"a/*b", "\"a/*b\""},  // read back unquoted, the comment would take the rest of the text
      {std::string("a\0b\x1F", 4), std::string("\"a\0b\x1F\"", 6)},  // the lexer refuses them unquoted
      {"a\tb", "a\tb"},
      // Quotes at both ends but not a quoted text: quoted in full, so nothing can be slipped in.
      {"\"x\";Port=5;y=\"", "\"\"\"x\"\";Port=5;y=\"\"\""},
  };
  for (const Case& c : cases) {
    // Writing the map directly bypasses Set, so no write is logged and no refusal applies.
    owner.values[kDatabase] = Variant::FromAnsiString(c.value);
    EXPECT_EQ(builder->GetConnectionString(), "Database=" + c.written) << c.value;
  }
  const std::string built = builder->GetConnectionString();
  builder->SetConnectionString("");
  // Clearing first makes the second call a different text, so it resets and assigns rather than
  // doing nothing.
  builder->SetConnectionString(built);
  EXPECT_EQ(owner.Text(kDatabase), "\"x\";Port=5;y=\"");
  // The embedded ";Port=5;" stayed inside Database's quotes, so Port keeps its default 0.
  EXPECT_EQ(owner.Text(kPort), "0");

  owner.values[kDatabase] = Variant::FromAnsiString("/*");
  owner.values[kPort] = Variant::FromInteger(5);
  const std::string withComment = builder->GetConnectionString();
  builder->SetConnectionString("");
  builder->SetConnectionString(withComment);
  EXPECT_EQ(owner.Text(kDatabase), "/*");
  EXPECT_EQ(owner.Text(kPort), "5");

  // An empty text of a non-string parameter is not written; an empty string differs from "x".
  owner.values[kDatabase] = Variant::FromAnsiString("");
  // An empty string for the integer Port is left out, and Database's empty string equals its
  // default.
  owner.values[kPort] = Variant::FromAnsiString("");
  EXPECT_EQ(builder->GetConnectionString(), "");
}

// Whatever a value holds, the text built from it reads back as that value and leaves the other
// parameters alone: a pool that opens connections from the text opens the same folder.
TEST_F(ConnectionString, ValuesReadBackAsTheyWereWritten) {
  const std::string values[] = {"x", "\"x\"", "a;b", "\"a;b\"", "a=b", "\"", "\"\"", "p\"q", "\"a", "a\"",
                                " lead", "trail ", " both ", "   ", "\tx", "x\r\n", "in side", "/*", "a/*b*/",
                                "'s'", "\"x\";Port=7;y=\"", "Port=7"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    owner.values[kDatabase] = Variant::FromAnsiString(value);
    owner.values[kPort] = Variant::FromInteger(5);
    const std::string text = builder->GetConnectionString();
    // A fresh owner and reader, so the round trip cannot lean on state left in the fixture's
    // owner.
    Owner other;
    auto reader = MakeBuilder(other);
    reader->SetConnectionString(text);
    EXPECT_EQ(other.Text(kDatabase), value) << text;
    EXPECT_EQ(other.Text(kPort), "5") << text;
    // Building again from the reader must give the same text, so the quoting is stable.
    EXPECT_EQ(reader->GetConnectionString(), text);
  }
}

TEST_F(ConnectionString, SettingTheCurrentTextResetsNothing) {
  builder->SetConnectionString("Database=d;Port=4");
  owner.writes.clear();
  // Same text as the current one: the expectation is that nothing is written at all.
  builder->SetConnectionString("Database=d;Port=4");
  EXPECT_TRUE(owner.writes.empty());
  builder->SetConnectionString("Port=4;Database=d");  // another text: reset, then assigned
  // Nine writes: reset of the seven parameters that are written (the eight registered, less
  // Hidden), then Port and Database from the text.
  EXPECT_EQ(owner.writes.size(), 9u);
  EXPECT_EQ(owner.writes.back(), std::make_pair(kDatabase, std::string("d")));  // text order
}

TEST_F(ConnectionString, ExtraBuilderAndIgnoredProperty) {
  // The extra builder shares the owner's callbacks and sees the pairs this builder does not take.
  builder->SetExtraBuilderClass(&ConnectionStringBuilderClassOf<TExtraBuilder>);
  ASSERT_NE(builder->ExtraBuilder(), nullptr);
  builder->SetConnectionString("Port=5;ExtraOnly=e;Hidden=h");
  EXPECT_EQ(owner.Text(kPort), "5");
  EXPECT_EQ(owner.Text(kExtraPort), "0");  // reset, never assigned: the first builder took the pair
  EXPECT_EQ(owner.Text(kExtraOnly), "e");
  EXPECT_EQ(owner.values.count(-8), 0u);
  for (const auto& write : owner.writes) EXPECT_NE(write.first, -8);
  owner.values[-8] = Variant::FromAnsiString("x");
  owner.values[kExtraPort] = Variant::FromInteger(9);
  // The extra builder's text follows this builder's whole text; the ignored id is never written.
  EXPECT_EQ(builder->GetConnectionString(), "Port=5;ExtraOnly=e;Port=9");

  builder->SetExtraBuilderClass(nullptr);
  EXPECT_EQ(builder->ExtraBuilder(), nullptr);
  // Without the extra builder, ExtraOnly is unknown again.
  EXPECT_EQ(MessageOf<EConnectionStringError>([&] { builder->SetConnectionString("ExtraOnly=e"); }),
            "Connection parameter name is unknown: ExtraOnly");
}

TEST_F(ConnectionString, ReplacingAParameterAndCallbacks) {
  class TReplacing : public TTestBuilder {
  public:
    using TTestBuilder::TTestBuilder;

  protected:
    void InitParams() override {
      TTestBuilder::InitParams();
      // Same id as Port with "Port" as alias, so it takes Port's slot: index 1, after Database,
      // and the count stays 8.
      AddParam(1, "Portal", {"Port"}, kPort, cvtInteger, Variant::FromInteger(1));
    }
  };
  auto replaced = TConnectionStringBuilder::Create<TReplacing>(
      [this](TPropId prop) { return owner.Get(prop); }, [this](TPropId prop, const Variant& v) { owner.Set(prop, v); },
      [](TPropId prop, Variant& value) {
        if (prop == kTimeout) value = Variant::FromInteger(30);
      });
  EXPECT_EQ(replaced->ParamCount(), 8);
  EXPECT_EQ(replaced->Param(1).Name, "Portal");  // in the place of the one it replaced
  replaced->SetConnectionString("Port=2");
  EXPECT_EQ(replaced->GetConnectionString(), "Portal=2");
  EXPECT_EQ(owner.Text(kTimeout), "30");

  // Pre-processing works on text before conversion, so "2" becomes 12; post-processing works on
  // built text, so 12 is written as "12!".
  replaced->PreprocessText = [](TPropId, std::string_view text) { return "1" + std::string(text); };
  replaced->PostprocessText = [](TPropId, std::string_view text) { return std::string(text) + "!"; };
  replaced->SetConnectionString("Port=2");
  EXPECT_EQ(owner.Text(kPort), "12");
  EXPECT_EQ(replaced->GetConnectionString(), "Portal=12!");
}

TEST_F(ConnectionString, ValueTextErrors) {
  TConnectionStringParam param;
  param.ValueType = cvtInteger;
  // Integer conversion refuses Empty, Null and a fractional double but takes an Int64 and a string
  // as they are.
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant()); }), "Value can't be Empty");
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant::Null()); }), "Value can't be Null");
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant::FromDouble(1.5)); }), "Could not convert into ordinal value");
  EXPECT_EQ(param.ValueToText(Variant::FromInt64(-5)), "-5");
  EXPECT_EQ(param.ValueToText(Variant::FromAnsiString("text")), "text");
  param.ValueType = cvtBoolean;
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant::FromInteger(1)); }), "Could not convert into boolean value");
  param.ValueType = cvtEnum;
  param.EnumTypeInfo = &ConnectModes();
  param.EnumPrefix = "cm";
  // An enumeration refuses a double even when whole, and ordinal 3 beyond the three names.
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant::FromDouble(1)); }), "Could not convert into enumeration");
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant::FromInteger(3)); }), "Could not convert into enumeration");
  EXPECT_EQ(param.ValueToText(Variant::FromInteger(1)), "Exclusive");
  param.ValueType = cvtString;
  EXPECT_EQ(param.ValueToText(Variant::FromDouble(2.5)), "2.5");
  // A type value outside the known ones fails in both directions.
  param.ValueType = 7;
  EXPECT_EQ(MessageOf([&] { param.ValueToText(Variant::FromInteger(1)); }), "Unknown parameter type");
  EXPECT_EQ(MessageOf([&] { param.TextToValue("1"); }), "Unknown parameter type");

  // A value the owner holds that no text can express fails the building, naming the parameter.
  owner.values[kPort] = Variant::FromDouble(1.5);
  // Building fails with "Internal error" and the parameter's name above the conversion message.
  EXPECT_EQ(MessageOf<EConnectionStringError>([&] { builder->GetConnectionString(); }),
            "Internal error\r\nConnection parameter: Port\r\nCould not convert into ordinal value");
}

}  // namespace
}  // namespace zbx
