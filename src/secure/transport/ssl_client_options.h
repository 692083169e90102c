#pragma once
// TScSSLClientOptions: the TLS settings of a TLS client collected in one object (the HTTP request
// publishes one and copies it into its client before use), and the client's defaults: the
// versions offered and the suite list.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "foundation/persistent.h"
#include "secure/keys/certificate_status.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/security_options.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

class TScStorage;

// TLS 1.2 and TLS 1.3.
constexpr TScSSLProtocols kDefaultClientProtocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
// The default suites in preference order: the TLS 1.3 suites, then (EC)DHE with AEAD, CBC, then
// RSA key transport; no 64-bit-block cipher, RC4, DES or anonymous suite.
const std::vector<TScSSLCipherAlgorithm>& DefaultClientCipherSuites();
// Fills a suite list with the defaults.
void SetDefaultCipherSuites(TScSSLCipherSuites& suites);
// The same count and the same suites in the same order as the defaults.
bool IsDefaultCipherSuites(const TScSSLCipherSuites& suites);

class TScSSLClientOptions : public TPersistent {
public:
  TScSSLClientOptions();
  ~TScSSLClientOptions() override;

  const char* ClassName() const override { return "TScSSLClientOptions"; }
  // Into another TScSSLClientOptions: everything, the extension list included.
  void AssignTo(TPersistent& dest) const override;

  // The settings a pooled connection must share: the check switches, versions, suites, storage,
  // certificate names (exactly: a storage may hold names that differ only by case), server name
  // (without regard to case) and the hello extensions (their data as written, a key share's groups,
  // a pre-shared key's tickets). Handlers are not compared.
  // Options whose storage was freed share them with none (StorageFreed).
  bool SameSettings(const TScSSLClientOptions& other) const;

  TScStorage* GetStorage() const { return storage_.load(); }
  // Follows the storage's free notification: the storage is forgotten and StorageFreed set, until
  // a storage (or none) is set again.
  void SetStorage(TScStorage* storage);
  bool StorageFreed() const { return storageFreed_.load(); }
  // Called (on the thread that frees it) once the storage was freed and forgotten; set before the
  // storage, never copied. A pool closes the connections its key's storage trusted.
  void SetOnStorageFreed(std::function<void()> handler) { onStorageFreed_ = std::move(handler); }

  TScSSLCipherSuites CipherSuites{this};
  TScSSLProtocols Protocols = kDefaultClientProtocols;
  std::string ClientCertificateName;
  std::string CACertificateName;
  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  TScRemoteCertificateValidationEvent OnServerCertificateValidation;
  TScObtainCRLEvent OnObtainCRL;

  std::string ServerNameIndication;
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;
  TTLSHelloExtensions ClientHelloExtensions;

private:
  std::atomic<TScStorage*> storage_{nullptr};
  std::atomic<bool> storageFreed_{false};
  std::function<void()> onStorageFreed_;
};

}  // namespace zbx::secure
