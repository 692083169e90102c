// The TLS cipher-suite, named-group and signature-scheme tables against the registry values of
// tlslite-ng and OpenSSL's suite list; the name conversions; TCipherSuite's ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "access/cipher_rijndael.h"
#include "access/hash_sha256.h"
#include "crypto_test_support.h"
#include "secure/base/cipher_suite.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {
namespace {

using test_crypto::ScErrorOf;
using Bytes = std::vector<uint8_t>;

// Names in upper case: tlslite-ng writes "DH_ANON" where the registry writes "DH_anon".
std::map<std::string, int64_t> CodesByName(const std::string& file) {
  // Upper-casing the names makes the tlslite-ng and OpenSSL spellings comparable with
  // RegistryName's output. A repeated name keeps its last code.
  std::map<std::string, int64_t> out;
  for (const auto& r : test_crypto::ReadReference(file)) out[UpperCaseAscii(r.Get("Name"))] = std::stoll(r.Get("Code"));
  return out;
}

// Replaces only the first occurrence, and does nothing when the text is absent.
void Replace(std::string& text, const std::string& what, const std::string& with) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

// The registry's name of a suite in upper case: the key exchange, "WITH_", then the cipher and
// MAC, with the registry's words for anonymous Diffie-Hellman and (triple) DES.
std::string RegistryName(std::string name) {
  // Example: "ANON_AES_128_CBC_SHA" becomes "DH_ANON_AES_128_CBC_SHA", then gets "WITH_" after the
  // "DH_ANON_" prefix, and ends as "TLS_DH_ANON_WITH_AES_128_CBC_SHA". Names without a listed
  // exchange prefix, such as the TLS 1.3 suites, get no "WITH_".
  if (name.starts_with("ANON_")) name = "DH_ANON_" + name.substr(5);
  Replace(name, "3DES_168_CBC", "3DES_EDE_CBC");
  Replace(name, "DES_56_CBC", "DES_CBC");
  for (const char* exchange : {"DH_ANON_", "ECDHE_ECDSA_", "ECDHE_RSA_", "DHE_RSA_", "RSA_"})
    if (name.starts_with(exchange)) {
      name.insert(std::string_view(exchange).size(), "WITH_");
      break;
    }
  return "TLS_" + name;
}

// False for registry names holding "ANON" or "DES_" (which also matches 3DES_EDE). These are the
// words RegistryName rewrites, so NameToCipherAlgorithm is expected to reject such spellings.
bool WordsMatch(const std::string& registryName) {
  return registryName.find("ANON") == std::string::npos && registryName.find("DES_") == std::string::npos;
}

TEST(CipherSuites, SuiteCodesEqualTheRegistry) {
  auto registry = CodesByName("tls_suites.txt");
  // tlslite-ng carries no single-DES suite: RFC 5246 appendix C and RFC 4346 give their codes.
  ASSERT_EQ(registry.count("TLS_RSA_WITH_DES_CBC_SHA"), 0u);
  registry["TLS_RSA_WITH_DES_CBC_SHA"] = 0x0009;
  registry["TLS_DHE_RSA_WITH_DES_CBC_SHA"] = 0x0015;
  // caNone carries code 0 and is skipped by the loop.
  EXPECT_EQ(TCipherSuites::CipherAlgorithmCode(caNone), 0);
  for (int32_t i = 1; i < kScSSLCipherAlgorithmCount; ++i) {
    auto suite = static_cast<TScSSLCipherAlgorithm>(i);
    std::string name = RegistryName(TCipherSuites::CipherAlgorithmToName(suite));
    SCOPED_TRACE(name);
    // Each of our suites must appear once in the registry under its rebuilt name. Its code must
    // then map back to that same suite.
    ASSERT_EQ(registry.count(name), 1u);
    EXPECT_EQ(TCipherSuites::CipherAlgorithmCode(suite), registry.at(name));
    EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(static_cast<uint16_t>(registry.at(name))), suite);
    // The registry name selects the suite wherever its words are the table's.
    if (WordsMatch(name))
      EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(name), suite);
    else
      EXPECT_EQ(ScErrorOf([&] { TCipherSuites::NameToCipherAlgorithm(name); }), seInvalidCipherAlgorithm);
  }
}

