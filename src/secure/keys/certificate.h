#pragma once
// TScCertificate: an X.509 certificate kept as a storage item. It holds the certificate's DER,
// decodes it once and hands out its parts (names, validity, serial number, signature algorithm,
// extensions, public key), each decoded on first use and kept. Certificates are only read,
// never built or signed here.
//
// New content (an import into the certificate, SetRawData, Assign: a renewal in place) is decoded
// aside and put in place in one step under the item's lock; content that does not decode changes
// nothing. The parts are handed out counted: a reader on another thread keeps the parts of the
// content it read, whole, however often the certificate is renewed meanwhile. The key object stays
// the certificate's for its life; a renewal gives it the new public key in one step (keeping the
// private key when the key pair is the same).
#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "secure/base/shared_types.h"
#include "secure/keys/certificate_status.h"
#include "secure/keys/key.h"
#include "secure/keys/padding_mode.h"
#include "secure/keys/storage_item.h"
#include "secure/keys/storage_list.h"
#include "secure/keys/trust_settings.h"

namespace zbx::secure {

class TScASN1Compiler;
class TScCertCRLDistributionPointsExtension;
class TScCertPoliciesExtension;
class TScDistinguishedName;
class TScExtensions;
class TScSignatureAlgorithmIdentifier;

class TScCertificate : public TScStorageItem, public IScKeyDependent, public IScSubjectNamed {
public:
  static const TClassInfo ClassInfo;
  // Takes the handle a storage attached (called with the old handle when it is replaced).
  using TReleaseHandle = std::function<void(void* handle)>;

  explicit TScCertificate(TScStorageList* list);
  ~TScCertificate() override;

  const TScStorageItemClass& GetClass() const override;
  // Same DER and both keys private or both public.
  bool IsEqual(const TScStorageItem* item) const override;

  // Replaces the content: a certificate's DER, or OpenSSL's trusted form (the DER followed by its
  // trust settings). Empty or undecodable data, an issuer or subject name in a form DER forbids
  // (an empty RDN, a string value in the constructed form), or bytes after the DER that are no
  // trust settings, raise seWrongCertContext and leave the certificate as it was: its content, its
  // handle and its key with the private part (not ready when it had no content); a handle given
  // with such data is released at once.
  void SetRawData(void* handle, TReleaseHandle onReleaseHandle, std::span<const uint8_t> data);
  void SetHandle(void* handle, TReleaseHandle onReleaseHandle);
  void* GetHandle() const { return handle_; }
  // The certificate's DER (without trust settings); empty when not ready.
  std::vector<uint8_t> GetRawData() const;
  // The trust settings the content came with (empty for a plain certificate); loads the content.
  TScTrustSettings GetTrustSettings();
  // The content as given: the DER, followed by the trust settings' bytes when it had them. What a
  // store keeps, so that the settings are not lost.
  std::vector<uint8_t> GetTrustedForm() const;

  // PEM ("CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE") or DER from the stream's
  // position; a PEM block leaves the stream just behind its end line. A block's trust settings are
  // kept (GetTrustSettings). What does not read as a certificate raises and changes nothing.
  void ImportFromStream(std::istream& stream);
  // seCertificateNotReady when nothing is loaded. PEM of a certificate with trust settings is a
  // "TRUSTED CERTIFICATE" block holding them; DER is the certificate alone.
  void ExportToStream(std::ostream& stream, bool asPEM);

  std::shared_ptr<const TScDistinguishedName> GetIssuerName();
  std::shared_ptr<const TScDistinguishedName> GetSubjectName() override;
  std::string GetIssuerNameText();
  std::string GetSubjectNameText();
  // The common name, else the unit, the organisation or the e-mail address, else the first
  // attribute; empty for an empty name.
  static std::string GetNameText(const TScDistinguishedName& name);
  // Local time (as read); the checks use the UTC forms.
  double GetNotBefore();
  double GetNotAfter();
  double GetNotBeforeUTC();
  double GetNotAfterUTC();
  // Upper-case hexadecimal.
  std::string GetSerialNumber();
  // From the signed part; an unknown algorithm raises seUnknownHashAlgorithm.
  std::shared_ptr<const TScSignatureAlgorithmIdentifier> GetSignatureAlgorithm();
  // Decoded on first use (empty without extensions); a value its kind cannot read raises
  // seWrongExtensionData.
  std::shared_ptr<const TScExtensions> GetExtensions();
  // The CRL distribution points among the extensions, or null.
  std::shared_ptr<const TScCertCRLDistributionPointsExtension> GetCRLDistributionPoints();
  // Built from the subject public key on first use, and given the public key of new content on
  // the first use after a renewal; seInvalidPublicKeyAlgorithm for a kind the package has no key
  // for. The object lives as long as the certificate.
  TScKey* GetKey();
  // A free-standing copy of the content in place with a copy of its key, read in one step: its DER
  // and its key belong together (the private part when this certificate holds it), however the
  // certificate is renewed meanwhile. What a handshake signs and sends with.
  std::unique_ptr<TScCertificate> CopyWithKey();
  // The subject public key's algorithm, dotted ("1.2.840.113549.1.1.10" for an RSASSA-PSS key).
  std::string GetPublicKeyAlgorithmOID();
  // Whether other's public key is this one's, compared by value: key info that encodes the same key
  // otherwise (rsaEncryption without its NULL parameters, an elliptic-curve point compressed or
  // hybrid where the other is uncompressed) holds the same key. A key the package cannot read
  // otherwise matches by its encoding alone.
  bool HasSamePublicKey(TScCertificate& other);
  // The SubjectPublicKeyInfo's DER, as the certificate holds it.
  std::vector<uint8_t> GetSubjectPublicKeyInfo();
  bool GetSelfSigned();
  void GetFingerprint(TScHashAlgorithm hashAlgorithm, TBytes& fingerprint);

