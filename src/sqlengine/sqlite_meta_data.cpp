// The code of sqlite_meta_data.h: the catalogue of a SQLite database. Used by sqlite_connection.cpp and
// virtual_meta_data.h.
#include "sqlengine/sqlite_meta_data.h"

#include "access/cr_command.h"
#include "access/cr_record_set.h"
#include "access/data_helper.h"
#include "access/param_desc.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
#include "foundation/str_value_string_list.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"
#include "sqlengine/create_table_parser.h"
#include "sqlengine/lite_type_length.h"
#include "sqlengine/sqlite_info.h"
#include "sqlengine/sqlite_record_set.h"
#include "typemap/map_rules.h"

namespace zbx {

namespace {

// The value is trimmed of control characters; an empty result means the restriction is not set.
std::string Restriction(const TStrValueStringList& restrictions, std::string_view name) {
  return std::string(TrimControlChars(restrictions.GetValueByKey(name)));
}

std::string TableRestriction(const TStrValueStringList& restrictions) {
  std::string table = Restriction(restrictions, "TABLE_NAME");
  if (table.empty()) throw Exception("TABLE_NAME restriction must be set");
  return table;
}

// SQLite's lower(): ASCII letters only.
std::string LowerAscii(std::string_view text) {
  // Only A to Z change; other bytes, including those of UTF-8 letters, stay as they are. This
  // matches lower() in the SQL, so both sides of "lower(name) = ?" fold alike. For example, "Ab"
  // becomes "ab".
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// A table name as the queries compare it: unquoted, lower case.
std::string LookupName(const std::string& name) { return LowerAscii(SQLiteInfo().NormalizeName(name, false, true)); }

// Unlike LookupName, this compares the upper-case forms of the whole UTF-8 text, so case is
// ignored beyond ASCII too.
bool SameName(const std::string& a, const std::string& b) {
  return platform::UpperCaseUtf8(a) == platform::UpperCaseUtf8(b);
}

// Whether an index's unique text passes the UNIQUE restriction: "1" keeps the unique indexes,
// "0" the others; an empty one passes "0", "1" and any text without "unique".
bool UniquePasses(const std::string& restriction, const std::string& unique) {
  // A text counts as unique when it is "1" or contains "unique" in any case.
  const bool saysUnique = unique == "1" || LowerAscii(unique).find("unique") != std::string::npos;
  // With restriction "1", unique text "1" passes and "0" fails.
  if (restriction == "1") return saysUnique;
  if (restriction == "0") return !saysUnique;
  // With no restriction, "0" and "1" pass, but a text such as "unique index" fails.
  if (restriction.empty()) return unique == "0" || unique == "1" || !saysUnique;
  // Any other restriction, such as "yes", passes nothing.
  return false;
}

// A foreign key's name: the CREATE TABLE text names none, so it is made from the key's id.
std::string ForeignKeyName(const std::string& table, int32_t id) { return "fk_" + table + "_" + std::to_string(id); }

// Any kind other than primary key and unique is reported as CHECK. The callers skip foreign keys
// before they get here.
const char* ConstraintTypeName(uint8_t kind) {
  switch (kind) {
    case ctPrimaryKey: return "PRIMARY KEY";
    case ctUnique: return "UNIQUE";
    default: return "CHECK";
  }
}

std::string Text(const Variant& value) { return VarToAnsiText(value); }

}  // namespace

// ---- classes --------------------------------------------------------------------------------

const TSQLiteMetaDataClass& TSQLiteMetaDataClass::Instance() {
  static const TSQLiteMetaDataClass instance;
  return instance;
}

std::unique_ptr<TCRMetaData> TSQLiteMetaDataClass::Create() const { return Construct<TSQLiteMetaData>(); }

// This forwards to the free parser in create_table_parser.
void TSQLiteMetaData::ParseCreateTable(std::string_view sql, std::string& tableName, TTableMembers& members) {
  zbx::ParseCreateTable(sql, tableName, members);
}

// The queries below run through this record set, which is a SQLite record set.
std::unique_ptr<TCRRecordSet> TSQLiteMetaData::CreateRecordSet() { return TSQLiteRecordSetClass::Instance().Create(); }

std::vector<std::string> TSQLiteMetaData::GetMetaDataKindsList() {
  return {"MetaDataKinds", "Restrictions", "Tables",      "Columns",
          "Indexes",       "IndexColumns", "Constraints", "ConstraintColumns"};
}

void TSQLiteMetaData::CreateColumnsFields() {
  // PRIMARY_KEY goes after the base's column fields, so it is field 12. InternalInitFields then
  // makes it part of MemData's layout.
  TCRMetaData::CreateColumnsFields();
  AddField("PRIMARY_KEY", dtInt32, 0);
  MemData->InternalInitFields();
}

// ---- queries --------------------------------------------------------------------------------

void TSQLiteMetaData::OpenSource(TCRRecordSet& recordSet, const std::string& sql,
                                 const std::vector<std::string>& values) {
  // The record set is closed before SetSQL changes its SQL. Each value is then bound by position,
  // the i-th value to the i-th parameter and all of them as strings, so the list must match the
  // "?" marks in order.
  recordSet.Close();
  recordSet.SetSQL(sql);
  TCRCommand& command = *recordSet.GetCommand();
  for (size_t i = 0; i < values.size(); ++i) {
    TParamDesc* param = command.Params.GetItem(int32_t(i));
    param->SetDataType(dtString);
    param->SetValue(Variant::FromAnsiString(values[i]));
  }
  recordSet.Open();
}

void TSQLiteMetaData::AppendRow(std::initializer_list<std::pair<int32_t, Variant>> values) {
  // Each row starts from InitRecord, so a field left out of `values` keeps its initial value. The
  // numbers are those of the result's fields.
  MemDataHelper->InitRecord();
  for (const auto& [fieldNo, value] : values) MemDataHelper->SetFieldValue(fieldNo, value);
  MemDataHelper->AppendRecord();
}

TData* TSQLiteMetaData::GetTables(const TStrValueStringList& restrictions) {
  const std::string table = Restriction(restrictions, "TABLE_NAME");
  const std::vector<std::string> kinds = {"table", "view"};
  // TABLE_TYPE is folded to lower case and matched against the two kinds. "TABLE" keeps tables
  // only; an empty restriction is left to ParseListRestriction.
  const std::vector<bool> wanted = ParseListRestriction(LowerAscii(Restriction(restrictions, "TABLE_TYPE")), kinds);
  std::string types;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (!wanted[i]) continue;
    if (!types.empty()) types += ", ";
    types += "'" + kinds[i] + "'";
  }
  // When no kind is wanted, the clause becomes IN (''), which matches no row and leaves an empty
  // result rather than an SQL error.
  if (types.empty()) types = "''";
  std::string sql = "SELECT name, type FROM sqlite_master WHERE ";
  std::vector<std::string> values;
  const std::string name = LookupName(table);
  if (!name.empty()) {
    sql += "lower(name) = ? AND ";
    values.push_back(name);
  }
  // For TABLE_NAME "T1" and TABLE_TYPE "view", the SQL is: SELECT name, type FROM sqlite_master
  // WHERE lower(name) = ? AND lower(type) IN ('view') ORDER BY name, with "t1" bound to the
  // parameter.
  sql += "lower(type) IN (" + types + ") ORDER BY name";
  // The result's fields must exist and the result must be open before rows are appended, and the
  // source must be open before AllocBuffer.
  CreateTablesFields();
  OpenResult();
  OpenSource(*RecordSet, sql, values);
  RecordSetHelper->AllocBuffer();
  while (RecordSetHelper->NextRecord())
    AppendRow({{3, RecordSetHelper->GetFieldValue(1)}, {4, RecordSetHelper->GetFieldValue(2)}});
  RecordSet->Close();
  return FinishResult();
}

TData* TSQLiteMetaData::GetColumns(const TStrValueStringList& restrictions) {
  const std::string table = TableRestriction(restrictions);
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  OpenResult();
  OpenSource(*RecordSet, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
             {LookupName(table)});
  RecordSetHelper->AllocBuffer();
  const Variant tableValue = Variant::FromAnsiString(table);
  while (RecordSetHelper->NextRecord()) {
    const std::string name = Text(RecordSetHelper->GetFieldValue(2));
    // The column filter is applied here, ignoring case, instead of in the SQL.
    if (!column.empty() && !EqualsNoCase(column, name)) continue;
    std::string type = Text(RecordSetHelper->GetFieldValue(3));
    int32_t length, scale;
    ParseTypeLength(type, length, scale);
    Variant dataLength, precision, dataScale;
    // With length 20 and scale -1, only the data length is set, to 20. With length 10 and scale 2,
    // precision is 10 and scale 2. With both at -1, all three stay empty.
    if (scale == -1) {
      if (length != -1) dataLength = Variant::FromInteger(length);
    } else {
      precision = Variant::FromInteger(length);
      dataScale = Variant::FromInteger(scale);
    }
    // cid counts from 0, so the position is cid + 1. notnull 1 gives nullable 0. pk is 0 for a
    // column outside the primary key.
    AppendRow({{3, tableValue},
               {4, Variant::FromAnsiString(name)},
               {5, Variant::FromInteger(VarToInt32(RecordSetHelper->GetFieldValue(1)) + 1)},
               {6, Variant::FromAnsiString(TrimControlChars(type))},
               {7, dataLength},
               {8, precision},
               {9, dataScale},
               {10, Variant::FromInteger(1 - VarToInt32(RecordSetHelper->GetFieldValue(4)))},
               {11, RecordSetHelper->GetFieldValue(5)},
               {12, Variant::FromInteger(VarToInt32(RecordSetHelper->GetFieldValue(6)))}});
  }
  RecordSet->Close();
  return FinishResult();
}

TData* TSQLiteMetaData::GetProcedures(const TStrValueStringList&) { throw Exception("Unsupported metadata kind"); }

TData* TSQLiteMetaData::GetProcedureParameters(const TStrValueStringList&) {
  throw Exception("Unsupported metadata kind");
}

std::vector<std::pair<std::string, std::string>> TSQLiteMetaData::ReadIndexList(const std::string& table,
                                                                                const std::string& indexName) {
  std::vector<std::pair<std::string, std::string>> indexes;
  OpenSource(*RecordSet, "SELECT name, \"unique\" FROM pragma_index_list(?)", {LookupName(table)});
  RecordSetHelper->AllocBuffer();
  while (RecordSetHelper->NextRecord()) {
    std::string name = Text(RecordSetHelper->GetFieldValue(1));
    // The index name filter is an exact, case-sensitive match, unlike the column filter.
    if (!indexName.empty() && name != indexName) continue;
    indexes.emplace_back(std::move(name), Text(RecordSetHelper->GetFieldValue(2)));
  }
  RecordSet->Close();
  return indexes;
}

TData* TSQLiteMetaData::GetIndexes(const TStrValueStringList& restrictions) {
  const std::string table = TableRestriction(restrictions);
  const auto indexes = ReadIndexList(table, Restriction(restrictions, "INDEX_NAME"));
  CreateIndexesFields();
  OpenResult();
  const Variant tableValue = Variant::FromAnsiString(table);
  for (const auto& [name, unique] : indexes)
    AppendRow({{3, tableValue}, {6, Variant::FromAnsiString(name)}, {7, Variant::FromInteger(unique == "1" ? 1 : 0)}});
  return FinishResult();
}

TData* TSQLiteMetaData::GetIndexColumns(const TStrValueStringList& restrictions) {
  const std::string table = TableRestriction(restrictions);
  const std::string unique = Restriction(restrictions, "UNIQUE");
  const auto indexes = ReadIndexList(table, Restriction(restrictions, "INDEX_NAME"));
  CreateIndexColumnsFields();
  OpenResult();
  // The columns are read through a second record set with the same connection. Map rules are off,
  // so values come as SQLite returns them, and all rows are fetched at open.
  std::unique_ptr<TCRRecordSet> columns = CreateRecordSet();
  columns->MapRules->Enabled = false;
  columns->SetProp(prFetchAll, Variant::FromBoolean(true));
  columns->SetProp(prInlineValues, Variant::FromBoolean(false));
  columns->SetConnection(RecordSet->GetConnection());
  TDataHelper helper(columns.get());
  const Variant tableValue = Variant::FromAnsiString(table);
  for (const auto& [name, uniqueText] : indexes) {
    // The UNIQUE restriction is tested per index before its columns are read.
    if (!UniquePasses(unique, uniqueText)) continue;
    // The key columns of the index in order, with their direction.
    OpenSource(*columns, "SELECT seqno, name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
               {name});
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      AppendRow({{3, tableValue},
                 {6, Variant::FromAnsiString(name)},
                 {7, helper.GetFieldValue(2)},
                 {8, Variant::FromInteger(VarToInt32(helper.GetFieldValue(1)) + 1)},
                 {9, Variant::FromAnsiString(VarToInt32(helper.GetFieldValue(3)) != 0 ? "DESC" : "ASC")}});
    }
    columns->Close();
  }
  return FinishResult();
}

