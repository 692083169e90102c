// The code of dbf_data.h: the data source behind one DBF table's virtual table. Used within the DBF engine.
#include "dbf/dbf_data.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dbf/dbf_format_detection.h"
#include "dbf/dbf_parser.h"
#include "dbf/dbf_props.h"
#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_types.h"
#include "foundation/ascii_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "platform/file_system.h"

namespace zbx {
namespace {

// The table file's path: the name in the folder, ".DBF" added when it has no extension,
// found without regard to case.
std::string TablePath(const std::string& path, const std::string& name) {
  std::string file = platform::JoinPath(path, name);
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += ".DBF";
  return platform::FindFileIgnoringCase(file);
}

}  // namespace

TDBFData::TDBFData(std::string path, std::string fileName, TDBFFormat format)
    : Path(std::move(path)), FileName(std::move(fileName)) {
  UseConstraints = true;
  KeepsUnchangedColumns = true;
  const std::string name = TDBFData::CreateSQLInfo()->UnquoteName(FileName);
  TDBFFormat layoutFormat;
  const TDBFFormat dialect = DetectDBFFormat(TablePath(Path, name), format, layoutFormat);
  Table = DBFClassForFormat(dialect).Create(Path, name, layoutFormat);
}

TDBFData::TDBFData(std::string path, std::string fileName, std::unique_ptr<TDBFDBase> table)
    : Path(std::move(path)), FileName(std::move(fileName)), Table(std::move(table)) {
  UseConstraints = true;
  KeepsUnchangedColumns = true;
}

TDBFData::~TDBFData() {
  // Local indexes read through this source while they are freed.
  ClearConstraints();
  if (Table) Table->WriteWhatIsOwed();
}

// ---- options ----

bool TDBFData::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prCodePage:
      Options.CodePage = static_cast<TDBFCodePage>(VarToInt64(value));
      if (Table) {
        TDBFTableOptions options = Table->GetOptions();
        options.CodePage = Options.CodePage;
        Table->SetOptions(options);
      }
      break;
    case prConnectMode:
      Options.ConnectMode = static_cast<TDBFConnectMode>(VarToInt64(value));
      // The end of the statement lets go of the files (CloseUnused), never each row.
      CloseAfterWrite = false;
      CloseWhenUnused = Options.ConnectMode == cmShared || Options.ConnectMode == cmUnsafe;
      // Without a lock a statement's searches see other programs' changes as they come.
      ListsInOnePass = Options.ConnectMode == cmUnsafe;
      break;
    case prIndexOnReading: Options.IndexOnReading = static_cast<TDBFIndexKind>(VarToInt64(value)); break;
    case prIgnoreDataErrors: Options.IgnoreDataErrors = VarToBoolean(value); break;
    case prIgnoreMetadataErrors: Options.IgnoreMetadataErrors = VarToBoolean(value); break;
    case prIdentifierCase: Options.IdentifierCase = static_cast<TDBFIdentifierCase>(VarToInt64(value)); break;
    case prAllFieldsAsNullable: Options.AllFieldsAsNullable = VarToBoolean(value); break;
    case prIgnoreBrokenTables: Options.IgnoreBrokenTables = VarToBoolean(value); break;
    case prUseFileCodepage: Options.UseFileCodepage = VarToBoolean(value); break;
    default: break;
  }
  return true;
}

void TDBFData::ApplyOptions() {
  Table->SetOptions(Options);
  if (!Table->IsFileOpen()) Table->Open();
  // The memo and index files too: the index marks the fields its tags order.
  Table->Reopen(true, false);
  recordLoaded_ = false;
}

// ---- classes, naming and description ----

TVirtualLocalIndexClass TDBFData::GetLocalIndexClass() const { return &LocalIndexClassOf<TVirtualDBFIndex>; }

const TFieldAccessor& TDBFData::GetFieldAccessorClass() const { return TDBFFieldAccessor::Instance(); }

std::unique_ptr<TVirtualSQLInfo> TDBFData::CreateSQLInfo() const {
  return std::make_unique<TVirtualSQLInfo>(&SQLParserClassOf<TDBFParser>, DBFKeywordLexems());
}

