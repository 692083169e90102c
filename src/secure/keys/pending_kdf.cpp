// Placeholders for key-file members not built yet; each raises seInternalError. This file goes
// when the last of them is built.
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "secure/keys/key_derivation_processor.h"

namespace zbx::secure {

// Every member here ignores its arguments, leaves any output buffer untouched and raises
// seInternalError.
void TScKeyDerivationProcessor::DeriveKeyPBKDF1(TBytes&, TScHashAlgorithm, std::string_view, const TBytes&, int32_t, int32_t, bool) { throw EScError(seInternalError); }

void TScKeyDerivationProcessor::DeriveKeyPBKDF2(TBytes&, std::string_view, const TBytes&, int32_t, int32_t, TScHashAlgorithm) { throw EScError(seInternalError); }

void TScKeyDerivationProcessor::DeriveKeyPKCS12(TBytes&, TScHashAlgorithm, std::string_view, const TBytes&, TScKeyPurpose, int32_t, int32_t) { throw EScError(seInternalError); }

// Both ImportOpenSSHPrivateKey and EncodeOpenSSHPrivateKey reach this through ContainerCipher
// whenever a password applies, so those paths end in seInternalError once their earlier checks
// pass.
void TScKeyDerivationProcessor::DeriveKeyBcrypt(TBytes&, std::string_view, const TBytes&, int32_t, int32_t) { throw EScError(seInternalError); }

TBytes TScKeyDerivationProcessor::BcryptHash(const TBytes&, const TBytes&) { throw EScError(seInternalError); }

TBytes TScKeyDerivationProcessor::BcryptRound(const TBytes&, const TBytes&, uint32_t) { throw EScError(seInternalError); }

// No cipher is ever returned; the call raises before one could be built.
std::unique_ptr<TSymmetricAlgorithm> TScKeyDerivationProcessor::CreatePBECipher(std::string_view, const TBytes&, std::string_view, bool) { throw EScError(seInternalError); }

// The CryptoAPI blob import and export raise the same way, leaving the key and the output as they
// were.
void TScKey::ImportFromCryptoAPIBlob(const TBytes&) { throw EScError(seInternalError); }

void TScKey::ExportToCryptoAPIBlob(TBytes&) { throw EScError(seInternalError); }

}  // namespace zbx::secure
