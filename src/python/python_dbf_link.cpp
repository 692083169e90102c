// The code of python_dbf_link.h: the one place where the binding meets the DBF engine's connection. Used by
// python_connection.cpp.
#include "python/python_dbf_link.h"

#include "access/cr_connection.h"
#include "dbf/dbf_connection.h"

namespace zbx {

std::unique_ptr<TCRConnection> CreateDBFConnection() { return TDBFConnectionClass::Instance().Create(); }

TConnectionStringBuilderClass DBFConnectionStringBuilderClass() {
  return &ConnectionStringBuilderClassOf<TDBFConnectionStringBuilder>;
}

}  // namespace zbx
