// The code of cr_meta_data.h: catalogue questions (tables, columns, indexes, ...) answered as in-memory results
// with a fixed column layout per metadata kind. Used by the SQL engine and the DBF engine.
#include "access/cr_meta_data.h"

#include <algorithm>

#include "access/cr_command.h"
#include "access/cr_errors.h"
#include "access/cr_record_set.h"
#include "access/data_helper.h"
#include "access/sql_info.h"
#include "foundation/mem_data.h"
#include "foundation/number_text.h"
#include "foundation/str_value_string_list.h"
#include "foundation/variant.h"
#include "platform/case_map.h"
#include "typemap/map_rules.h"

namespace zbx {

namespace {

// Only A to Z are lowered; every other byte, including UTF-8 sequences, passes through, so
// "TABLES" becomes "tables" and matches the dispatch strings.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

// Raised both for kinds the dispatch does not know and for kinds the base never answers.
[[noreturn]] void RaiseUnsupportedKind() { throw Exception("Unsupported metadata kind"); }

}  // namespace

// ---- TCRMetaDataClass -----------------------------------------------------------------------

std::unique_ptr<TCRMetaData> TCRMetaDataClass::Create() const { RaiseAbstractError(); }

// ---- creation -------------------------------------------------------------------------------

TCRMetaData::TCRMetaData() = default;

// The helpers were built over raw pointers into RecordSet and MemData, so they are freed first;
// the data they point to goes after them.
TCRMetaData::~TCRMetaData() {
  MemDataHelper.reset();
  RecordSetHelper.reset();
  RecordSet.reset();
  MemData.reset();
}

// This must run before any request, because every other method dereferences these four objects
// without checking.
void TCRMetaData::CreateObjects() {
  MemData = TData::Create<TMemData>();
  MemData->AutoInitFields = false;
  // In the base class CreateRecordSet raises EAbstractError, so an engine must override it;
  // otherwise this step fails after MemData has already been made.
  RecordSet = CreateRecordSet();
  // On the source record set, map rules are switched off, fetch-all is switched on and inline
  // values are switched off; engine queries for the catalogue run through this record set.
  RecordSet->MapRules->Enabled = false;
  RecordSet->SetProp(prFetchAll, Variant::FromBoolean(true));
  RecordSet->SetProp(prInlineValues, Variant::FromBoolean(false));
  MemDataHelper = std::make_unique<TDataHelper>(MemData.get());
  RecordSetHelper = std::make_unique<TDataHelper>(RecordSet.get());
}

std::unique_ptr<TCRRecordSet> TCRMetaData::CreateRecordSet() { RaiseAbstractError(); }

// ---- dispatch -------------------------------------------------------------------------------

TData* TCRMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                std::string_view metaDataKind, const TStrValueStringList& restrictions) {
  // Both are closed at the start of every request, and the same MemData is returned each time, so
  // a new request replaces any result a caller still holds.
  MemData->Close();
  RecordSet->Close();
  RecordSet->SetConnection(connection);
  RecordSet->SetTransaction(transaction);
  // The kind is trimmed and lowered first, so " Tables " dispatches as "tables".
  return InternalGetMetaData(LowerAscii(TrimControlChars(metaDataKind)), restrictions);
}

TData* TCRMetaData::InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) {
  // An empty kind is answered with the list of kinds.
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  if (kind == "restrictions") return GetRestrictions(restrictions);
  if (kind == "tables") return GetTables(restrictions);
  if (kind == "columns") return GetColumns(restrictions);
  if (kind == "procedures") return GetProcedures(restrictions);
  if (kind == "procedureparameters") return GetProcedureParameters(restrictions);
  if (kind == "indexes") return GetIndexes(restrictions);
  if (kind == "indexcolumns") return GetIndexColumns(restrictions);
  if (kind == "constraints") return GetConstraints(restrictions);
  if (kind == "constraintcolumns") return GetConstraintColumns(restrictions);
  if (kind == "databases") return GetDatabases(restrictions);
  if (kind == "datatypes") return GetDataTypes(restrictions);
  if (kind == "users") return GetUsers(restrictions);
  if (kind == "roles") return GetRoles(restrictions);
  if (kind == "userdefinedtypes") return GetUserDefinedTypes(restrictions);
  if (kind == "packages") return GetPackages(restrictions);
  // Any kind not named above ends here with "Unsupported metadata kind".
  RaiseUnsupportedKind();
}

// ---- layouts --------------------------------------------------------------------------------

int32_t TCRMetaData::AddField(std::string_view name, DataType dataType, int32_t length) {
  // The source record set's class classifies the codes, so the engine's type rules apply.
  auto field = std::make_unique<TFieldDesc>(MemData.get(), &RecordSet->GetTypeClass());
  field->Name = std::string(name);
  field->ActualName = field->Name;
  field->SetDataType(dataType);
  // The store size comes from the engine's record set; a length of zero or less is passed as 0, as
  // for the dtInt32 columns of the layouts.
  field->Size = RecordSet->GetFieldStoreSize(dataType, uint16_t(length > 0 ? length : 0));
  // Length is set only for a positive length; other fields keep the descriptor's own value.
  if (length > 0) field->Length = uint16_t(length);
  // FieldNo is 1-based: it is computed before Add, so the first field gets 1.
  field->FieldNo = uint16_t(MemData->Fields->Count() + 1);
  MemData->Fields->Add(std::move(field));
  // The new count equals the FieldNo of the field just added.
  return MemData->Fields->Count();
}

