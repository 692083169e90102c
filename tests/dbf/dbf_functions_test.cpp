/*
 * Tests the DBF expression function library through its public entry points. DBFFunctions() gives
 * the registry, FindFunction picks an overload from a name and argument values, and
 * TDBFFunctions::Execute runs that overload into a Variant. Most tests pass tables of Call entries
 * to RunCases, which renders each result with Show as kind and value text. An expected string such
 * as "int64:2" therefore pins both the result type and its value, while "no overload" and "error:"
 * mark a failed lookup and a thrown Exception. Further tests cover overload choice, Null handling,
 * argument checks, the text size limit, the registry's contents, CoerceVariant and
 * ReadVirtualDateTime.
 */
#include "dbf/dbf_functions.h"

#include <gtest/gtest.h>

#include <vector>

#include "dbf/dbf_variant.h"
#include "dbf/utf8_chars.h"
#include "dbf/virtual_date_time.h"
#include "dbf/value_text.h"
#include "error_message.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// Finds the overload of a call and executes it: the result as Show gives it, "no overload"
// or "error:<message>".
std::string Run(std::string_view name, const std::vector<Variant>& args) {
  // Lookup uses the runtime values, so the same name can resolve to different overloads depending
  // on the kinds of the arguments.
  const TDBFFunctionInfo* f = DBFFunctions().FindFunction(name, args);
  if (!f) return "no overload";
  Variant result;
  try {
    // A null first argument runs the function with no context; the functions tested here produce
    // their results without one.
    TDBFFunctions::Execute(nullptr, *f, args, result);
  } catch (const Exception& e) {
    // Only the message is kept, so a case can expect the exact wording of the failure.
    return "error:" + e.Message();
  }
  return Show(result);
}

// Every byte of 0x80 or above belongs to a well-formed multi-byte character.
bool WellFormedUtf8(std::string_view text) {
  // Steps one whole character at a time, so a continuation byte is never examined as the start of
  // a character.
  for (size_t pos = 0; pos < text.size(); pos += Utf8CharSize(text, pos))
    if (static_cast<unsigned char>(text[pos]) >= 0x80 && Utf8CharSize(text, pos) == 1) return false;
  return true;
}

// One table row holding the function name, its argument values and the Show text of the expected
// outcome.
struct Call {
  const char* name;
  std::vector<Variant> args;
  std::string expected;
};

void RunCases(const std::vector<Call>& cases) {
  for (const Call& c : cases) {
    std::string args;
    // Joins the arguments as "a, b, c" so a failing row names its full call in the test output.
    for (const Variant& a : c.args) args += (args.empty() ? "" : ", ") + Show(a);
    EXPECT_EQ(Run(c.name, c.args), c.expected) << c.name << "(" << args << ")";
  }
}

// Shared by both out-of-range BITTEST rows, so the two cases must fail with the same message.
const std::string kBitTestError = "error:Invalid arguments for function BITTEST";