TTableMembers TSQLiteMetaData::ReadTableMembers(const std::string& tableName) {
  TTableMembers members;
  OpenSource(*RecordSet, "SELECT sql FROM sqlite_master WHERE lower(name) = ? AND type = 'table'",
             {LookupName(tableName)});
  RecordSetHelper->AllocBuffer();
  // Only the first matching row is used. With no row, or with empty SQL text, the members stay
  // empty and the table shows no constraints of its own.
  if (RecordSetHelper->NextRecord()) {
    const std::string sql = Text(RecordSetHelper->GetFieldValue(1));
    std::string name = tableName;
    // A copy of the name is passed because the parser may write the name it reads.
    if (!sql.empty()) zbx::ParseCreateTable(sql, name, members);
  }
  RecordSet->Close();
  return members;
}

std::vector<TSQLiteMetaData::TForeignKeyColumn> TSQLiteMetaData::ReadForeignKeys(const std::string& tableName) {
  std::vector<TForeignKeyColumn> keys;
  OpenSource(*RecordSet, "SELECT id, seq, \"from\" FROM pragma_foreign_key_list(?)", {LookupName(tableName)});
  RecordSetHelper->AllocBuffer();
  while (RecordSetHelper->NextRecord()) {
    keys.push_back({VarToInt32(RecordSetHelper->GetFieldValue(1)), VarToInt32(RecordSetHelper->GetFieldValue(2)),
                    Text(RecordSetHelper->GetFieldValue(3))});
  }
  RecordSet->Close();
  return keys;
}