// Every suite OpenSSL lists: its registry name either selects the suite with OpenSSL's code or
// is unknown, and a listed code of ours has our suite behind it.
TEST(CipherSuites, OpenSslSuiteListAgrees) {
  // Requiring at least 30 entries guards against an empty or truncated OpenSSL list.
  auto listed = CodesByName("openssl_suites.txt");
  ASSERT_GE(listed.size(), 30u);
  int32_t matched = 0;
  for (const auto& entry : listed) {
    const std::string& name = entry.first;
    const int64_t code = entry.second;
    SCOPED_TRACE(name);
    // A code we do not know yields caNone, not an error.
    TScSSLCipherAlgorithm ours = TCipherSuites::CodeToCipherAlgorithm(static_cast<uint16_t>(code));
    if (ours != caNone) {
      // A code we do know must render, through RegistryName, to exactly OpenSSL's name.
      EXPECT_EQ(RegistryName(TCipherSuites::CipherAlgorithmToName(ours)), name);
      if (WordsMatch(name)) {
        EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(name), ours);
        ++matched;
      }
    }
    // The name lookup must either return the suite the code gave, which is caNone for codes we
    // lack, or raise. The expectation inside the lambda runs only when nothing is thrown.
    auto error = ScErrorOf([&] { EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(name), ours); });
    if (error) {
      EXPECT_EQ(*error, seInvalidCipherAlgorithm);
    }
  }
  // At least 25 names have to select our suite through both the name and the code.
  EXPECT_GE(matched, 25);
}

TEST(CipherSuites, NamesAndCodes) {
  // Every suite, caNone included, must convert to a name and back.
  for (int32_t i = 0; i < kScSSLCipherAlgorithmCount; ++i) {
    auto suite = static_cast<TScSSLCipherAlgorithm>(i);
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(TCipherSuites::CipherAlgorithmToName(suite)), suite);
  }
  struct NameCase {
    const char* text;
    TScSSLCipherAlgorithm suite;
  };
  // Lookup ignores case and treats hyphens as underscores. A leading "TLS_" and a "WITH_" are both
  // optional.
  for (NameCase c : {NameCase{"tls-ecdhe-rsa-with-rc4-128-sha", caECDHE_RSA_RC4_128_SHA},
                     NameCase{"TLS_AES_256_GCM_SHA384", caAES_256_GCM_SHA384}, NameCase{"NONE", caNone},
                     NameCase{"none", caNone}, NameCase{"ECDHE_RSA_RC4_128_SHA", caECDHE_RSA_RC4_128_SHA},
                     NameCase{"ANON_AES_128_CBC_SHA", caAnon_AES_128_CBC_SHA},
                     // Only the first "WITH_" goes, and "TLS_" only at the start.
                     NameCase{"WITH_TLS_RSA_AES_128_CBC_SHA", caRSA_AES_128_CBC_SHA}})
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(c.text), c.suite) << c.text;
  // Refused: the registry's 3DES spelling, a doubled "WITH_" or "TLS_", a trailing space, an empty
  // name and "NULL".
  for (const char* bad : {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "TLS_WITH_WITH_RSA_AES_128_CBC_SHA", "",
                          "TLS_TLS_AES_128_GCM_SHA256", "AES_128_GCM_SHA256 ", "NULL"})
    EXPECT_EQ(ScErrorOf([&] { TCipherSuites::NameToCipherAlgorithm(bad); }), seInvalidCipherAlgorithm) << bad;
  EXPECT_EQ(TCipherSuites::CipherAlgorithmToName(caECDHE_RSA_RC4_128_SHA), "ECDHE_RSA_RC4_128_SHA");
  // 47 lies outside the suite enum, so it is refused.
  EXPECT_EQ(ScErrorOf([] { TCipherSuites::CipherAlgorithmToName(static_cast<TScSSLCipherAlgorithm>(47)); }),
            seInvalidCipherAlgorithm);

  // 0x2FC0, the byte swap of 0xC02F, is unknown. This shows codes are read high byte first, and
  // unknown codes give caNone.
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0xC02F), caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0x00FF), caNone);
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0x0000), caNone);
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0x2FC0), caNone);

  // The 0xEE filler makes any stray write visible.
  Bytes buffer(5, 0xEE);
  // The two code bytes are written high byte first at the position, so 0x1303 becomes 0x13 at
  // index 3 and 0x03 at index 4.
  TCipherSuites::PutCipherAlgorithmCode(buffer, 3, caCHACHA20_POLY1305_SHA256);
  EXPECT_EQ(buffer, (Bytes{0xEE, 0xEE, 0xEE, 0x13, 0x03}));
  TCipherSuites::PutCipherAlgorithmCode(buffer, 0, caECDHE_ECDSA_AES_256_GCM_SHA384);
  EXPECT_EQ(buffer, (Bytes{0xC0, 0x2C, 0xEE, 0x13, 0x03}));
  // Positions 4 and 5 leave no room for two bytes, and -1 and 2^30 lie outside the buffer. All
  // four raise seInvalidInputArgs.
  for (int32_t position : {4, 5, -1, 1 << 30})
    EXPECT_EQ(ScErrorOf([&] { TCipherSuites::PutCipherAlgorithmCode(buffer, position, caNone); }), seInvalidInputArgs)
        << position;
  // The refused writes left the buffer untouched.
  EXPECT_EQ(buffer, (Bytes{0xC0, 0x2C, 0xEE, 0x13, 0x03}));
}

