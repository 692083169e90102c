// Revocation lists: decoding, armour, signature, applicability, deltas and revocation entries.
#include "secure/keys/crl.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <sstream>

#include "secure/base/sc_error.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/crl_extensions.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/general_name.h"
#include "secure/keys/info_access_extensions.h"
#include "secure/keys/pem_armour.h"
#include "secure/keys/crl_reason.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/policy_extensions.h"
#include "secure/keys/revoked_certificate.h"
#include "secure/keys/signature_algorithm_identifier.h"
#include "secure/keys/storage_list.h"

namespace zbx::secure {
namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// A CRL number (the upper-case hexadecimal of its INTEGER content) as its hexadecimal digits
// without leading zeros, which compare by length and then as text; nullopt for a negative one or
// none.
std::optional<std::string> NumberDigits(const std::string& content) {
  const std::string digits = Upper(content);
  if (digits.empty() || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos || digits[0] >= '8')
    return std::nullopt;
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

bool NumberBelow(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The undecoded entries of the partial description also match the list extensions when a list
// has no entries; this finds where the extensions are. Null: the list has none.
TScLexemInfo* ExtensionsElement(TScASN1Compiler& tree) {
  TScLexemInfo* extensions = tree.GetLexem("CrlExtensions");
  if (!extensions->GetIsNull()) return extensions;
  TScLexemInfo* entries = tree.GetLexem("RevokedCertificates");
  if (!entries->GetIsNull() && entries->GetEncoded().front() == 0xA0) return entries;
  return nullptr;
}

// The entries element must be a SEQUENCE, or the extensions' [0] when there are no entries.
bool EntriesWellPlaced(TScASN1Compiler& tree) {
  TScLexemInfo* entries = tree.GetLexem("RevokedCertificates");
  if (entries->GetIsNull()) return true;
  const uint8_t tag = entries->GetEncoded().front();
  return tag == 0x30 || (tag == 0xA0 && tree.GetLexem("CrlExtensions")->GetIsNull());
}

}  // namespace

const TClassInfo TScCRL::ClassInfo{"TScCRL", &TScStorageItem::ClassInfo};

TScCRL::TScCRL(TScStorageList* list) : TScStorageItem(list) {}

TScCRL::~TScCRL() { InternalClear(); }

const TScStorageItemClass& TScCRL::GetClass() const { return TScStorageItemClassOf<TScCRL>::Instance(); }

bool TScCRL::IsEqual(const TScStorageItem* item) const {
  auto* other = dynamic_cast<const TScCRL*>(item);
  if (other == nullptr) return false;
  const_cast<TScCRL*>(this)->CheckReady();
  const_cast<TScCRL*>(other)->CheckReady();
  return rawData_ == other->rawData_;
}

void TScCRL::SetRawData(std::span<const uint8_t> data) {
  std::lock_guard guard(GetLock());
  SetReady(false);
  rawData_.assign(data.begin(), data.end());
  if (tree_) throw EScError(seInternalError);
  auto tree = std::make_unique<TScASN1Compiler>();
  auto algorithm = std::make_unique<TScSignatureAlgorithmIdentifier>();
  auto issuer = std::make_unique<TScDistinguishedName>();
  bool knownAlgorithm = false;
  try {
    if (rawData_.empty() || !tree->Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC, rawData_) || !EntriesWellPlaced(*tree))
      throw EScError(seWrongCRLContext);
    // Update times that are no valid times read as the zero date-time.
    if (tree->GetLexem("ThisUpdate")->GetAsDateTimeUTC() == 0) throw EScError(seWrongCRLContext);
    TScLexemInfo* nextUpdate = tree->GetLexem("NextUpdate");
    if (!nextUpdate->GetIsNull() && nextUpdate->GetAsDateTimeUTC() == 0) throw EScError(seWrongCRLContext);
    issuer->DecodeFromLexem(tree->GetLexem("Issuer"));
    // A list signed with an unknown algorithm is read; its signature never verifies.
    knownAlgorithm = true;
    try {
      algorithm->DecodeFromLexem(*tree->GetLexem("SignatureAlgorithm"));
    } catch (const EScError& e) {
      if (e.ErrorCode() != seUnknownHashAlgorithm) throw;
      knownAlgorithm = false;
    }
  } catch (const EScError& e) {
    if (e.ErrorCode() == seWrongCRLContext) throw;
    throw EScError(seWrongCRLContext);
  }
  tree_ = std::move(tree);
  signatureAlgorithm_ = std::move(algorithm);
  issuerName_ = std::move(issuer);
  knownSignatureAlgorithm_ = knownAlgorithm;
  SetLoaded(true);
}

void TScCRL::InternalClear() {
  std::lock_guard guard(GetLock());
  signatureAlgorithm_.reset();
  issuerName_.reset();
  crlExtensions_.reset();
  entries_.clear();
  entryIndex_.clear();
  entriesDecoded_ = false;
  tree_.reset();
}

void TScCRL::InternalAssign(const TScStorageItem& source) {
  auto* other = dynamic_cast<const TScCRL*>(&source);
  if (other == nullptr)
    throw EScError::CreateFmt(seInvalidObjectClass, {std::string("TScCRL"), std::string(source.ClassName())});
  const bool ready = other->GetReady();
  if (other->rawData_.empty()) {
    std::lock_guard guard(GetLock());
    SetReady(false);
    rawData_.clear();
    return;
  }
  SetRawData(other->rawData_);
  SetLoaded(ready);
}

void TScCRL::ImportFromStream(std::istream& stream) {
  SetRawData(ReadPemOrDer(stream, {"X509 CRL", "CRL"}));
  SaveToStorage();
}

void TScCRL::ExportToStream(std::ostream& stream, bool asPEM) {
  if (!GetReady()) throw EScError(seCRLNotReady);
  if (asPEM)
    WritePemBlock(stream, "X509 CRL", rawData_, *this);
  else
    stream.write(reinterpret_cast<const char*>(rawData_.data()), static_cast<std::streamsize>(rawData_.size()));
}

TScSignatureAlgorithmIdentifier* TScCRL::GetSignatureAlgorithm() {
  CheckReady();
  return signatureAlgorithm_.get();
}

TScDistinguishedName* TScCRL::GetIssuerName() {
  CheckReady();
  return issuerName_.get();
}

double TScCRL::GetThisUpdate() {
  CheckReady();
  return tree_->GetLexem("ThisUpdate")->GetAsDateTime();
}

double TScCRL::GetThisUpdateUTC() {
  CheckReady();
  return tree_->GetLexem("ThisUpdate")->GetAsDateTimeUTC();
}

double TScCRL::GetNextUpdate() {
  CheckReady();
  TScLexemInfo* node = tree_->GetLexem("NextUpdate");
  return node->GetIsNull() ? 0 : node->GetAsDateTime();
}

double TScCRL::GetNextUpdateUTC() {
  CheckReady();
  TScLexemInfo* node = tree_->GetLexem("NextUpdate");
  return node->GetIsNull() ? 0 : node->GetAsDateTimeUTC();
}

TScExtensions* TScCRL::GetCrlExtensions() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!crlExtensions_) {
    auto extensions = std::make_unique<TScExtensions>();
    TScLexemInfo* element = ExtensionsElement(*tree_);
    if (element == tree_->GetLexem("RevokedCertificates")) {
      // The [0] element holds the extension list.
      TScASN1Compiler list;
      const std::span<const uint8_t> content = element->Content();
      if (!list.Parse(asn1_EXTENSIONS_DESC, content, TScDERMode::Strict) ||
          list.GetRootLexem()->GetEncoded().size() != content.size())
        throw EScError(seWrongCRLContext);
      extensions->DecodeFromLexem(*list.GetRootLexem());
    } else if (element != nullptr) {
      extensions->DecodeFromLexem(*element);
    }
    crlExtensions_ = std::move(extensions);
  }
  return crlExtensions_.get();
}

