// Key and certificate utilities.
#include "secure/keys/key_utils.h"

namespace zbx::secure {

// PubExp and PubMod go to E and N. The other six fields keep their names.
void TScKeyUtils::SetRSAParameters(TScKey& key, TScRSAParameters parameters) {
  TScRSAKeyData data;
  data.D = std::move(parameters.D);
  data.P = std::move(parameters.P);
  data.Q = std::move(parameters.Q);
  data.U = std::move(parameters.U);
  data.DP = std::move(parameters.DP);
  data.DQ = std::move(parameters.DQ);
  data.E = std::move(parameters.PubExp);
  data.N = std::move(parameters.PubMod);
  // Loading keeps the key from being written to a storage.
  const bool loading = key.GetLoading();
  key.SetLoading(true);
  // The previous loading flag is restored on both the normal and the exception path. A call made
  // while already loading leaves the flag set.
  try {
    key.SetRSAData(std::move(data));
  } catch (...) {
    key.SetLoading(loading);
    throw;
  }
  key.SetLoading(loading);
}

void TScKeyUtils::ImportKey(TScKey& key, const TBytes& data, uint8_t dataFormat, TScPublicKeyAlgorithm algorithm,
                            bool publicKeyOnly) {
  key.ImportFromBytes(data, dataFormat, algorithm, publicKeyOnly);
}

void TScKeyUtils::ExportToCryptoAPIBlob(TScKey& key, TBytes& blob) { key.ExportToCryptoAPIBlob(blob); }

void TScKeyUtils::ImportFromCryptoAPIBlob(TScKey& key, const TBytes& blob) { key.ImportFromCryptoAPIBlob(blob); }

void TScCertificateUtils::SetHandle(TScCertificate& certificate, void* handle,
                                    TScCertificate::TReleaseHandle releaseCallback) {
  // The callback is moved into the certificate along with the new handle.
  certificate.SetHandle(handle, std::move(releaseCallback));
}

}  // namespace zbx::secure
