// The one place where the binding meets the DBF engine's connection. Used by python_connection.cpp.
#pragma once
#include <memory>

#include "access/connection_string.h"

namespace zbx {

class TCRConnection;

// The one place where the binding meets the DBF engine's connection: the database connection a
// Python connection drives and the builder of the engine's connection-string parameters.
std::unique_ptr<TCRConnection> CreateDBFConnection();
TConnectionStringBuilderClass DBFConnectionStringBuilderClass();

}  // namespace zbx