// The names follow TScKExNamedGroupType order. The first kScECNameCount entries are curves that
// share their index with TScECName.
const char* const kGroupNames[kScKExNamedGroupCount] = {
    "x25519",    "secp160r1", "secp160r2", "secp160k1", "secp192r1", "secp192k1", "secp224r1", "secp224k1",
    "secp256r1", "secp256k1", "secp384r1", "secp521r1", "sect163r1", "sect163r2", "sect163k1", "sect193r1",
    "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1", "sect283k1", "sect409r1", "sect409k1",
    "sect571r1", "sect571k1", "ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};

TEST(CipherSuites, GroupCodesEqualTheRegistryAndFollowTheCurves) {
  auto registry = CodesByName("tls_groups.txt");
  for (int32_t i = 0; i < kScKExNamedGroupCount; ++i) {
    SCOPED_TRACE(kGroupNames[i]);
    uint16_t code = TCipherSuites::NamedGroupCode(static_cast<TScKExNamedGroupType>(i));
    EXPECT_EQ(code, registry.at(UpperCaseAscii(kGroupNames[i])));
    // Curve groups map to the TScECName of the same index. The ffdhe groups have no curve and are
    // refused.
    if (i < kScECNameCount)
      EXPECT_EQ(TCipherSuites::NamedGroupCodeToECName(code), i);
    else
      EXPECT_EQ(ScErrorOf([&] { TCipherSuites::NamedGroupCodeToECName(code); }), seInvalidEllipticCurveName);
  }
  EXPECT_EQ(TCipherSuites::NamedGroupCodeToECName(0x001D), x25519);
  EXPECT_EQ(TCipherSuites::NamedGroupCodeToECName(0x0017), secp256r1);
  // The list includes 0x1D00, the byte swap of x25519's code, and 0x001E, one past it.
  for (uint16_t bad : {0x0100, 0x0000, 0x001E, 0x1D00, 0xFFFF})
    EXPECT_EQ(ScErrorOf([&] { TCipherSuites::NamedGroupCodeToECName(bad); }), seInvalidEllipticCurveName) << bad;
}

TEST(CipherSuites, SignatureSchemeCodesEqualTheRegistry) {
  // The names are in TScSSLSignatureScheme order, so the loop index is the scheme.
  const char* const names[kScSSLSignatureSchemeCount] = {
      "rsa_pkcs1_sha256",       "rsa_pkcs1_sha384",       "rsa_pkcs1_sha512",       "ecdsa_secp256r1_sha256",
      "ecdsa_secp384r1_sha384", "ecdsa_secp521r1_sha512", "rsa_pss_rsae_sha256",    "rsa_pss_rsae_sha384",
      "rsa_pss_rsae_sha512",    "rsa_pss_pss_sha256",     "rsa_pss_pss_sha384",     "rsa_pss_pss_sha512",
      "ed25519",                "rsa_pkcs1_sha1",         "ecdsa_sha1"};
  auto registry = CodesByName("tls_schemes.txt");
  for (int32_t i = 0; i < kScSSLSignatureSchemeCount; ++i) {
    SCOPED_TRACE(names[i]);
    auto scheme = static_cast<TScSSLSignatureScheme>(i);
    auto code = static_cast<uint16_t>(registry.at(UpperCaseAscii(names[i])));
    EXPECT_EQ(TCipherSuites::SignatureSchemeCode(scheme), code);
    EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(code), scheme);
  }
  // 0x0808, one past ed25519's code, is pinned to 255. 0x0000 gives kUnknownSignatureScheme.
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0x0807), ssEd25519);
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0x0808), 255);
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0x0000), kUnknownSignatureScheme);
}

