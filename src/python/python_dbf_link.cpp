#include "python/python_dbf_link.h"

#include "access/cr_connection.h"
#include "platform/exception.h"

#if __has_include("dbf/dbf_connection.h")
#include "dbf/dbf_connection.h"
#define ZBX_HAS_DBF_CONNECTION 1
#endif

namespace zbx {

#ifdef ZBX_HAS_DBF_CONNECTION

std::unique_ptr<TCRConnection> CreateDBFConnection() { return TDBFConnectionClass::Instance().Create(); }

TConnectionStringBuilderClass DBFConnectionStringBuilderClass() {
  return &ConnectionStringBuilderClassOf<TDBFConnectionStringBuilder>;
}

#else

std::unique_ptr<TCRConnection> CreateDBFConnection() {
  throw Exception("The DBF connection is not available in this build");
}

TConnectionStringBuilderClass DBFConnectionStringBuilderClass() { return nullptr; }

#endif

}  // namespace zbx
