// Revocation lists: decoding, armour, signature, applicability, deltas and revocation entries.
//
// A list is read in steps, so that what a forger chooses costs nothing before the signature is
// checked: setting the data reads the frame (a fixed number of elements: the signed part, the
// algorithms, the signature, the times) and walks the issuer name and the extensions without
// keeping anything of them; the signature check hashes the signed part's bytes as they are. The
// name, the extensions and the entries are decoded on first use. The entries are kept compact:
// where each one lies in the list's bytes, its reason code and the certificate issuer it falls
// under, with an index ordered by serial number that a lookup searches by halves.
#include "secure/keys/crl.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>

#include "foundation/hex_text.h"
#include "secure/base/sc_error.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_reader.h"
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

[[noreturn]] void Malformed() { throw EScError(seWrongCRLContext); }

// One element of a list's bytes: its tag, and where it starts, its content starts and it ends.
struct TElement {
  uint8_t Tag = 0;
  size_t Start = 0, Content = 0, End = 0;
  size_t Size() const { return End - Content; }
};

// Reads the elements of [at, end) of data one after the other, as DER strictly: low tag numbers,
// definite lengths in their shortest form, each element within what encloses it. What breaks
// these raises seWrongCRLContext. Nothing is allocated.
class TDERWalk {
public:
  TDERWalk(std::span<const uint8_t> data, size_t at, size_t end) : data_(data), at_(at), end_(end) {}
  TDERWalk(std::span<const uint8_t> data, const TElement& within) : TDERWalk(data, within.Content, within.End) {}

  bool AtEnd() const { return at_ >= end_; }
  bool Peek(uint8_t tag) const { return at_ < end_ && data_[at_] == tag; }

  TElement Next() {
    if (end_ - at_ < 2) Malformed();
    TElement e;
    e.Start = at_;
    e.Tag = data_[at_];
    if ((e.Tag & 0x1F) == 0x1F) Malformed();
    size_t p = at_ + 1;
    const uint8_t first = data_[p++];
    uint64_t length = first;
    if (first >= 0x80) {
      const size_t octets = first & 0x7F;
      if (octets == 0 || octets > 8 || end_ - p < octets || data_[p] == 0) Malformed();
      length = 0;
      for (size_t i = 0; i < octets; ++i) length = (length << 8) | data_[p + i];
      p += octets;
      if (length < 0x80) Malformed();
    }
    if (length > end_ - p) Malformed();
    e.Content = p;
    e.End = p + static_cast<size_t>(length);
    at_ = e.End;
    return e;
  }

  TElement Next(uint8_t tag) {
    const TElement e = Next();
    if (e.Tag != tag) Malformed();
    return e;
  }

private:
  std::span<const uint8_t> data_;
  size_t at_, end_;
};

std::span<const uint8_t> ContentSpan(std::span<const uint8_t> data, const TElement& e) {
  return data.subspan(e.Content, e.Size());
}

bool MinimalInteger(std::span<const uint8_t> content) {
  return !content.empty() && !(content.size() >= 2 && ((content[0] == 0 && !(content[1] & 0x80)) ||
                                                        (content[0] == 0xFF && (content[1] & 0x80))));
}

// The rules a strictly read element of any type keeps, by its universal tag.
void CheckValue(std::span<const uint8_t> data, const TElement& e) {
  const std::span<const uint8_t> content = ContentSpan(data, e);
  bool good = true;
  switch (e.Tag) {
    case 0x01:
      good = content.size() == 1 && (content[0] == 0 || content[0] == 0xFF);
      break;
    case 0x02:
    case 0x0A:
      good = MinimalInteger(content);
      break;
    case 0x03:
      good = !content.empty() && content[0] <= 7 && (content.size() > 1 || content[0] == 0);
      break;
    case 0x05:
      good = content.empty();
      break;
    case 0x06:
      good = TScASN1Reader::IsStrictOID(content);
      break;
    case 0x17:
    case 0x18:
      good = !content.empty();
      break;
    default:
      break;
  }
  if (!good) Malformed();
}

// A Name: SETs of attributes, each an object identifier and one value.
void CheckName(std::span<const uint8_t> data, const TElement& name) {
  if (name.Tag != 0x30) Malformed();
  for (TDERWalk sets(data, name); !sets.AtEnd();) {
    for (TDERWalk attributes(data, sets.Next(0x31)); !attributes.AtEnd();) {
      TDERWalk attribute(data, attributes.Next(0x30));
      CheckValue(data, attribute.Next(0x06));
      CheckValue(data, attribute.Next());
      if (!attribute.AtEnd()) Malformed();
    }
  }
}

