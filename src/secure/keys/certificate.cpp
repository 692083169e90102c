// X.509 certificates: decoding, armour, key and signature.
#include "secure/keys/certificate.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "secure/base/cipher_factory.h"
#include "secure/base/ec_cryptography_bi.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/pem_armour.h"
#include "secure/keys/signature_algorithm_identifier.h"

namespace zbx::secure {
namespace {

constexpr const char* kEcPublicKeyOid = "1.2.840.10045.2.1";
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

// SEC 1 point encodings by their first byte: compressed and hybrid ones add the bit of Y that a
// compressed point keeps.
constexpr uint8_t kPointCompressed = 0x02;
constexpr uint8_t kPointUncompressed = 0x04;
constexpr uint8_t kPointHybrid = 0x06;

// An elliptic-curve public key by value: its curve and its point in SEC 1 compressed form, which
// every encoding of the point reduces to (compressed, uncompressed, hybrid), so that two
// encodings of one key compare equal although the package reads only uncompressed points.
struct TComparableECKey {
  std::unique_ptr<TScKey> curveHolder;  // holds the curve read from the key's parameters
  TBytes point;

  bool IsEqual(const TComparableECKey& other) const {
    const TScCustomECCryptography* curve = curveHolder->ECData().ECCryptography.get();
    return point == other.point && curve->IsEqual(other.curveHolder->ECData().ECCryptography.get());
  }
};

// The bit of Y a compressed point keeps (SEC 1, 2.3.3): Y's lowest bit over a prime field; over a
// binary field the lowest bit of Y/X, 0 for X = 0.
uint8_t CompressionBit(const TScECCryptographyBI& curve, std::span<const uint8_t> x, std::span<const uint8_t> y) {
  if (!curve.IsBinaryField()) return y.back() & 1;
  const TBigIntegerPtr xValue = TBigInteger::CreateFromBytes(x);
  if (xValue->BitCount() == 0) return 0;
  return TBigInteger::GF2mDivide(*TBigInteger::CreateFromBytes(y), *xValue, curve.FieldP.get())->IsOdd() ? 1 : 0;
}

// The key of an id-ecPublicKey SubjectPublicKeyInfo (its parameters and point bits) by value;
// nothing for a point that is no SEC 1 encoding of the curve's size or parameters that do not read.
std::optional<TComparableECKey> ComparableECKey(const TBytes& parameters, const TBytes& bits) {
  TComparableECKey key{std::make_unique<TScKey>(nullptr), {}};
  try {
    key.curveHolder->LoadECParameters(parameters);
  } catch (const EScError&) {
    return std::nullopt;
  }
  const auto* curve = dynamic_cast<const TScECCryptographyBI*>(key.curveHolder->ECData().ECCryptography.get());
  if (curve == nullptr || curve->Size <= 0 || bits.empty()) return std::nullopt;
  const auto size = static_cast<size_t>(curve->Size);
  const std::span<const uint8_t> point(bits);
  const uint8_t first = point[0];
  if ((first | 1) == (kPointCompressed | 1) && point.size() == 1 + size) {
    key.point = bits;
  } else if ((first == kPointUncompressed || (first | 1) == (kPointHybrid | 1)) && point.size() == 1 + 2 * size) {
    const std::span<const uint8_t> x = point.subspan(1, size), y = point.subspan(1 + size);
    const uint8_t bit = first == kPointUncompressed ? CompressionBit(*curve, x, y) : first & 1;
    key.point.assign(1, static_cast<uint8_t>(kPointCompressed | bit));
    key.point.insert(key.point.end(), x.begin(), x.end());
  } else {
    return std::nullopt;
  }
  return key;
}

}  // namespace

// One DER's decoded content. Made whole before it is put in place; after that only the parts
// decoded on first use are added, each once, under its own lock (a copy made by CopyWithKey
// shares it), and nothing is changed or freed while a reader holds the content.
struct TScCertificate::TContent {
  std::vector<uint8_t> rawData;
  // The bytes of the trust settings after the DER, and what they say.
  std::vector<uint8_t> trustData;
  TScTrustSettings trustSettings;
  TScASN1Compiler tree;  // over rawData
  TScDistinguishedName issuerName;
  TScDistinguishedName subjectName;
  // Decoded on first use, under partsLock.
  std::mutex partsLock;
  std::shared_ptr<TScExtensions> extensions;
  std::shared_ptr<TScSignatureAlgorithmIdentifier> signatureAlgorithm;
  std::atomic<int32_t> selfSigned{-1};