void TDBFData::DescribeFields(TVirtualTypeNames& typeNames) {
  TVirtualData::DescribeFields(typeNames);
  FieldDescs.clear();
  dbTypes_.clear();
  int32_t bitCounter = 0;
  for (int32_t field = 0; field < Table->FieldCount(); ++field) {
    TVirtualFieldDesc desc;
    dbTypes_.push_back(Table->GetFieldDBType(field, bitCounter, desc));
    // A field that can read NULL (a blank one, where the table calls the field required) is not
    // declared NOT NULL: SQLite would answer "IS NULL" as false without reading the column.
    if (Table->MayReadNull(field)) desc.Required = false;
    FieldDescs.push_back(std::move(desc));
  }
  memoTexts_.assign(FieldDescs.size(), std::string());
  describedLayout_ = Table->GetLayoutVersion();
  // Names that differ only in case get " 2", " 3" ... behind the first one's.
  for (size_t j = 0; j < FieldDescs.size(); ++j) {
    int counter = 2;
    const std::string name = FieldDescs[j].Name;
    for (size_t k = 0; k < FieldDescs.size(); ++k)
      if (k != j && EqualsNoCase(FieldDescs[k].Name, name)) FieldDescs[k].Name += " " + std::to_string(counter++);
  }
}

uint16_t TDBFData::GetFieldDBType(int32_t fieldIndex) const {
  return fieldIndex >= 0 && fieldIndex < static_cast<int32_t>(dbTypes_.size()) ? dbTypes_[static_cast<size_t>(fieldIndex)]
                                                                                : 0;
}

std::string TDBFData::GetFieldTypeName(const TVirtualFieldDesc& field) const {
  if (!IsFloatCode(field.DataType)) return TVirtualData::GetFieldTypeName(field);
  const uint16_t dbType = GetFieldDBType(field.NativeIndex);
  if (dbType == dbDouble) return "DOUBLE";
  return dbType != dbFloat && field.Scale != 0 ? "NUMERIC" : "FLOAT";
}

std::string TDBFData::GetFieldDeclaration(const TVirtualFieldDesc& field) const {
  if (!IsFloatCode(field.DataType)) return TVirtualData::GetFieldDeclaration(field);
  std::string text = GetFieldTypeName(field);
  if (GetFieldDBType(field.NativeIndex) == dbNumeric)
    text += "(" + std::to_string(field.Length) + ", " + std::to_string(field.Scale) + ")";
  return text;
}

// ---- opening and closing ----

void TDBFData::Open() {
  if (Active) return;
  ApplyOptions();
  TVirtualData::Open();
}

void TDBFData::ReopenTable(bool readOnly) {
  try {
    Table->Reopen(readOnly, false);
  } catch (const platform::EFOpenError& e) {
    if (e.ErrorCode() != kErrorFileNotFound || platform::FileExists(Table->GetFileName())) throw;
    gone_ = true;
    throw EDBFTableGone("The table file \"" + Table->GetFileName() +
                        "\" was removed by another program; the statement must be prepared again");
  }
}

void TDBFData::ReopenSource() {
  if (!Table->IsFileOpen()) ReopenTable(true);
}

void TDBFData::Close() {
  if (Table) Table->Close();
  recordLoaded_ = false;
}

void TDBFData::EnsureOpen() {
  ++statementOpens_;
  if (!Table->IsFileOpen()) {
    ReopenTable(false);
    recordLoaded_ = false;
  }
  CheckColumns();
}

void TDBFData::OpenForStatement() {
  // A statement that writes the table opens it for writing before it reads a record, so the
  // records it finds stay where they are until it writes them; the read-only open its planning
  // left is let go first (nothing of the statement was read through it).
  ++statementOpens_;
  if (!Table->IsFileOpen() || (writing_ && Table->IsOpenForReading())) {
    if (Table->IsFileOpen()) Table->Close();
    ReopenTable(!writing_);
    recordLoaded_ = false;
  }
  CheckColumns();
  if (indexedOpens_ != Table->GetOpenCount() || indexedChanges_ != Table->GetChangeCount()) {
    indexedOpens_ = Table->GetOpenCount();
    indexedChanges_ = Table->GetChangeCount();
    for (int32_t i = 0; i < GetLocalIndexCount(); ++i) {
      TVirtualLocalIndex* index = GetLocalIndex(i);
      if (index == nullptr || index->State == kLocalIndexStale) continue;
      index->State = kLocalIndexStale;
      if (auto* dbf = dynamic_cast<TVirtualDBFIndex*>(index)) dbf->Clear();
    }
  }
}

