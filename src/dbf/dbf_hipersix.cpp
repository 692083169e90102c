// The code of dbf_hipersix.h: HiPer-Six: dBase III records and letters with SMT memo files, whose M fields hold a
// 10-byte binary reference. Used by dbf_table_classes.h.
#include "dbf/dbf_hipersix.h"

#include <algorithm>

#include "dbf/cdx_keys.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"

namespace zbx {

// The descriptor is a function-local static, so every call returns the same object. Its factory
// builds a TDBFHiPerSix.
const TDBFDBaseClass& TDBFHiPerSix::Class() {
  static constexpr TDBFDBaseClass kClass(
      "TDBFHiPerSix", [](const std::string& folder, const std::string& name,
                         TDBFFormat tableFormat) -> std::unique_ptr<TDBFDBase> {
        return std::make_unique<TDBFHiPerSix>(folder, name, tableFormat);
      });
  return kClass;
}

TDBFHiPerSix::TDBFHiPerSix(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFDBase(folder, name, tableFormat) {
  // The base is built with the given format, and then the format is set to dfHiPerSix.
  SetFormat(dfHiPerSix);
}

// Memo values are read and written through the SMT memo class TDBFHiPerSixMemo.
TDBFMemoFileClass TDBFHiPerSix::GetMemoFileClass() const { return &TDBFMemoFile::ClassOf<TDBFHiPerSixMemo>; }

void TDBFHiPerSix::OpenIndexFile() { SetIndexFile(OpenProductionCDX(*this), 2); }

// Keys follow the CDX rules, so the production .CDX stays consistent with the table.
void TDBFHiPerSix::BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) {
  BuildCDXKey(*this, key, value, field, tag);
}

bool TDBFHiPerSix::KeysAreStoredBytes(int32_t tag, int32_t field) { return CDXKeysAreStoredBytes(*this, tag, field); }

// The reference is little-endian: a 16-bit 1 at byte 0, the length at byte 2 and the block at byte
// 6. For example, block 5 and length 300 give 01 00 2C 01 00 00 05 00 00 00.
void TDBFHiPerSix::WriteMemoReference(int32_t field, uint32_t block, uint32_t length) {
  std::span<uint8_t> bytes = FieldBytes(field);
  // Blanking first leaves a NULL as all blanks and keeps any bytes past the tenth blank.
  std::fill(bytes.begin(), bytes.end(), ' ');
  // No block is NULL; an empty value keeps its block with a length of 0.
  if (block == 0 && length == 0) return;
  // The field is already blanked when this raises.
  if (bytes.size() < 10) RaiseInvalidData(field);
  StoreLE<uint16_t>(bytes.data(), 0, 1);
  StoreLE<uint32_t>(bytes.data(), 2, length);
  StoreLE<uint32_t>(bytes.data(), 6, block);
}

bool TDBFHiPerSix::IsFieldNull(int32_t field) {
  if (FieldInfo(field).Letter != 'M') return TDBFDBase::IsFieldNull(field);
  std::span<const uint8_t> bytes = FieldBytes(field);
  // Ten blanks load as 0x2020, not 1, so they read as NULL.
  return bytes.size() < 2 || LoadLE<uint16_t>(bytes.data()) != 1;
}

void TDBFHiPerSix::ReadFieldValue(int32_t field, TDBFFieldValue& value) {
  if (FieldInfo(field).Letter != 'M') {
    TDBFDBase::ReadFieldValue(field, value);
    return;
  }
  std::span<const uint8_t> bytes = FieldBytes(field);
  // Only a 10-byte M field is accepted.
  if (bytes.size() != 10) AssertionFailedText("DBFHiPerSix", "Memo field of " + std::to_string(bytes.size()) + " bytes");
  // Clearing first means a NULL reference returns a cleared value.
  value.Clear();
  if (LoadLE<uint16_t>(bytes.data()) != 1) return;
  const uint32_t length = LoadLE<uint32_t>(bytes.data(), 2);
  const uint32_t block = LoadLE<uint32_t>(bytes.data(), 6);
  // A marker of 1 with length 0 is the empty value, not NULL.
  if (length >= 1)
    ReadMemoValue(value, field, block, false, false, length);
  else
    ReadMemoValue(value, field, 0, true, false);  // the empty value
}

}  // namespace zbx