// One extension of a list: its identifier's content, whether it is critical, and its value.
struct TExtensionParts {
  std::span<const uint8_t> Id;
  bool Critical = false;
  std::span<const uint8_t> Value;
};

// Calls found for each extension of an extension list (a SEQUENCE of them).
template <class F>
void WalkExtensions(std::span<const uint8_t> data, const TElement& list, F&& found) {
  if (list.Tag != 0x30) Malformed();
  for (TDERWalk extensions(data, list); !extensions.AtEnd();) {
    TDERWalk extension(data, extensions.Next(0x30));
    TExtensionParts parts;
    const TElement id = extension.Next(0x06);
    CheckValue(data, id);
    parts.Id = ContentSpan(data, id);
    if (extension.Peek(0x01)) {
      const TElement critical = extension.Next();
      CheckValue(data, critical);
      parts.Critical = data[critical.Content] != 0;
    }
    parts.Value = ContentSpan(data, extension.Next(0x04));
    if (!extension.AtEnd()) Malformed();
    found(parts);
  }
}

// The object identifiers of the entry extensions the checks read, as content octets.
constexpr uint8_t kReasonCodeId[] = {0x55, 0x1D, 0x15};
constexpr uint8_t kInvalidityDateId[] = {0x55, 0x1D, 0x18};
constexpr uint8_t kCertificateIssuerId[] = {0x55, 0x1D, 0x1D};

template <size_t N>
bool IsId(std::span<const uint8_t> id, const uint8_t (&expected)[N]) {
  return id.size() == N && std::memcmp(id.data(), expected, N) == 0;
}

TScASN1DataType TimeType(uint8_t tag) { return tag == 0x17 ? dtUTCTime : dtGeneralizedTime; }

// A time element's UTC day count; a time that does not read raises seWrongCRLContext.
double ReadTime(std::span<const uint8_t> data, const TElement& e) {
  if (e.Tag != 0x17 && e.Tag != 0x18) Malformed();
  try {
    return TScASN1Reader::ReadDateTimeUTC(ContentSpan(data, e), TimeType(e.Tag));
  } catch (const EScError&) {
    Malformed();
  }
}

// The reason of a reasonCode value (its first element: an ENUMERATED of at most 8 octets).
TScCRLReason ReasonOf(std::span<const uint8_t> value) {
  TDERWalk walk(value, 0, value.size());
  const TElement code = walk.Next(0x0A);
  CheckValue(value, code);
  if (code.Size() > 8) Malformed();
  // A minimal code of more than one octet is above 127: no reason of its own.
  return code.Size() == 1 ? CRLReasonOfCode(value[code.Content]) : crUnspecified;
}

