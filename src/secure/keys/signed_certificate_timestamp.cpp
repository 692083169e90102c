// Signed certificate timestamps: the serialized list inside the extension's OCTET STRING
// (a 2-byte length, then 2-byte-length-prefixed timestamps; integers big-endian).
#include "secure/keys/signed_certificate_timestamp.h"

#include "platform/time_zone.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/asn1_reader.h"

namespace zbx::secure {
namespace {

// Offsets in a serialized timestamp of version 1.
constexpr size_t kVersionOffset = 0;
constexpr size_t kLogIdOffset = 1;
constexpr size_t kLogIdSize = 32;
constexpr size_t kTimeOffset = 33;
constexpr size_t kExtensionsLengthOffset = 41;
constexpr size_t kExtensionsOffset = 43;
// Forty-three bytes up to the extensions, plus one hash code, one signature code and a two-byte
// signature length, gives 47.
constexpr size_t kMinimumSize = 47;  // with no extensions and no signature

constexpr double kUnixEpochDays = 25569;  // 1970-01-01 in day counts
constexpr double kMillisecondsPerDay = 86400000.0;
// 10000-01-01 00:00: later times have no place in the date-time scale.
constexpr double kDateTimeEnd = 2958466;

// Read16 does not check bounds. Every caller has first made sure that the bytes at at and at + 1
// lie within the list.
uint32_t Read16(std::span<const uint8_t> b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }

[[noreturn]] void Malformed() { throw EScError(seWrongExtensionData); }

// Code 0 and any code above 6 give shNone.
TScHashAlgorithm HashFromCode(uint8_t code) {
  switch (code) {
    case 1: return shMD5;
    case 2: return shSHA1;
    case 3: return shSHA224;
    case 4: return shSHA256;
    case 5: return shSHA384;
    case 6: return shSHA512;
    default: return shNone;
  }
}

// Every code other than 2 and 3, including unknown ones, maps to pkRSA.
TScPublicKeyAlgorithm SignatureFromCode(uint8_t code) {
  if (code == 2) return pkDSA;
  if (code == 3) return pkEC;
  return pkRSA;
}

}  // namespace

const TClassInfo TScSignedCertificateTimestamp::ClassInfo{"TScSignedCertificateTimestamp", &TScPersistent::ClassInfo};
const TClassInfo TScCertSignedCertificateTimestampListExtension::ClassInfo{
    "TScCertSignedCertificateTimestampListExtension", &TScCertificateExtension::ClassInfo};

std::unique_ptr<TScPersistent> TScSignedCertificateTimestamp::Clone() const {
  auto copy = std::make_unique<TScSignedCertificateTimestamp>();
  copy->Assign(this);
  return copy;
}

void TScSignedCertificateTimestamp::Assign(const TScPersistent* source) {
  // The ClassInfo pointer must match exactly, so an object of a derived class with its own
  // ClassInfo is refused too.
  if (source == nullptr || &source->ClassType() != &ClassInfo) AssignError(source);
  auto* other = static_cast<const TScSignedCertificateTimestamp*>(source);
  Version = other->Version;
  LogId = other->LogId;
  Timestamp = other->Timestamp;
  HashAlgorithm = other->HashAlgorithm;
  SignatureAlgorithm = other->SignatureAlgorithm;
  Signature = other->Signature;
}

void TScSignedCertificateTimestamp::Parse(std::span<const uint8_t> list, size_t start) {
  // Decode's nonzero item length guarantees this byte exists. A stored 0 is version 1, which
  // GetText shows as v1.
  Version = list[start + kVersionOffset];
  if (Version != 0) return;
  // The 47-byte minimum is measured to the end of the whole list, not to this item's own length.
  if (list.size() - start < kMinimumSize) Malformed();
  const uint8_t* at = list.data() + start;
  LogId.assign(at + kLogIdOffset, at + kLogIdOffset + kLogIdSize);
  uint64_t milliseconds = 0;
  // The eight bytes at offset 33 are a big-endian count of milliseconds since the Unix epoch.
  for (size_t i = 0; i < 8; ++i) milliseconds = milliseconds << 8 | at[kTimeOffset + i];
  // Local time by the zone rules in force at that instant.
  const auto seconds = static_cast<int64_t>(milliseconds / 1000);
  // Milliseconds become days and the zone bias in minutes becomes days over 1440. For example,
  // 86400000 ms with a bias of +60 gives 25569 + 1 + 60/1440, about 25570.042.
  Timestamp = kUnixEpochDays + static_cast<double>(milliseconds) / kMillisecondsPerDay +
              platform::LocalBiasMinutesAt(seconds) / 1440.0;
  if (Timestamp >= kDateTimeEnd) Malformed();
  const size_t extensionsLength = Read16(list, start + kExtensionsLengthOffset);
  // The extension bytes are skipped and never read. Only their length moves hashAt.
  const size_t hashAt = start + kExtensionsOffset + extensionsLength;
  // The hash and signature codes and the signature length must follow.
  if (hashAt + 4 > list.size()) Malformed();
  HashAlgorithm = HashFromCode(list[hashAt]);
  SignatureAlgorithm = SignatureFromCode(list[hashAt + 1]);
  const size_t signatureLength = Read16(list, hashAt + 2);
  const size_t signatureAt = hashAt + 4;
  // An empty signature is refused. The signature must also end within the list.
  if (signatureLength == 0 || signatureAt + signatureLength > list.size()) Malformed();
  Signature.assign(list.begin() + static_cast<ptrdiff_t>(signatureAt),
                   list.begin() + static_cast<ptrdiff_t>(signatureAt + signatureLength));
}

std::string TScSignedCertificateTimestamp::GetText() const {
  return "v" + std::to_string(Version + 1) + "\r\n" + BytesToHex(LogId) + "\r\n" +
         TScASN1Reader::DateTimeToDisplayText(Timestamp) + "\r\n" + CipherFactory::HashAlgorithmToName(HashAlgorithm) +
         "\r\n" + CipherFactory::PublicKeyAlgorithmToName(SignatureAlgorithm) + "\r\n" + BytesToHex(Signature) + "\r\n";
}

std::string TScSignedCertificateTimestampList::GetText() const {
  std::string out;
  // Each timestamp's text already ends in CR LF, so the extra CR LF leaves a blank line between
  // entries.
  for (int32_t i = 0; i < GetCount(); ++i) out += GetTimestamp(i)->GetText() + "\r\n";
  return out;
}

void TScCertSignedCertificateTimestampListExtension::Decode(std::span<const uint8_t> value) {
  // The extension is marked decoded and emptied before anything is parsed. A failure part-way
  // through keeps the timestamps already added.
  MarkDecoded();
  Timestamps.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC, value);
  const std::vector<uint8_t> list = compiler.GetRootLexem()->GetAsBytes();
  if (list.size() < 2) Malformed();
  const size_t length = Read16(list, 0);
  // The two-byte outer length must cover exactly the rest of the list, and must be at least 2. For
  // example, a 5-byte list needs the length 3.
  if (length <= 1 || length + 2 != list.size()) Malformed();
  size_t pos = 2;
  // A single byte left at the end is ignored.
  while (list.size() - pos >= 2) {
    const size_t itemLength = Read16(list, pos);
    pos += 2;
    // Each item needs a nonzero length that stays within the list. Parse starts at pos, just after
    // this length.
    if (itemLength == 0 || pos + itemLength > list.size()) Malformed();
    auto timestamp = std::make_unique<TScSignedCertificateTimestamp>();
    timestamp->Parse(list, pos);
    Timestamps.Add(std::move(timestamp));
    // The position advances by the declared item length, however many bytes Parse read for it.
    pos += itemLength;
  }
}

}  // namespace zbx::secure