TData* TSQLiteMetaData::GetConstraints(const TStrValueStringList& restrictions) {
  const std::string table = TableRestriction(restrictions);
  const TTableMembers members = ReadTableMembers(table);
  const std::vector<TForeignKeyColumn> keys = ReadForeignKeys(table);
  CreateConstraintsFields();
  OpenResult();
  const Variant tableValue = Variant::FromAnsiString(table);
  for (const TConstraintInfo& constraint : members.Constraints) {
    if (constraint.Kind == ctForeignKey) continue;
    AppendRow({{3, tableValue},
               {4, Variant::FromAnsiString(constraint.Name)},
               {5, Variant::FromAnsiString(ConstraintTypeName(constraint.Kind))}});
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    // The columns of one key come as adjacent rows with the same id, so only the first of each run
    // makes a row. For example, ids 0, 0, 1 give fk_t_0 and fk_t_1.
    if (i > 0 && keys[i].Id == keys[i - 1].Id) continue;
    AppendRow({{3, tableValue},
               {4, Variant::FromAnsiString(ForeignKeyName(table, keys[i].Id))},
               {5, Variant::FromAnsiString("FOREIGN KEY")}});
  }
  return FinishResult();
}

TData* TSQLiteMetaData::GetConstraintColumns(const TStrValueStringList& restrictions) {
  const std::string table = TableRestriction(restrictions);
  const std::string constraintName = Restriction(restrictions, "CONSTRAINT_NAME");
  const TTableMembers members = ReadTableMembers(table);
  const std::vector<TForeignKeyColumn> keys = ReadForeignKeys(table);
  CreateConstraintColumnsFields();
  OpenResult();
  const Variant tableValue = Variant::FromAnsiString(table);
  for (const TConstraintInfo& constraint : members.Constraints) {
    if (constraint.Kind == ctForeignKey || (!constraintName.empty() && !SameName(constraint.Name, constraintName)))
      continue;
    for (size_t i = 0; i < constraint.Columns.size(); ++i) {
      AppendRow({{3, tableValue},
                 {4, Variant::FromAnsiString(constraint.Name)},
                 {5, Variant::FromAnsiString(members.Columns[size_t(constraint.Columns[i].ColumnIndex)].Name)},
                 {6, Variant::FromInteger(int32_t(i) + 1)}});
    }
  }
  for (const TForeignKeyColumn& key : keys) {
    // The name is built from the restriction as given, so table "Orders" with id 1 gives
    // fk_Orders_1. SameName still matches fk_orders_1 against it.
    const std::string name = ForeignKeyName(table, key.Id);
    if (!constraintName.empty() && !SameName(name, constraintName)) continue;
    AppendRow({{3, tableValue},
               {4, Variant::FromAnsiString(name)},
               {5, Variant::FromAnsiString(key.From)},
               {6, Variant::FromInteger(key.Seq + 1)}});
  }
  return FinishResult();
}

}  // namespace zbx