bool TDBFData::FieldsChangedElsewhere() {
  if (!Table) return false;
  if (!Table->IsFileOpen()) {
    try {
      ReopenTable(true);
    } catch (const EDBFTableGone&) {
      return true;
    } catch (const EColumnsChanged&) {
      // The new fields were read.
    } catch (const std::exception&) {
      return ColumnsChanged();
    }
    recordLoaded_ = false;
    if (Options.ConnectMode != cmExclusive) CloseUnused();
  }
  return ColumnsChanged();
}

void TDBFData::CheckColumns() const {
  if (ColumnsChanged())
    throw EColumnsChanged("The fields of the table " + Table->GetFileName() +
                          " were changed by another program; the statement must be prepared again");
}

void TDBFData::CloseUnused() {
  if (!Table || writing_) return;
  if (Options.ConnectMode == cmExclusive)
    Table->Close();
  else
    Table->Suspend();
  recordLoaded_ = false;
}

std::unique_ptr<TDBFDBase> TDBFData::ReleaseTable() {
  ClearConstraints();
  recordLoaded_ = false;
  return std::move(Table);
}

// ---- records and values ----

bool TDBFData::ReadRecordAt(int32_t recNo) {
  Table->SetRecNo(recNo);
  ++RecordReads;
  recordLoaded_ = Table->ReadRecord();
  return recordLoaded_;
}

void TDBFData::SetRecordNo(int64_t rowId) {
  if (rowId == -1 || (rowId == GetRecordId() && recordLoaded_)) return;
  if (rowId < 1 || rowId > INT32_MAX) {
    Table->SetRecNo(-1);
    recordLoaded_ = false;
    return;
  }
  ReadRecordAt(static_cast<int32_t>(rowId - 1));
}

int64_t TDBFData::NextRecord(int64_t rowId, TVirtualConstraint* constraint) {
  if (rowId == -1 || !constraint || IsRowIdLookup(*constraint)) return -1;
  if (rowId != GetRecordId()) {
    if (rowId < 1 || rowId > INT32_MAX) return -1;
    Table->SetRecNo(static_cast<int32_t>(rowId - 1));
    recordLoaded_ = false;
  }
  return NextMatch(*constraint) ? GetRecordId() : -1;
}

bool TDBFData::RecordExists(int64_t rowId) {
  if (rowId < 1 || rowId > GetRecordCount()) return false;
  SetRecordNo(rowId);
  return recordLoaded_ && Table->IsRow();
}

bool TDBFData::IsFieldNull(int32_t fieldIndex) {
  // A scan that read only the deletion flag reads the record at its first value.
  if (!recordLoaded_ && Table->GetRecNo() >= 0) ReadRecordAt(Table->GetRecNo());
  // A table without fields (every column dropped) still shows SQL one column: NULL.
  return fieldIndex < 0 || fieldIndex >= Table->FieldCount() || Table->IsFieldNull(fieldIndex);
}

void TDBFData::ReadField(int32_t fieldIndex, TDBFFieldValue& value) {
  value.Clear();
  if (IsFieldNull(fieldIndex)) {
    value.SetNull();
    return;
  }
  try {
    Table->ReadFieldValue(fieldIndex, value);
  } catch (const EDBFInvalidData&) {
    if (!Options.AllFieldsAsNullable) throw;
    value.Clear();
  } catch (const EDBFMemoUnreadable&) {
    // A memo the memo file does not hold is a damaged value too.
    if (!Options.IgnoreDataErrors) throw;
    value.Clear();
  }
  if (value.Kind == TDBFValueKind::Unassigned) {
    if (!Options.IgnoreDataErrors && !Options.AllFieldsAsNullable) Table->RaiseInvalidData(fieldIndex);
    value.SetNull();
  }
  // Bytes that are no text of the table's code page (another program's, a UTF-8 table's bytes
  // that are no UTF-8) give no text on any road: a fetch, a term, a join or a change reading the
  // record fails here, never compares the bytes; where data errors are ignored they read NULL.
  if (value.Replaced) {
    if (!Options.IgnoreDataErrors) Table->RaiseTextNotOfPage(fieldIndex);
    value.SetNull();
  }
}