// Records what each test cipher looked like when it was freed.
struct FreedCipher {
  // keySet and ivZero are captured in the derived destructor, so they show the state the suite
  // left the cipher in when it released it.
  bool keySet;
  bool ivZero;
};
// These globals persist across tests, so each test that reads them clears them first.
std::vector<FreedCipher> freedCiphers;
int freedMacs = 0;

class TCountingCipher : public TCipher_Rijndael {
public:
  ~TCountingCipher() override {
    // The derived destructor runs before the base one, so it still sees the key flag and IV
    // exactly as the suite left them.
    freedCiphers.push_back({KeySet(), std::all_of(IV().begin(), IV().end(), [](uint8_t b) { return b == 0; })});
  }
};

class TCountingHMAC : public THMAC {
public:
  // An HMAC over SHA-256 with a 32-byte key of 0x5A, used only to count destructions.
  TCountingHMAC() : THMAC(HashClassOf<THash_SHA2_256>(), Bytes(32, 0x5A)) {}
  ~TCountingHMAC() override { ++freedMacs; }
};

// Both the key and the IV are nonzero, so a zero IV and a cleared key flag at destruction can only
// come from the suite.
std::unique_ptr<TSymmetricAlgorithm> KeyedCipher() {
  auto cipher = std::make_unique<TCountingCipher>();
  cipher->SetKey(Bytes(16, 0x11));
  Bytes iv(16, 0x22);
  cipher->SetIVBuffer(iv.data(), 0, 16);
  return cipher;
}

std::vector<Bytes> releasedSecrets;
// Copies each released block so the test can check afterwards that it was zero.
void WatchSuiteRelease(const void* data, size_t bytes) {
  auto* p = static_cast<const uint8_t*>(data);
  releasedSecrets.emplace_back(p, p + bytes);
}

TEST(CipherSuite, BurnsAndFreesWhatItOwns) {
  freedCiphers.clear();
  freedMacs = 0;
  {
    TCipherSuite suite;  // a MAC-and-cipher suite
    suite.FirstCipher = KeyedCipher();
    suite.SecondCipher = KeyedCipher();
    suite.FirstHMAC = std::make_unique<TCountingHMAC>();
    suite.SecondHMAC = std::make_unique<TCountingHMAC>();
  }
  // Both ciphers were destroyed with the key cleared and the IV zeroed, and both MACs were freed.
  ASSERT_EQ(freedCiphers.size(), 2u);
  for (const FreedCipher& freed : freedCiphers) {
    EXPECT_FALSE(freed.keySet);
    EXPECT_TRUE(freed.ivZero);
  }
  EXPECT_EQ(freedMacs, 2);

  // An AEAD suite: no MACs, the fixed IVs; their storage is wiped when released.
  freedCiphers.clear();
  releasedSecrets.clear();
  // The observer is installed only for this block and removed afterwards, so other tests' releases
  // are not recorded.
  SetWordReleaseObserver(&WatchSuiteRelease);
  {
    TCipherSuite suite;
    suite.FirstCipher = KeyedCipher();
    suite.SecondCipher = KeyedCipher();
    suite.FirstIV.assign(4, 0xA1);
    suite.SecondIV.assign(4, 0xB2);
  }
  SetWordReleaseObserver(nullptr);
  EXPECT_EQ(freedCiphers.size(), 2u);
  // Every recorded release must be all zero. Exactly two of them are four bytes long, matching
  // FirstIV and SecondIV.
  size_t fourByteReleases = 0;
  for (const Bytes& released : releasedSecrets) {
    EXPECT_TRUE(std::all_of(released.begin(), released.end(), [](uint8_t b) { return b == 0; }));
    if (released.size() == 4) ++fourByteReleases;
  }
  EXPECT_EQ(fourByteReleases, 2u);
  // freedMacs was not reset, so this 2 is from the first block: the AEAD suite freed no MACs.
  EXPECT_EQ(freedMacs, 2);
}

}  // namespace
}  // namespace zbx::secure