bool TScCRL::VerifySignature(TScCertificate* issuer) {
  if (issuer == nullptr) throw EScError(seInvalidInputArgs);
  CheckReady();
  TScLexemInfo* tbs = tree_->GetLexem("TBSCertList");
  if (tbs->GetLexem("Signature")->GetEncoded() != tree_->GetLexem("SignatureAlgorithm")->GetEncoded()) return false;
  if (!knownSignatureAlgorithm_) return false;
  return TScCertificate::VerifySignedData(*issuer, *signatureAlgorithm_, tbs->GetEncoded(),
                                          tree_->GetLexem("SignatureValue")->GetAsBytes());
}

void TScCRL::CheckIssuer(TScCertificate* issuer, TScCertificateStatusSet& status) {
  if (issuer == nullptr) throw EScError(seInvalidInputArgs);
  CheckReady();
  if (!GetIssuerName()->IsEqual(issuer->GetSubjectName())) status.Include(csIssuerNotEqualSubject);
  if (auto* usage = issuer->GetExtensions()->FindByClass<TScCertKeyUsageExtension>())
    if ((usage->KeyUsage & KeyUsageBit(kuCRLSign)) == 0) status.Include(csInvalidKeyUsage);
  if (!VerifySignature(issuer)) status.Include(csInvalidSignature);
}

