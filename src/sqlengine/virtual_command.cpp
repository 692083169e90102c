// The code of virtual_command.h: the SQLite command on a virtual connection. Used by the SQL engine and the DBF
// engine.
#include "sqlengine/virtual_command.h"

#include <algorithm>

#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/decimal_text.h"
#include "sqlengine/cr_virtual_sql_info.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_count.h"
#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_type_map.h"

namespace zbx {
namespace {

// Runs `body` with the connection's flags set, restoring them afterwards.
template <class Body>
void WithFlags(bool& first, bool* second, Body&& body) {
  // Both values are saved before being set, so a nested call restores the outer call's state
  // rather than false; with a null second pointer only first is touched.
  const bool savedFirst = first;
  const bool savedSecond = second != nullptr && *second;
  const auto restore = [&] {
    first = savedFirst;
    if (second != nullptr) *second = savedSecond;
  };
  first = true;
  if (second != nullptr) *second = true;
  // The flags are restored on the exception path as well as the normal one, and the exception is
  // rethrown unchanged.
  try {
    body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Schema and name of a table entry: a two-part name gives both.
void SplitEntry(const TSQLInfo& info, const TCRTableInfo& entry, std::string& schema, std::string& name) {
  TSQLObjectInfo parts;
  info.SplitObjectName(entry.GetTableNameFull(), parts);
  // A non-empty Catalog part is taken as the schema in place of the Schema part.
  schema = !parts.Catalog.empty() ? parts.Catalog : parts.Schema;
  name = parts.Name;
}

}  // namespace

const TCRVirtualCommandClass& TCRVirtualCommandClass::Instance() {
  // A function-local static, built once on first use and shared by every caller.
  static const TCRVirtualCommandClass instance;
  return instance;
}

std::unique_ptr<TCRCommand> TCRVirtualCommandClass::Create() const { return Construct<TCRVirtualCommand>(); }

TSQLInfoClass TCRVirtualCommandClass::GetSQLInfoClass() const { return &SQLInfoClassOf<TCRVirtualSQLInfo>; }

TCRMapRulesClass TCRVirtualCommandClass::GetMapRulesClass() const { return &MapRulesClassOf<TVirtualMapRules>; }

TCRVirtualCommand::TCRVirtualCommand(CreateKey key)
    : TSQLiteCommand(key), TablesInfo(key.Class().GetTableInfoClass()) {}

TCRVirtualConnection* TCRVirtualCommand::GetVirtualConnection() const {
  TSQLiteConnection* connection = GetLiteConnection();
  return connection ? connection->AsVirtualConnection() : nullptr;
}

void TCRVirtualCommand::InternalPrepare() {
  // Must run before TSQLiteCommand::InternalPrepare, since SQLite cannot prepare a statement that
  // names a table not created yet.
  CreateUsedTables();
  // SELECT count(*) of one table is prepared as a call of the count function, which asks the
  // table's data source instead of stepping SQLite through every row.
  TCRVirtualConnection* connection = GetVirtualConnection();
  TVirtualCountQuery query;
  // The rewrite applies only when the whole text is still ahead (position 0 and the remaining
  // length equal to the full size), so a batch already partly consumed is left alone; an empty
  // result from VirtualCountStatement keeps the original text.
  if (connection != nullptr && connection->CountsThroughSources && CurrentPosition == 0 &&
      RemainingLength == StatementText.size() && ParseVirtualCountQuery(StatementText, query)) {
    std::string text = VirtualCountStatement(*connection, query);
    if (!text.empty()) {
      StatementText = std::move(text);
      // RemainingLength is reset to the new text's size so the base preparation reads all of it.
      RemainingLength = StatementText.size();
    }
  }
  TSQLiteCommand::InternalPrepare();
}

std::string TCRVirtualCommand::ReadBackText(std::string_view text, sqlite3_stmt* statement) {
  TCRVirtualConnection* connection = GetVirtualConnection();
  TInsertReturning parts;
  // An empty string means no read-back statement: it is returned when the connection is not
  // virtual or ParseInsertReturning does not accept the text.
  if (connection == nullptr || !ParseInsertReturning(text, statement, parts)) return {};
  const TSQLInfo& info = GetSQLInfo();
  const std::string schema = parts.Schema.empty() ? std::string() : info.UnquoteName(parts.Schema);
  // A temporary table of the same name would take the insert.
  if (EqualsNoCase(schema, "temp")) return {};
  // Only a registered virtual table is read back; an ordinary SQLite table gives no read-back
  // text.
  TSQLiteVirtualTable* table = connection->FindVirtualTable(schema, info.UnquoteName(parts.Table));
  TVirtualData* data = table != nullptr ? table->GetData() : nullptr;
  if (data == nullptr) return {};
  // The row id under a name no column takes.
  for (const std::string_view rowId : {"rowid", "_rowid_", "oid"}) {
    const bool taken = std::any_of(data->FieldDescs.begin(), data->FieldDescs.end(),
                                   [&](const TVirtualFieldDesc& field) { return EqualsNoCase(field.Name, rowId); });
    if (taken) continue;
    // The two range parameters are numbered after the statement's own, leaving ?1 to ?count
    // untouched: with 2 parameters the range is ?3 AND ?4.
    const int count = connection->API->sqlite3_bind_parameter_count(statement);
    // The insert's WITH part goes in front, and the table keeps its written schema, name and
    // alias, so the RETURNING list reads against the same names.
    std::string sql = parts.With + " SELECT " + parts.List + " FROM " +
                      (parts.Schema.empty() ? parts.Table : parts.Schema + "." + parts.Table);
    if (!parts.Alias.empty()) sql += " AS " + parts.Alias;
    sql += " WHERE " + std::string(rowId) + " BETWEEN ?" + std::to_string(count + 1) + " AND ?" +
           std::to_string(count + 2);
    return sql;
  }
  return {};
}

void TCRVirtualCommand::BindParam(int32_t index, DataType dataType, DataType subDataType, bool isNull,
                                  const Variant& value, const TFormatSettings& formatSettings) {
  if (isNull) {
    // A null is bound as SQL NULL whatever the data type.
    CheckResult(GetLiteConnection()->API->sqlite3_bind_null(Statement, index));
    return;
  }
  // Only a BCD or FMTBCD parameter whose value is an FMTBCD variant takes this path; other decimal
  // values go to the base binding.
  if ((dataType == dtBCD || dataType == dtFmtBCD) && VarIsFMTBcd(value)) {
    const std::string text = BcdToText(VarToBcd(value));
    BindRawText(index, text.data(), text.size());
    return;
  }
  TSQLiteCommand::BindParam(index, dataType, subDataType, isNull, value, formatSettings);
}

void TCRVirtualCommand::ParseUsedTables() {
  // Table names are matched without case before the text is parsed.
  TablesInfo.SetCaseSensitive(false);
  GetSQLInfo().ParseTablesInfo(SQL, TablesInfo);
}

void TCRVirtualCommand::CreateUsedTables() {
  TCRVirtualConnection* connection = GetVirtualConnection();
  // InternalExecution is set while the connection runs its own statements, so those statements
  // create no tables and cannot re-enter this method.
  if (connection == nullptr || connection->InternalExecution) return;
  TSQLiteVirtualTables* tables = connection->GetVirtualTables();
  // In mode 0 nothing is done when there is no table list, or when VirtualTableCount already
  // reaches the registered count, e.g. 3 registered and 3 created returns at once.
  if (connection->VirtualTablesMode == 0 &&
      (tables == nullptr || connection->VirtualTableCount >= tables->Count()))
    return;
  WithFlags(connection->InternalExecution, nullptr, [&] {
    // Mode 1 creates only the tables the SQL names; a name that is not registered raises from
    // CreateVirtualTable.
    if (connection->VirtualTablesMode == 1) {
      ParseUsedTables();
      std::string schema, name;
      for (int32_t i = 0; i < TablesInfo.GetCount(); ++i) {
        SplitEntry(GetSQLInfo(), *TablesInfo.GetItem(i), schema, name);
        connection->CreateVirtualTable(schema, name);
      }
      return;
    }
    // Tables registered since the last statement.
    for (int32_t i = 0; i < tables->Count(); ++i) {
      // CreateTable skips tables already created, so walking every registered table creates only
      // the new ones.
      connection->CreateTable(*tables->Items(i));
    }
  });
}

void TCRVirtualCommand::DropUsedTables() {
  TCRVirtualConnection* connection = GetVirtualConnection();
  // Only mode 1 drops per statement, and DroppingTables keeps a drop from re-entering this method.
  if (connection == nullptr || connection->VirtualTablesMode != 1 || connection->DroppingTables) return;
  // Both flags are set, so the DROP statements the connection runs neither re-enter here nor
  // create tables in CreateUsedTables.
  WithFlags(connection->DroppingTables, &connection->InternalExecution, [&] {
    std::string schema, name;
    for (int32_t i = 0; i < TablesInfo.GetCount(); ++i) {
      SplitEntry(GetSQLInfo(), *TablesInfo.GetItem(i), schema, name);
      // Parsed names that are not registered are skipped, and unregister false keeps each table
      // registered so the next statement can create it again.
      if (TSQLiteVirtualTable* table = connection->FindVirtualTable(schema, name))
        connection->DropTable(*table, false);
    }
    // Reset so mode 0's count check starts over.
    connection->VirtualTableCount = 0;
  });
}

}  // namespace zbx
