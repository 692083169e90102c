#pragma once
// DBF connections over temporary folders: small hand-built tables, connecting through a
// connection string, and statements run through the connection's command and record set.
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_connection.h"
#include "dbf/dbf_direct_command.h"
#include "dbf/dbf_direct_record_set.h"
#include "dbf/dbf_table_image.h"
#include "sqlengine/lite_record_set_support.h"
#include "temp_folder.h"

namespace zbx::testing {

using Rows = std::vector<std::vector<std::string>>;

// A dBase III table: ID N(8,0), NAME C(20), AMOUNT N(10,2), FLAG L; row i has ID i, NAME
// "<prefix>i", AMOUNT i*1.5 and FLAG T for odd i.
inline std::string SmallTableBytes(int rows, const std::string& prefix = "row") {
  DbfImage image(0x03, {{"ID", 'N', 8}, {"NAME", 'C', 20}, {"AMOUNT", 'N', 10, 2}, {"FLAG", 'L', 1}});
  for (int i = 1; i <= rows; ++i) {
    char id[9], amount[11];
    std::snprintf(id, sizeof id, "%8d", i);
    std::snprintf(amount, sizeof amount, "%10.2f", i * 1.5);
    std::string name = prefix + std::to_string(i);
    name.resize(20, ' ');
    image.Record(std::string(id) + name + amount + (i % 2 ? "T" : "F"));
  }
  return image.Bytes();
}

inline std::string WriteSmallTable(const TempFolder& folder, const std::string& file, int rows,
                                   const std::string& prefix = "row") {
  return folder.Write(file, SmallTableBytes(rows, prefix));
}

// An unconnected DBF connection with the connection string applied and Direct on.
inline std::unique_ptr<TDBFConnection> MakeDBFConnection(const std::string& connectionString) {
  std::unique_ptr<TCRConnection> made = TDBFConnectionClass::Instance().Create();
  std::unique_ptr<TDBFConnection> connection(static_cast<TDBFConnection*>(made.release()));
  connection->CreateConnectionStringBuilder()->SetConnectionString(connectionString);
  connection->SetProp(prDBFDirect, Variant::FromBoolean(true));
  return connection;
}

// A connected DBF connection on `folder`; `options` follow "Database=<folder>;".
inline std::unique_ptr<TDBFConnection> ConnectDBF(const std::string& folder, const std::string& options = "") {
  auto connection = MakeDBFConnection("Database=\"" + folder + "\";" + options);
  connection->Connect("");
  return connection;
}

inline std::unique_ptr<TDBFDirectRecordSet> MakeDBFRecordSet(TDBFConnection& connection, const std::string& sql) {
  std::unique_ptr<TCRRecordSet> made = connection.GetRecordSetClass().Create();
  std::unique_ptr<TDBFDirectRecordSet> recordSet(static_cast<TDBFDirectRecordSet*>(made.release()));
  recordSet->SetConnection(&connection);
  recordSet->SetSQL(sql);
  return recordSet;
}

// The rows of a query, each value as text.
inline Rows QueryDBF(TDBFConnection& connection, const std::string& sql) {
  auto recordSet = MakeDBFRecordSet(connection, sql);
  recordSet->Open();
  Rows rows = RowTexts(*recordSet);
  recordSet->Close();
  return rows;
}

// Runs a statement through the connection's command; answers the rows it changed.
inline int32_t ExecDBF(TDBFConnection& connection, const std::string& sql) {
  std::unique_ptr<TCRCommand> command = connection.GetCommandClass().Create();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  command->Execute();
  Variant changed;
  command->GetProp(prRowsAffected, changed);
  return VarToInt32(changed);
}

}  // namespace zbx::testing
