// A database type code of a DB-API type object and the name the registry knows it by. Used by python_db_types.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "python/python_types.h"

namespace zbx {

class TDBTypeInfos;

// A database type code of a DB-API type object and the name the registry knows it by.
struct TPythonDbTypeName {
  int32_t Code;
  std::string Name;
};

// The codes with their registered names, in order. A code the registry does not know raises
// "cannot find type info for <code>".
std::vector<TPythonDbTypeName> FindDbTypeNames(const TDBTypeInfos& registry, const TPythonDbTypeArray& codes);

}  // namespace zbx
