// The bulk loader of a DBF connection. Used by dbf_connection.cpp.
#pragma once
#include <memory>

#include "access/cr_loader.h"

namespace zbx {

class TDBFConnection;

class TDBFDirectLoaderClass : public TCRLoaderClass {
public:
  static const TDBFDirectLoaderClass& Instance();
  const char* ClassName() const override { return "TDBFDirectLoader"; }
  std::unique_ptr<TCRLoader> Create() const override;
};

// The bulk loader of a DBF connection: one prepared INSERT per table through a
// TDBFDirectCommand, so the rows reach the table as inserts into its virtual table.
class TDBFDirectLoader : public TCRSimpleLoader {
public:
  using TCRSimpleLoader::TCRSimpleLoader;

  void SetConnection(TCRConnection* value) override;

  TDBFConnection* DBFConnection = nullptr;  // not owned

protected:
  void CreateCommand() override;
};

}  // namespace zbx
