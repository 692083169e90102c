// Root of every exception the library raises. Used across the library.
#pragma once
#include <exception>
#include <string>

namespace zbx {

// Root of every exception the library raises. The message is UTF-8.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // For a handler that adds to the text, or names other files in it, before `throw;`: the class
  // and its other members stay.
  void SetMessage(std::string message) { message_ = std::move(message); }
  // Class name as it appears in messages ("Cannot assign a %s to a %s.").
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string message_;
};

// An operating-system call failed. Code 0 means the system gave no code.
class EOSError : public Exception {
public:
  EOSError(int code, std::string message) : Exception(std::move(message)), code_(code) {}
  int ErrorCode() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EOSError"; }

  // "System error, (OS Code %d):\r\n%s", or the generic text when code is 0.
  [[noreturn]] static void Raise(int code, const std::string& text);
  // The same with the system's text of the code (SystemErrorText).
  [[noreturn]] static void Raise(int code);

private:
  int code_;
};

// System error codes the platform layer reports.
constexpr int kErrorFileNotFound = 2;             // "The system cannot find the file specified."
constexpr int kErrorPathNotFound = 3;             // "The system cannot find the path specified."
constexpr int kErrorAccessDenied = 5;             // "Access is denied."
constexpr int kErrorNotEnoughMemory = 8;          // "Not enough memory resources are available to process this command."
constexpr int kErrorSharingViolation = 32;        // "The process cannot access the file because ..."
constexpr int kErrorFileExists = 80;              // "The file exists."
constexpr int kErrorInvalidParameter = 87;        // "The parameter is incorrect."
constexpr int kErrorDiskFull = 112;               // "There is not enough space on the disk."
constexpr int kErrorInvalidName = 123;            // "The filename, directory name, or volume label syntax is incorrect."
constexpr int kErrorAlreadyExists = 183;          // "Cannot create a file when that file already exists."
constexpr int kErrorFileNameTooLong = 206;        // "The filename or extension is too long."
constexpr int kErrorIoDevice = 1117;              // "The request could not be performed because of an I/O device error."
constexpr int kErrorInsufficientBuffer = 122;     // "The data area passed to a system call is too small."
constexpr int kErrorNoUnicodeTranslation = 1113;  // "No mapping for the Unicode character exists in the target multi-byte code page."

// Text of a system error code, or "" when the code is unknown.
std::string SystemErrorText(int code);

// The system error code of a C library error number (the I/O device error for one without
// its own code).
int ErrorFromErrno(int errnoValue);

}  // namespace zbx
