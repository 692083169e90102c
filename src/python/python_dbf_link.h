// The one place where the binding meets the DBF engine's connection. Used by python_connection.cpp.
#pragma once
#include <memory>

#include "access/connection_string.h"

namespace zbx {

class TCRCommand;
class TCRConnection;

// The one place where the binding meets the DBF engine's connection: the database connection a
// Python connection drives and the builder of the engine's connection-string parameters.
std::unique_ptr<TCRConnection> CreateDBFConnection();
TConnectionStringBuilderClass DBFConnectionStringBuilderClass();
// Whether the connection's SQL database has a database attached (or may have: it is no DBF connection
// of the linked SQLite). A statement that uses one opened for a shared cache holds the cache's mutex
// from its start to its end.
bool AttachesDatabases(TCRConnection& connection);
// Whether the statement the command prepared reads or writes tables of the folder and none of
// SQLite's own (an attached database's, a temporary one), whose values SQLite keeps as they were
// stored; false for a command of no DBF connection.
bool UsesFolderTablesOnly(TCRCommand& command);

}  // namespace zbx