// The old fields are cleared first, so each layout replaces the previous one; fields are
// initialised only after every column has been added.
void TCRMetaData::CreateLayout(std::initializer_list<TColumnSpec> columns) {
  MemData->ClearFields();
  for (const TColumnSpec& column : columns) AddField(column.Name, column.Type, column.Length);
  MemData->InternalInitFields();
}

void TCRMetaData::CreateMetaDataKindsFields() { CreateLayout({{"METADATA_NAME", dtString, 50}}); }

void TCRMetaData::CreateRestrictionsFields() {
  CreateLayout({{"METADATA_NAME", dtString, 50}, {"RESTRICTION_NAME", dtString, 50}});
}

void TCRMetaData::CreateTablesFields() {
  CreateLayout({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"TABLE_TYPE", dtString, 50}});
}

void TCRMetaData::CreateColumnsFields() {
  CreateLayout({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"POSITION", dtInt32, 0},
                {"DATA_TYPE", dtString, 50},
                {"DATA_LENGTH", dtInt32, 0},
                {"DATA_PRECISION", dtInt32, 0},
                {"DATA_SCALE", dtInt32, 0},
                {"NULLABLE", dtInt32, 0},
                {"DEFAULT_VALUE", dtMemo, 0}});
}

void TCRMetaData::CreateProceduresFields() {
  CreateLayout({{"PROCEDURE_CATALOG", dtString, 100},
                {"PROCEDURE_SCHEMA", dtString, 100},
                {"PROCEDURE_NAME", dtString, 100},
                {"PROCEDURE_TYPE", dtString, 50}});
}

void TCRMetaData::CreateProcedureParametersFields() {
  CreateLayout({{"PROCEDURE_CATALOG", dtString, 100},
                {"PROCEDURE_SCHEMA", dtString, 100},
                {"PROCEDURE_NAME", dtString, 100},
                {"PARAMETER_NAME", dtString, 100},
                {"POSITION", dtInt32, 0},
                {"DIRECTION", dtString, 10},
                {"DATA_TYPE", dtString, 50},
                {"DATA_LENGTH", dtInt32, 0},
                {"DATA_PRECISION", dtInt32, 0},
                {"DATA_SCALE", dtInt32, 0}});
}

void TCRMetaData::CreateIndexesFields() {
  CreateLayout({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100},
                {"UNIQUE", dtInt32, 0}});
}

void TCRMetaData::CreateIndexColumnsFields() {
  CreateLayout({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"COLUMN_POSITION", dtInt32, 0},
                {"SORT_ORDER", dtString, 4}});
}

void TCRMetaData::CreateConstraintsFields() {
  CreateLayout({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100},
                {"CONSTRAINT_TYPE", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100}});
}

void TCRMetaData::CreateConstraintColumnsFields() {
  CreateLayout({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"COLUMN_POSITION", dtInt32, 0}});
}

void TCRMetaData::CreateDatabasesFields() { CreateLayout({{"DATABASE_NAME", dtString, 100}}); }

// ---- results --------------------------------------------------------------------------------

void TCRMetaData::OpenResult() {
  // The buffer is allocated after Open, for the layout that is now open; InitRecord, SetFieldValue
  // and AppendRecord write through it.
  MemData->Open();
  MemDataHelper->AllocBuffer();
}

TData* TCRMetaData::FinishResult() {
  // The result is rewound, so the caller reads it from the first record.
  MemData->SetToBegin();
  return MemData.get();
}

