// The module's DB-API exception classes, by kind. Used by python_consts.h, python_error.h and python_object.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zbx {

// The module's DB-API exception classes, by kind. Binding code raises by kind; the classes
// themselves are made once per module (TPythonErrorType) from the table in python_consts.cpp,
// which gives each kind its Python name, base class and doc.
enum class DbApiError : uint8_t {
  Warning,
  Error,
  Interface,
  Database,
  Data,
  Operational,
  Integrity,
  Internal,
  Programming,
  NotSupported,
};

inline constexpr size_t kDbApiErrorCount = static_cast<size_t>(DbApiError::NotSupported) + 1;

}  // namespace zbx
