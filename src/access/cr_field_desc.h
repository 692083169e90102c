// The field descriptor of every record set over a command. Used by the data-access framework, the DBF engine and
// the Python binding.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/field_desc.h"

namespace zbx {

class TCRMapRule;
class TCRTableInfo;
class TOnDemandConverter;
class TSQLInfo;

// The field descriptor of every record set over a command. Besides the base description it
// carries the column's database type, length and scale, the mapping rule and on-demand converter
// that give it a mapped data type, and the statement table it comes from.
//
// A mapped field (Converter set) answers its mapped code and length through GetDataType and
// GetLength; the record buffer keeps the stored form (TFieldDesc::GetDataType, Length).
class TCRFieldDesc : public TFieldDesc {
public:
  using TFieldDesc::TFieldDesc;

  const char* ClassName() const override { return "TCRFieldDesc"; }
  TCRFieldDesc* AsCRFieldDesc() noexcept final { return this; }
  DataType GetDataType() const override;
  uint16_t GetLength() const override;
  // Copies the base description, then the column and mapping fields; the source must be a
  // TCRFieldDesc (an assertion failure otherwise).
  void Assign(const TFieldDesc& source) override;

  bool IsMapped() const { return Converter != nullptr; }

  // ActualName quoted by the dialect (inner quotes doubled) when it needs quotes or is a
  // keyword (or always); the first answer for each of the two forms is kept and handed out
  // again.
  const std::string& GetActualNameQuoted(const TSQLInfo& sqlInfo, bool alwaysQuote);
  // Data fields of another table than `updatingTable` (or of none) become read-only (readOnly
  // true); with readOnly false every data field becomes writable and those of other tables
  // also lose Required.
  void SetReadOnlyByTable(bool readOnly, const TCRTableInfo* updatingTable);

  uint16_t DBType = 0;    // database type of the column
  int32_t DBLength = 0;   // declared length, -1 when none
  int32_t DBScale = 0;    // declared scale, -1 when none
  bool KeyLoaded = false;
  bool Prefetched = false;
  // The rule that mapped the field; identifies it only. What the mapped conversions need of it
  // is copied (MapIgnoreErrors, MapFormat), so a rule list changed later is never read.
  TCRMapRule* MapRule = nullptr;
  bool MapIgnoreErrors = false;
  std::string MapFormat;
  int32_t MappedLength = -1;
  int32_t MappedScale = -1;
  bool MappedIsSized = false;
  TOnDemandConverter* Converter = nullptr;  // a registry entry; nullptr when not mapped
  int32_t EncryptionBit = -1;               // -1: not encrypted
  TCRTableInfo* TableInfo = nullptr;        // the statement table of the field; not owned
  std::string QuotedName[2];                // [0] quoted when needed, [1] always quoted
  std::string OriginText;
};

// Field descriptors handed out by the key- and data-field queries (not owned).
using TFieldDescArray = std::vector<TCRFieldDesc*>;

struct TKeyAndDataFields {
  TFieldDescArray KeyFieldDescs;
  TFieldDescArray DataFieldDescs;
};

}  // namespace zbx
