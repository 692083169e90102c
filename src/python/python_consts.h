// The module's names and version. Used within the Python binding.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "python/python_error_kind.h"

namespace zbx {

// The module's names and version.
struct TPythonModuleInfo {
  static std::string GetModuleName() { return "zibex"; }
  static std::string GetProductName() { return "Zibex"; }
  // The product name without blanks, in lower case.
  static std::string GetProductKey();
  static std::string GetHomePath() { return "python/" + GetProductKey(); }
  static std::string GetVersion() { return "1.3.0"; }
};

inline std::string ModuleName() { return TPythonModuleInfo::GetModuleName(); }

// The module's doc string: title, description, version and home page.
std::string PythonModuleDoc();

// Doc strings in the module's help layout.
extern const char* const kDateDoc;
extern const char* const kTimeDoc;
extern const char* const kTimestampDoc;
extern const char* const kDateFromTicksDoc;
extern const char* const kTimeFromTicksDoc;
extern const char* const kTimestampFromTicksDoc;
extern const char* const kBinaryDoc;
// The text of connect(): every connection parameter with its meaning, values and default.
const char* ConnectDoc();
extern const char* const kBinaryTypeDoc;
extern const char* const kDbTypeDoc;

// The DB-API exception classes in creation order, each after its base: kind, Python name,
// base kind (none: Python's Exception) and doc.
struct TPythonExceptionDoc {
  DbApiError kind;
  const char* name;
  std::optional<DbApiError> base;
  const char* doc;
};
std::span<const TPythonExceptionDoc> PythonExceptionDocs();

}  // namespace zbx
