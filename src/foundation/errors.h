// The data-access error: a message and a numeric code. Used across the library.
#pragma once
#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace zbx {

#define ZBX_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                                \
  public:                                                                   \
    using Base::Base;                                                       \
    const char* ClassName() const noexcept override { return #Name; }       \
  }

// The data-access error: a message and a numeric code.
class ECRError : public Exception {
public:
  ECRError(int32_t errorCode, std::string message)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  int32_t ErrorCode() const noexcept { return errorCode_; }
  const char* ClassName() const noexcept override { return "ECRError"; }

private:
  int32_t errorCode_;
};

ZBX_DECLARE_EXCEPTION(EConvertError, Exception);
// A value that the target cannot hold as given (the DB-API's DataError).
ZBX_DECLARE_EXCEPTION(EDataValueError, Exception);
// The columns of a table changed (another program altered it) under a statement prepared
// against the old ones: nothing was written through them; the statement is to be prepared
// again.
ZBX_DECLARE_EXCEPTION(EColumnsChanged, Exception);

// The retries of one statement that met EColumnsChanged: it is prepared again and run once more as
// long as another program keeps changing the fields of its tables, up to kTimeMs after the first
// change it met; past that the change reaches its caller.
class TColumnsChangedRetry {
public:
  static constexpr uint64_t kTimeMs = 2000;
  // After a change was met: whether to prepare and run again.
  bool Again();

private:
  uint64_t firstMs_ = 0;
  bool met_ = false;
};
// A text of several statements where one is expected (the DB-API's ProgrammingError).
ZBX_DECLARE_EXCEPTION(ESeveralStatements, Exception);
ZBX_DECLARE_EXCEPTION(EListError, Exception);
ZBX_DECLARE_EXCEPTION(EAbstractError, Exception);
ZBX_DECLARE_EXCEPTION(EOutOfMemory, Exception);
ZBX_DECLARE_EXCEPTION(EInvalidArgument, Exception);
ZBX_DECLARE_EXCEPTION(ERangeError, Exception);
ZBX_DECLARE_EXCEPTION(EDivByZero, Exception);  // "Division by zero"
ZBX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
ZBX_DECLARE_EXCEPTION(EEncodingError, Exception);
ZBX_DECLARE_EXCEPTION(EAssertionFailed, Exception);
ZBX_DECLARE_EXCEPTION(EInvalidCast, Exception);  // "Invalid class typecast"
// The silent abort: an operation given up on purpose ("Operation aborted"); callers pass it on
// without reporting it as a failure of their own.
ZBX_DECLARE_EXCEPTION(EAbort, Exception);
// A system resource (a timer, a thread) that could not be had.
ZBX_DECLARE_EXCEPTION(EOutOfResources, EOutOfMemory);

// Type-mapping errors: the registry's dictionaries, rule validation, failed mapped conversions.
ZBX_DECLARE_EXCEPTION(EDataTypeMappingError, Exception);
ZBX_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
ZBX_DECLARE_EXCEPTION(EDataMappingError, EDataTypeMappingError);

// Variant errors carry the HRESULT-style code of the failed operation.
class EVariantError : public Exception {
public:
  EVariantError(int32_t code, std::string message) : Exception(std::move(message)), code_(code) {}
  int32_t ErrorCode() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EVariantError"; }

private:
  int32_t code_;
};
ZBX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
ZBX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);

// Raises EAssertionFailed naming the source module; for internal consistency checks.
[[noreturn]] void AssertionFailed(const char* module, const char* condition, const char* file, int line);
// Raises EAssertionFailed with a text of its own: "<message> (<module>)".
[[noreturn]] void AssertionFailedText(const char* module, const std::string& message);

}  // namespace zbx

#define ZBX_ASSERT(cond, module)                                     \
  do {                                                               \
    if (!(cond)) ::zbx::AssertionFailed(module, #cond, __FILE__, __LINE__); \
  } while (0)
