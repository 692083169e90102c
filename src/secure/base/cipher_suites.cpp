// The code of cipher_suites.h: TCipherSuites: the TLS cipher-suite. Used by cipher_factory.cpp.
#include "secure/base/cipher_suites.h"

#include <array>

#include "secure/base/curve_catalogue.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {
namespace {

// code is the two-byte value written by PutCipherAlgorithmCode; name is what CipherAlgorithmToName
// answers and what NameToCipherAlgorithm matches after normalizing.
struct SuiteRow {
  uint16_t code;
  const char* name;
};

// Indexed by TScSSLCipherAlgorithm: the codes of the TLS cipher-suite registry.
constexpr std::array<SuiteRow, kScSSLCipherAlgorithmCount> kSuites = {{
    {0x0000, "NONE"},
    {0x0018, "ANON_RC4_128_MD5"},
    {0x001B, "ANON_3DES_168_CBC_SHA"},
    {0x0034, "ANON_AES_128_CBC_SHA"},
    {0x003A, "ANON_AES_256_CBC_SHA"},
    {0x006C, "ANON_AES_128_CBC_SHA256"},
    {0x006D, "ANON_AES_256_CBC_SHA256"},
    {0x0004, "RSA_RC4_128_MD5"},
    {0x0005, "RSA_RC4_128_SHA"},
    {0x0009, "RSA_DES_56_CBC_SHA"},
    {0x000A, "RSA_3DES_168_CBC_SHA"},
    {0x002F, "RSA_AES_128_CBC_SHA"},
    {0x0035, "RSA_AES_256_CBC_SHA"},
    {0x003C, "RSA_AES_128_CBC_SHA256"},
    {0x003D, "RSA_AES_256_CBC_SHA256"},
    {0x009C, "RSA_AES_128_GCM_SHA256"},
    {0x009D, "RSA_AES_256_GCM_SHA384"},
    {0x0015, "DHE_RSA_DES_56_CBC_SHA"},
    {0x0016, "DHE_RSA_3DES_168_CBC_SHA"},
    {0x0033, "DHE_RSA_AES_128_CBC_SHA"},
    {0x0039, "DHE_RSA_AES_256_CBC_SHA"},
    {0x0067, "DHE_RSA_AES_128_CBC_SHA256"},
    {0x006B, "DHE_RSA_AES_256_CBC_SHA256"},
    {0x009E, "DHE_RSA_AES_128_GCM_SHA256"},
    {0x009F, "DHE_RSA_AES_256_GCM_SHA384"},
    {0xCCAA, "DHE_RSA_CHACHA20_POLY1305_SHA256"},
    {0xC011, "ECDHE_RSA_RC4_128_SHA"},
    {0xC012, "ECDHE_RSA_3DES_168_CBC_SHA"},
    {0xC013, "ECDHE_RSA_AES_128_CBC_SHA"},
    {0xC014, "ECDHE_RSA_AES_256_CBC_SHA"},
    {0xC027, "ECDHE_RSA_AES_128_CBC_SHA256"},
    {0xC028, "ECDHE_RSA_AES_256_CBC_SHA384"},
    {0xC02F, "ECDHE_RSA_AES_128_GCM_SHA256"},
    {0xC030, "ECDHE_RSA_AES_256_GCM_SHA384"},
    {0xCCA8, "ECDHE_RSA_CHACHA20_POLY1305_SHA256"},
    {0xC007, "ECDHE_ECDSA_RC4_128_SHA"},
    {0xC008, "ECDHE_ECDSA_3DES_168_CBC_SHA"},
    {0xC009, "ECDHE_ECDSA_AES_128_CBC_SHA"},
    {0xC00A, "ECDHE_ECDSA_AES_256_CBC_SHA"},
    {0xC023, "ECDHE_ECDSA_AES_128_CBC_SHA256"},
    {0xC024, "ECDHE_ECDSA_AES_256_CBC_SHA384"},
    {0xC02B, "ECDHE_ECDSA_AES_128_GCM_SHA256"},
    {0xC02C, "ECDHE_ECDSA_AES_256_GCM_SHA384"},
    {0xCCA9, "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256"},
    {0x1301, "AES_128_GCM_SHA256"},
    {0x1302, "AES_256_GCM_SHA384"},
    {0x1303, "CHACHA20_POLY1305_SHA256"},
}};

// Indexed by TScKExNamedGroupType: the codes of the TLS supported-groups registry.
constexpr std::array<uint16_t, kScKExNamedGroupCount> kGroupCodes = {
    0x001D, 0x0010, 0x0011, 0x000F, 0x0013, 0x0012, 0x0015, 0x0014, 0x0017, 0x0016, 0x0018, 0x0019,
    0x0002, 0x0003, 0x0001, 0x0004, 0x0005, 0x0007, 0x0006, 0x0008, 0x000A, 0x0009, 0x000C, 0x000B,
    0x000E, 0x000D, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104,
};

// Indexed by TScSSLSignatureScheme: the codes of the TLS signature-scheme registry.
constexpr std::array<uint16_t, kScSSLSignatureSchemeCount> kSignatureSchemeCodes = {
    0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0809, 0x080A, 0x080B,
    0x0807, 0x0201, 0x0203,
};

// Bounds check shared by the code, name and put functions: a value at or past the table size
// raises seInvalidCipherAlgorithm.
const SuiteRow& SuiteRowOf(TScSSLCipherAlgorithm algorithm) {
  if (algorithm >= kSuites.size()) throw EScError(seInvalidCipherAlgorithm);
  return kSuites[algorithm];
}

// Replaces the first occurrence of `what` with nothing.
void EraseFirst(std::string& text, std::string_view what) {
  size_t at = text.find(what);
  // Only one occurrence is removed; if there is none, the text is left unchanged.
  if (at != std::string::npos) text.erase(at, what.size());
}

}  // namespace