TEST(DBFFunctions, LibraryCases) {
  // Carries a time of day, so the date-only functions below show that they drop it while TTOC
  // keeps it.
  Variant stamp = D(2024, 1, 31, 10, 20, 30);
  // ROUND sends 2.5 to 2 and 3.5 to 4, so halves go to the even neighbour. MOD keeps the sign of
  // the dividend (7 mod -3 is 1, -7 mod 3 is -1), and INT32_MIN mod -1 gives 0 rather than
  // overflowing. BITTEST of 5 (binary 101) is 1 for bit 2 and 0 for bit 1.
  RunCases({
      {"ROUND", {F(2.5)}, "int64:2"},
      {"ROUND", {F(3.5)}, "int64:4"},
      {"ROUND", {F(0.125), I(2)}, "float:0.12"},
      {"ROUND", {F(1234.5678), I(-2)}, "float:1200"},
      {"STR", {I(42)}, "text:'        42'"},
      {"STR", {F(3.14159), I(10), I(2)}, "text:'   3.14159'"},
      {"STR", {I(3), I(10), I(2)}, "text:'         3'"},
      {"STR", {I(1000), I(3)}, "text:'***'"},
      {"SUBSTR", {S("abcdef"), I(-2)}, "text:'ef'"},
      {"SUBSTR", {S("abcdef"), I(3)}, "text:'cdef'"},
      {"SUBSTR", {S("abcdef"), I(2), I(3)}, "text:'bcd'"},
      {"SUBSTR", {S("abcdef"), I(-10)}, "text:'abcdef'"},
      {"SUBSTR", {S("abcdef"), I(0), I(2)}, "text:'ab'"},
      {"AT", {S("b"), S("abcabc"), I(1)}, "int64:2"},
      {"AT", {S("b"), S("abcabc"), I(3)}, "int64:5"},
      {"AT", {S("x"), S("abcabc"), I(3)}, "int64:0"},
      {"POS", {S("c"), S("abcabc"), I(4)}, "int:6"},
      {"POS", {S("c"), S("abcabc"), I(0)}, "int:3"},
      {"REPLICATE", {S("ab"), I(3)}, "text:'ababab'"},
      {"REPLICATE", {S("ab"), I(0)}, "text:''"},
      {"REPLICATE", {S(""), I(INT32_MAX)}, "text:''"},
      {"PADL", {S("abc"), I(5), S("*")}, "text:'**abc'"},
      {"PADL", {S("abcdef"), I(3)}, "text:'abcdef'"},
      {"PADC", {S("ab"), I(5), S("*")}, "text:'*ab**'"},
      {"PADR", {S("ab"), I(4)}, "text:'ab  '"},
      {"CHRTRAN", {S("abcd"), S("bd"), S("X")}, "text:'aXc'"},
      {"CHRTRAN", {S("abab"), S("aa"), S("xy")}, "text:'xbxb'"},
      {"STRTRAN", {S("a.b.c"), S("."), S("--")}, "text:'a--b--c'"},
      {"STRTRAN", {S("abcb"), S("b")}, "text:'ac'"},
      {"BITTEST", {I(5), I(2)}, "int:1"},
      {"BITTEST", {I(5), I(1)}, "int:0"},
      {"BITTEST", {I(5), I(32)}, kBitTestError},
      {"BITTEST", {I(5), I(-1)}, kBitTestError},
      {"ISUPPER", {S("1a")}, "bool:true"},
      {"ISUPPER", {S("a1")}, "bool:false"},
      {"ISDIGIT", {S("")}, "bool:false"},
      {"ISALPHA", {S("z")}, "bool:true"},
      {"EMPTY", {S("  ")}, "bool:false"},
      {"EMPTY", {S("")}, "bool:true"},
      {"EMPTY", {I(0)}, "bool:true"},
      {"EMPTY", {Nul()}, "bool:true"},
      {"EMPTY", {stamp}, "bool:false"},
      {"UPPER", {Nul()}, "none"},
      {"UPPER", {S("abcXyz1")}, "text:'ABCXYZ1'"},
      {"PROPER", {S("hello wORLD")}, "text:'Hello World'"},
      {"TRIM", {S(" \t a b  ")}, "text:'a b'"},
      {"LTRIM", {S("  a ")}, "text:'a '"},
      {"LEFT", {S("abc"), Nul()}, "none"},
      {"RIGHT", {S("abc"), I(2)}, "text:'bc'"},
      {"RIGHT", {S("abc"), I(5)}, "text:'abc'"},
      {"DTOC", {Nul()}, "text:'    -  -  '"},
      {"DTOC", {stamp}, "text:'2024-01-31'"},
      {"DTOC", {stamp, I(1)}, "text:'20240131'"},
      {"DTOC", {stamp, I(2)}, "none"},
      {"CTOD", {S("20240131")}, "date:20240131"},
      {"CTOD", {S("2024-01-31")}, "date:20240131"},
      {"CTOD", {Nul()}, "int:0"},
      {"CTOD", {S("20241341")}, "error:Invalid argument to date encode"},
      {"DTOS", {stamp}, "text:'20240131'"},
      {"DTOS", {S("2024-01-31 10:20:30")}, "text:'20240131'"},
      {"DTOS", {Nul()}, "text:'        '"},
      {"TTOC", {stamp}, "text:'20240131102030'"},
      {"TTOC", {S("2024-01-31 10:20:30")}, "text:'20240131000000'"},
      {"TTOC", {stamp, I(2)}, "text:'10:20:30'"},
      {"TTOC", {stamp, I(3)}, "text:'2024-01-31T10:20:30'"},
      {"TTOC", {stamp, I(4)}, "none"},
      {"TTOD", {F(45000.75)}, "int64:45000"},
      {"YEAR", {stamp}, "int:2024"},
      {"DAY", {S("2024-01-31")}, "int:31"},
      {"MONTH", {Nul()}, "int:0"},
      {"VAL", {S("12")}, "int:12"},
      {"VAL", {S("1.5")}, "float:1.5"},
      {"VAL", {S(" 7  ")}, "int:7"},
      {"VAL", {S("x")}, "int:0"},
      {"MOD", {I(7), I(-3)}, "int64:1"},
      {"MOD", {I(-7), I(3)}, "int64:-1"},
      {"MOD", {I(INT32_MIN), I(-1)}, "int64:0"},
      {"MOD", {I(1), I(0)}, "error:Division by zero"},
      {"TRANSFORM", {I(1), S("99")}, "error:Invalid arguments for function TRANSFORM"},
      {"TRANSFORM", {F(2.5)}, "no overload"},
      {"TRANSFORM", {S("x")}, "text:'x'"},
      {"NOT", {S("x")}, "error:Invalid arguments for function NOT"},
      {"NOT", {S("0")}, "bool:true"},
      {"NOT", {B(true)}, "bool:false"},
      {"IIF", {B(false), S("y"), I(2)}, "int:2"},
      {"IIF", {I(3), S("y"), I(2)}, "text:'y'"},
      {"MIN", {I(2), F(2.5)}, "float:2"},
      {"MAX", {I(2), F(2.5)}, "float:2.5"},
      {"INT", {F(-2.7)}, "int64:-2"},
      {"FLOOR", {F(-2.5)}, "int:-3"},
      {"CEIL", {F(2.1)}, "int:3"},
      {"ABS", {I(-4)}, "float:4"},
      {"LOG10", {I(1000)}, "float:3"},
      {"SPACE", {I(3)}, "text:'   '"},
      {"LEN", {S("")}, "int64:0"},
      {"DELETED", {}, "bool:false"},
      {"RECNO", {}, "none"},
      {"FSIZE", {S("NAME")}, "int:0"},
  });
}

