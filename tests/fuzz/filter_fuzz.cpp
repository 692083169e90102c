// Filter expressions and sort specifications: arbitrary text parsed against a
// record set with a few fields, and a parsed filter evaluated on its records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "foundation/field_spec.h"
#include "foundation/filter.h"
#include "foundation/mem_data.h"
#include "foundation/variant.h"
#include "startup/library_startup.h"

namespace {

// An in-memory table that describes six fields and, on open, appends two records that fill only
// the first three of them.
class FuzzTableBase : public zbx::TMemData {
public:
  void InternalInitFieldDescs() override {
    // The fields include a name with a space, an all-capitals name and several types, so filter
    // and sort text can refer to fields of each shape.
    static const zbx::TFieldSpec specs[] = {{"Name", zbx::dtExtString, 20}, {"Qty", zbx::dtInt32},
                                            {"Price", zbx::dtFloat},        {"DATE", zbx::dtDateTime},
                                            {"Flag", zbx::dtBool},          {"First Name", zbx::dtString, 10}};
    zbx::DescribeFields(*this, specs);
  }
  void InternalOpen(bool) override {
    // Fields are described only while none exist, so a table that already has fields keeps them.
    if (Fields->Count() == 0) InitFields();
    // The second row leaves Name null and gives Qty zero and Price a negative value.
    const zbx::Variant rows[][3] = {
        {zbx::Variant::FromAnsiString("abc"), zbx::Variant::FromInteger(3), zbx::Variant::FromDouble(1.5)},
        {zbx::Variant::Null(), zbx::Variant::FromInteger(0), zbx::Variant::FromDouble(-2)},
    };
    for (const auto& row : rows) {
      uint8_t* buf = nullptr;
      AllocRecBuf(buf);
      InitRecord(buf);
      CreateComplexFields(buf, true);
      for (int i = 0; i < 3; ++i)
        if (!row[i].IsNull()) PutFieldAsVariant(Fields->Items(i), buf, row[i], false);
      AppendRecord(buf);
      FreeRecBuf(buf);
    }
  }
};
using FuzzTable = zbx::TDataInstance<FuzzTableBase>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FuzzTable table;
  table.Open();
  try {
    table.SetFilterText(text);  // parses and evaluates every record
    table.SetRecordNo(1);
  } catch (const zbx::EAssertionFailed&) {
    // An assertion inside the library traps, so the fuzzer reports it as a crash; any other
    // Exception only means the text was refused.
    __builtin_trap();
  } catch (const zbx::Exception&) {
  }
  try {
    // The same text is then read as a list of sort fields.
    table.SetIndexFieldNames(text);
  } catch (const zbx::EAssertionFailed&) {
    __builtin_trap();
  } catch (const zbx::Exception&) {
  }
  return 0;
}
