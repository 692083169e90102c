// The code of exception.h: root of every exception the library raises. Used across the library.
#include "platform/exception.h"

#include <cerrno>

namespace zbx {

std::string SystemErrorText(int code) {
  switch (code) {
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorFileNameTooLong: return "The filename or extension is too long.";
    case kErrorIoDevice: return "The request could not be performed because of an I/O device error.";
    case kErrorInsufficientBuffer: return "The data area passed to a system call is too small.";
    case kErrorNoUnicodeTranslation:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    default: return "";
  }
}

int ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EBADF:
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFileNameTooLong;
    case ELOOP: return kErrorInvalidName;
    default: return kErrorIoDevice;
  }
}

void EOSError::Raise(int code, const std::string& text) {
  if (code == 0) throw EOSError(0, "An operating system call failed.");
  throw EOSError(code, "System error, (OS Code " + std::to_string(code) + "):\r\n" + text);
}

void EOSError::Raise(int code) { Raise(code, SystemErrorText(code)); }

}  // namespace zbx
