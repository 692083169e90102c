// The code of python_type_codes.h: a database type code of a DB-API type object and the name the registry knows it
// by. Used by python_db_types.cpp.
#include "python/python_type_codes.h"

#include "foundation/errors.h"
#include "typemap/db_type_info.h"

namespace zbx {

std::vector<TPythonDbTypeName> FindDbTypeNames(const TDBTypeInfos& registry, const TPythonDbTypeArray& codes) {
  std::vector<TPythonDbTypeName> names;
  for (int32_t code : codes) {
    const TDBTypeInfo* info = code >= 0 && code <= UINT16_MAX ? registry.Find(static_cast<uint16_t>(code)) : nullptr;
    if (!info) throw Exception("cannot find type info for " + std::to_string(code));
    names.push_back({code, info->Name});
  }
  return names;
}

}  // namespace zbx