// VAL reads blanks, a sign, decimal digits with one point and an exponent, and stops at the
// first other character; CTOD takes decimal digits only. No radix prefix makes a number.
TEST(DBFFunctions, NumbersAndDatesOfTextAreDecimal) {
  // The CTOD and TTOC rows show that a hex-looking text is rejected as an integer parse error
  // rather than read as a date.
  RunCases({
      {"VAL", {S("12abc")}, "int:12"},
      {"VAL", {S("  -7 apples")}, "int:-7"},
      {"VAL", {S("+3.25x")}, "float:3.25"},
      {"VAL", {S("-.5")}, "float:-0.5"},
      {"VAL", {S("1.2.3")}, "float:1.2"},
      {"VAL", {S("2e3kg")}, "float:2000"},
      {"VAL", {S("2e")}, "int:2"},
      {"VAL", {S("-2147483648")}, "int:-2147483648"},
      {"VAL", {S("2147483648")}, "float:2147483648"},
      {"VAL", {S("1e400")}, "float:+Inf"},
      {"VAL", {S("-1e-400")}, "float:-0"},
      {"VAL", {S("x10")}, "int:0"},
      {"VAL", {S("$10")}, "int:0"},
      {"VAL", {S("0x10")}, "int:0"},
      {"VAL", {S("%101")}, "int:0"},
      {"VAL", {S("&17")}, "int:0"},
      {"VAL", {S("inf")}, "int:0"},
      {"VAL", {S("")}, "int:0"},
      {"VAL", {S("-")}, "int:0"},
      {"CTOD", {S(" 20240131 ")}, "date:20240131"},
      {"CTOD", {S("$7E80131")}, "error:'$7E80131' is not a valid integer value"},
      {"CTOD", {S("x7E80131")}, "error:'x7E80131' is not a valid integer value"},
      {"CTOD", {S("$AFC8")}, "error:'$AFC8' is not a valid integer value"},
      {"CTOD", {S("0xAFC8")}, "error:'0xAFC8' is not a valid integer value"},
      {"TTOC", {S("x7E80131")}, "error:'x7E80131' is not a valid integer value"},
  });
}

