// X.509 certificates: decoding, armour, key and signature.
#include "secure/keys/certificate.h"

#include <atomic>
#include <mutex>

#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/pem_armour.h"
#include "secure/keys/signature_algorithm_identifier.h"

namespace zbx::secure {
namespace {

constexpr const char* kEd25519Oid = "1.3.101.112";
constexpr const char* kRsassaPssOid = "1.2.840.113549.1.1.10";

// DER SEQUENCE {r INTEGER, s INTEGER} -> r and s as unsigned big-endian bytes; false when the
// value is no such strict SEQUENCE or either is negative.
bool SplitDERSignature(const TBytes& value, TBytes& r, TBytes& s) {
  TScASN1Compiler compiler;
  try {
    if (!compiler.Parse(asn1_EC_SIGN_DESC, value, TScDERMode::Strict)) return false;
    // Nothing may follow the SEQUENCE.
    if (compiler.GetRootLexem()->GetEncoded().size() != value.size()) return false;
    for (auto [name, out] : {std::pair{"R", &r}, std::pair{"S", &s}}) {
      const std::span<const uint8_t> content = compiler.GetLexem(name)->Content();
      if (content.empty() || (content[0] & 0x80) != 0) return false;
      size_t first = 0;
      while (first + 1 < content.size() && content[first] == 0) ++first;
      out->assign(content.begin() + static_cast<std::ptrdiff_t>(first), content.end());
    }
  } catch (const EScError&) {
    return false;
  }
  return true;
}

}  // namespace

const TClassInfo TScCertificate::ClassInfo{"TScCertificate", &TScStorageItem::ClassInfo};

TScCertificate::TScCertificate(TScStorageList* list) : TScStorageItem(list) {}

TScCertificate::~TScCertificate() {
  try {
    InternalClear();
  } catch (...) {
    // A destructor reports nothing: the handle's release callback failed.
  }
}

const TScStorageItemClass& TScCertificate::GetClass() const {
  return TScStorageItemClassOf<TScCertificate>::Instance();
}

bool TScCertificate::IsEqual(const TScStorageItem* item) const {
  auto* other = dynamic_cast<const TScCertificate*>(item);
  if (other == nullptr) return false;
  auto* self = const_cast<TScCertificate*>(this);
  auto* that = const_cast<TScCertificate*>(other);
  self->CheckReady();
  that->CheckReady();
  // A key of a kind the package cannot build holds no private part.
  auto isPrivate = [](TScCertificate* certificate) {
    try {
      return certificate->GetKey()->GetIsPrivate();
    } catch (const EScError&) {
      return false;
    }
  };
  return rawData_ == other->rawData_ && isPrivate(self) == isPrivate(that);
}

void TScCertificate::SetRawData(void* handle, TReleaseHandle onReleaseHandle, std::span<const uint8_t> data) {
  std::lock_guard guard(GetLock());
  SetReady(false);
  SetHandle(handle, std::move(onReleaseHandle));
  // OpenSSL's trusted form: the certificate, then its trust settings.
  size_t size = CertificateSizeOf(data);
  if (size == 0) size = data.size();
  rawData_.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
  trustData_.assign(data.begin() + static_cast<std::ptrdiff_t>(size), data.end());
  trustSettings_ = {};
  if (tree_) throw EScError(seInternalError);
  auto tree = std::make_unique<TScASN1Compiler>();
  auto issuer = std::make_unique<TScDistinguishedName>();
  auto subject = std::make_unique<TScDistinguishedName>();
  bool parsed = false;
  try {
    parsed = !rawData_.empty() && tree->Parse(asn1_CERTIFICATE_DESC, rawData_) &&
             (trustData_.empty() || ReadTrustSettings(trustData_, trustSettings_));
    // Names in a form DER forbids (an empty RDN, a string in pieces) make the certificate
    // unreadable: every check would read them otherwise than their issuer meant them.
    if (parsed) {
      issuer->DecodeFromLexem(tree->GetLexem("Issuer"));
      subject->DecodeFromLexem(tree->GetLexem("Subject"));
    }
  } catch (const EScError&) {
    parsed = false;
  }
  if (!parsed) throw EScError(seWrongCertContext);
  tree_ = std::move(tree);
  issuerName_ = std::move(issuer);
  subjectName_ = std::move(subject);
  SetLoaded(true);
}

const TScTrustSettings& TScCertificate::GetTrustSettings() {
  CheckReady();
  return trustSettings_;
}

std::vector<uint8_t> TScCertificate::GetTrustedForm() const {
  std::vector<uint8_t> form = rawData_;
  form.insert(form.end(), trustData_.begin(), trustData_.end());
  return form;
}

void TScCertificate::SetHandle(void* handle, TReleaseHandle onReleaseHandle) {
  if (handle_ != nullptr && onReleaseHandle_) onReleaseHandle_(handle_);
  handle_ = handle;
  onReleaseHandle_ = std::move(onReleaseHandle);
}

void TScCertificate::InternalClear() {
  std::lock_guard guard(GetLock());
  SetHandle(nullptr, nullptr);
  tree_.reset();
  crlDistributionPoints_ = nullptr;
  extensions_.reset();
  issuerName_.reset();
  subjectName_.reset();
  key_.reset();
  keyReference_.reset();
  signatureAlgorithm_.reset();
  selfSigned_.store(-1);
}

void TScCertificate::InternalAssign(const TScStorageItem& source) {
  auto* other = dynamic_cast<const TScCertificate*>(&source);
  if (other == nullptr)
    throw EScError::CreateFmt(seInvalidObjectClass, {std::string("TScCertificate"), std::string(source.ClassName())});
  const bool ready = other->GetReady();
  if (other->rawData_.empty()) {
    std::lock_guard guard(GetLock());
    SetReady(false);
    rawData_.clear();
    trustData_.clear();
    trustSettings_ = {};
    return;
  }
  SetRawData(nullptr, nullptr, other->GetTrustedForm());
  SetLoaded(ready);
}

void TScCertificate::ImportFromStream(std::istream& stream) {
  const std::vector<uint8_t> der =
      ReadPemOrDer(stream, {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"});
  SetRawData(nullptr, nullptr, der);
  SaveToStorage();
}

void TScCertificate::ExportToStream(std::ostream& stream, bool asPEM) {
  if (!GetReady()) throw EScError(seCertificateNotReady);
  if (asPEM && !trustData_.empty())
    WritePemBlock(stream, "TRUSTED CERTIFICATE", GetTrustedForm(), *this);
  else if (asPEM)
    WritePemBlock(stream, "CERTIFICATE", rawData_, *this);
  else
    stream.write(reinterpret_cast<const char*>(rawData_.data()), static_cast<std::streamsize>(rawData_.size()));
}

TScLexemInfo* TScCertificate::Lexem(std::string_view name) {
  CheckReady();
  return tree_->GetLexem(name);
}

TScDistinguishedName* TScCertificate::GetIssuerName() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!issuerName_) {
    auto name = std::make_unique<TScDistinguishedName>();
    name->DecodeFromLexem(tree_->GetLexem("Issuer"));
    issuerName_ = std::move(name);
  }
  return issuerName_.get();
}

const TScDistinguishedName* TScCertificate::GetSubjectName() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!subjectName_) {
    auto name = std::make_unique<TScDistinguishedName>();
    name->DecodeFromLexem(tree_->GetLexem("Subject"));
    subjectName_ = std::move(name);
  }
  return subjectName_.get();
}

