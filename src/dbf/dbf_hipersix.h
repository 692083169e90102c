// HiPer-Six: dBase III records and letters with SMT memo files, whose M fields hold a 10-byte binary reference.
// Used by dbf_table_classes.h.
#pragma once
#include "dbf/dbf_table.h"

namespace zbx {

// HiPer-Six: dBase III records and letters with SMT memo files, whose M fields hold a 10-byte
// binary reference: 16-bit 1, the value's length and its first block (10 blanks: no value).
// The memo mark is bit 7 of the version byte. A table whose header announces a production
// index keeps its .CDX current with the FoxPro key rules; new tags cannot be made here.
class TDBFHiPerSix : public TDBFDBase {
public:
  static const TDBFDBaseClass& Class();
  const TDBFDBaseClass& ClassType() const override { return Class(); }
  TDBFHiPerSix(const std::string& folder, const std::string& name, TDBFFormat tableFormat);

  TDBFMemoFileClass GetMemoFileClass() const override;
  std::string GetMemoExtension() const override { return ".SMT"; }
  // The production CDX goes through every rewrite (PACK, ZAP, REINDEX, ALTER) and DROP TABLE.
  const TDBFIndexFileClass& GetIndexFileClass() const override { return CDXFileClass(); }
  std::string GetIndexExtension() const override { return ".CDX"; }
  void OpenIndexFile() override;
  void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) override;
  bool KeysAreStoredBytes(int32_t tag, int32_t field) override;
  void WriteMemoReference(int32_t field, uint32_t block, uint32_t length) override;
  bool IsFieldNull(int32_t field) override;
  void ReadFieldValue(int32_t field, TDBFFieldValue& value) override;
};

}  // namespace zbx
