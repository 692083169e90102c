// The catalogue of a SQLite database. Used by sqlite_connection.cpp and virtual_meta_data.h.
#pragma once
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/cr_meta_data.h"
#include "foundation/variant.h"
#include "sqlengine/column_info.h"

namespace zbx {

class TSQLiteMetaDataClass : public TCRMetaDataClass {
public:
  static const TSQLiteMetaDataClass& Instance();
  const char* ClassName() const override { return "TSQLiteMetaData"; }
  std::unique_ptr<TCRMetaData> Create() const override;
};

// The catalogue of a SQLite database: tables and views from sqlite_master, columns, indexes
// and foreign keys from the table-valued PRAGMA functions, and the other constraints read from
// the table's CREATE TABLE text. Names from restrictions are bound as parameters, never written
// into the query text.
class TSQLiteMetaData : public TCRMetaData {
public:
  // The columns and constraints of a CREATE TABLE text (see ParseCreateTable in
  // create_table_parser.h).
  static void ParseCreateTable(std::string_view sql, std::string& tableName, TTableMembers& members);

protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  std::vector<std::string> GetMetaDataKindsList() override;
  void CreateColumnsFields() override;
  TData* GetTables(const TStrValueStringList& restrictions) override;
  TData* GetColumns(const TStrValueStringList& restrictions) override;
  TData* GetProcedures(const TStrValueStringList& restrictions) override;
  TData* GetProcedureParameters(const TStrValueStringList& restrictions) override;
  TData* GetIndexes(const TStrValueStringList& restrictions) override;
  TData* GetIndexColumns(const TStrValueStringList& restrictions) override;
  TData* GetConstraints(const TStrValueStringList& restrictions) override;
  TData* GetConstraintColumns(const TStrValueStringList& restrictions) override;

private:
  struct TForeignKeyColumn {
    int32_t Id = 0;
    int32_t Seq = 0;
    std::string From;
  };

  // Runs `sql` on the source record set with the texts bound to its "?" marks, in order.
  void OpenSource(TCRRecordSet& recordSet, const std::string& sql, const std::vector<std::string>& values);
  // The index list of a table as (name, unique) pairs, filtered by INDEX_NAME.
  std::vector<std::pair<std::string, std::string>> ReadIndexList(const std::string& table,
                                                                 const std::string& indexName);
  // The table's constraints read from its CREATE TABLE text.
  TTableMembers ReadTableMembers(const std::string& tableName);
  std::vector<TForeignKeyColumn> ReadForeignKeys(const std::string& tableName);
  // A row of the result from values by field number (1-based); null variants stay null.
  void AppendRow(std::initializer_list<std::pair<int32_t, Variant>> values);
};

}  // namespace zbx
