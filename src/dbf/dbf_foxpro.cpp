// The code of dbf_foxpro.h: FoxPro 2: FPT memo files, the production CDX index, the memo mark in bit 1 of header
// byte 28 (the version byte is left alone). Used by dbf_codebase.h, dbf_table_classes.h and dbf_visual_foxpro.h.
#include "dbf/dbf_foxpro.h"

#include "dbf/cdx_keys.h"

namespace zbx {

const TDBFDBaseClass& TDBFFoxPro::Class() {
  static constexpr TDBFDBaseClass kClass(
      "TDBFFoxPro", [](const std::string& folder, const std::string& name,
                       TDBFFormat tableFormat) -> std::unique_ptr<TDBFDBase> {
        return std::make_unique<TDBFFoxPro>(folder, name, tableFormat);
      });
  return kClass;
}

TDBFFoxPro::TDBFFoxPro(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFDBase(folder, name, tableFormat) {
  SetFormat(dfFoxPro2);
}

void TDBFFoxPro::SetMemoFlag(bool on) {
  if (on)
    Header()[28] |= 0x02;
  else
    Header()[28] &= 0xFD;
  // FoxPro 2 names the memo file in the version byte; other version bytes are kept as found.
  uint8_t& version = Header()[0];
  if (GetFormat() == dfFoxPro2 && (version == kFoxPro2Version || version == kFoxPro2MemoVersion))
    version = on ? kFoxPro2MemoVersion : kFoxPro2Version;
}

TDBFMemoFileClass TDBFFoxPro::GetMemoFileClass() const { return &TDBFMemoFile::ClassOf<TDBFFoxProMemo>; }

void TDBFFoxPro::OpenIndexFile() { SetIndexFile(OpenProductionCDX(*this), 2); }

void TDBFFoxPro::BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) {
  BuildCDXKey(*this, key, value, field, tag);
}

bool TDBFFoxPro::KeysAreStoredBytes(int32_t tag, int32_t field) { return CDXKeysAreStoredBytes(*this, tag, field); }

}  // namespace zbx
