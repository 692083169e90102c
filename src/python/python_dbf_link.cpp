#include "python/python_dbf_link.h"

#include "access/cr_connection.h"
#include "platform/exception.h"

namespace zbx {

std::unique_ptr<TCRConnection> CreateDBFConnection() {
  throw Exception("The DBF connection is not available in this build");
}

TConnectionStringBuilderClass DBFConnectionStringBuilderClass() { return nullptr; }

}  // namespace zbx
