#pragma once
// The error codes of the certificate-store layer beside the file codes of exception.h, and the
// one table of their texts. Failures are raised as EOSError with the code.
#include <string>

namespace zbx::platform {

constexpr int kErrorNoMoreItems = 259;
constexpr int kNteBadKeyState = static_cast<int>(0x8009000B);
constexpr int kNteNoKey = static_cast<int>(0x8009000D);
constexpr int kNteExists = static_cast<int>(0x8009000F);
constexpr int kNteBadKeyset = static_cast<int>(0x80090016);
constexpr int kCryptNotFound = static_cast<int>(0x80092004);
constexpr int kCryptExists = static_cast<int>(0x80092005);

// The text of a store-layer code, or of a file code through SystemErrorText.
std::string CertStoreErrorText(int code);
// EOSError with the code and its text.
[[noreturn]] void RaiseCertStoreError(int code);

}  // namespace zbx::platform
