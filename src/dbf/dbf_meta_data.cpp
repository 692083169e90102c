// The code of dbf_meta_data.h: the catalogue of a DBF connection, answered from the folder's table list and the
// tables' own descriptions. Used by dbf_connection.cpp.
#include "dbf/dbf_meta_data.h"

#include "access/data_helper.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_direct_record_set.h"
#include "dbf/dbf_index_file.h"
#include "foundation/ascii_text.h"
#include "foundation/number_text.h"
#include "foundation/str_value_string_list.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"
#include "platform/exception.h"

namespace zbx {
namespace {

// Answers the restriction's value with control characters trimmed; callers treat an empty answer
// as no restriction.
std::string Restriction(const TStrValueStringList& restrictions, std::string_view name) {
  return std::string(TrimControlChars(restrictions.GetValueByKey(name)));
}

// Every text column of the results is filled through this, as an ANSI-string variant.
Variant Text(const std::string& value) { return Variant::FromAnsiString(value); }

// Keeps a table's files open while it is read for the catalogue, and closes them again when
// they were closed before.
class TOpenForCatalogue {
public:
  // Records whether the table was open before, and reopens its source only when it was not.
  explicit TOpenForCatalogue(TDBFData& data) : data_(data), wasOpen_(data.IsOpen()) {
    if (!wasOpen_) data_.ReopenSource();
  }
  // Closes only what the constructor opened, so a table the caller had open stays open; it also
  // runs when reading the catalogue throws.
  ~TOpenForCatalogue() {
    if (!wasOpen_) data_.Close();
  }
  // Not copyable, so the close in the destructor can happen once only.
  TOpenForCatalogue(const TOpenForCatalogue&) = delete;
  TOpenForCatalogue& operator=(const TOpenForCatalogue&) = delete;

private:
  TDBFData& data_;
  bool wasOpen_;
};

}  // namespace

// A function-local static: one shared instance, made on the first call.
const TDBFMetaDataClass& TDBFMetaDataClass::Instance() {
  static const TDBFMetaDataClass instance;
  return instance;
}

std::unique_ptr<TCRMetaData> TDBFMetaDataClass::Create() const { return Construct<TDBFMetaData>(); }

std::unique_ptr<TCRRecordSet> TDBFMetaData::CreateRecordSet() { return TDBFDirectRecordSetClass::Instance().Create(); }

// Takes for granted that the record set is a TDBFDirectRecordSet (static_cast, unchecked), and
// raises when it has no connection yet.
TDBFConnection& TDBFMetaData::Connection() const {
  TDBFConnection* connection = static_cast<TDBFDirectRecordSet&>(*RecordSet).DBFConnection;
  if (connection == nullptr) throw Exception("Connection is not defined");
  return *connection;
}

// Raises "Not connected" when the connection has no database.
TDBFDatabase& TDBFMetaData::Database() const {
  TDBFDatabase* database = Connection().GetDatabase();
  if (database == nullptr) throw Exception("Not connected");
  return *database;
}

// Applies the connection's IdentifierCase to names put in results: with icUpper "Orders" gives
// "ORDERS", with icLower "orders"; any other setting leaves the name as it is.
std::string TDBFMetaData::Cased(const std::string& name) const {
  switch (Connection().Options.IdentifierCase) {
    case icLower: return platform::LowerCaseUtf8(name);
    case icUpper: return platform::UpperCaseUtf8(name);
    default: return name;
  }
}

std::vector<std::string> TDBFMetaData::GetMetaDataKindsList() {
  return {"MetaDataKinds", "Restrictions", "Tables",      "Columns",
          "Indexes",       "IndexColumns", "Constraints", "ConstraintColumns"};
}

// Matches the kind only against these lowercase strings; any other kind, "metadatakinds" among
// them, answers an empty list.
std::vector<std::string> TDBFMetaData::GetRestrictionsList(const std::string& kind) {
  if (kind == "restrictions") return {"METADATA_NAME"};
  if (kind == "tables") return {"TABLE_NAME"};
  if (kind == "columns") return {"TABLE_NAME", "COLUMN_NAME"};
  if (kind == "indexes" || kind == "indexcolumns") return {"TABLE_NAME", "INDEX_NAME"};
  if (kind == "constraints") return {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  if (kind == "constraintcolumns") return {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  return {};
}

// Compares names by upper-casing both sides, so the restriction "orders" matches the table
// "ORDERS"; an empty restriction matches every table. With `registered` false the tables are
// answered unopened, in the database's order.
std::vector<TDBFTable*> TDBFMetaData::MatchingTables(const TStrValueStringList& restrictions, bool registered) {
  TDBFDatabase& database = Database();
  const std::string wanted = Restriction(restrictions, "TABLE_NAME");
  std::vector<TDBFTable*> tables;
  for (int32_t i = 0; i < database.TableCount(); ++i) {
    TDBFTable& table = database.Table(i);
    if (wanted.empty() || platform::UpperCaseUtf8(wanted) == platform::UpperCaseUtf8(table.TableName))
      tables.push_back(&table);
  }
  if (!registered) return tables;
  // A table that fails to register leaves the list; its error fails the call, unless the call
  // names no table and IgnoreBrokenTables leaves the table out.
  const bool skipBroken = wanted.empty() && Connection().Options.IgnoreBrokenTables;
  std::vector<TDBFTable*> usable;
  for (TDBFTable* table : tables) {
    // A file removed since the folder was listed is no table of it any more.
    if (database.ForgetIfGone(*table)) continue;
    try {
      // The data source serves the metadata; the SQL engine learns of the table when a
      // statement names it.
      database.PrepareTable(*table);
      usable.push_back(table);
    } catch (...) {
      database.DeleteTable(*table);
      if (!skipBroken) throw;
    }
  }
  return usable;
}

// Fills column 1 with the folder path and column 3 with the cased table name; column 2 stays
// unset.
void TDBFMetaData::SetTableColumns(const TDBFTable& table) {
  MemDataHelper->SetFieldValue(1, Text(Database().GetFolderPath()));
  MemDataHelper->SetFieldValue(3, Text(Cased(table.TableName)));
}

// Lists tables without registering them, so a broken table still appears here; column 4 is always
// "TABLE".
TData* TDBFMetaData::GetTables(const TStrValueStringList& restrictions) {
  const std::vector<TDBFTable*> tables = MatchingTables(restrictions, false);
  CreateTablesFields();
  OpenResult();
  for (const TDBFTable* table : tables) {
    MemDataHelper->InitRecord();
    SetTableColumns(*table);
    MemDataHelper->SetFieldValue(4, Text("TABLE"));
    MemDataHelper->AppendRecord();
  }
  return FinishResult();
}

TData* TDBFMetaData::GetColumns(const TStrValueStringList& restrictions) {
  // Only tables that registered are read, since their field lists come from registration.
  const std::vector<TDBFTable*> tables = MatchingTables(restrictions, true);
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  OpenResult();
  for (const TDBFTable* table : tables) {
    // The field list was read when the table was registered.
    TDBFData& data = *table->GetData();
    // `i` counts hidden fields too, so positions keep the file's order: with a hidden field at
    // index 0, the first visible field gets position 2.
    for (size_t i = 0; i < data.FieldDescs.size(); ++i) {
      const TVirtualFieldDesc& field = data.FieldDescs[i];
      if (field.Hidden) continue;
      if (!column.empty() && platform::UpperCaseUtf8(column) != platform::UpperCaseUtf8(field.Name)) continue;
      MemDataHelper->InitRecord();
      SetTableColumns(*table);
      MemDataHelper->SetFieldValue(4, Text(Cased(field.Name)));
      MemDataHelper->SetFieldValue(5, Variant::FromInteger(static_cast<int32_t>(i) + 1));
      MemDataHelper->SetFieldValue(6, Text(Cased(data.GetFieldTypeName(field))));
      // With a scale, Length and Scale go to columns 8 and 9; without one, a nonzero Length goes
      // to column 7; a zero Length with no scale sets none of them.
      if (field.Scale != 0) {
        MemDataHelper->SetFieldValue(8, Variant::FromInteger(field.Length));
        MemDataHelper->SetFieldValue(9, Variant::FromInteger(field.Scale));
      } else if (field.Length != 0) {
        MemDataHelper->SetFieldValue(7, Variant::FromInteger(field.Length));
      }
      // Column 10 is 1 when the field may be null, 0 when it is required.
      MemDataHelper->SetFieldValue(10, Variant::FromInteger(field.Required ? 0 : 1));
      // A default is written only when it is neither empty nor null, as ANSI text.
      if (!field.DefaultValue.IsEmpty() && !field.DefaultValue.IsNull())
        MemDataHelper->SetFieldValue(11, Text(VarToAnsiText(field.DefaultValue)));
      MemDataHelper->AppendRecord();
    }
  }
  return FinishResult();
}

// Serves both Indexes and IndexColumns: the rows are one per tag, and `columns` picks the field
// set and whether columns 7–9 hold the tag's field or its uniqueness.
TData* TDBFMetaData::GetIndexRows(const TStrValueStringList& restrictions, bool columns) {
  const std::vector<TDBFTable*> tables = MatchingTables(restrictions, true);
  const std::string indexName = Restriction(restrictions, "INDEX_NAME");
  if (columns)
    CreateIndexColumnsFields();
  else
    CreateIndexesFields();
  OpenResult();
  for (const TDBFTable* table : tables) {
    TDBFData& data = *table->GetData();
    // Scoped to one table, so each table's files are closed again before the next table is read.
    TOpenForCatalogue open(data);
    TDBFDBase& dbf = data.GetTable();
    TDBFIndexFile* index = dbf.GetIndexFile();
    // A table without an index file adds no rows.
    if (index == nullptr) continue;
    for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) {
      const std::string tagName = index->GetTagName(tag);
      if (!indexName.empty() && platform::UpperCaseUtf8(indexName) != platform::UpperCaseUtf8(tagName)) continue;
      MemDataHelper->InitRecord();
      SetTableColumns(*table);
      // Column 4 also gets the folder path, the same value as column 1.
      MemDataHelper->SetFieldValue(4, Text(Database().GetFolderPath()));
      MemDataHelper->SetFieldValue(6, Text(tagName));
      if (columns) {
        const std::string fieldName = index->GetTagFieldName(tag);
        MemDataHelper->SetFieldValue(7, Text(Cased(fieldName)));
        // An empty field name skips the lookup; a field FindField does not find leaves column 8
        // unset.
        const int32_t position = fieldName.empty() ? -1 : dbf.FindField(fieldName);
        if (position >= 0) MemDataHelper->SetFieldValue(8, Variant::FromInteger(position));
        MemDataHelper->SetFieldValue(9, Text(index->IsDescending(tag) ? "DESC" : "ASC"));
      } else {
        // Column 7 holds 1 for a unique tag, else 0.
        MemDataHelper->SetFieldValue(7, Variant::FromInteger(index->IsUnique(tag) ? 1 : 0));
      }
      MemDataHelper->AppendRecord();
    }
  }
  return FinishResult();
}

TData* TDBFMetaData::GetIndexes(const TStrValueStringList& restrictions) { return GetIndexRows(restrictions, false); }

TData* TDBFMetaData::GetIndexColumns(const TStrValueStringList& restrictions) {
  return GetIndexRows(restrictions, true);
}

TData* TDBFMetaData::GetConstraints(const TStrValueStringList& restrictions) {
  // TABLE_NAME is required, yet the result always has no rows: only the constraint fields are
  // made.
  if (Restriction(restrictions, "TABLE_NAME").empty()) throw Exception("TABLE_NAME restriction must be set");
  CreateConstraintsFields();
  OpenResult();
  return FinishResult();
}

// Procedures are not served; the call always raises.
TData* TDBFMetaData::GetProcedures(const TStrValueStringList&) { throw Exception("Unsupported metadata kind"); }

TData* TDBFMetaData::GetProcedureParameters(const TStrValueStringList&) {
  throw Exception("Unsupported metadata kind");
}

TData* TDBFMetaData::GetConstraintColumns(const TStrValueStringList&) {
  throw Exception("Unsupported metadata kind");
}

}  // namespace zbx