std::string TScCertificate::GetIssuerNameText() { return GetNameText(*GetIssuerName()); }

std::string TScCertificate::GetSubjectNameText() { return GetNameText(*GetSubjectName()); }

std::string TScCertificate::GetNameText(const TScDistinguishedName& name) {
  if (name.GetCount() == 0) return {};
  int32_t index = -1;
  for (const char* type : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
    index = name.IndexOfName(type);
    if (index >= 0) break;
  }
  if (index < 0) index = 0;
  return name.GetValue(index);
}

double TScCertificate::GetNotBefore() { return Lexem("NotBefore")->GetChosen()->GetAsDateTime(); }
double TScCertificate::GetNotAfter() { return Lexem("NotAfter")->GetChosen()->GetAsDateTime(); }
double TScCertificate::GetNotBeforeUTC() { return Lexem("NotBefore")->GetChosen()->GetAsDateTimeUTC(); }
double TScCertificate::GetNotAfterUTC() { return Lexem("NotAfter")->GetChosen()->GetAsDateTimeUTC(); }

std::string TScCertificate::GetSerialNumber() { return Lexem("SerialNumber")->GetAsString(); }

TScSignatureAlgorithmIdentifier* TScCertificate::GetSignatureAlgorithm() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!signatureAlgorithm_) {
    auto algorithm = std::make_unique<TScSignatureAlgorithmIdentifier>();
    algorithm->DecodeFromLexem(*tree_->GetLexem("TBSCertificate")->GetLexem("Signature"));
    signatureAlgorithm_ = std::move(algorithm);
  }
  return signatureAlgorithm_.get();
}

