// The code of dbf_virtual_types.h: the value conversion of a DBF connection's SQL engine. Used by
// dbf_virtual_connection.cpp.
#include "dbf/dbf_virtual_types.h"

#include "foundation/blob.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx {

std::string TDBFVirtualTypes::ValueToText(const Variant& source) {
  const Variant value = source.IsByRef() ? source.Resolved() : source;
  const bool wide = Connection.UseUnicode;
  if (value.Type() == varSharedObject) {
    const auto* blob = dynamic_cast<const TBlob*>(TSharedObject::FromVariant(value));
    if (blob == nullptr) throw Exception("Cannot convert type");
    return wide ? ConvertToAnsiString(blob->GetAsWideString()) : blob->GetAsString();
  }
  return wide ? ConvertToAnsiString(VarToWideText(value)) : VarToAnsiText(value);
}

}  // namespace zbx
