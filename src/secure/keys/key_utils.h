#pragma once
// Class operations that give other modules controlled access to keys and certificates: RSA
// parameters, key-blob import and export, and native certificate handles.
#include <cstdint>

#include "secure/base/shared_types.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"

namespace zbx::secure {

// D, P, Q, U, DP, DQ, PubExp, PubMod; a public key has the first six empty.
struct TScRSAParameters {
  TBigIntegerPtr D, P, Q, U, DP, DQ, PubExp, PubMod;
};

class TScKeyUtils {
public:
  TScKeyUtils() = delete;
  // Clears the key and takes the values over as an RSA key, made ready and not saved.
  static void SetRSAParameters(TScKey& key, TScRSAParameters parameters);
  // Format 0: PKCS #1, 1: PKCS #8, 3: key blob.
  static void ImportKey(TScKey& key, const TBytes& data, uint8_t dataFormat, TScPublicKeyAlgorithm algorithm,
                        bool publicKeyOnly);
  // seKeyNotReady for a key that is not ready; seNotCompatibleFormatWithECKey for an EC key.
  static void ExportToCryptoAPIBlob(TScKey& key, TBytes& blob);
  static void ImportFromCryptoAPIBlob(TScKey& key, const TBytes& blob);
};

class TScCertificateUtils {
public:
  TScCertificateUtils() = delete;
  // The previous handle goes through its own release callback first.
  static void SetHandle(TScCertificate& certificate, void* handle, TScCertificate::TReleaseHandle releaseCallback);
};

}  // namespace zbx::secure
