#pragma once
// TScCRL: an X.509 certificate revocation list kept as a storage item, with the tests the chain
// check needs: whether it applies to a certificate, whether a delta belongs to it, whether a
// certificate issued and signed it, and whether it revokes a certificate.
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "secure/keys/certificate_status.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/storage_item.h"

namespace zbx {
class TProxyOptions;
}

namespace zbx::secure {

class TScCertificate;
class TScCRLCertificateIssuerExtension;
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

  // Empty or undecodable data raises seWrongCRLContext and leaves the list as it was (not ready
  // when it held none). Only the list's frame is read here (the signed part, the algorithms, the
  // signature, the times) and the form of its issuer name and extensions checked; nothing is
  // decoded from the entries, the name or the extensions, which are read on first use.
  void SetRawData(std::span<const uint8_t> data);
  const std::vector<uint8_t>& GetRawData() const { return rawData_; }
  // PEM ("X509 CRL", then "CRL") or DER from the stream's position.
  void ImportFromStream(std::istream& stream);
  // seCRLNotReady when nothing is loaded.
  void ExportToStream(std::ostream& stream, bool asPEM);

  TScSignatureAlgorithmIdentifier* GetSignatureAlgorithm();
  // Decoded on the first call.
  TScDistinguishedName* GetIssuerName();
  // Local time as read; the zero date-time for an absent NextUpdate. The checks use UTC.
  double GetThisUpdate();
  double GetNextUpdate();
  double GetThisUpdateUTC();
  double GetNextUpdateUTC();
  // Decoded on the first call; a value its kind cannot read raises.
  TScExtensions* GetCrlExtensions();

  // Signature check with issuer's key over the signed part's bytes (false also when the outer
  // algorithm differs from the signed one).
  bool VerifySignature(TScCertificate* issuer);
  // Issuer name, CRL-signing key usage and signature against issuer; failures add flags. The
  // signature is checked first; a list it does not verify has its name compared by its bytes
  // only, and nothing else of it is decoded. The outcome for the last issuer asked is kept.
  void CheckIssuer(TScCertificate* issuer, TScCertificateStatusSet& status);
  bool IsValidFor(TScCertificate* certificate, const TScCRLDistributionPoint* distributionPoint);
  // Called on the base list: whether delta is a delta list of it (RFC 5280 sections 5.2.4, 6.3.3):
  // of the same issuer, issuing distribution point and authority key identifier, with a
  // deltaCRLIndicator whose BaseCRLNumber is at most this list's CRL number, and a CRL number of
  // its own above it. This list must be complete (a CRL number, no indicator).
  bool IsDeltaFor(TScCRL* delta);
  // Whether the list or one of its entries has a critical extension the checks do not process;
  // such a list may not decide revocation. Undecodable extensions or entries raise.
  bool HasUnknownCriticalExtension();
  // Whether an entry revokes the certificate; reason: its reason code (crUnspecified without).
  bool IsRevoked(TScCertificate* certificate, int8_t& reason);
  // The entries, in list order (the entries are decoded on the first call that needs them).
  int32_t GetRevokedCount();
  TScRevokedCertificate* GetRevoked(int32_t index);
  // Whether the entries or the list's extensions have been decoded: never by the issuer and
  // signature checks.
  bool EntriesOrExtensionsDecoded() const;

  // A new free-standing list fetched from url with the installed downloader within timeoutMs and
  // named after url.
  static std::unique_ptr<TScCRL> DownloadFromURL(std::string_view url, const TProxyOptions* proxyOptions,
                                                 int32_t timeoutMs = kDefaultCRLLookupTimeoutMs);

protected:
  void InternalAssign(const TScStorageItem& source) override;
  void InternalClear() override;

private:
  // An element of rawData_: where it starts, where its content starts and where it ends.
  struct TPart {
    uint32_t Start = 0, Content = 0, End = 0;
    bool Present() const { return End != 0; }
  };
  // An entry: the element, its serial number's content, the reason of its reason code (-1:
  // none) and the index in entryIssuers_ of the certificate issuer it and the entries after it
  // name (-1: none).
  struct TEntry {
    uint32_t Element;
    uint32_t Serial;
    uint32_t SerialSize;
    int32_t Issuer;
    int8_t Reason;
  };
  std::span<const uint8_t> Bytes(const TPart& part) const;
  std::span<const uint8_t> ContentOf(const TPart& part) const;
  double TimeOf(const TPart& part, bool utc) const;
  // Under the item lock.
  void DecodeEntries();
  void DecodeEntry(const TPart& element, int32_t& issuer);

  std::vector<uint8_t> rawData_;
  // Located when the data is set; the rest is decoded on first use.
  TPart tbs_, tbsAlgorithm_, issuer_, thisUpdate_, nextUpdate_, entriesPart_, extensionsPart_, outerAlgorithm_,
      signatureValue_;
  std::unique_ptr<TScSignatureAlgorithmIdentifier> signatureAlgorithm_;
  bool knownSignatureAlgorithm_ = false;
  std::unique_ptr<TScDistinguishedName> issuerName_;
  std::unique_ptr<TScExtensions> crlExtensions_;
  bool entriesDecoded_ = false;
  bool entriesRead_ = false;  // a decoding of the entries began
  bool unknownCriticalEntryExtension_ = false;
  std::vector<TEntry> entries_;
  std::vector<uint32_t> bySerial_;  // entry indexes ordered by serial, then by position
  std::vector<std::unique_ptr<TScCRLCertificateIssuerExtension>> entryIssuers_;
  std::vector<std::unique_ptr<TScRevokedCertificate>> revoked_;  // made by GetRevoked
  // The issuer CheckIssuer saw last (its certificate's bytes) and what it found.
  std::vector<uint8_t> checkedIssuer_;
  TScCertificateStatusSet checkedStatus_;
};

void InitCRLClass();
void FiniCRLClass();

}  // namespace zbx::secure