bool TScCRL::IsValidFor(TScCertificate* certificate, const TScCRLDistributionPoint* distributionPoint) {
  if (certificate == nullptr || distributionPoint == nullptr) throw EScError(seInvalidInputArgs);
  auto* idp = GetCrlExtensions()->FindByClass<TScCRLIssuingDistributionPointExtension>();
  if (idp == nullptr) return certificate->GetIssuerName()->IsEqual(GetIssuerName());
  const TScDistinguishedName* expected = certificate->GetIssuerName();
  if (idp->IndirectCRL && distributionPoint->CRLIssuer.GetCount() > 0)
    expected = &distributionPoint->CRLIssuer.GetItem(0)->DirectoryName();
  if (!expected->IsEqual(GetIssuerName())) return false;
  auto* constraints = certificate->GetExtensions()->FindByClass<TScCertBasicConstraintsExtension>();
  if (idp->OnlyContainsUserCerts && constraints != nullptr && constraints->CA) return false;
  if (idp->OnlyContainsCACerts && (constraints == nullptr || !constraints->CA)) return false;
  if (idp->OnlyContainsAttributeCerts) return false;
  if (idp->DistributionPointName.GetCount() == 0) return true;
  auto* points = certificate->GetCRLDistributionPoints();
  if (points == nullptr) return false;
  for (int32_t n = 0; n < idp->DistributionPointName.GetCount(); ++n) {
    const std::string& wanted = idp->DistributionPointName.GetItem(n)->Value;
    for (int32_t p = 0; p < points->DistributionPoints.GetCount(); ++p) {
      const TScCRLDistributionPoint* point = points->DistributionPoints.GetDistributionPoint(p);
      const TScGeneralNames& names =
          point->DistributionPointName.GetCount() > 0 ? point->DistributionPointName : point->CRLIssuer;
      for (int32_t k = 0; k < names.GetCount(); ++k)
        if (SameTextIgnoringCase(names.GetItem(k)->Value, wanted)) return true;
    }
  }
  return false;
}

