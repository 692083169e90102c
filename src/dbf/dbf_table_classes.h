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
};

// dBase V, which also serves dBase IV tables.
class TDBFDBaseV : public TDBFDBaseIV {
public:
  ZBX_DBF_TABLE_CLASS(TDBFDBaseV)
  TDBFDBaseV(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
};

// dBase VII: a 68-byte fixed header with the language-driver name and 48-byte descriptors.
class TDBFDBaseVII : public TDBFDBaseIV {
public:
  ZBX_DBF_TABLE_CLASS(TDBFDBaseVII)
  TDBFDBaseVII(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
  char GetFieldTypeLetter(int32_t field) const override;
  int32_t GetFieldSize(int32_t field) const override;
  int32_t GetFieldDecimals(int32_t field) const override;
  std::string GetFieldName(int32_t field) const override;
};

#undef ZBX_DBF_TABLE_CLASS

// The class of a dialect: dfdBaseIV and dfdBaseV give the dBase V class; dfAuto and values
// without a class raise "Unknown DBFFormat %s" with the value's name.
const TDBFDBaseClass& DBFClassForFormat(TDBFFormat format);

}  // namespace zbx