TScExtensions* TScCertificate::GetExtensions() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!extensions_) {
    auto extensions = std::make_unique<TScExtensions>();
    TScLexemInfo* node = tree_->GetLexem("Extensions");
    if (!node->GetIsNull()) extensions->DecodeFromLexem(*node);
    extensions_ = std::move(extensions);
  }
  return extensions_.get();
}

TScCertCRLDistributionPointsExtension* TScCertificate::GetCRLDistributionPoints() {
  TScExtensions* extensions = GetExtensions();
  std::lock_guard guard(GetLock());
  if (crlDistributionPoints_ == nullptr)
    crlDistributionPoints_ = extensions->FindByClass<TScCertCRLDistributionPointsExtension>();
  return crlDistributionPoints_;
}

TScKey* TScCertificate::GetKey() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (key_ && key_->GetReady()) return key_.get();
  auto key = std::make_unique<TScKey>(nullptr);
  TScLexemInfo* info = tree_->GetLexem("SubjectPublicKeyInfo");
  TScLexemInfo* algorithm = info->GetLexem("Algorithm");
  const std::string oid = algorithm->GetLexem("Algorithm")->GetAsOID();
  const TBytes bits = info->GetLexem("SubjectPublicKey")->GetAsBytes();
  auto parameters = [&] {
    TScLexemInfo* node = algorithm->GetLexem("Parameters");
    return node->GetIsNull() ? TBytes() : node->GetEncoded();
  };
  // An RSASSA-PSS key holds the same RSAPublicKey; its parameters only narrow what it signs.
  if (oid == "1.2.840.113549.1.1.1" || oid == "1.2.840.113549.1.1" || oid == kRsassaPssOid)
    key->ImportFromBytes(bits, 0, pkRSA, true);
  else if (oid == "1.2.840.10040.4.1")
    key->ImportDSACertificateKey(bits, parameters());
  else if (oid == "1.2.840.10045.2.1")
    key->ImportECCertificateKey(bits, parameters());
  else if (oid == "1.3.101.110")
    key->ImportCurve25519CertificateKey(bits, false);
  else if (oid == kEd25519Oid)
    key->ImportCurve25519CertificateKey(bits, true);
  else
    throw EScError(seInvalidPublicKeyAlgorithm);
  if (key_) {
    // A key left cleared (a failed import) gets the public key back in place: the object is never
    // freed here, as another thread may be using it or importing into it.
    std::lock_guard keyGuard(key_->GetLock());
    if (!key_->GetReady()) key_->TakeContent(*key);
    return key_.get();
  }
  auto reference = std::make_unique<TScKey>(nullptr);
  key->AddDependent(this);
  reference->Assign(*key);
  key_ = std::move(key);
  keyReference_ = std::move(reference);
  return key_.get();
}

std::string TScCertificate::GetPublicKeyAlgorithmOID() {
  CheckReady();
  std::lock_guard guard(GetLock());
  return tree_->GetLexem("SubjectPublicKeyInfo")->GetLexem("Algorithm")->GetLexem("Algorithm")->GetAsOID();
}

std::vector<uint8_t> TScCertificate::GetSubjectPublicKeyInfo() {
  CheckReady();
  std::lock_guard guard(GetLock());
  return tree_->GetLexem("SubjectPublicKeyInfo")->GetEncoded();
}

bool TScCertificate::GetSelfSigned() {
  CheckReady();
  if (selfSigned_.load() == -1) {
    const bool yes = GetIssuerName()->IsEqual(GetSubjectName()) && VerifySignature(this);
    selfSigned_.store(yes ? 1 : 0);
  }
  return selfSigned_.load() == 1;
}

void TScCertificate::GetFingerprint(TScHashAlgorithm hashAlgorithm, TBytes& fingerprint) {
  CheckReady();
  fingerprint = CipherFactory::CreateHash(hashAlgorithm)->ComputeHash(rawData_);
}

void TScCertificate::Sign(const TBytes& data, TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding) {
  CheckReady();
  GetKey()->Sign(signature, data, hash, padding);
}