bool TScCRL::IsDeltaFor(TScCRL* delta) {
  if (delta == nullptr) throw EScError(seInvalidInputArgs);
  TScExtensions* own = GetCrlExtensions();
  TScExtensions* theirs = delta->GetCrlExtensions();
  if (!GetIssuerName()->IsEqual(delta->GetIssuerName())) return false;
  auto* a = own->FindByClass<TScCRLIssuingDistributionPointExtension>();
  auto* b = theirs->FindByClass<TScCRLIssuingDistributionPointExtension>();
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a != nullptr &&
      (!a->DistributionPointName.IsEqual(&b->DistributionPointName) || a->OnlySomeReasons != b->OnlySomeReasons ||
       a->IndirectCRL != b->IndirectCRL || a->OnlyContainsUserCerts != b->OnlyContainsUserCerts ||
       a->OnlyContainsCACerts != b->OnlyContainsCACerts ||
       a->OnlyContainsAttributeCerts != b->OnlyContainsAttributeCerts))
    return false;
  auto* x = own->FindByClass<TScCertAuthorityKeyIdExtension>();
  auto* y = theirs->FindByClass<TScCertAuthorityKeyIdExtension>();
  if ((x == nullptr) != (y == nullptr)) return false;
  if (x != nullptr && (!SameTextIgnoringCase(x->KeyIdentifier, y->KeyIdentifier) ||
                       !SameTextIgnoringCase(x->CertSerialNumber, y->CertSerialNumber) ||
                       !x->CertIssuer.IsEqual(&y->CertIssuer)))
    return false;
  // A delta of this base: BaseCRLNumber <= the base's number < the delta's own number. An older
  // delta (replayed, or of an earlier base) or a complete list lists other changes.
  auto* indicator = theirs->FindByClass<TScCRLDeltaIndicatorExtension>();
  auto* baseNumber = own->FindByClass<TScCRLNumberExtension>();
  auto* deltaNumber = theirs->FindByClass<TScCRLNumberExtension>();
  if (indicator == nullptr || baseNumber == nullptr || deltaNumber == nullptr ||
      own->FindByClass<TScCRLDeltaIndicatorExtension>() != nullptr)
    return false;
  const auto from = NumberDigits(indicator->BaseCRLNumber), base = NumberDigits(baseNumber->CRLNumber),
             number = NumberDigits(deltaNumber->CRLNumber);
  return from && base && number && !NumberBelow(*base, *from) && NumberBelow(*base, *number);
}

void TScCRL::DecodeEntries() {
  // Under the item lock.
  if (entriesDecoded_) return;
  TScASN1Compiler full;
  try {
    if (!full.Parse(asn1_CERTIFICATE_LIST_DESC, rawData_)) throw EScError(seWrongCRLContext);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongCRLContext) throw EScError(seWrongCRLContext);
    throw;
  }
  std::vector<Entry> entries;
  std::unordered_multimap<std::string, size_t> index;
  TScLexemInfo* list = full.GetLexem("RevokedCertificates");
  const TScGeneralNames* currentIssuer = nullptr;
  const int32_t count = list->GetIsNull() ? 0 : list->GetCount();
  entries.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TScLexemInfo* element = list->GetItem(i);
    auto revoked = std::make_unique<TScRevokedCertificate>();
    revoked->SerialNumber = element->GetLexem("UserCertificate")->GetAsString();
    revoked->RevocationDate = element->GetLexem("RevocationDate")->GetAsDateTime();
    TScLexemInfo* extensions = element->GetLexem("CrlEntryExtensions");
    if (!extensions->GetIsNull()) {
      revoked->SetRawEntryExtensions(extensions->GetEncoded());
      if (auto* issuer = revoked->GetCrlEntryExtensions().FindByClass<TScCRLCertificateIssuerExtension>())
        currentIssuer = &issuer->CertificateIssuer;
    }
    index.emplace(Upper(revoked->SerialNumber), entries.size());
    entries.push_back({std::move(revoked), currentIssuer});
  }
  entries_ = std::move(entries);
  entryIndex_ = std::move(index);
  entriesDecoded_ = true;
}

