// The kinds into which the binding classifies Python values. Used within the Python binding.
#pragma once
#include <cstdint>
#include <vector>

namespace zbx {

// The kinds into which the binding classifies Python values.
enum TPythonType : uint8_t {
  ptUnknown,
  ptNone,
  ptType,
  ptLong,
  ptFloat,
  ptUnicode,
  ptBytes,
  ptBinary,
  ptDate,
  ptTime,
  ptDateTime,
  ptBool,
  ptTuple,
  ptList,
  ptDict,
  ptArray,
  ptDbType,
  ptDescription,
  ptCallable,
  ptIterator,
  ptSpecific,
  ptNaN,
  ptInfinity,
  ptNegInfinity,
  ptObject,
};
constexpr int kPythonTypeCount = ptObject + 1;

// Display names of the kinds, indexed by TPythonType ("Unknown", "None", "type", "int", ...).
extern const char* const PythonTypeNames[kPythonTypeCount];

// The database type codes of one DB-API type object.
using TPythonDbTypeArray = std::vector<int32_t>;

}  // namespace zbx