void TScCertificate::SignHash(const TBytes& hash, TBytes& signature, TScHashAlgorithm hashAlgorithm,
                              TScPaddingMode padding) {
  CheckReady();
  GetKey()->SignHash(signature, hash, hashAlgorithm, padding);
}

bool TScCertificate::Verify(const TBytes& data, const TBytes& signature, TScHashAlgorithm hash,
                            TScPaddingMode padding) {
  CheckReady();
  return GetKey()->Verify(data, signature, hash, padding);
}

bool TScCertificate::VerifyHash(const TBytes& hash, const TBytes& signature, TScHashAlgorithm hashAlgorithm,
                                TScPaddingMode padding) {
  CheckReady();
  return GetKey()->VerifyHash(hash, signature, hashAlgorithm, padding);
}

void TScCertificate::GetHashAndPadding(const TScSignatureAlgorithmIdentifier& algorithm, TScHashAlgorithm& hash,
                                       TScPaddingMode& padding) {
  padding = algorithm.Padding;
  hash = padding == pmPSS ? algorithm.PSSParams().HashAlgorithm : algorithm.HashAlgorithm;
}

TBytes TScCertificate::SignatureForKey(const TScKey& key, const TBytes& signatureValue) {
  if (key.GetAlgorithm() != pkDSA) return signatureValue;
  TBytes r, s;
  if (!SplitDERSignature(signatureValue, r, s)) return {};
  size_t half = std::max(r.size(), s.size());
  if (key.DSAData().Q) half = std::max(half, static_cast<size_t>((key.DSAData().Q->BitCount() + 7) / 8));
  TBytes out(2 * half, 0);
  std::copy(r.begin(), r.end(), out.begin() + static_cast<std::ptrdiff_t>(half - r.size()));
  std::copy(s.begin(), s.end(), out.end() - static_cast<std::ptrdiff_t>(s.size()));
  return out;
}

namespace {

std::atomic<uint64_t> signatureChecks{0};

}  // namespace

uint64_t TScCertificate::SignatureCheckCount() { return signatureChecks.load(std::memory_order_relaxed); }

bool TScCertificate::VerifySignedData(TScCertificate& issuer, const TScSignatureAlgorithmIdentifier& algorithm,
                                      const TBytes& signed_, const TBytes& signature) {
  try {
    TScHashAlgorithm hash;
    TScPaddingMode padding;
    GetHashAndPadding(algorithm, hash, padding);
    TScKey* key = issuer.GetKey();
    const TBytes value = SignatureForKey(*key, signature);
    if (value.empty()) return false;
    signatureChecks.fetch_add(1, std::memory_order_relaxed);
    // The parameters go with the call, never onto an issuer key other chains share.
    return key->Verify(signed_, value, hash, padding, algorithm.PSSParams());
  } catch (const EScError&) {
    return false;
  }
}

bool TScCertificate::VerifySignature(TScCertificate* issuer) {
  if (issuer == nullptr) throw EScError(seInternalError);
  CheckReady();
  TScSignatureAlgorithmIdentifier* algorithm;
  try {
    algorithm = GetSignatureAlgorithm();
  } catch (const EScError&) {
    return false;
  }
  if (tree_->GetLexem("TBSCertificate")->GetLexem("Signature")->GetEncoded() !=
      tree_->GetLexem("SignatureAlgorithm")->GetEncoded())
    return false;
  return VerifySignedData(*issuer, *algorithm, tree_->GetLexem("TBSCertificate")->GetEncoded(),
                          tree_->GetLexem("SignatureValue")->GetAsBytes());
}

void TScCertificate::UpdateKey() {
  std::lock_guard guard(GetLock());
  if (!key_) return;
  if (!keyReference_) throw EScError(seInternalError);
  if (!key_->GetIsPrivate() || !key_->IsEqual(keyReference_.get())) throw EScError(seCertKeyCannotBeChanged);
  if (!keyReference_->GetIsPrivate()) keyReference_->Assign(*key_);
}

void TScCertificate::KeySaved(TScKey&) { UpdateKey(); }

void InitCertificateClass() {
  SetStorageItemClass(TScStorageItemKind::Certificate, &TScStorageItemClassOf<TScCertificate>::Instance());
}

void FiniCertificateClass() { SetStorageItemClass(TScStorageItemKind::Certificate, nullptr); }

}  // namespace zbx::secure
