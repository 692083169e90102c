// Placeholders for key-file members not built yet; each raises seInternalError. This file goes
// when the last of them is built.
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"

namespace zbx::secure {

// Both ImportFrom overloads raise seInternalError without touching the stream or the output
// string.
void TScKey::ImportFrom(std::istream&, std::string_view, std::string&) { throw EScError(seInternalError); }

void TScKey::ImportFrom(std::istream&, std::string_view) { throw EScError(seInternalError); }

// These imports raise for any input and leave the key as it was.
void TScKey::ImportFromBytes(const TBytes&, uint8_t, TScPublicKeyAlgorithm, bool) { throw EScError(seInternalError); }

void TScKey::ImportDSACertificateKey(const TBytes&, const TBytes&) { throw EScError(seInternalError); }

void TScKey::ImportECCertificateKey(const TBytes&, const TBytes&) { throw EScError(seInternalError); }

void TScKey::ImportCurve25519CertificateKey(const TBytes&, bool) { throw EScError(seInternalError); }

// Loading curve parameters raises the same error.
void TScKey::LoadECParameters(const TBytes&) { throw EScError(seInternalError); }

void TScKey::LoadECParametersFromNode(TScLexemInfo&) { throw EScError(seInternalError); }

void TScKey::LoadCurve25519Parameters(const TBytes&, bool) { throw EScError(seInternalError); }

// Encoding curve parameters raises before writing anything, so the caller's buffer keeps its
// previous contents.
void TScKey::EncodeECParameters(TBytes&) { throw EScError(seInternalError); }

void TScKey::EncodeCurve25519Parameters(TBytes&) { throw EScError(seInternalError); }

}  // namespace zbx::secure
