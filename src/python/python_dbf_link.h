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
// Whether a value read in the form SQLite stored it binds that form in the statement the command
// prepared (TDBFDirectCommand::BindsStoredForms); true for a command of no DBF connection.
bool BindsStoredForms(TCRCommand& command);

}  // namespace zbx