// Serial numbers as their INTEGER content: by length, then by octets.
bool SerialBelow(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// The octets of a serial number's upper-case hexadecimal; nullopt for text that is none.
std::optional<std::vector<uint8_t>> SerialOctets(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]), low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return out;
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
  // Read aside: what does not read leaves the list in place as it was.
  std::vector<uint8_t> rawData(data.begin(), data.end());
  auto algorithm = std::make_unique<TScSignatureAlgorithmIdentifier>();
  bool knownAlgorithm = false;
  TPart tbs, tbsAlgorithm, issuer, thisUpdate, nextUpdate, entries, extensions, outerAlgorithm, signatureValue;
  try {
    // Offsets are kept in 32 bits.
    if (rawData.empty() || rawData.size() > UINT32_MAX) throw EScError(seWrongCRLContext);
    // The frame: a fixed number of elements, the entries and the extensions taken whole.
    TScASN1Compiler frame;
    if (!frame.Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC, rawData)) throw EScError(seWrongCRLContext);
    auto element = [&](TScLexemInfo* node) {
      const auto start = static_cast<size_t>(node->LexemData.Offset);
      const size_t content = start + static_cast<size_t>(node->LexemData.HeaderSize);
      return TElement{rawData[start], start, content, content + static_cast<size_t>(node->LexemData.Size)};
    };
    auto part = [](const TElement& e) {
      return TPart{static_cast<uint32_t>(e.Start), static_cast<uint32_t>(e.Content), static_cast<uint32_t>(e.End)};
    };
    auto optional = [&](const char* name) {
      TScLexemInfo* node = frame.GetLexem(name);
      return node->GetIsNull() ? TElement{} : element(node);
    };
    const std::span<const uint8_t> bytes(rawData);
    tbs = part(element(frame.GetLexem("TBSCertList")));
    tbsAlgorithm = part(element(frame.GetLexem("TBSCertList")->GetLexem("Signature")));
    outerAlgorithm = part(element(frame.GetLexem("SignatureAlgorithm")));
    signatureValue = part(element(frame.GetLexem("SignatureValue")));
    // Update times that are no valid times read as the zero date-time.
    const TElement thisElement = element(frame.GetLexem("ThisUpdate"));
    if (ReadTime(bytes, thisElement) == 0) throw EScError(seWrongCRLContext);
    thisUpdate = part(thisElement);
    if (const TElement next = optional("NextUpdate"); next.End != 0) {
      if (ReadTime(bytes, next) == 0) throw EScError(seWrongCRLContext);
      nextUpdate = part(next);
    }
    const TElement name = element(frame.GetLexem("Issuer"));
    CheckName(bytes, name);
    issuer = part(name);
    // The element after the times is the entries, or the extensions' [0] when there are none.
    TElement first = optional("RevokedCertificates"), second = optional("CrlExtensions");
    if (first.End != 0 && first.Tag == 0xA0 && second.End == 0) std::swap(first, second);
    if (first.End != 0) {
      if (first.Tag != 0x30) throw EScError(seWrongCRLContext);
      entries = part(first);
    }
    if (second.End != 0) {
      if (second.Tag != 0xA0) throw EScError(seWrongCRLContext);
      TDERWalk wrapper(bytes, second);
      const TElement list = wrapper.Next(0x30);
      if (!wrapper.AtEnd()) throw EScError(seWrongCRLContext);
      WalkExtensions(bytes, list, [](const TExtensionParts&) {});
      extensions = part(list);
    }
    // A list signed with an unknown algorithm is read; its signature never verifies.
    knownAlgorithm = true;
    try {
      algorithm->DecodeFromLexem(*frame.GetLexem("SignatureAlgorithm"));
    } catch (const EScError& e) {
      if (e.ErrorCode() != seUnknownHashAlgorithm) throw;
      knownAlgorithm = false;
    }
  } catch (const EScError& e) {
    if (e.ErrorCode() == seWrongCRLContext) throw;
    throw EScError(seWrongCRLContext);
  }
  std::lock_guard guard(GetLock());
  SetReady(false);
  rawData_ = std::move(rawData);
  tbs_ = tbs;
  tbsAlgorithm_ = tbsAlgorithm;
  issuer_ = issuer;
  thisUpdate_ = thisUpdate;
  nextUpdate_ = nextUpdate;
  entriesPart_ = entries;
  extensionsPart_ = extensions;
  outerAlgorithm_ = outerAlgorithm;
  signatureValue_ = signatureValue;
  signatureAlgorithm_ = std::move(algorithm);
  knownSignatureAlgorithm_ = knownAlgorithm;
  SetLoaded(true);
}

void TScCRL::InternalClear() {
  std::lock_guard guard(GetLock());
  signatureAlgorithm_.reset();
  issuerName_.reset();
  crlExtensions_.reset();
  entries_ = std::vector<TEntry>();
  bySerial_ = std::vector<uint32_t>();
  entryIssuers_.clear();
  revoked_.clear();
  entriesDecoded_ = entriesRead_ = false;
  unknownCriticalEntryExtension_ = false;
  checkedIssuer_.clear();
  checkedStatus_ = {};
  tbs_ = tbsAlgorithm_ = issuer_ = thisUpdate_ = nextUpdate_ = entriesPart_ = extensionsPart_ = outerAlgorithm_ =
      signatureValue_ = TPart{};
}

std::span<const uint8_t> TScCRL::Bytes(const TPart& part) const {
  return std::span<const uint8_t>(rawData_).subspan(part.Start, part.End - part.Start);
}

std::span<const uint8_t> TScCRL::ContentOf(const TPart& part) const {
  return std::span<const uint8_t>(rawData_).subspan(part.Content, part.End - part.Content);
}