// Long search texts take another search path; the answers stay the same.
TEST(DBFFunctions, LongSearchTexts) {
  // The needle is 21 characters long: twenty 'a' followed by one 'b'.
  std::string needle = std::string(20, 'a') + "b";
  // The needle ends at each 'b'. The first 'b' sits at position 31, so a match starts at 31 - 20 =
  // 11. The text is 57 characters long, so the second match starts at 57 - 20 = 37, and a search
  // from 38 finds nothing.
  std::string text = std::string(30, 'a') + "b" + std::string(5, 'a') + needle;
  // STRTRAN replaces both matches: ten leading 'a', a dash, the five 'a' between the matches, then
  // another dash.
  RunCases({
      {"AT", {S(needle), S(text), I(1)}, "int64:11"},
      {"AT", {S(needle), S(text), I(12)}, "int64:37"},
      {"AT", {S(needle), S(text), I(38)}, "int64:0"},
      {"POS", {S(needle + "x"), S(text)}, "int:0"},
      {"STRTRAN", {S(text), S(needle), S("-")}, "text:'" + std::string(10, 'a') + "-aaaaa-'"},
      {"AT", {S("вв" + needle), S("жвв" + needle), I(1)}, "int64:2"},
  });
}

TEST(DBFFunctions, StrKeepsDecimalsWithinTheWidth) {
  // If the decimals do not fit, the result gives up fraction digits first; 123.456 in width 5
  // becomes 123.5. The result is all stars only when even the integer part is too wide. Negative
  // halves round away from zero (-3.5 gives -4). A fill text replaces the leading blanks, and true
  // counts as -1.
  RunCases({
      // A float with no fraction still gets the requested decimals.
      {"STR", {F(100.0), I(10), I(2)}, "text:'    100.00'"},
      {"STR", {F(-3.5)}, "text:'        -4'"},
      {"STR", {F(-0.4)}, "text:'         0'"},
      {"STR", {F(123.456), I(5), I(2)}, "text:'123.5'"},
      // The decimal separator lies beyond the width.
      {"STR", {F(123456.789), I(5), I(2)}, "text:'*****'"},
      {"STR", {F(1e15), I(10), I(2)}, "text:'**********'"},
      {"STR", {I(42), I(5), I(0), S("0")}, "text:'00042'"},
      {"STR", {B(true), I(3)}, "text:' -1'"},
      {"STR", {I(7), I(25)}, "text:'         7'"},
  });
}

// Positions and lengths count characters of the UTF-8 text.
TEST(DBFFunctions, TextFunctionsCountCharacters) {
  // The expected values count Cyrillic letters as single characters; for example, "в" in "Москва"
  // is at position 5, not at its byte offset. UPPER and ISALPHA leave non-ASCII letters alone, and
  // ASC returns the code point of the first character.
  RunCases({
      {"LEFT", {S("Москва"), I(3)}, "text:'Мос'"},
      {"LEN", {S("Москва")}, "int64:6"},
      {"SUBSTR", {S("Москва"), I(-2)}, "text:'ва'"},
      {"SUBSTR", {S("Москва"), I(2), I(3)}, "text:'оск'"},
      {"RIGHT", {S("Москва"), I(2)}, "text:'ва'"},
      {"PADL", {S("Ом"), I(4), S("*")}, "text:'**Ом'"},
      {"PADR", {S("Ом"), I(3), S("ж")}, "text:'Омж'"},
      {"PADC", {S("é"), I(3)}, "text:' é '"},
      {"AT", {S("в"), S("Москва"), I(1)}, "int64:5"},
      {"AT", {S("а"), S("аба"), I(2)}, "int64:3"},
      {"CHRTRAN", {S("Москва"), S("ск"), S("S")}, "text:'МоSва'"},
      {"STR", {I(5), I(3), I(0), S("ж")}, "text:'жж5'"},
      {"UPPER", {S("москва")}, "text:'москва'"},
      {"ASC", {S("Москва")}, "int:1052"},
      {"CHR", {I(200)}, "text:'È'"},
      {"CHR", {I(300)}, "text:','"},
      {"ISALPHA", {S("Ж")}, "bool:false"},
  });
  // No result splits a character.
  for (const char* name : {"LEFT", "RIGHT", "SUBSTR", "PADL", "PADR", "PADC", "REPLICATE"}) {
    // Lengths from -3 to 8 cover values below zero, zero, and values on both sides of the seven
    // characters in the test text.
    for (int32_t n = -3; n <= 8; ++n) {
      Variant result;
      // The middle character is encoded in four bytes, so any cut by byte count rather than by
      // character would land inside it.
      std::vector<Variant> args = {S("Мо\xF0\x9F\x98\x80ва"), I(n)};
      TDBFFunctions::Execute(nullptr, *DBFFunctions().FindFunction(name, args), args, result);
      EXPECT_TRUE(WellFormedUtf8(result.AnsiText())) << name << "(" << n << "): " << result.AnsiText();
    }
  }
}

