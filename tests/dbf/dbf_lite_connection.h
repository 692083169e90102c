#pragma once
// A SQLite connection set up the way a DBF connection sets up its SQL engine: the DBF value
// conversion, the DBF function manager, and the library's functions registered after every
// connect.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "dbf/dbf_sql_functions.h"
#include "dbf/dbf_virtual_types.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx::testing {

class DBFLiteConnection : public TSQLiteConnection {
public:
  using TSQLiteConnection::TSQLiteConnection;

  TSQLiteTypesClass GetTypesClass() const override { return &SQLiteTypesClassOf<TDBFVirtualTypes>; }
  TSQLiteFunctionManagerClass GetFunctionManagerClass() const override {
    return &SQLiteFunctionManagerClassOf<TDBFFunctionManager>;
  }
  void Connect(std::string_view connectString) override {
    TSQLiteConnection::Connect(connectString);
    RegisterDBFFunctions(GetFunctionManager());
  }
};

class DBFLiteConnectionClass : public TSQLiteConnectionClass {
public:
  static const DBFLiteConnectionClass& Instance() {
    static const DBFLiteConnectionClass instance;
    return instance;
  }
  std::unique_ptr<TCRConnection> Create() const override { return Construct<DBFLiteConnection>(); }
};

// An unconnected connection on a private in-memory database.
inline std::unique_ptr<DBFLiteConnection> MakeDBFLiteConnection() {
  std::unique_ptr<TCRConnection> made = DBFLiteConnectionClass::Instance().Create();
  auto connection = std::unique_ptr<DBFLiteConnection>(static_cast<DBFLiteConnection*>(made.release()));
  connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  return connection;
}

// The first column of the first row of a query as "<storage class>:<text>" (SQLite's typeof
// names, the blob in hex), "error:<message>" when the statement fails.
inline std::string Evaluate(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return std::string("error:") + sqlite3_errmsg(db);
  std::string result = "<no row>";
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string value = text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0))) : "";
    switch (sqlite3_column_type(statement, 0)) {
      case SQLITE_INTEGER: result = "integer:" + value; break;
      case SQLITE_FLOAT: result = "real:" + value; break;
      case SQLITE_TEXT: result = "text:" + value; break;
      case SQLITE_BLOB: result = "blob:" + std::to_string(sqlite3_column_bytes(statement, 0)); break;
      default: result = "null";
    }
  } else if (rc != SQLITE_DONE) {
    result = std::string("error:") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  return result;
}

}  // namespace zbx::testing
