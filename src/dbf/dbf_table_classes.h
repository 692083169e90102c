// The table dialects (dBase III to VII, FoxPro 2, Visual FoxPro, Clipper, Codebase, HiPer-Six) and the registry
// that makes a table object by dialect. Used within the DBF engine.
#pragma once
#include "dbf/dbf_codebase.h"
#include "dbf/dbf_foxpro.h"
#include "dbf/dbf_hipersix.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_visual_foxpro.h"

namespace zbx {

// The dialect classes. Each sets its dialect format and names its memo and index file
// classes and extensions; the dialects' own field letters, encodings and index keys are added
// to these classes by replacing the base's virtual operations.

#define ZBX_DBF_TABLE_CLASS(Name)                                             \
  static const TDBFDBaseClass& Class();                                      \
  const TDBFDBaseClass& ClassType() const override { return Class(); }

// Clipper: dBase III with the Clipper memo format.
class TDBFClipper : public TDBFDBase {
public:
  ZBX_DBF_TABLE_CLASS(TDBFClipper)
  TDBFClipper(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
  TDBFMemoFileClass GetMemoFileClass() const override;
};

// dBase IV: the production MDX index; memo flags in bits 7 and 3 of the version byte.
class TDBFDBaseIV : public TDBFDBase {
public:
  ZBX_DBF_TABLE_CLASS(TDBFDBaseIV)
  TDBFDBaseIV(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
  void SetMemoFlag(bool on) override;
  TDBFMemoFileClass GetMemoFileClass() const override;
  const TDBFIndexFileClass& GetIndexFileClass() const override { return MDXFileClass(); }
  std::string GetIndexExtension() const override { return ".MDX"; }
  // Opens the MDX file when header byte 28 bit 0 marks it, and marks the fields that a tag
  // indexes by name.
  void OpenIndexFile() override;
  // C keys: the text in the table's encoding, blank-padded; D keys: the Julian day number as
  // a little-endian double; N keys: the value's decimal digits (see mdx_numeric_key.h).
  void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) override;

protected:
  // The key of a key type for an expression result.
  virtual void BuildTypedKey(TIndexKey& key, char keyType, const Variant& result, int32_t field);
};

// dBase V, which also serves dBase IV tables: B, F, G and O fields besides the dBase IV ones;
// G values are binary memos, O values the 8-byte sortable double.
class TDBFDBaseV : public TDBFDBaseIV {
public:
  ZBX_DBF_TABLE_CLASS(TDBFDBaseV)
  TDBFDBaseV(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
  bool IsTypeAllowed(char letter) const override;
  bool IsTypeIndexable(char letter) const override;
  bool IsFieldNull(int32_t field) override;
  void ReadFieldValue(int32_t field, TDBFFieldValue& value) override;
  void WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) override;
};

// dBase VII: a 68-byte fixed header with the language-driver name and 48-byte descriptors,
// binary encodings of +, I, O and timestamp fields, and the field-properties structure
// behind the descriptors (required flags and default values), read at every reopen.
class TDBFDBaseVII : public TDBFDBaseIV {
public:
  ZBX_DBF_TABLE_CLASS(TDBFDBaseVII)
  TDBFDBaseVII(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
  char GetFieldTypeLetter(int32_t field) const override;
  int32_t GetFieldSize(int32_t field) const override;
  int32_t GetFieldDecimals(int32_t field) const override;
  std::string GetFieldName(int32_t field) const override;
  bool IsTypeAllowed(char letter) const override;
  bool IsTypeIndexable(char letter) const override;
  bool IsFieldNullable(char letter, uint8_t flags) const override;
  bool IsMemoLetter(char letter) const override { return letter == 'B' || letter == 'G' || letter == 'M' || letter == 'W'; }
  void GetFieldLength(std::span<uint8_t> descriptor, TColumnInfo& column, int32_t& recordLength) override;
  void SetIndexFlag(std::span<uint8_t> descriptor, const TConstraintInfo* constraint) override;
  bool Reopen(bool readOnly, bool flag) override;
  bool IsFieldNull(int32_t field) override;
  bool MayReadNull(int32_t field) const override;
  void ReadFieldValue(int32_t field, TDBFFieldValue& value) override;
  void WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) override;
  uint16_t GetFieldDBType(int32_t field, int32_t& bitCounter, TVirtualFieldDesc& desc) const override;

  // One standard property descriptor of the field-properties structure.
  struct TFieldProperty {
    uint16_t Field = 0;  // 1-based
    uint8_t Kind = 0;    // 1 required, 2 minimum, 3 maximum, 4 default, 6 constraint
    uint8_t TypeCode = 0;
    uint8_t Check = 0;  // must be 2
    uint16_t Offset = 0;  // of the value, from the structure's start
    uint16_t Width = 0;
  };
  // Reads the field-properties structure; none when the header holds no room for one.
  void ReadFieldProperties();
  int64_t GetPropertiesStart() const { return propertiesStart_; }
  const std::vector<TFieldProperty>& GetFieldProperties() const { return properties_; }

protected:
  void BuildTypedKey(TIndexKey& key, char keyType, const Variant& result, int32_t field) override;

private:
  Variant ReadDefaultProperty(const TFieldProperty& property) const;

  int64_t propertiesStart_ = -1;
  std::vector<TFieldProperty> properties_;
  std::vector<uint8_t> propertyArea_;  // the header from the structure's start to its end
};

#undef ZBX_DBF_TABLE_CLASS

// The class of a dialect: dfdBaseIV and dfdBaseV give the dBase V class. dfAuto raises that a
// new table needs DBFFormat (it names no dialect to create); values without a class raise
// "Unknown DBFFormat %s" with the value's name.
const TDBFDBaseClass& DBFClassForFormat(TDBFFormat format);

}  // namespace zbx