double TScCRL::TimeOf(const TPart& part, bool utc) const {
  if (!part.Present()) return 0;
  const TScASN1DataType type = TimeType(rawData_[part.Start]);
  return utc ? TScASN1Reader::ReadDateTimeUTC(ContentOf(part), type)
             : TScASN1Reader::ReadDateTime(ContentOf(part), type);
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
  std::lock_guard guard(GetLock());
  if (!issuerName_) {
    auto name = std::make_unique<TScDistinguishedName>();
    name->Decode(rawData_, issuer_.Start, issuer_.End - issuer_.Start);
    issuerName_ = std::move(name);
  }
  return issuerName_.get();
}

double TScCRL::GetThisUpdate() {
  CheckReady();
  return TimeOf(thisUpdate_, false);
}

double TScCRL::GetThisUpdateUTC() {
  CheckReady();
  return TimeOf(thisUpdate_, true);
}

double TScCRL::GetNextUpdate() {
  CheckReady();
  return TimeOf(nextUpdate_, false);
}

double TScCRL::GetNextUpdateUTC() {
  CheckReady();
  return TimeOf(nextUpdate_, true);
}

TScExtensions* TScCRL::GetCrlExtensions() {
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!crlExtensions_) {
    auto extensions = std::make_unique<TScExtensions>();
    if (extensionsPart_.Present()) {
      TScASN1Compiler list;
      if (!list.Parse(asn1_EXTENSIONS_DESC, Bytes(extensionsPart_), TScDERMode::Strict))
        throw EScError(seWrongCRLContext);
      extensions->DecodeFromLexem(*list.GetRootLexem());
    }
    crlExtensions_ = std::move(extensions);
  }
  return crlExtensions_.get();
}

bool TScCRL::VerifySignature(TScCertificate* issuer) {
  if (issuer == nullptr) throw EScError(seInvalidInputArgs);
  CheckReady();
  const std::span<const uint8_t> signedAlgorithm = Bytes(tbsAlgorithm_), outerAlgorithm = Bytes(outerAlgorithm_);
  if (!std::equal(signedAlgorithm.begin(), signedAlgorithm.end(), outerAlgorithm.begin(), outerAlgorithm.end()))
    return false;
  if (!knownSignatureAlgorithm_) return false;
  // The BIT STRING's octets after its unused-bits octet.
  const std::span<const uint8_t> value = ContentOf(signatureValue_);
  const TBytes signature = value.size() < 2 ? TBytes() : TBytes(value.begin() + 1, value.end());
  const std::span<const uint8_t> tbs = Bytes(tbs_);
  return TScCertificate::VerifySignedData(*issuer, *signatureAlgorithm_, TBytes(tbs.begin(), tbs.end()), signature);
}

void TScCRL::CheckIssuer(TScCertificate* issuer, TScCertificateStatusSet& status) {
  if (issuer == nullptr) throw EScError(seInvalidInputArgs);
  CheckReady();
  std::lock_guard guard(GetLock());
  if (!checkedIssuer_.empty() && checkedIssuer_ == issuer->GetRawData()) {
    status = TScCertificateStatusSet::FromBits(status.Bits() | checkedStatus_.Bits());
    return;
  }
  TScCertificateStatusSet found;
  const std::shared_ptr<const TScExtensions> issuerExtensions = issuer->GetExtensions();
  if (auto* usage = issuerExtensions->FindByClass<TScCertKeyUsageExtension>())
    if ((usage->KeyUsage & KeyUsageBit(kuCRLSign)) == 0) found.Include(csInvalidKeyUsage);
  const bool signedByIssuer = VerifySignature(issuer);
  if (signedByIssuer) {
    if (!GetIssuerName()->IsEqual(issuer->GetSubjectName().get())) found.Include(csIssuerNotEqualSubject);
  } else {
    // Not the issuer's bytes: the name is not decoded, only compared as it is encoded.
    found.Include(csInvalidSignature);
    const std::vector<uint8_t> subject = issuer->GetSubjectName()->Encode();
    const std::span<const uint8_t> name = Bytes(issuer_);
    if (!std::equal(name.begin(), name.end(), subject.begin(), subject.end())) found.Include(csIssuerNotEqualSubject);
  }
  checkedIssuer_ = issuer->GetRawData();
  checkedStatus_ = found;
  status = TScCertificateStatusSet::FromBits(status.Bits() | found.Bits());
}

