// The code of dbf_direct_loader.h: the bulk loader of a DBF connection. Used by dbf_connection.cpp.
#include "dbf/dbf_direct_loader.h"

#include "dbf/dbf_connection.h"
#include "dbf/dbf_direct_command.h"

namespace zbx {

const TDBFDirectLoaderClass& TDBFDirectLoaderClass::Instance() {
  static const TDBFDirectLoaderClass instance;
  return instance;
}

std::unique_ptr<TCRLoader> TDBFDirectLoaderClass::Create() const { return Construct<TDBFDirectLoader>(); }

void TDBFDirectLoader::SetConnection(TCRConnection* value) {
  TCRSimpleLoader::SetConnection(value);
  DBFConnection = dynamic_cast<TDBFConnection*>(value);
}

void TDBFDirectLoader::CreateCommand() { Command = TDBFDirectCommandClass::Instance().Create(); }

}  // namespace zbx
