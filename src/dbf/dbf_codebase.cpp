// The code of dbf_codebase.h: Codebase: the FoxPro 2 dialect with tables of its own table format. Used by
// dbf_table_classes.h.
#include "dbf/dbf_codebase.h"

#include "foundation/number_text.h"

namespace zbx {

// The class descriptor is built once, with a factory that creates a TDBFCodebase for a folder,
// name and table format.
const TDBFDBaseClass& TDBFCodebase::Class() {
  static constexpr TDBFDBaseClass kClass(
      "TDBFCodebase", [](const std::string& folder, const std::string& name,
                         TDBFFormat tableFormat) -> std::unique_ptr<TDBFDBase> {
        return std::make_unique<TDBFCodebase>(folder, name, tableFormat);
      });
  return kClass;
}

TDBFCodebase::TDBFCodebase(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFFoxPro(folder, name, tableFormat) {}

void TDBFCodebase::WriteMemoReference(int32_t field, uint32_t block, uint32_t length) {
  TDBFFoxPro::WriteMemoReference(field, block, length);
  // After the base writes the reference, an empty reference ends in '0', the value IsFieldNull
  // reads as NULL.
  if (block == 0) FieldBytes(field).back() = '0';
}

bool TDBFCodebase::IsFieldNull(int32_t field) {
  if (FieldInfo(field).Letter == 'M') {
    std::span<const uint8_t> bytes = FieldBytes(field);
    // Control characters are trimmed first, so a padded "0" still counts; any other M content goes
    // to the FoxPro rule.
    if (TrimControlChars(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) == "0")
      return true;
  }
  return TDBFFoxPro::IsFieldNull(field);
}

}  // namespace zbx
