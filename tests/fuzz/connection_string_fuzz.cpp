// The connection-string parser and builder over arbitrary text: no crash, hang or over-read; a
// failed parse leaves the settings that were in force; a text the builder writes always reads back
// as the values it was built from.
// Input: a first text, a 0xFF byte, a second text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "access/connection_string.h"
#include "foundation/variant_convert.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

namespace {

using zbx::TPropId;
using zbx::Variant;

const zbx::TEnumTypeInfo& Modes() {
  static const zbx::TEnumTypeInfo info("TMode", {"cmShared", "cmExclusive", "cmUnsafe"});
  return info;
}

class TFuzzBuilder : public zbx::TCRConnectionStringBuilder {
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  void InitParams() override {
    AddParam(0, "Database", {"Data Source"}, 1, zbx::cvtString, Variant::FromAnsiString(""));
    AddParam(0, "Port", {}, 2, zbx::cvtInteger, Variant::FromInteger(0));
    AddParam(1, "ReadOnly", {"RO"}, 3, zbx::cvtBoolean, Variant::FromBoolean(false));
    AddParam(2, "Mode", {}, 4, zbx::cvtEnum, Variant::FromInteger(0), &Modes(), "cm");
    AddParam(0, "Password", {"PWD"}, 5, zbx::cvtString, Variant::FromAnsiString("")).Secret = true;
    AddParam(0, "Hidden", {}, -8, zbx::cvtString, Variant::FromAnsiString(""));
  }
};

class TFuzzExtraBuilder : public zbx::TCRConnectionStringBuilder {
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  void InitParams() override {
    AddParam(4, "Extra", {"Port"}, 6, zbx::cvtString, Variant::FromAnsiString("x"));
  }
};

struct Fixture {
  std::map<TPropId, Variant> values;
  std::unique_ptr<TFuzzBuilder> builder = zbx::TConnectionStringBuilder::Create<TFuzzBuilder>(
      [this](TPropId prop) {
        auto it = values.find(prop);
        return it == values.end() ? Variant::Null() : it->second;
      },
      [this](TPropId prop, const Variant& value) { values[prop] = value; });
  Fixture() { builder->SetExtraBuilderClass(&zbx::ConnectionStringBuilderClassOf<TFuzzExtraBuilder>); }
};

bool TrySet(Fixture& f, const std::string& text) {
  try {
    f.builder->SetConnectionString(text);
    return true;
  } catch (const zbx::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\xFF');
  std::string first = input.substr(0, split);
  std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

  Fixture f;
  TrySet(f, first);
  const std::string before = f.builder->GetConnectionString();

  // What the builder writes reads back as the same values (and so builds the same text), into
  // the settings that a failed parse must leave.
  Fixture twin;
  if (!TrySet(twin, before)) std::abort();
  if (twin.builder->GetConnectionString() != before) std::abort();
  for (const auto& [prop, value] : twin.values)
    if (zbx::VarToAnsiText(value) != zbx::VarToAnsiText(f.values[prop])) std::abort();
  if (!TrySet(f, second) && f.builder->GetConnectionString() != twin.builder->GetConnectionString()) std::abort();
  return 0;
}