  void Sign(const TBytes& data, TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding);
  void SignHash(const TBytes& hash, TBytes& signature, TScHashAlgorithm hashAlgorithm, TScPaddingMode padding);
  bool Verify(const TBytes& data, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding);
  bool VerifyHash(const TBytes& hash, const TBytes& signature, TScHashAlgorithm hashAlgorithm,
                  TScPaddingMode padding);

  // Whether the signature verifies with issuer's key. False also when the outer algorithm
  // differs from the signed one, for an unknown algorithm and for a malformed signature value.
  bool VerifySignature(TScCertificate* issuer);
  // The hash a signature is made over (the PSS parameters' for RSASSA-PSS) and the padding.
  static void GetHashAndPadding(const TScSignatureAlgorithmIdentifier& algorithm, TScHashAlgorithm& hash,
                                TScPaddingMode& padding);
  // The signature value as TScKey::Verify takes it for key: a DSA value, DER SEQUENCE {r, s},
  // becomes r and s side by side in halves of equal size; others stay as they are. A DSA value
  // that is no such SEQUENCE gives an empty result.
  static TBytes SignatureForKey(const TScKey& key, const TBytes& signatureValue);
  // Checks signature over signed with issuer's key (the shared step of certificates and lists).
  static bool VerifySignedData(TScCertificate& issuer, const TScSignatureAlgorithmIdentifier& algorithm,
                               const TBytes& signed_, const TBytes& signature);
  // How many signatures VerifySignedData has handed to a key in this process: the measure of a
  // chain check's work that the tests bound.
  static uint64_t SignatureCheckCount();

  // Chain checks (certificate_chain.cpp). Flags are added to status; nothing is raised for a
  // failed check. The signature is not checked again when status already holds
  // csInvalidSignature (the set would not change). CheckStatus asks onObtainCRL for lists only when
  // status holds none of TScCertificateChain::IssuanceFlags but csUntrustedRoot: the issuer's key
  // verified the signature and the issuer may sign certificates.
  void CheckStatus(const TScObtainCRLEvent& onObtainCRL, TScCertificate* issuer, TScCertificateStatusSet& status);
  void CheckRevocation(const TScObtainCRLEvent& onObtainCRL, TScCertificate* issuer, TScCertificateStatusSet& status);
  void CheckDeltaCRL(const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& names, TScCRL* baseCRL,
                     TScCertificate* issuer, TScCertificateStatusSet& status);
  static bool CheckPolicies(const TScCertPoliciesExtension* subjectPolicies,
                            const TScCertPoliciesExtension* issuerPolicies);

  // A TScCRLReason, or -1: the outcome of the last revocation check (written once at its end, so
  // that checks of one certificate on several threads do not share their working state).
  std::atomic<int8_t> RevocationReason{-1};

  // A private key put into GetKey must match the public key of the certificate's content in place
  // (seCertKeyCannotBeChanged otherwise), also through a key pointer taken before a renewal; it is
  // then kept as the certificate's key.
  void UpdateKey();
  void KeySaved(TScKey& key) override;
  void CheckKeyContent(const TScKey& content) override;

protected:
  void InternalAssign(const TScStorageItem& source) override;
  void InternalClear() override;

private:
  struct TContent;

  // The content in place now, loaded first; seObjNotReady without one.
  std::shared_ptr<TContent> Content();
  // The same without loading; null when not ready.
  std::shared_ptr<TContent> CurrentContent() const;
  std::shared_ptr<const TScSignatureAlgorithmIdentifier> SignatureAlgorithmOf(const std::shared_ptr<TContent>& content);
  bool VerifyContentSignature(const std::shared_ptr<TContent>& content, TScCertificate& issuer);
  // key_, given the public key of content (which is content_) when it holds another's; under the
  // lock.
  TScKey* KeyOf(const std::shared_ptr<TContent>& content);
  // seCertKeyCannotBeChanged unless `key` is private and matches the public key key_ was given;
  // under the lock.
  void CheckKeyMatches(const TScKey& key) const;

  std::shared_ptr<TContent> content_;
  void* handle_ = nullptr;
  TReleaseHandle onReleaseHandle_;
  std::unique_ptr<TScKey> key_;
  // The public key of the content key_ was last given (UpdateKey checks a private key against it).
  std::unique_ptr<TScKey> keyReference_;
  std::shared_ptr<const TContent> keyContent_;  // the content key_ was last given
  bool keyCleared_ = false;  // the content was cleared since: key_ takes the next public key whole
};

// Start-up step: the certificate class of the storage lists.
void InitCertificateClass();
void FiniCertificateClass();

}  // namespace zbx::secure