void TDBFData::ReadFieldValue(Variant& value, int32_t fieldIndex) {
  ReadField(fieldIndex, value_);
  value = value_.ToVariant();
  value_.Clear();
}

void TDBFData::GetValue(Variant& value, int32_t fieldIndex, bool& isNull) {
  value.Clear();
  ReadField(fieldIndex, value_);
  isNull = value_.Kind == TDBFValueKind::Null;
  if (!isNull) value = value_.ToVariant();
  value_.Clear();
}

bool TDBFData::GetTypedValue(int32_t fieldIndex, TVirtualTypedValue& value) {
  // The usual text of a number field, as ReadField would read it, without a field value made.
  if (fieldIndex >= 0 && fieldIndex < Table->FieldCount()) {
    const TDBFFieldInfo& info = Table->FieldInfo(fieldIndex);
    TDBFPlainNumber plain;
    if ((info.Letter == 'N' || info.Letter == 'F') && !IsFieldNull(fieldIndex) &&
        Table->ReadPlainNumber(fieldIndex, plain)) {
      int64_t integer = 0;
      double real = 0;
      if (plain.Value(info.Decimals == 0, integer, real))
        value.SetInt64(integer);
      else
        value.SetDouble(real);
      return true;
    }
  }
  ReadField(fieldIndex, value_);
  switch (value_.Kind) {
    case TDBFValueKind::Integer:
    case TDBFValueKind::Boolean: value.SetInt64(value_.Integer); break;
    case TDBFValueKind::Date:
      if (DateAsIsoText(fieldIndex, value)) break;
      value.SetDouble(value_.Float);
      break;
    case TDBFValueKind::Float:
    case TDBFValueKind::DateTime: value.SetDouble(value_.Float); break;
    case TDBFValueKind::Currency: value.SetDouble(static_cast<double>(value_.Integer) / 10000.0); break;
    case TDBFValueKind::Text:
    case TDBFValueKind::LargeInteger: value.SetText(value_.Text); break;  // SQLite has no integer that wide
    case TDBFValueKind::Bytes: value.SetBytes(value_.Text); break;
    case TDBFValueKind::Blob: {
      // A memo value is whole in its blob; its bytes stay in the column's buffer until the
      // column is read again.
      std::string& buffer = memoTexts_.at(static_cast<size_t>(fieldIndex));
      buffer.assign(value_.Blob ? value_.Blob->GetAsString() : std::string());
      if (GetFieldType(fieldIndex) == dtMemo)
        value.SetText(buffer);
      else
        value.SetBytes(buffer);
      value_.Blob = Ref<TBlob>();
      break;
    }
    default: value.SetNull(); break;
  }
  return true;
}

bool TDBFData::DateAsIsoText(int32_t fieldIndex, TVirtualTypedValue& value) {
  if (GetFieldType(fieldIndex) != dtDate || Table->GetFieldTypeLetter(fieldIndex) != 'D') return false;
  // The stored "YYYYMMDD" (read as a valid date just before) becomes "YYYY-MM-DD", the text the
  // SQL engine keeps dates as: no day count made and taken apart again.
  const std::span<const uint8_t> bytes = Table->FieldBytes(fieldIndex);
  if (bytes.size() != 8 || !std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= '0' && b <= '9'; }))
    return false;
  std::string& text = memoTexts_.at(static_cast<size_t>(fieldIndex));
  text.assign(10, '-');
  std::memcpy(text.data(), bytes.data(), 4);
  std::memcpy(text.data() + 5, bytes.data() + 4, 2);
  std::memcpy(text.data() + 8, bytes.data() + 6, 2);
  value.SetText(text);
  return true;
}

void TDBFData::FreeValue(Variant& value) {
  if (value.Type() == varSharedObject) TSharedObject::Free(TSharedObject::FromVariant(value));
  value.Clear();
}

// ---- writes ----

void TDBFData::UpdateRecord(TVirtualValues& values) {
  CheckColumns();
  Table->UpdateRecord(values);
  recordLoaded_ = true;
}

void TDBFData::AppendRecord(TVirtualValues& values) {
  CheckColumns();
  Table->AppendRecord(values);
  recordLoaded_ = true;
}

void TDBFData::DeleteRecord(TVirtualValues& values) {
  CheckColumns();
  Table->SetDeleted(true);
}

}  // namespace zbx