bool TScCRL::IsValidFor(TScCertificate* certificate, const TScCRLDistributionPoint* distributionPoint) {
  if (certificate == nullptr || distributionPoint == nullptr) throw EScError(seInvalidInputArgs);
  auto* idp = GetCrlExtensions()->FindByClass<TScCRLIssuingDistributionPointExtension>();
  const std::shared_ptr<const TScDistinguishedName> certificateIssuer = certificate->GetIssuerName();
  if (idp == nullptr) return certificateIssuer->IsEqual(GetIssuerName());
  const TScDistinguishedName* expected = certificateIssuer.get();
  if (idp->IndirectCRL && distributionPoint->CRLIssuer.GetCount() > 0)
    expected = &distributionPoint->CRLIssuer.GetItem(0)->DirectoryName();
  if (!expected->IsEqual(GetIssuerName())) return false;
  // One content of the certificate for all: a renewal in place may replace it meanwhile.
  const std::shared_ptr<const TScExtensions> extensions = certificate->GetExtensions();
  auto* constraints = extensions->FindByClass<TScCertBasicConstraintsExtension>();
  if (idp->OnlyContainsUserCerts && constraints != nullptr && constraints->CA) return false;
  if (idp->OnlyContainsCACerts && (constraints == nullptr || !constraints->CA)) return false;
  if (idp->OnlyContainsAttributeCerts) return false;
  if (idp->DistributionPointName.GetCount() == 0) return true;
  auto* points = extensions->FindByClass<TScCertCRLDistributionPointsExtension>();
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

void TScCRL::DecodeEntry(const TPart& element, int32_t& issuer) {
  const std::span<const uint8_t> bytes(rawData_);
  TDERWalk parts(bytes, element.Content, element.End);
  const TElement serial = parts.Next(0x02);
  CheckValue(bytes, serial);
  ReadTime(bytes, parts.Next());
  int8_t reason = -1;
  if (!parts.AtEnd()) {
    WalkExtensions(bytes, parts.Next(), [&](const TExtensionParts& extension) {
      if (IsId(extension.Id, kReasonCodeId)) {
        const TScCRLReason code = ReasonOf(extension.Value);
        if (reason == -1) reason = static_cast<int8_t>(code);
      } else if (IsId(extension.Id, kInvalidityDateId)) {
        TDERWalk value(extension.Value, 0, extension.Value.size());
        const TElement date = value.Next();
        CheckValue(extension.Value, date);
        ReadTime(extension.Value, date);
      } else {
        // The certificate issuer, and any other kind, read by its class.
        const std::string id = TScASN1Reader::ReadOID(extension.Id);
        std::unique_ptr<TScCertificateExtension> read;
        try {
          read = ExtensionClassForOID(id).Create(id, extension.Critical,
                                                 std::vector<uint8_t>(extension.Value.begin(), extension.Value.end()));
        } catch (const EScError&) {
          Malformed();
        }
        if (auto* names = dynamic_cast<TScCRLCertificateIssuerExtension*>(read.get())) {
          entryIssuers_.emplace_back(names);
          read.release();
          issuer = static_cast<int32_t>(entryIssuers_.size() - 1);
        } else if (extension.Critical) {
          unknownCriticalEntryExtension_ = true;
        }
      }
    });
    if (!parts.AtEnd()) Malformed();
  }
  entries_.push_back({element.Start, static_cast<uint32_t>(serial.Content), static_cast<uint32_t>(serial.Size()), issuer,
                      reason});
}

void TScCRL::DecodeEntries() {
  // Under the item lock.
  if (entriesDecoded_) return;
  entriesRead_ = true;
  try {
    int32_t issuer = -1;
    if (entriesPart_.Present()) {
      for (TDERWalk walk(rawData_, entriesPart_.Content, entriesPart_.End); !walk.AtEnd();) {
        const TElement element = walk.Next(0x30);
        DecodeEntry({static_cast<uint32_t>(element.Start), static_cast<uint32_t>(element.Content),
                     static_cast<uint32_t>(element.End)},
                    issuer);
      }
    }
    std::vector<uint32_t> order(entries_.size());
    std::iota(order.begin(), order.end(), 0u);
    const std::span<const uint8_t> bytes(rawData_);
    auto serialOf = [&](uint32_t i) { return bytes.subspan(entries_[i].Serial, entries_[i].SerialSize); };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return SerialBelow(serialOf(a), serialOf(b)); });
    bySerial_ = std::move(order);
  } catch (...) {
    entries_.clear();
    entryIssuers_.clear();
    unknownCriticalEntryExtension_ = false;
    throw;
  }
  entries_.shrink_to_fit();
  entriesDecoded_ = true;
}

