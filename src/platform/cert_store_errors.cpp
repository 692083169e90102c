// Texts of the certificate-store layer's error codes.
#include "platform/cert_store_errors.h"

#include "platform/exception.h"

namespace zbx::platform {

// Store-layer codes get fixed texts here. Every other code, the file codes included, takes
// SystemErrorText.
std::string CertStoreErrorText(int code) {
  switch (code) {
    case kErrorNoMoreItems: return "No more data is available.";
    case kNteBadKeyState: return "The key cannot be exported in this state.";
    case kNteNoKey: return "The key container holds no key of this kind.";
    case kNteExists: return "The object already exists.";
    case kNteBadKeyset: return "The key container does not exist.";
    case kCryptNotFound: return "The object was not found in the store.";
    case kCryptExists: return "The object is already in the store.";
    default: return SystemErrorText(code);
  }
}

// The text is looked up when the error is raised, so each EOSError carries both the code and its
// text.
void RaiseCertStoreError(int code) { EOSError::Raise(code, CertStoreErrorText(code)); }

}  // namespace zbx::platform
