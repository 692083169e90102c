#pragma once
// TScCRL: an X.509 certificate revocation list kept as a storage item, with the tests the chain
// check needs: whether it applies to a certificate, whether a delta belongs to it, whether a
// certificate issued and signed it, and whether it revokes a certificate.
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "secure/keys/certificate_status.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/storage_item.h"

namespace zbx {
class TProxyOptions;
}

namespace zbx::secure {

class TScASN1Compiler;
class TScCertificate;
class TScCRLDistributionPoint;
class TScDistinguishedName;
class TScExtensions;
class TScGeneralNames;
class TScRevokedCertificate;
class TScSignatureAlgorithmIdentifier;

class TScCRL : public TScStorageItem {
public:
  static const TClassInfo ClassInfo;

  explicit TScCRL(TScStorageList* list);
  ~TScCRL() override;

  const TScStorageItemClass& GetClass() const override;
  bool IsEqual(const TScStorageItem* item) const override;

  // Empty or undecodable data raises seWrongCRLContext and leaves the list not ready.
  void SetRawData(std::span<const uint8_t> data);
  const std::vector<uint8_t>& GetRawData() const { return rawData_; }
  // PEM ("X509 CRL", then "CRL") or DER from the stream's position.
  void ImportFromStream(std::istream& stream);
  // seCRLNotReady when nothing is loaded.
  void ExportToStream(std::ostream& stream, bool asPEM);

  TScSignatureAlgorithmIdentifier* GetSignatureAlgorithm();
  TScDistinguishedName* GetIssuerName();
  // Local time as read; the zero date-time for an absent NextUpdate. The checks use UTC.
  double GetThisUpdate();
  double GetNextUpdate();
  double GetThisUpdateUTC();
  double GetNextUpdateUTC();
  TScExtensions* GetCrlExtensions();

  // Signature check with issuer's key (false also when the outer algorithm differs from the
  // signed one).
  bool VerifySignature(TScCertificate* issuer);
  // Issuer name, CRL-signing key usage and signature against issuer; failures add flags.
  void CheckIssuer(TScCertificate* issuer, TScCertificateStatusSet& status);
  bool IsValidFor(TScCertificate* certificate, const TScCRLDistributionPoint* distributionPoint);
  // Called on the base list: whether delta is a delta list of it (RFC 5280 sections 5.2.4, 6.3.3):
  // of the same issuer, issuing distribution point and authority key identifier, with a
  // deltaCRLIndicator whose BaseCRLNumber is at most this list's CRL number, and a CRL number of
  // its own above it. This list must be complete (a CRL number, no indicator).
  bool IsDeltaFor(TScCRL* delta);
  // Whether the list or one of its entries has a critical extension the checks do not process;
  // such a list may not decide revocation. Undecodable extensions raise.
  bool HasUnknownCriticalExtension();
  // Whether an entry revokes the certificate; reason: its reason code (crUnspecified without).
  bool IsRevoked(TScCertificate* certificate, int8_t& reason);
  // The decoded entries, in list order (decoded on the first call).
  int32_t GetRevokedCount();
  TScRevokedCertificate* GetRevoked(int32_t index);

  // A new free-standing list fetched from url with the installed downloader within timeoutMs and
  // named after url.
  static std::unique_ptr<TScCRL> DownloadFromURL(std::string_view url, const TProxyOptions* proxyOptions,
                                                 int32_t timeoutMs = kDefaultCRLLookupTimeoutMs);

protected:
  void InternalAssign(const TScStorageItem& source) override;
  void InternalClear() override;

private:
  struct Entry {
    std::unique_ptr<TScRevokedCertificate> Revoked;
    const TScGeneralNames* CertificateIssuer = nullptr;  // of an earlier entry; null: none
  };
  void DecodeEntries();

  std::unique_ptr<TScASN1Compiler> tree_;
  std::vector<uint8_t> rawData_;
  std::unique_ptr<TScSignatureAlgorithmIdentifier> signatureAlgorithm_;
  bool knownSignatureAlgorithm_ = false;
  std::unique_ptr<TScDistinguishedName> issuerName_;
  std::unique_ptr<TScExtensions> crlExtensions_;
  bool entriesDecoded_ = false;
  std::vector<Entry> entries_;
  std::unordered_multimap<std::string, size_t> entryIndex_;  // upper-case serial -> entry
};

void InitCRLClass();
void FiniCRLClass();

}  // namespace zbx::secure