bool TScCRL::EntriesOrExtensionsDecoded() const {
  std::lock_guard guard(GetLock());
  return entriesRead_ || crlExtensions_ != nullptr;
}

bool TScCRL::HasUnknownCriticalExtension() {
  // The list extensions the checks process.
  static const TClassInfo* const kKnown[] = {&TScCRLNumberExtension::ClassInfo,
                                             &TScCRLDeltaIndicatorExtension::ClassInfo,
                                             &TScCRLIssuingDistributionPointExtension::ClassInfo,
                                             &TScCertAuthorityKeyIdExtension::ClassInfo,
                                             &TScCertFreshestCRLExtension::ClassInfo,
                                             &TScCertIssuerAlternativeNameExtension::ClassInfo,
                                             &TScCertAuthorityInfoAccessExtension::ClassInfo};
  auto* extensions = GetCrlExtensions();
  for (int32_t i = 0; i < extensions->GetCount(); ++i) {
    TScCertificateExtension* extension = extensions->GetExtension(i);
    if (extension->Critical &&
        std::find(std::begin(kKnown), std::end(kKnown), &extension->ClassType()) == std::end(kKnown))
      return true;
  }
  std::lock_guard guard(GetLock());
  DecodeEntries();
  return unknownCriticalEntryExtension_;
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
  const TEntry& entry = entries_.at(static_cast<size_t>(index));
  if (revoked_.empty()) revoked_.resize(entries_.size());
  std::unique_ptr<TScRevokedCertificate>& slot = revoked_[static_cast<size_t>(index)];
  if (!slot) {
    // The entry read again from its element: serial, date and extensions.
    const std::span<const uint8_t> bytes(rawData_);
    TDERWalk parts(bytes, TDERWalk(bytes, entry.Element, bytes.size()).Next());
    auto revoked = std::make_unique<TScRevokedCertificate>();
    revoked->SerialNumber = TScASN1Reader::ReadAsString(ContentSpan(bytes, parts.Next()), dtInteger);
    const TElement date = parts.Next();
    revoked->RevocationDate = TScASN1Reader::ReadDateTime(ContentSpan(bytes, date), TimeType(date.Tag));
    if (!parts.AtEnd()) {
      const TElement extensions = parts.Next();
      revoked->SetRawEntryExtensions(std::vector<uint8_t>(bytes.begin() + extensions.Start, bytes.begin() + extensions.End));
      revoked->GetCrlEntryExtensions();  // decoded, so that a copy of the entry keeps them
    }
    slot = std::move(revoked);
  }
  return slot.get();
}

bool TScCRL::IsRevoked(TScCertificate* certificate, int8_t& reason) {
  if (certificate == nullptr) throw EScError(seInvalidInputArgs);
  CheckReady();
  reason = crUnspecified;
  const std::optional<std::vector<uint8_t>> serial = SerialOctets(certificate->GetSerialNumber());
  std::lock_guard guard(GetLock());
  DecodeEntries();
  if (!serial) return false;
  const std::span<const uint8_t> bytes(rawData_), wanted(*serial);
  auto serialOf = [&](uint32_t i) { return bytes.subspan(entries_[i].Serial, entries_[i].SerialSize); };
  // Entries of one serial stand in list order: the first whose issuer is the certificate's decides.
  auto it = std::lower_bound(bySerial_.begin(), bySerial_.end(), wanted,
                             [&](uint32_t i, std::span<const uint8_t> key) { return SerialBelow(serialOf(i), key); });
  for (; it != bySerial_.end() && !SerialBelow(wanted, serialOf(*it)); ++it) {
    const TEntry& entry = entries_[*it];
    if (entry.Issuer >= 0 && !entryIssuers_[static_cast<size_t>(entry.Issuer)]->CertificateIssuer.HasDirectoryName(
                                 certificate->GetIssuerName().get()))
      continue;
    if (entry.Reason >= 0) reason = entry.Reason;
    return true;
  }
  return false;
}

std::unique_ptr<TScCRL> TScCRL::DownloadFromURL(std::string_view url, const TProxyOptions* proxyOptions,
                                                int32_t timeoutMs) {
  IScCRLDownloader* downloader = GetCRLDownloader();
  if (downloader == nullptr) throw EScError(seInvalidInputArgs);
  // The redirects the downloader follows are taken from the current scope, this one outside any.
  TScCRLLookupScope ownScope(timeoutMs);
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