// These names are in mixed case and callers lower them before matching; the last six kinds the
// dispatch accepts are not listed.
std::vector<std::string> TCRMetaData::GetMetaDataKindsList() {
  return {"MetaDataKinds", "Restrictions", "Tables",      "Columns",     "Procedures",
          "ProcedureParameters", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"};
}

TData* TCRMetaData::GetMetaDataKinds() {
  const std::vector<std::string> kinds = GetMetaDataKindsList();
  CreateMetaDataKindsFields();
  OpenResult();
  for (const std::string& kind : kinds) {
    // Each row runs InitRecord, then sets field 1 (field numbers are 1-based), then AppendRecord.
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(1, Variant::FromAnsiString(kind));
    MemDataHelper->AppendRecord();
  }
  return FinishResult();
}

std::vector<std::string> TCRMetaData::GetRestrictionsList(const std::string& kind) {
  // Keys are lowered kind names; any other kind, including "metadatakinds", gets an empty list and
  // so adds no rows.
  if (kind == "restrictions") return {"METADATA_NAME"};
  if (kind == "tables") return {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  if (kind == "columns") return {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  if (kind == "procedures") return {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  if (kind == "procedureparameters")
    return {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  // Indexes and index columns share the same restrictions.
  if (kind == "indexes" || kind == "indexcolumns")
    return {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  if (kind == "constraints")
    return {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  if (kind == "constraintcolumns")
    return {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  return {};
}

TData* TCRMetaData::GetRestrictions(const TStrValueStringList& restrictions) {
  // The restriction is read as METAINFO_NAME; the result column is METADATA_NAME.
  const std::string name = LowerAscii(TrimControlChars(restrictions.GetValueByKey("METAINFO_NAME")));
  CreateRestrictionsFields();
  OpenResult();
  auto addRow = [this](const std::string& kind, const std::string& restriction) {
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(1, Variant::FromAnsiString(kind));
    MemDataHelper->SetFieldValue(2, Variant::FromAnsiString(restriction));
    MemDataHelper->AppendRecord();
  };
  // A named kind writes its lowered name, so "Tables" gives rows "tables"/TABLE_CATALOG and so on.
  // With no name, rows carry the listed spelling "Tables", and kinds without restrictions add
  // nothing.
  if (!name.empty()) {
    for (const std::string& restriction : GetRestrictionsList(name)) addRow(name, restriction);
  } else {
    for (const std::string& kind : GetMetaDataKindsList())
      for (const std::string& restriction : GetRestrictionsList(LowerAscii(kind))) addRow(kind, restriction);
  }
  return FinishResult();
}

// The kinds an engine answers.
TData* TCRMetaData::GetTables(const TStrValueStringList&) { RaiseAbstractError(); }
// An engine overrides these seven; the base raises EAbstractError.
TData* TCRMetaData::GetColumns(const TStrValueStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetProcedures(const TStrValueStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetProcedureParameters(const TStrValueStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetIndexes(const TStrValueStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetIndexColumns(const TStrValueStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetConstraints(const TStrValueStringList&) { RaiseAbstractError(); }

// The kinds no engine of the base answers.
TData* TCRMetaData::GetConstraintColumns(const TStrValueStringList&) { RaiseUnsupportedKind(); }
// These kinds reach the same error as an unknown kind unless an engine overrides them.
TData* TCRMetaData::GetDatabases(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetDataTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetUsers(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetRoles(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetUserDefinedTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetPackages(const TStrValueStringList&) { RaiseUnsupportedKind(); }

// ---- helpers --------------------------------------------------------------------------------

void TCRMetaData::CopyRecord(const std::vector<int32_t>& sourceColumns, const std::vector<int32_t>& destColumns) {
  // Columns are paired by position and the longer list's extra entries are ignored: source {3,1,2}
  // with destination {1,2} copies 3 to 1 and 1 to 2.
  const size_t n = std::min(sourceColumns.size(), destColumns.size());
  for (size_t i = 0; i < n; ++i)
    MemDataHelper->SetFieldValue(destColumns[i], RecordSetHelper->GetFieldValue(sourceColumns[i]));
}

std::vector<bool> TCRMetaData::ParseListRestriction(std::string_view value, const std::vector<std::string>& names) {
  // An empty value selects every name; otherwise each name starts unselected.
  std::vector<bool> result(names.size(), value.empty());
  if (value.empty()) return result;
  std::vector<std::string> upperNames;
  upperNames.reserve(names.size());
  for (const std::string& name : names) upperNames.push_back(platform::UpperCaseUtf8(name));
  size_t pos = 0;
  // The <= bound also processes the empty item after a trailing comma: "a, b," gives "A", "B" and
  // "". Items that match no name are ignored.
  while (pos <= value.size()) {
    size_t end = value.find(',', pos);
    if (end == std::string_view::npos) end = value.size();
    // Both sides are upper-cased as UTF-8 and the item is trimmed, so " primary" matches a name
    // "Primary".
    const std::string item = platform::UpperCaseUtf8(TrimControlChars(value.substr(pos, end - pos)));
    for (size_t i = 0; i < upperNames.size(); ++i) {
      // Only the first equal name is marked, so a duplicated name leaves its later copies false.
      if (upperNames[i] == item) {
        result[i] = true;
        break;
      }
    }
    pos = end + 1;
  }
  return result;
}

void TCRMetaData::AddWhereCondition(std::string& where, std::string_view column, std::string_view value,
                                    bool addIfEmpty) {
  // An empty value is skipped unless addIfEmpty is set, in which case it becomes an IS NULL test.
  if (value.empty() && !addIfEmpty) return;
  // The value is normalised by the dialect of the record set's command, so RecordSet must already
  // have a command.
  const std::string normalized = RecordSet->GetCommand()->GetSQLInfo().NormalizeName(value, false, true);
  // A non-empty value that normalises to nothing is also skipped without addIfEmpty; with it, the
  // condition compares against ''.
  if (normalized.empty() && !addIfEmpty) return;
  // Conditions are joined with AND.
  if (!where.empty()) where += " AND ";
  where.append(column);
  if (value.empty()) {
    where += " IS NULL";
    return;
  }
  where += " " + Operator + " '";
  // Single quotes are doubled: O'Brien with Operator "=" adds TABLE_NAME = 'O''Brien'.
  for (char c : normalized) {
    if (c == '\'') where += '\'';
    where += c;
  }
  where += '\'';
}

}  // namespace zbx