bool TScCRL::HasUnknownCriticalExtension() {
  auto unknown = [](TScExtensions& extensions, std::initializer_list<const TClassInfo*> known) {
    for (int32_t i = 0; i < extensions.GetCount(); ++i) {
      TScCertificateExtension* extension = extensions.GetExtension(i);
      if (extension->Critical && std::find(known.begin(), known.end(), &extension->ClassType()) == known.end())
        return true;
    }
    return false;
  };
  if (unknown(*GetCrlExtensions(),
              {&TScCRLNumberExtension::ClassInfo, &TScCRLDeltaIndicatorExtension::ClassInfo,
               &TScCRLIssuingDistributionPointExtension::ClassInfo, &TScCertAuthorityKeyIdExtension::ClassInfo,
               &TScCertFreshestCRLExtension::ClassInfo, &TScCertIssuerAlternativeNameExtension::ClassInfo,
               &TScCertAuthorityInfoAccessExtension::ClassInfo}))
    return true;
  std::lock_guard guard(GetLock());
  DecodeEntries();
  for (const Entry& entry : entries_)
    if (unknown(entry.Revoked->GetCrlEntryExtensions(),
                {&TScCRLReasonCodeExtension::ClassInfo, &TScCRLInvalidityDateExtension::ClassInfo,
                 &TScCRLCertificateIssuerExtension::ClassInfo}))
      return true;
  return false;
}

int32_t TScCRL::GetRevokedCount() {
  CheckReady();
  std::lock_guard guard(GetLock());
  DecodeEntries();
  return static_cast<int32_t>(entries_.size());
}

TScRevokedCertificate* TScCRL::GetRevoked(int32_t index) {
  CheckReady();
  std::lock_guard guard(GetLock());
  DecodeEntries();
  return entries_.at(static_cast<size_t>(index)).Revoked.get();
}

bool TScCRL::IsRevoked(TScCertificate* certificate, int8_t& reason) {
  if (certificate == nullptr) throw EScError(seInvalidInputArgs);
  CheckReady();
  const std::string serial = Upper(certificate->GetSerialNumber());
  reason = crUnspecified;
  std::lock_guard guard(GetLock());
  DecodeEntries();
  auto [first, last] = entryIndex_.equal_range(serial);
  const Entry* match = nullptr;
  for (auto it = first; it != last; ++it) {
    const Entry& entry = entries_[it->second];
    if (entry.CertificateIssuer != nullptr && !entry.CertificateIssuer->HasDirectoryName(certificate->GetIssuerName()))
      continue;
    if (match == nullptr || it->second < static_cast<size_t>(match - entries_.data())) match = &entry;
  }
  if (match == nullptr) return false;
  if (auto* code = match->Revoked->GetCrlEntryExtensions().FindByClass<TScCRLReasonCodeExtension>())
    reason = static_cast<int8_t>(code->Reason);
  return true;
}

std::unique_ptr<TScCRL> TScCRL::DownloadFromURL(std::string_view url, const TProxyOptions* proxyOptions,
                                                int32_t timeoutMs) {
  IScCRLDownloader* downloader = GetCRLDownloader();
  if (downloader == nullptr) throw EScError(seInvalidInputArgs);
  const std::vector<uint8_t> body = downloader->Download(url, proxyOptions, kMaxCRLDownloadBytes, timeoutMs);
  if (body.size() > kMaxCRLDownloadBytes) throw EScError(seWrongCRLContext);
  auto crl = std::make_unique<TScCRL>(nullptr);
  crl->SetItemName(TScCRLList::GetNameForURL(url));
  std::istringstream stream(std::string(body.begin(), body.end()));
  crl->ImportFromStream(stream);
  return crl;
}

void InitCRLClass() { SetStorageItemClass(TScStorageItemKind::CRL, &TScStorageItemClassOf<TScCRL>::Instance()); }

void FiniCRLClass() { SetStorageItemClass(TScStorageItemKind::CRL, nullptr); }

}  // namespace zbx::secure
