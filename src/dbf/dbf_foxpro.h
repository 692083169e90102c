// FoxPro 2: FPT memo files, the production CDX index, the memo mark in bit 1 of header byte 28 (the version byte is
// left alone). Used by dbf_codebase.h, dbf_table_classes.h and dbf_visual_foxpro.h.
#pragma once
#include "dbf/dbf_table.h"

namespace zbx {

// FoxPro 2: FPT memo files, the production CDX index, the memo mark in bit 1 of header byte
// 28 (the version byte is left alone).
// Version bytes of FoxPro 2 tables: without and with a memo file.
constexpr uint8_t kFoxPro2Version = 0x03;
constexpr uint8_t kFoxPro2MemoVersion = 0xF5;

class TDBFFoxPro : public TDBFDBase {
public:
  static const TDBFDBaseClass& Class();
  const TDBFDBaseClass& ClassType() const override { return Class(); }
  TDBFFoxPro(const std::string& folder, const std::string& name, TDBFFormat tableFormat);

  void SetMemoFlag(bool on) override;
  // The production-index byte of a descriptor is left as it is.
  void SetIndexFlag(std::span<uint8_t> descriptor, const TConstraintInfo* constraint) override {}
  TDBFMemoFileClass GetMemoFileClass() const override;
  std::string GetMemoExtension() const override { return ".FPT"; }
  const TDBFIndexFileClass& GetIndexFileClass() const override { return CDXFileClass(); }
  std::string GetIndexExtension() const override { return ".CDX"; }
  void OpenIndexFile() override;
  void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) override;
  bool KeysAreStoredBytes(int32_t tag, int32_t field) override;
};

}  // namespace zbx
