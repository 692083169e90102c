// Root of every exception the library raises. Used across the library.
#pragma once
#include <cerrno>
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

// An operating-system call failed. The code is the system's error number (errno; the
// certificate-store layer adds codes of its own, cert_store_errors.h); 0 means the system gave none.
class EOSError : public Exception {
public:
  EOSError(int code, std::string message) : Exception(std::move(message)), code_(code) {}
  int ErrorCode() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EOSError"; }

  // SystemErrorMessage of the code and the text; the generic text when code is 0.
  [[noreturn]] static void Raise(int code, const std::string& text);
  // The same with the system's text of the code (SystemErrorText).
  [[noreturn]] static void Raise(int code);

private:
  int code_;
};

// System error codes the platform layer reports: the C library's error numbers.
constexpr int kErrorFileNotFound = ENOENT;         // a file, or a folder on its path, is missing
constexpr int kErrorAccessDenied = EACCES;
constexpr int kErrorNotEnoughMemory = ENOMEM;
// An open refused by another open's share mode: the error number of a lock held by another
// (its text is SystemErrorText's own).
constexpr int kErrorSharingViolation = EWOULDBLOCK;
constexpr int kErrorFileExists = EEXIST;
constexpr int kErrorInvalidParameter = EINVAL;
constexpr int kErrorDiskFull = ENOSPC;
constexpr int kErrorInvalidName = EINVAL;          // a name that does not name a file in its folder
constexpr int kErrorFileNameTooLong = ENAMETOOLONG;
constexpr int kErrorIoDevice = EIO;
constexpr int kErrorInsufficientBuffer = ERANGE;
constexpr int kErrorNoUnicodeTranslation = EILSEQ;  // text the code page cannot hold

// The system's text of an error number ("No space left on device"); for kErrorSharingViolation
// the text of a share conflict; "" for 0.
std::string SystemErrorText(int code);
// "System error %d (%s): %s": the number, its symbolic name (left out when it has none) and
// `text`.
std::string SystemErrorMessage(int code, const std::string& text);

// The error code of a C library error number: the number itself (the I/O error for 0).
int ErrorFromErrno(int errnoValue);

}  // namespace zbx
