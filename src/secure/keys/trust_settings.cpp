// Trust settings of OpenSSL's trusted certificate form.
#include "secure/keys/trust_settings.h"

#include <algorithm>
#include <optional>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_reader.h"

namespace zbx::secure {
namespace {

// The anyExtendedKeyUsage OID: Names counts it as naming every purpose, in the trust list and the
// reject list alike.
constexpr std::string_view kAnyExtendedKeyUsage = "2.5.29.37.0";

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kRejectTag = 0xA0;  // [0] IMPLICIT SEQUENCE OF OID
constexpr uint8_t kAliasTag = 0x0C;   // UTF8String
constexpr uint8_t kKeyIdTag = 0x04;   // OCTET STRING
constexpr uint8_t kOtherTag = 0xA1;   // [1] IMPLICIT SEQUENCE OF AlgorithmIdentifier

// The OIDs of a SEQUENCE OF OBJECT IDENTIFIER's content; false for anything else in it.
bool ReadOids(std::span<const uint8_t> content, std::vector<std::string>& out) {
  // Every element must be a strictly encoded OID, and one that is not makes the whole list fail;
  // empty content gives true with nothing added.
  while (!content.empty()) {
    const std::optional<TScDERElement> element = TScASN1Reader::ReadElement(content);
    if (!element || element->Tag != kOid) return false;
    const std::span<const uint8_t> oid = content.subspan(element->ContentStart, element->End - element->ContentStart);
    if (!TScASN1Reader::IsStrictOID(oid)) return false;
    out.push_back(TScASN1Reader::ReadOID(oid));
    content = content.subspan(element->End);
  }
  return true;
}

bool Names(const std::vector<std::string>& list, std::string_view purpose) {
  return std::any_of(list.begin(), list.end(),
                     [purpose](const std::string& oid) { return oid == purpose || oid == kAnyExtendedKeyUsage; });
}

}  // namespace

// Rejection is checked first, so an OID named in both lists rejects; for example Rejected =
// {anyExtendedKeyUsage} rejects every purpose even when Trusted names it.
TScTrust TScTrustSettings::For(std::string_view purpose) const {
  if (Names(Rejected, purpose)) return TScTrust::Rejected;
  if (Names(Trusted, purpose)) return TScTrust::Trusted;
  // Without a match, a trust list (even an empty one) still means rejected; only settings with no
  // trust list are neutral.
  return HasTrustList ? TScTrust::Rejected : TScTrust::Neutral;
}

bool ReadTrustSettings(std::span<const uint8_t> data, TScTrustSettings& settings) {
  // Cleared first so that nothing from an earlier call survives into this one.
  settings = {};
  const std::optional<TScDERElement> outer = TScASN1Reader::ReadElement(data);
  // The outer SEQUENCE must cover exactly all of data; any trailing byte fails.
  if (!outer || outer->Tag != kSequence || outer->End != data.size()) return false;
  std::span<const uint8_t> rest = data.subspan(outer->ContentStart);
  // The fields in their order, each at most once.
  constexpr uint8_t kOrder[] = {kSequence, kRejectTag, kAliasTag, kKeyIdTag, kOtherTag};
  size_t next = 0;
  while (!rest.empty()) {
    const std::optional<TScDERElement> element = TScASN1Reader::ReadElement(rest);
    if (!element) return false;
    while (next < std::size(kOrder) && kOrder[next] != element->Tag) ++next;
    // next only moves forward, so a repeated, out-of-order or unknown tag runs off the end; for
    // example alias then trust: after alias next is 3, and 0x30 is not found from index 3.
    if (next == std::size(kOrder)) return false;
    // Stepping past the matched field stops the same tag from matching again.
    ++next;
    const std::span<const uint8_t> content = rest.subspan(element->ContentStart, element->End - element->ContentStart);
    // An EScError raised while the OIDs are read turns into a false result.
    try {
      // Alias, key identifier and other are checked for order only; their content is not parsed.
      if (element->Tag == kSequence) {
        if (!ReadOids(content, settings.Trusted)) return false;
        // Set even for an empty list, which For then treats as trusting for nothing.
        settings.HasTrustList = true;
      }
      if (element->Tag == kRejectTag && !ReadOids(content, settings.Rejected)) return false;
    } catch (const EScError&) {
      return false;
    }
    rest = rest.subspan(element->End);
  }
  return true;
}

// End is measured from the start of data, so it is the whole element with its header; a
// non-SEQUENCE tag or unreadable bytes give 0.
size_t CertificateSizeOf(std::span<const uint8_t> data) {
  const std::optional<TScDERElement> element = TScASN1Reader::ReadElement(data);
  return element && element->Tag == kSequence ? element->End : 0;
}

}  // namespace zbx::secure
