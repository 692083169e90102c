// The value conversion of a DBF connection's SQL engine. Used by dbf_virtual_connection.cpp.
#pragma once
#include <string>

#include "sqlengine/sqlite_types.h"

namespace zbx {

// The value conversion of a DBF connection's SQL engine. Table values already hold UTF-8 text
// (the table layer decoded their code page), so no text is re-encoded by the connection's text
// rule: a value's 8-bit text goes to SQLite unchanged, or with prUseUnicode its UTF-16 text
// encoded as UTF-8. A shared object must be a TBlob (a memo), whose text is taken.
class TDBFVirtualTypes : public TSQLiteTypes {
public:
  using TSQLiteTypes::TSQLiteTypes;

  std::string ValueToText(const Variant& value) override;
};

}  // namespace zbx