TEST(DBFFunctions, OverloadChosenByTheLastArgument) {
  // The name "dtos" is written in lower case and resolves to the same entry as "DTOS", so the
  // lookup ignores case.
  const TDBFFunctions& functions = DBFFunctions();
  // DTOS with a text takes the first overload, whose date kind accepts a text.
  const TDBFFunctionInfo* dtos = functions.FindFunction("dtos", std::vector<Variant>{S("2024-01-31")});
  ASSERT_NE(dtos, nullptr);
  // Only one overload of DTOS is used for both a text and a date argument.
  EXPECT_EQ(dtos->ArgumentTypes, std::vector<TDBFArgumentType>{atDate});
  EXPECT_EQ(functions.FindFunction("DTOS", std::vector<Variant>{D(2024, 1, 31)}), dtos);
  // IIF's first kind (Boolean) fits no value, yet never decides.
  EXPECT_NE(functions.FindFunction("IIF", std::vector<Variant>{S("x"), I(1), I(2)}), nullptr);
  // A last argument that fits no kind: no overload.
  EXPECT_EQ(functions.FindFunction("SUBSTR", std::vector<Variant>{S("abc"), I(2), S("x")}), nullptr);
  // LEFT has no overload that takes a single argument, so the missing count is refused at lookup.
  EXPECT_EQ(functions.FindFunction("LEFT", std::vector<Variant>{S("abc")}), nullptr);
  EXPECT_EQ(functions.FindFunction("NOSUCH", std::vector<Variant>{}), nullptr);
  // TTOC with a text and a mode: the first overload of two arguments (number, ordinal) is
  // taken, and its body still reads the text as a date.
  std::vector<Variant> textAndMode = {S("2024-01-31 10:20:30"), I(1)};
  const TDBFFunctionInfo* ttoc = functions.FindFunction("TTOC", textAndMode);
  ASSERT_NE(ttoc, nullptr);
  EXPECT_EQ(ttoc->ArgumentTypes[0], atNumeric);
  Variant result;
  TDBFFunctions::Execute(nullptr, *ttoc, textAndMode, result);
  EXPECT_EQ(Show(result), "text:'20240131000000'");
}

TEST(DBFFunctions, NullPolicies) {
  // "null" is a Null value that the body returned; "none" is the result that is produced when a
  // Null argument stops the body from running.
  RunCases({
      // First argument only: a later Null reaches the body.
      {"IIF", {B(true), Nul(), I(2)}, "null"},
      {"IIF", {Nul(), I(1), I(2)}, "none"},
      // Any argument.
      {"LEFT", {S("abc"), Nul()}, "none"},
      // The body sees Null.
      {"DTOC", {Nul()}, "text:'    -  -  '"},
  });
}

TEST(DBFFunctions, ExecuteRefusesArgumentsThatDoNotFit) {
  const TDBFFunctionInfo* left = DBFFunctions().FindFunction("LEFT", std::vector<Variant>{S("abc"), I(1)});
  ASSERT_NE(left, nullptr);
  // Starts with a known value so the test can confirm that a refused call leaves the result
  // untouched.
  Variant result = S("kept");
  std::vector<Variant> wrongKind = {S("abc"), S("x")};
  // Execute checks the arguments against the overload itself, so a text passed where LEFT expects
  // a number is refused even after lookup has succeeded.
  EXPECT_EQ(MessageOf([&] { TDBFFunctions::Execute(nullptr, *left, wrongKind, result); }),
            "Invalid arguments for function LEFT");
  // A wrong argument count is refused with the same message as a wrong kind.
  std::vector<Variant> wrongCount = {S("abc")};
  EXPECT_EQ(MessageOf([&] { TDBFFunctions::Execute(nullptr, *left, wrongCount, result); }),
            "Invalid arguments for function LEFT");
  EXPECT_EQ(Show(result), "text:'kept'");
}

TEST(DBFFunctions, HugeTextResultsAreRefused) {
  // The expected messages are built from the constant itself, so changing the limit does not
  // require editing these rows.
  std::string limit = std::to_string(kMaxFunctionTextLength);
  RunCases({
      {"REPLICATE", {S("ab"), I(INT32_MAX)}, "error:Text result of function REPLICATE exceeds " + limit + " bytes"},
      {"SPACE", {I(INT32_MAX)}, "error:Text result of function SPACE exceeds " + limit + " bytes"},
      {"PADL", {S("a"), I(INT32_MAX)}, "error:Text result of function PADL exceeds " + limit + " bytes"},
  });
}

