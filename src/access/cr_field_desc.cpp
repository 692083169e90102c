// The code of cr_field_desc.h: the field descriptor of every record set over a command. Used by the data-access
// framework, the DBF engine and the Python binding.
#include "access/cr_field_desc.h"

#include "access/sql_info.h"
#include "foundation/errors.h"
#include "typemap/converter_manager.h"

namespace zbx {

// A mapped field answers its converter's target type; an unmapped one answers the stored type, so
// the same field can report a different type here than the record buffer holds.
DataType TCRFieldDesc::GetDataType() const {
  return Converter ? Converter->TargetType : TFieldDesc::GetDataType();
}

uint16_t TCRFieldDesc::GetLength() const {
  // The mapped length is narrowed from 32 to 16 bits; an unmapped field answers its stored Length
  // unchanged.
  return Converter ? static_cast<uint16_t>(MappedLength) : Length;
}

void TCRFieldDesc::Assign(const TFieldDesc& source) {
  // The source is checked before the base Assign runs, so a source of the wrong class stops the
  // copy before any field changes.
  const auto* from = dynamic_cast<const TCRFieldDesc*>(&source);
  ZBX_ASSERT(from != nullptr, "CRAccess");
  TFieldDesc::Assign(source);
  DBType = from->DBType;
  DBLength = from->DBLength;
  DBScale = from->DBScale;
  KeyLoaded = from->KeyLoaded;
  Prefetched = from->Prefetched;
  MapRule = from->MapRule;
  MapIgnoreErrors = from->MapIgnoreErrors;
  MapFormat = from->MapFormat;
  // GetLength rather than MappedLength: a mapped source gives its mapped length, while an unmapped
  // source with Length 20 gives MappedLength 20.
  MappedLength = from->GetLength();
  MappedScale = from->MappedScale;
  MappedIsSized = from->MappedIsSized;
  // The converter pointer is shared, not duplicated; EncryptionBit, TableInfo, QuotedName and
  // OriginText are left as they were on this descriptor.
  Converter = from->Converter;
}

const std::string& TCRFieldDesc::GetActualNameQuoted(const TSQLInfo& sqlInfo, bool alwaysQuote) {
  // An empty string marks a form not yet built; once built it is returned again even if ActualName
  // or the dialect passed in changes later.
  std::string& cached = QuotedName[alwaysQuote ? 1 : 0];
  if (cached.empty())
    cached = alwaysQuote || sqlInfo.NameNeedsQuotes(ActualName) ? sqlInfo.QuoteRaw(ActualName) : ActualName;
  return cached;
}

void TCRFieldDesc::SetReadOnlyByTable(bool readOnly, const TCRTableInfo* updatingTable) {
  // Only data fields are touched; every other field kind keeps its flags.
  if (FieldKind != fkData) return;
  // A field with no table counts as belonging to another table, so it becomes read-only whenever
  // readOnly is true.
  const bool otherTable = TableInfo == nullptr || TableInfo != updatingTable;
  if (readOnly) {
    if (otherTable) ReadOnly = true;
  } else {
    ReadOnly = false;
    if (otherTable) Required = false;
  }
}

}  // namespace zbx
