// Placeholders for key-file members not built yet; each raises seInternalError. This file goes
// when the last of them is built.
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"

namespace zbx::secure {

void TScKey::ExportTo(std::ostream&, bool, std::string_view, TScSymmetricAlgorithm, TScKeyFormat, std::string_view) { throw EScError(seInternalError); }

void TScKey::EncodePKCS8(TBytes&) { throw EScError(seInternalError); }

void TScKey::EncodePKCS1(TBytes&, bool, std::string_view, TScSymmetricAlgorithm) { throw EScError(seInternalError); }

void TScKey::EncodeEncryptedPKCS8(TBytes&, std::string_view, TScSymmetricAlgorithm) { throw EScError(seInternalError); }

void TScKey::WritePEMEncryption(std::ostream&, std::string_view, TScSymmetricAlgorithm, TBytes&) { throw EScError(seInternalError); }

}  // namespace zbx::secure