uint16_t TCipherSuites::CipherAlgorithmCode(TScSSLCipherAlgorithm algorithm) { return SuiteRowOf(algorithm).code; }

uint16_t TCipherSuites::NamedGroupCode(TScKExNamedGroupType group) {
  // Every group in the enumeration has a code, the finite-field groups included.
  if (group >= kGroupCodes.size()) throw EScError(seInvalidEllipticCurveName);
  return kGroupCodes[group];
}

uint16_t TCipherSuites::SignatureSchemeCode(TScSSLSignatureScheme scheme) {
  // Same bounds rule, but with seInvalidInputArgs.
  if (scheme >= kSignatureSchemeCodes.size()) throw EScError(seInvalidInputArgs);
  return kSignatureSchemeCodes[scheme];
}

TScSSLCipherAlgorithm TCipherSuites::CodeToCipherAlgorithm(uint16_t code) {
  // A linear scan that returns the first row with the code. 0x0000 hits row 0, so it answers
  // caNone, the same as an unknown code.
  for (size_t i = 0; i < kSuites.size(); ++i)
    if (kSuites[i].code == code) return static_cast<TScSSLCipherAlgorithm>(i);
  return caNone;
}

void TCipherSuites::PutCipherAlgorithmCode(TBytes& buffer, int32_t position, TScSSLCipherAlgorithm algorithm) {
  // The sum is formed in 64 bits so that a position near the int32 maximum cannot overflow past
  // the check; a negative position raises too.
  if (position < 0 || static_cast<int64_t>(buffer.size()) < int64_t{position} + 2) throw EScError(seInvalidInputArgs);
  uint16_t code = SuiteRowOf(algorithm).code;
  // High byte first: code 0xC02F stores 0xC0, then 0x2F.
  buffer[position] = static_cast<uint8_t>(code >> 8);
  buffer[position + 1] = static_cast<uint8_t>(code);
}

std::string TCipherSuites::CipherAlgorithmToName(TScSSLCipherAlgorithm algorithm) { return SuiteRowOf(algorithm).name; }

TScSSLCipherAlgorithm TCipherSuites::NameToCipherAlgorithm(std::string_view text) {
  // Normalized before matching. For example, "tls-ecdhe-rsa-with-aes-128-gcm-sha256" becomes
  // "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", then "TLS_ECDHE_RSA_AES_128_GCM_SHA256", then
  // "ECDHE_RSA_AES_128_GCM_SHA256", which is a table name.
  std::string name = UpperCaseAscii(text);
  for (char& c : name)
    if (c == '-') c = '_';
  EraseFirst(name, "WITH_");
  // Stripped only as a prefix. "TLS_AES_128_GCM_SHA256" has no WITH_ and becomes
  // "AES_128_GCM_SHA256".
  if (name.starts_with("TLS_")) name.erase(0, 4);
  for (size_t i = 0; i < kSuites.size(); ++i)
    if (SameTextAscii(name, kSuites[i].name)) return static_cast<TScSSLCipherAlgorithm>(i);
  throw EScError(seInvalidCipherAlgorithm);
}

TScSSLSignatureScheme TCipherSuites::CodeToSignatureScheme(uint16_t code) {
  for (size_t i = 0; i < kSignatureSchemeCodes.size(); ++i)
    if (kSignatureSchemeCodes[i] == code) return static_cast<TScSSLSignatureScheme>(i);
  // An unmatched code answers the 255 sentinel instead of raising, so callers must test for
  // kUnknownSignatureScheme.
  return kUnknownSignatureScheme;
}

TScECName TCipherSuites::NamedGroupCodeToECName(uint16_t code) {
  // Scans only the first kScECNameCount codes, the ones that follow TScECName, so a finite-field
  // group code finds no curve and raises.
  for (int32_t i = 0; i < kScECNameCount; ++i)
    if (kGroupCodes[i] == code) return static_cast<TScECName>(i);
  throw EScError(seInvalidEllipticCurveName);
}

TScECName TCipherSuites::OidToECName(std::string_view oid) {
  // Each catalogue row is compared with ASCII case ignored, and the first match wins.
  for (const TScECParameters& row : ECParametersTable)
    if (SameTextAscii(oid, row.OID)) return row.ECName;
  throw EScError(seUnknownEllipticCurveId);
}

// The range check is left to ECParametersOf; the identifier is copied into a new string.
std::string TCipherSuites::ECNameToOid(TScECName name) { return std::string(ECParametersOf(name).OID); }

TScECName TCipherSuites::SSHNameToECName(std::string_view name) {
  for (const TScECParameters& row : ECParametersTable)
    if (SameTextAscii(name, row.SSHName)) return row.ECName;
  throw EScError(seUnknownEllipticCurveId);
}

std::string TCipherSuites::ECNameToSSHName(TScECName name) { return std::string(ECParametersOf(name).SSHName); }

}  // namespace zbx::secure
