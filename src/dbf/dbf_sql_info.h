// The identifier rules of a DBF connection. Used by dbf_direct_command.cpp and dbf_virtual_connection.cpp.
#pragma once
#include <string_view>

#include "sqlengine/cr_virtual_sql_info.h"

namespace zbx {

// The identifier rules of a DBF connection: those of the virtual engine (double quotes, a
// qualifier of a two-part name is a catalog), and a name also needs quotes when it is a keyword
// of the DBF statements or holds a dot.
class TDBFSQLInfo : public TCRVirtualSQLInfo {
public:
  using TCRVirtualSQLInfo::TCRVirtualSQLInfo;

  const char* ClassName() const override { return "TDBFSQLInfo"; }
  bool QuotesNeeded(std::string_view value) const override;
};

}  // namespace zbx