TEST(DBFFunctions, RegistryOrderAndSize) {
  const TDBFFunctions& functions = DBFFunctions();
  // The registry holds 74 entries, with VAL first and BITTEST last; adding or reordering a
  // registration breaks this test.
  ASSERT_EQ(functions.Count(), 74);
  EXPECT_EQ(functions.Items(0).Name, "VAL");
  EXPECT_EQ(functions.Items(73).Name, "BITTEST");
  for (int32_t i = 0; i < functions.Count(); ++i)
    EXPECT_EQ(functions.Items(i).ArgumentTypes.size(), static_cast<size_t>(functions.Items(i).ArgumentCount));
  // A separate registry is used here so the shared one is not affected.
  TDBFFunctions own;
  std::vector<TDBFArgumentType> kinds = {atString};
  // The counts in this call do not agree with the single kind given, and Register reports that
  // with an assertion failure.
  EXPECT_THROW(own.Register("X", 1, 2, kinds, npAnyArgument), EAssertionFailed);
}

TEST(DBFVariant, CoerceVariant) {
  struct Case {
    Variant value;
    VarType target;
    // Shows the converted value as kind and value text.
    std::string expected;  // "fails" when the conversion does not apply
  } cases[] = {
      {S("12"), varInteger, "int:12"},
      {S("x"), varInteger, "fails"},
      {F(2.5), varInteger, "fails"},
      {B(true), varInteger, "int:-1"},
      {S("1.5"), varDouble, "float:1.5"},
      {I(3), varDouble, "float:3"},
      {D(2024, 1, 31), varDouble, "fails"},
      {I(45322), varDate, "date:20240131"},
      {S("2024-01-31 10:20:30"), varDate, "date:20240131"},
      {D(2024, 1, 31), varString, "text:'20240131'"},
      {F(1.5), varString, "text:'1.5'"},
      {B(false), varString, "text:'0'"},
      {I(1), varBoolean, "fails"},
  };
  for (const Case& c : cases) {
    Variant result;
    // A false return means the conversion does not apply; it is not an error.
    EXPECT_EQ(CoerceVariant(c.value, c.target, result) ? Show(result) : "fails", c.expected)
        << Show(c.value) << " to " << c.target;
  }
  Variant result;
  // A text that cannot be parsed as a date throws, unlike the kinds above that merely return
  // false.
  EXPECT_THROW(CoerceVariant(S("abc"), varDate, result), EConvertError);
}

TEST(DBFVariant, ReadVirtualDateTime) {
  // Turns calendar fields into the day-count double used by the reader, with the time of day as a
  // fraction.
  auto stamp = [](int y, int m, int d, int hh = 0, int nn = 0, int ss = 0) { return D(y, m, d, hh, nn, ss).AsDouble(); };
  // Fractional seconds to the millisecond.
  const double ms123 = stamp(2024, 1, 15, 10, 30, 45) + 123 / 86400000.0;
  EXPECT_NEAR(ReadVirtualDateTime(dtDateTime, "2024-01-15 10:30:45.123"), ms123, 1e-10);
  // Digits after the third are ignored along with the trailing Z, so the result matches the
  // three-digit form.
  EXPECT_NEAR(ReadVirtualDateTime(dtDateTime, "2024-01-15 10:30:45.1234567Z"), ms123, 1e-10);
  EXPECT_EQ(ReadVirtualDateTime(dtDate, "2024-01-15 10:30:45"), stamp(2024, 1, 15));
  // Noon is half a day, so dtTime keeps only the fraction 0.5.
  EXPECT_EQ(ReadVirtualDateTime(dtTime, "2024-01-15 12:00:00"), 0.5);
  EXPECT_EQ(ReadVirtualDateTime(dtDateTime, "45000"), 45000);
  // A bare number is used as a day count, so 45000 is returned as is, while the short "7" reads as
  // 0, as does "aa-bb-cc".
  EXPECT_EQ(ReadVirtualDateTime(dtDateTime, "7"), 0);
  EXPECT_EQ(ReadVirtualDateTime(dtDateTime, "aa-bb-cc"), 0);
  // A time without a date and plain letters both throw EConvertError instead of reading as 0.
  EXPECT_THROW(ReadVirtualDateTime(dtDateTime, "10:30"), EConvertError);
  EXPECT_THROW(ReadVirtualDateTime(dtDateTime, "abc"), EConvertError);
}

}  // namespace
}  // namespace zbx