  TScLexemInfo* Lexem(std::string_view name) { return tree.GetLexem(name); }
  std::vector<uint8_t> TrustedForm() const {
    std::vector<uint8_t> form = rawData;
    form.insert(form.end(), trustData.begin(), trustData.end());
    return form;
  }
};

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

std::shared_ptr<TScCertificate::TContent> TScCertificate::CurrentContent() const {
  std::lock_guard guard(GetLock());
  return GetReady() ? content_ : nullptr;
}

std::shared_ptr<TScCertificate::TContent> TScCertificate::Content() {
  CheckReady();
  std::shared_ptr<TContent> content = CurrentContent();
  if (!content) throw EScError::CreateFmt(seObjNotReady, {ClassName()});
  return content;
}

bool TScCertificate::IsEqual(const TScStorageItem* item) const {
  auto* other = dynamic_cast<const TScCertificate*>(item);
  if (other == nullptr) return false;
  auto* self = const_cast<TScCertificate*>(this);
  auto* that = const_cast<TScCertificate*>(other);
  const std::shared_ptr<TContent> mine = self->Content();
  const std::shared_ptr<TContent> theirs = that->Content();
  // A key of a kind the package cannot build holds no private part.
  auto isPrivate = [](TScCertificate* certificate) {
    try {
      return certificate->GetKey()->GetIsPrivate();
    } catch (const EScError&) {
      return false;
    }
  };
  return mine->rawData == theirs->rawData && isPrivate(self) == isPrivate(that);
}

void TScCertificate::SetRawData(void* handle, TReleaseHandle onReleaseHandle, std::span<const uint8_t> data) {
  // Decoded aside: readers keep the content in place until the new one replaces it.
  auto content = std::make_shared<TContent>();
  // OpenSSL's trusted form: the certificate, then its trust settings.
  size_t size = CertificateSizeOf(data);
  if (size == 0) size = data.size();
  content->rawData.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
  content->trustData.assign(data.begin() + static_cast<std::ptrdiff_t>(size), data.end());
  bool parsed = false;
  try {
    parsed = !content->rawData.empty() && content->tree.Parse(asn1_CERTIFICATE_DESC, content->rawData) &&
             (content->trustData.empty() || ReadTrustSettings(content->trustData, content->trustSettings));
    // Names in a form DER forbids (an empty RDN, a string in pieces) make the certificate
    // unreadable: every check would read them otherwise than their issuer meant them.
    if (parsed) {
      content->issuerName.DecodeFromLexem(content->tree.GetLexem("Issuer"));
      content->subjectName.DecodeFromLexem(content->tree.GetLexem("Subject"));
    }
  } catch (const EScError&) {
    parsed = false;
  }
  std::lock_guard guard(GetLock());
  if (!parsed) {
    // The content in place stays, with its handle and its key's private part: a renewal from a
    // file cut short or of another kind must not leave a serving certificate empty.
    if (handle != nullptr && onReleaseHandle) onReleaseHandle(handle);
    throw EScError(seWrongCertContext);
  }
  SetHandle(handle, std::move(onReleaseHandle));
  content_ = std::move(content);
  SetLoaded(true);
}

TScTrustSettings TScCertificate::GetTrustSettings() { return Content()->trustSettings; }

std::vector<uint8_t> TScCertificate::GetRawData() const {
  const std::shared_ptr<TContent> content = CurrentContent();
  return content ? content->rawData : std::vector<uint8_t>();
}

std::vector<uint8_t> TScCertificate::GetTrustedForm() const {
  const std::shared_ptr<TContent> content = CurrentContent();
  return content ? content->TrustedForm() : std::vector<uint8_t>();
}

void TScCertificate::SetHandle(void* handle, TReleaseHandle onReleaseHandle) {
  if (handle_ != nullptr && onReleaseHandle_) onReleaseHandle_(handle_);
  handle_ = handle;
  onReleaseHandle_ = std::move(onReleaseHandle);
}

void TScCertificate::InternalClear() {
  std::lock_guard guard(GetLock());
  SetHandle(nullptr, nullptr);
  // Readers holding the content keep it. The key object stays, for the content put in next, which
  // gives it its public key (TakeContent, under the key's lock).
  content_.reset();
  keyContent_.reset();
  keyCleared_ = true;
}

void TScCertificate::InternalAssign(const TScStorageItem& source) {
  auto* other = dynamic_cast<const TScCertificate*>(&source);
  if (other == nullptr)
    throw EScError::CreateFmt(seInvalidObjectClass, {std::string("TScCertificate"), std::string(source.ClassName())});
  const std::shared_ptr<TContent> content = other->CurrentContent();
  if (!content) {
    std::lock_guard guard(GetLock());
    SetReady(false);
    return;
  }
  SetRawData(nullptr, nullptr, content->TrustedForm());
}

void TScCertificate::ImportFromStream(std::istream& stream) {
  const std::vector<uint8_t> der =
      ReadPemOrDer(stream, {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"});
  SetRawData(nullptr, nullptr, der);
  SaveToStorage();
}

void TScCertificate::ExportToStream(std::ostream& stream, bool asPEM) {
  const std::shared_ptr<TContent> content = CurrentContent();
  if (!content) throw EScError(seCertificateNotReady);
  if (asPEM && !content->trustData.empty())
    WritePemBlock(stream, "TRUSTED CERTIFICATE", content->TrustedForm(), *this);
  else if (asPEM)
    WritePemBlock(stream, "CERTIFICATE", content->rawData, *this);
  else
    stream.write(reinterpret_cast<const char*>(content->rawData.data()),
                 static_cast<std::streamsize>(content->rawData.size()));
}

std::shared_ptr<const TScDistinguishedName> TScCertificate::GetIssuerName() {
  std::shared_ptr<TContent> content = Content();
  return {content, &content->issuerName};
}

std::shared_ptr<const TScDistinguishedName> TScCertificate::GetSubjectName() {
  std::shared_ptr<TContent> content = Content();
  return {content, &content->subjectName};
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

double TScCertificate::GetNotBefore() { return Content()->Lexem("NotBefore")->GetChosen()->GetAsDateTime(); }
double TScCertificate::GetNotAfter() { return Content()->Lexem("NotAfter")->GetChosen()->GetAsDateTime(); }
double TScCertificate::GetNotBeforeUTC() { return Content()->Lexem("NotBefore")->GetChosen()->GetAsDateTimeUTC(); }
double TScCertificate::GetNotAfterUTC() { return Content()->Lexem("NotAfter")->GetChosen()->GetAsDateTimeUTC(); }

std::string TScCertificate::GetSerialNumber() { return Content()->Lexem("SerialNumber")->GetAsString(); }

std::shared_ptr<const TScSignatureAlgorithmIdentifier> TScCertificate::GetSignatureAlgorithm() {
  return SignatureAlgorithmOf(Content());
}

std::shared_ptr<const TScSignatureAlgorithmIdentifier> TScCertificate::SignatureAlgorithmOf(
    const std::shared_ptr<TContent>& content) {
  std::lock_guard guard(content->partsLock);
  if (!content->signatureAlgorithm) {
    auto algorithm = std::make_shared<TScSignatureAlgorithmIdentifier>();
    algorithm->DecodeFromLexem(*content->tree.GetLexem("TBSCertificate")->GetLexem("Signature"));
    content->signatureAlgorithm = std::move(algorithm);
  }
  return content->signatureAlgorithm;
}

std::shared_ptr<const TScExtensions> TScCertificate::GetExtensions() {
  const std::shared_ptr<TContent> content = Content();
  std::lock_guard guard(content->partsLock);
  if (!content->extensions) {
    auto extensions = std::make_shared<TScExtensions>();
    TScLexemInfo* node = content->tree.GetLexem("Extensions");
    if (!node->GetIsNull()) extensions->DecodeFromLexem(*node);
    content->extensions = std::move(extensions);
  }
  return content->extensions;
}

std::shared_ptr<const TScCertCRLDistributionPointsExtension> TScCertificate::GetCRLDistributionPoints() {
  const std::shared_ptr<const TScExtensions> extensions = GetExtensions();
  TScCertCRLDistributionPointsExtension* points = extensions->FindByClass<TScCertCRLDistributionPointsExtension>();
  if (points == nullptr) return nullptr;
  return {extensions, points};
}

TScKey* TScCertificate::GetKey() {
  const std::shared_ptr<TContent> content = Content();
  std::lock_guard guard(GetLock());
  if (content != content_) return GetKey();  // renewed meanwhile: the key of the content in place
  return KeyOf(content);
}

TScKey* TScCertificate::KeyOf(const std::shared_ptr<TContent>& content) {
  if (key_ && key_->GetReady() && keyContent_ == content) return key_.get();
  auto key = std::make_unique<TScKey>(nullptr);
  TScLexemInfo* info = content->tree.GetLexem("SubjectPublicKeyInfo");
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
    // The object is never freed here, as another thread may be using it or importing into it: a
    // key cleared on purpose (SetReady(false)) gets the public key back in place, and so does the
    // key of a renewed certificate whose key pair changed; one of the same key pair keeps its
    // private part. The reference follows the content's key pair.
    std::lock_guard keyGuard(key_->GetLock());
    if (keyCleared_ || !key_->GetReady() || !key_->IsEqual(key.get())) key_->TakeContent(*key);
    if (!keyReference_->GetReady() || !keyReference_->IsEqual(key.get())) keyReference_->TakeContent(*key);
    keyContent_ = content;
    keyCleared_ = false;
    return key_.get();
  }
  auto reference = std::make_unique<TScKey>(nullptr);
  key->AddDependent(this);
  reference->Assign(*key);
  key_ = std::move(key);
  keyReference_ = std::move(reference);
  keyContent_ = content;
  keyCleared_ = false;
  return key_.get();
}

bool TScCertificate::HasSamePublicKey(TScCertificate& other) {
  const std::shared_ptr<TContent> mine = Content();
  const std::shared_ptr<TContent> theirs = other.Content();
  TScLexemInfo* mineInfo = mine->Lexem("SubjectPublicKeyInfo");
  TScLexemInfo* theirInfo = theirs->Lexem("SubjectPublicKeyInfo");
  if (mineInfo->GetEncoded() == theirInfo->GetEncoded()) return true;
  try {
    return GetKey()->IsEqual(other.GetKey());
  } catch (const EScError&) {
    // A key the package cannot read: an elliptic-curve point in another encoding is compared by
    // value; anything else matches by its encoding alone.
  }
  auto ecKey = [](TScLexemInfo* info) -> std::optional<TComparableECKey> {
    TScLexemInfo* algorithm = info->GetLexem("Algorithm");
    if (algorithm->GetLexem("Algorithm")->GetAsOID() != kEcPublicKeyOid) return std::nullopt;
    TScLexemInfo* parameters = algorithm->GetLexem("Parameters");
    if (parameters->GetIsNull()) return std::nullopt;
    return ComparableECKey(parameters->GetEncoded(), info->GetLexem("SubjectPublicKey")->GetAsBytes());
  };
  const std::optional<TComparableECKey> a = ecKey(mineInfo), b = ecKey(theirInfo);
  return a && b && a->IsEqual(*b);
}

std::string TScCertificate::GetPublicKeyAlgorithmOID() {
  return Content()->Lexem("SubjectPublicKeyInfo")->GetLexem("Algorithm")->GetLexem("Algorithm")->GetAsOID();
}

std::vector<uint8_t> TScCertificate::GetSubjectPublicKeyInfo() {
  return Content()->Lexem("SubjectPublicKeyInfo")->GetEncoded();
}

bool TScCertificate::GetSelfSigned() {
  const std::shared_ptr<TContent> content = Content();
  if (content->selfSigned.load() == -1) {
    const bool yes = content->issuerName.IsEqual(&content->subjectName) && VerifyContentSignature(content, *this);
    content->selfSigned.store(yes ? 1 : 0);
  }
  return content->selfSigned.load() == 1;
}

void TScCertificate::GetFingerprint(TScHashAlgorithm hashAlgorithm, TBytes& fingerprint) {
  fingerprint = CipherFactory::CreateHash(hashAlgorithm)->ComputeHash(Content()->rawData);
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
  std::lock_guard guard(key.GetLock());  // an import may replace the key's groups meanwhile
  if (key.GetAlgorithm() == pkDSA && key.DSAData().Q)
    half = std::max(half, static_cast<size_t>((key.DSAData().Q->BitCount() + 7) / 8));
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
  return VerifyContentSignature(Content(), *issuer);
}

bool TScCertificate::VerifyContentSignature(const std::shared_ptr<TContent>& content, TScCertificate& issuer) {
  std::shared_ptr<const TScSignatureAlgorithmIdentifier> algorithm;
  try {
    algorithm = SignatureAlgorithmOf(content);
  } catch (const EScError&) {
    return false;
  }
  TScASN1Compiler& tree = content->tree;
  if (tree.GetLexem("TBSCertificate")->GetLexem("Signature")->GetEncoded() !=
      tree.GetLexem("SignatureAlgorithm")->GetEncoded())
    return false;
  return VerifySignedData(issuer, *algorithm, tree.GetLexem("TBSCertificate")->GetEncoded(),
                          tree.GetLexem("SignatureValue")->GetAsBytes());
}

void TScCertificate::CheckKeyMatches(const TScKey& key) const {
  if (!keyReference_) throw EScError(seInternalError);
  if (!key.GetIsPrivate() || !key.IsEqual(keyReference_.get())) throw EScError(seCertKeyCannotBeChanged);
}

void TScCertificate::UpdateKey() {
  std::lock_guard guard(GetLock());
  if (!key_) return;
  CheckKeyMatches(*key_);
  if (!keyReference_->GetIsPrivate()) keyReference_->Assign(*key_);
}

void TScCertificate::KeySaved(TScKey&) { UpdateKey(); }

void TScCertificate::CheckKeyContent(const TScKey& content) {
  std::lock_guard guard(GetLock());
  if (!key_) return;
  // Against the public key of the content in place, which a key pointer held across a renewal to
  // another key pair has not been given yet.
  if (const std::shared_ptr<TContent> current = CurrentContent()) KeyOf(current);
  CheckKeyMatches(content);
}

std::unique_ptr<TScCertificate> TScCertificate::CopyWithKey() {
  const std::shared_ptr<TContent> content = Content();
  std::unique_ptr<TScKey> key;
  {
    std::lock_guard guard(GetLock());
    if (content != content_) return CopyWithKey();  // renewed meanwhile
    try {
      key = KeyOf(content)->Snapshot();
    } catch (const EScError&) {
      // A key of a kind the package cannot build: the copy raises as this certificate does.
    }
  }
  auto copy = std::make_unique<TScCertificate>(nullptr);
  copy->SetItemName(GetItemName());
  std::lock_guard guard(copy->GetLock());
  copy->content_ = content;
  copy->SetLoaded(true);
  if (key) {
    auto reference = std::make_unique<TScKey>(nullptr);
    reference->Assign(*key);
    key->AddDependent(copy.get());
    copy->key_ = std::move(key);
    copy->keyReference_ = std::move(reference);
    copy->keyContent_ = content;
    copy->keyCleared_ = false;
  }
  return copy;
}

void InitCertificateClass() {
  SetStorageItemClass(TScStorageItemKind::Certificate, &TScStorageItemClassOf<TScCertificate>::Instance());
}

void FiniCertificateClass() { SetStorageItemClass(TScStorageItemKind::Certificate, nullptr); }

}  // namespace zbx::secure
