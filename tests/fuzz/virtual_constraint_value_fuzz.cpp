// Constraint values from arbitrary text: the date and time reading, the offset timestamp, and the
// conversion to every column type, which refuses what it cannot read but never raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/errors.h"
#include "sqlengine/virtual_data.h"
#include "sqlengine/virtual_date_time.h"
#include "startup/library_startup.h"

namespace {

// A source with one column of every data type; nothing else is asked of it.
class TypedColumns : public zbx::TVirtualData {
public:
  TypedColumns() {
    for (zbx::DataType type = 0; type <= 42; ++type) {
      zbx::TVirtualFieldDesc field;
      field.DataType = type;
      FieldDescs.push_back(field);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (zbx::DataType type : {zbx::dtDate, zbx::dtTime, zbx::dtDateTime}) {
    double tried;
    bool read = zbx::TryParseVirtualDateTime(type, text, tried);
    try {
      double parsed = zbx::ParseVirtualDateTime(type, text);
      // Where the reading succeeds both agree (one-character texts aside, which Parse gives 0).
      if (read && text.size() >= 2 && parsed != tried) std::abort();
    } catch (const zbx::EConvertError&) {
      if (read) std::abort();
    }
    if (type == zbx::dtTime && read && (tried < 0 || tried >= 1)) std::abort();
  }
  zbx::TSQLTimeStampOffset offset;
  zbx::TryParseVirtualTimeStampOffset(text, offset);

  static TypedColumns columns;
  zbx::TVirtualValue value;
  value.SetAnsiText(text);
  for (int32_t field = 0; field < static_cast<int32_t>(columns.FieldDescs.size()); ++field) {
    zbx::Variant result;
    if (!columns.ConvertToFieldType(field, value, result) && !result.IsEmpty()) std::abort();
  }
  return 0;
}
