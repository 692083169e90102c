// The code of dbf_sql_info.h: the identifier rules of a DBF connection. Used by dbf_direct_command.cpp and
// dbf_virtual_connection.cpp.
#include "dbf/dbf_sql_info.h"

#include "dbf/dbf_parser.h"
#include "foundation/lexem_list.h"

namespace zbx {

bool TDBFSQLInfo::QuotesNeeded(std::string_view value) const {
  if (TCRVirtualSQLInfo::QuotesNeeded(value)) return true;
  if (value.find('.') != std::string_view::npos) return true;
  return !value.empty() && DBFKeywordLexems()->FindLexem(value) >= 0;
}

}  // namespace zbx
