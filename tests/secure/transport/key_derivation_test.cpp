// TLS 1.0-1.2 and SSL 3.0 key derivation against references that owe nothing to this code
// (reference/prf_model.py: `openssl kdf` for the TLS PRFs, hashlib for the SSL 3.0 formulas):
// the PRFs read in one or two pieces, master secrets, verify_data, the key-block split of every
// suite kind for both roles, the SSL 3.0 record MAC through the record layer and the handshake
// MAC; then the refusals.
#include <cstring>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "record_test_support.h"
#include "secure/base/sc_error.h"
#include "secure/transport/key_block.h"
#include "secure/transport/record_protection.h"
#include "secure/transport/ssl3_derivation.h"
#include "secure/transport/tls_prf.h"

namespace zbx::secure {
namespace {

using namespace testing;

// The label's characters without the terminating NUL, as the reference receives them in hex.
TBytes LabelBytes(const char* label) { return TBytes(label, label + std::strlen(label)); }

// name -> value printed by the reference; empty when the project's Python is missing.
std::map<std::string, TBytes> RunModel(const std::vector<std::string>& lines) {
  // Each output line holds a name and a hex value. An empty map makes every caller skip.
  std::map<std::string, TBytes> out;
  std::istringstream text(RunReferenceScript("prf_model.py", lines));
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    // A name printed twice keeps its last value.
    out[name] = FromHex(hex);
  }
  return out;
}

// One request line for the reference: name, "prf", digest, then secret, label and seed in hex,
// then the length in bytes.
std::string PrfLine(const std::string& name, const char* digest, const TBytes& secret, const char* label,
                    const TBytes& seed, int32_t length) {
  return name + " prf " + digest + " " + ToHex(secret) + " " + ToHex(LabelBytes(label)) + " " + ToHex(seed) + " " +
         std::to_string(length);
}

// `prf` and `hash` build the derivation under test. `digest` names the reference's computation,
// which for TLS 1.0 is MD5-SHA1 whatever `hash` says.
struct TPrfCase {
  const char* name;
  TPseudoRandomClass prf;
  TScHashAlgorithm hash;
  const char* digest;  // what the reference computes
  size_t secretLength;
  const char* label;
  size_t seedLength;
  int32_t length;
};

// The TLS 1.0 rows pass shSHA1 or shMD5 yet all expect MD5-SHA1. The TLS 1.2 rows follow SHA384
// only for SHA-384 suites.
const TPrfCase kPrfCases[] = {
    // An odd secret: both halves hold the middle byte.
    {"tls1_odd_secret", &TPseudoRandomDeriveBytes1::Create, shSHA1, "MD5-SHA1", 47, "master secret", 64, 48},
    {"tls1_one_byte_secret", &TPseudoRandomDeriveBytes1::Create, shSHA1, "MD5-SHA1", 1, "key expansion", 64, 104},
    {"tls1_finished", &TPseudoRandomDeriveBytes1::Create, shMD5, "MD5-SHA1", 48, "client finished", 36, 12},
    {"tls1_ems", &TPseudoRandomDeriveBytes1::Create, shSHA1, "MD5-SHA1", 48, "extended master secret", 36, 48},
    {"tls12_sha256", &TPseudoRandomDeriveBytes12::Create, shSHA256, "SHA256", 48, "key expansion", 64, 136},
    // Suites with SHA-1 or MD5 MACs use P_SHA256 under TLS 1.2.
    {"tls12_sha1_suite", &TPseudoRandomDeriveBytes12::Create, shSHA1, "SHA256", 48, "master secret", 64, 48},
    {"tls12_ems_sha256", &TPseudoRandomDeriveBytes12::Create, shSHA256, "SHA256", 48, "extended master secret", 32,
     48},
    {"tls12_sha384", &TPseudoRandomDeriveBytes12::Create, shSHA384, "SHA384", 48, "master secret", 64, 200},
    {"tls12_ems_sha384", &TPseudoRandomDeriveBytes12::Create, shSHA384, "SHA384", 48, "extended master secret", 48,
     48},
    {"tls12_finished_sha384", &TPseudoRandomDeriveBytes12::Create, shSHA384, "SHA384", 48, "server finished", 48,
     12},
};

// Fixed byte patterns of the table's sizes, rebuilt identically for the reference line and for
// each derivation.
TBytes CaseSecret(const TPrfCase& c) { return Pattern(c.secretLength, 0x5B, 29); }
TBytes CaseSeed(const TPrfCase& c) { return Pattern(c.seedLength, 0x01, 7); }

TEST(TlsPrf, MatchesOpensslInOneAndInTwoReads) {
  std::vector<std::string> lines;
  for (const auto& c : kPrfCases) lines.push_back(PrfLine(c.name, c.digest, CaseSecret(c), c.label, CaseSeed(c), c.length));
  auto model = RunModel(lines);
  if (model.empty()) GTEST_SKIP() << "the project's Python is missing";
  for (const auto& c : kPrfCases) {
    SCOPED_TRACE(c.name);
    // Guards the length before the comparisons, which would read bytes by index.
    ASSERT_EQ(model[c.name].size(), static_cast<size_t>(c.length));
    TBytes whole = c.prf(CaseSecret(c), c.label, CaseSeed(c), c.hash)->GetBytes(c.length);
    EXPECT_EQ(ToHex(whole), ToHex(model[c.name]));
    // 10 bytes, then the rest: the stream continues inside the current block.
    auto prf = c.prf(CaseSecret(c), c.label, CaseSeed(c), c.hash);
    // For the 12-byte finished rows this takes 10 bytes and then 2. For the others it takes 10
    // bytes and then the remainder.
    TBytes pieces = prf->GetBytes(std::min(10, c.length));
    TBytes rest = prf->GetBytes(c.length - static_cast<int32_t>(pieces.size()));
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(ToHex(pieces), ToHex(model[c.name]));
    // Rows of verify_data size also go through ComputeVerifyData, which must give the same bytes.
    if (c.length == kVerifyDataLength) {
      EXPECT_EQ(ToHex(ComputeVerifyData(c.prf, CaseSecret(c), c.label, CaseSeed(c), c.hash)), ToHex(model[c.name]));
    }
  }
}

// The key-block geometry each suite kind must have, written out independently of the table.
struct TKeyBlockCase {
  // Sizes in bytes for one side: MAC key, cipher key and IV. `fixedIVs` means the IVs stay in the
  // suite's FirstIV and SecondIV rather than in the ciphers.
  const char* name;
  TScSSLCipherAlgorithm suite;
  TScSSLProtocol protocol;
  int32_t macKey, key, iv;
  bool fixedIVs;
};

const TKeyBlockCase kKeyBlockCases[] = {
    {"tls12_aes128_gcm", caECDHE_RSA_AES_128_GCM_SHA256, spTls12, 0, 16, 4, true},
    {"tls12_aes256_gcm_sha384", caRSA_AES_256_GCM_SHA384, spTls12, 0, 32, 4, true},
    {"tls12_chacha", caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, spTls12, 0, 32, 12, true},
    {"tls10_rc4_sha", caRSA_RC4_128_SHA, spTls1, 20, 16, 0, false},
    {"tls10_rc4_md5", caRSA_RC4_128_MD5, spTls1, 16, 16, 0, false},
    {"tls12_aes128_cbc_sha", caRSA_AES_128_CBC_SHA, spTls12, 20, 16, 16, false},
    {"tls10_aes128_cbc_sha", caDHE_RSA_AES_128_CBC_SHA, spTls1, 20, 16, 16, false},
    {"tls11_3des_cbc_sha", caRSA_3DES_168_CBC_SHA, spTls11, 20, 24, 8, false},
    {"tls12_aes256_cbc_sha384", caECDHE_RSA_AES_256_CBC_SHA384, spTls12, 48, 32, 16, false},
    {"tls12_aes256_cbc_sha256", caRSA_AES_256_CBC_SHA256, spTls12, 32, 32, 16, false},
    {"ssl3_rc4_md5", caRSA_RC4_128_MD5, spSsl3, 16, 16, 0, false},
    {"ssl3_3des_cbc_sha", caRSA_3DES_168_CBC_SHA, spSsl3, 20, 24, 8, false},
    {"ssl3_aes128_cbc_sha", caECDHE_ECDSA_AES_128_CBC_SHA, spSsl3, 20, 16, 16, false},
};

// 48 bytes, the size of a master secret.
const TBytes kMaster = Pattern(48, 0x90, 11);
// Client random || server random.
const TBytes kRandoms = Pattern(64, 0x20, 3);

// Server random, then client random (bytes 32..63, then 0..31): the seed order that key expansion
// uses.
TBytes SwappedRandoms() {
  TBytes seed(kRandoms.begin() + 32, kRandoms.end());
  seed.insert(seed.end(), kRandoms.begin(), kRandoms.begin() + 32);
  return seed;
}

// Both sides' material, so `total` = 2 × (macKey + key + iv). For example, RC4-SHA gives 2 × (20 +
// 16 + 0) = 72 and 3DES-SHA gives 2 × (20 + 24 + 8) = 104.
std::string KeyBlockLine(const TKeyBlockCase& c) {
  int32_t total = 2 * (c.macKey + c.key + c.iv);
  if (c.protocol == spSsl3) return std::string(c.name) + " ssl3 " + ToHex(kMaster) + " " + ToHex(SwappedRandoms()) + " " + std::to_string(total);
  const char* digest = c.protocol != spTls12 ? "MD5-SHA1" : CipherSuiteInfo(c.suite).HashAlgorithm == shSHA384 ? "SHA384" : "SHA256";
  return PrfLine(c.name, digest, kMaster, "key expansion", SwappedRandoms(), total);
}

// Gets the randoms in client-then-server order. The reference got them swapped, so the suite has
// to swap them itself to match.
std::unique_ptr<TCipherSuite> MakeSuite(const TKeyBlockCase& c, bool isServer) {
  const TCipherSuiteInfo& info = CipherSuiteInfo(c.suite);
  if (c.protocol == spSsl3) return CreateSsl3CipherSuite(info, kMaster, kRandoms, isServer);
  TPseudoRandomClass prf = c.protocol == spTls12 ? &TPseudoRandomDeriveBytes12::Create : &TPseudoRandomDeriveBytes1::Create;
  return CreateTlsCipherSuite(prf, info, kMaster, kRandoms, isServer);
}

// 32 bytes encrypted by `cipher` and by a fresh cipher of the suite with `key` and `iv`.
void ExpectSameKey(TSymmetricAlgorithm& cipher, const TCipherSuiteInfo& info, const TBytes& key, const TBytes& iv,
                   bool chainIV) {
  // A fresh cipher of the same class and mode. The IV is set only for chained modes, and GCM
  // instead gets the same 12-byte nonce for both ciphers.
  auto reference = info.CipherClass();
  reference->SetMode(info.CipherMode);
  reference->SetKey(key);
  if (chainIV) reference->SetIV(iv);
  TBytes nonce = Pattern(12, 0x44);
  TBytes ours = Pattern(32, 0x61), theirs = ours;
  for (auto [c, data] : {std::pair{&cipher, &ours}, std::pair{reference.get(), &theirs}}) {
    if (info.CipherMode == cmGCM) c->SetIVBuffer(nonce.data(), 0, 12);
    // Encrypts in place, so the buffers become the two ciphertexts.
    c->Encrypt(data->data(), 0, 32, data->data(), 0);
  }
  EXPECT_EQ(ToHex(ours), ToHex(theirs));
}

TEST(KeyBlock, SplitsTheReferenceBlockForBothRoles) {
  std::vector<std::string> lines;
  for (const auto& c : kKeyBlockCases) lines.push_back(KeyBlockLine(c));
  auto model = RunModel(lines);
  if (model.empty()) GTEST_SKIP() << "the project's Python is missing";
  for (const auto& c : kKeyBlockCases) {
    const TBytes& block = model[c.name];
    ASSERT_EQ(block.size(), static_cast<size_t>(2 * (c.macKey + c.key + c.iv))) << c.name;
    auto slice = [&](int32_t offset, int32_t n) { return TBytes(block.begin() + offset, block.begin() + offset + n); };
    // The block is laid out as client MAC, server MAC, client key, server key, client IV, server
    // IV. For AES-128-CBC-SHA the offsets are 0/20 for the MACs, 40/56 for the keys and 72/88 for
    // the IVs, 104 bytes in all.
    TBytes macs[2] = {slice(0, c.macKey), slice(c.macKey, c.macKey)};
    TBytes keys[2] = {slice(2 * c.macKey, c.key), slice(2 * c.macKey + c.key, c.key)};
    TBytes ivs[2] = {slice(2 * (c.macKey + c.key), c.iv), slice(2 * (c.macKey + c.key) + c.iv, c.iv)};
    const TCipherSuiteInfo& info = CipherSuiteInfo(c.suite);
    for (bool isServer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (isServer ? " server" : " client"));
      // First* must hold this role's own material and Second* the peer's: index 0 is the client's,
      // index 1 the server's.
      int own = isServer ? 1 : 0, peer = 1 - own;
      auto suite = MakeSuite(c, isServer);
      ASSERT_TRUE(suite->FirstCipher && suite->SecondCipher);
      // AEAD suites take no MAC keys from the block, so no HMAC objects are built.
      if (c.macKey == 0) {
        EXPECT_FALSE(suite->FirstHMAC);
        EXPECT_FALSE(suite->SecondHMAC);
      } else {
        ASSERT_TRUE(suite->FirstHMAC && suite->SecondHMAC);
        EXPECT_EQ(ToHex(suite->FirstHMAC->KeyValue), ToHex(macs[own]));
        EXPECT_EQ(ToHex(suite->SecondHMAC->KeyValue), ToHex(macs[peer]));
        EXPECT_EQ(std::string(suite->FirstHMAC->ClassName()), c.protocol == spSsl3 ? "TSsl3RecordMAC" : "THMAC");
      }
      if (c.fixedIVs) {
        EXPECT_EQ(ToHex(TBytes(suite->FirstIV.begin(), suite->FirstIV.end())), ToHex(ivs[own]));
        EXPECT_EQ(ToHex(TBytes(suite->SecondIV.begin(), suite->SecondIV.end())), ToHex(ivs[peer]));
      } else {
        EXPECT_TRUE(suite->FirstIV.empty() && suite->SecondIV.empty());
        // RC4 rows have no IV to compare.
        if (c.iv > 0) {
          EXPECT_EQ(ToHex(suite->FirstCipher->IV()), ToHex(ivs[own]));
          EXPECT_EQ(ToHex(suite->SecondCipher->IV()), ToHex(ivs[peer]));
        }
      }
      // Only CBC rows load an IV into the cipher. GCM and ChaCha nonces are handled by
      // ExpectSameKey's nonce.
      bool chainIV = !c.fixedIVs && c.iv > 0;
      ExpectSameKey(*suite->FirstCipher, info, keys[own], ivs[own], chainIV);
      ExpectSameKey(*suite->SecondCipher, info, keys[peer], ivs[peer], chainIV);
    }
  }
}

TEST(Ssl3Derivation, MasterSecretAndHandshakeMacMatchHashlib) {
  TBytes preMaster = Pattern(48, 0x03, 5);
  TBytes transcript = Pattern(300, 0x16, 13);
  TBytes data = transcript;
  // Appends the 4 sender bytes "CLNT" after the transcript. The reference hashes transcript and
  // sender together.
  for (char ch : std::string("CLNT")) data.push_back(static_cast<uint8_t>(ch));
  auto model = RunModel({"master ssl3 " + ToHex(preMaster) + " " + ToHex(kRandoms) + " 48",
                         "hs_md5 ssl3hs md5 " + ToHex(kMaster) + " " + ToHex(data),
                         "hs_sha1 ssl3hs sha1 " + ToHex(kMaster) + " " + ToHex(data)});
  if (model.empty()) GTEST_SKIP() << "the project's Python is missing";
  EXPECT_EQ(ToHex(Ssl3MasterSecret(preMaster, kRandoms)), ToHex(model["master"]));

  THash_MD5 md5;
  THash_SHA1 sha1;
  for (auto [hash, inner, name] : {std::tuple{shMD5, static_cast<THashAlgorithm*>(&md5), "hs_md5"},
                                   std::tuple{shSHA1, static_cast<THashAlgorithm*>(&sha1), "hs_sha1"}}) {
    SCOPED_TRACE(name);
    TSsl3HandshakeMac mac(hash, inner, kMaster);
    // Twice: a finished computation leaves the MAC ready for the next.
    for (int round = 0; round < 2; ++round) {
      // The input arrives in three pieces (100 bytes, 200 bytes, then the 4 sender bytes), so the
      // MAC must carry its state across calls.
      mac.HashCore(transcript.data(), 100);
      mac.HashCore(transcript.data() + 100, static_cast<int64_t>(transcript.size()) - 100);
      mac.HashCore(data.data() + transcript.size(), 4);
      TBytes digest;
      mac.HashFinal(digest);
      EXPECT_EQ(ToHex(digest), ToHex(model[name]));
    }
  }
}

// The record layer protects two SSL 3.0 records with the SSL 3.0 MAC; the MAC inside each
// (after decrypting the stream cipher) is hashlib's over sequence, type, length and fragment.
TEST(Ssl3Derivation, RecordMacThroughTheRecordLayer) {
  struct TMacCase {
    const char* name;
    TScHashAlgorithm hash;
    const char* model;
    int32_t size;
  } cases[] = {{"md5", shMD5, "md5", 16}, {"sha1", shSHA1, "sha1", 20}};
  TBytes key = Pattern(16, 0x70, 3);
  TBytes macKey = Pattern(20, 0x11, 9);
  std::vector<TBytes> fragments = {Pattern(37, 0xC0, 5), {}, Pattern(300, 1, 1)};
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    // The first 16 bytes of the MAC key for MD5 and all 20 for SHA-1.
    TBytes k(macKey.begin(), macKey.begin() + c.size);
    for (size_t i = 0; i < fragments.size(); ++i) {
      // Starts the 8-byte big-endian sequence number with record i in its low byte, then type 23,
      // then a 2-byte length. For example, 300 bytes gives 0x01 0x2C.
      TBytes input(8, 0);
      input[7] = static_cast<uint8_t>(i);
      input.push_back(23);
      input.push_back(static_cast<uint8_t>(fragments[i].size() >> 8));
      input.push_back(static_cast<uint8_t>(fragments[i].size()));
      input.insert(input.end(), fragments[i].begin(), fragments[i].end());
      lines.push_back(std::string(c.name) + std::to_string(i) + " ssl3mac " + c.model + " " + ToHex(k) + " " + ToHex(input));
    }
  }
  auto model = RunModel(lines);
  if (model.empty()) GTEST_SKIP() << "the project's Python is missing";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes k(macKey.begin(), macKey.begin() + c.size);
    TStreamRandom random;
    TRecordWriteProtection writer;
    writer.SetKeys(MakeCipher("rc4", key, {}), nullptr, 0, std::make_unique<TSsl3RecordMAC>(c.hash, k), random);
    auto decryptor = MakeCipher("rc4", key, {});
    const uint8_t version[2] = {3, 0};
    for (size_t i = 0; i < fragments.size(); ++i) {
      // Room for the 5-byte header, the fragment and the largest overhead a record can add.
      TBytes record(fragments[i].size() + 5 + kMaxRecordOverhead);
      int32_t n = writer.Protect(record.data(), fragments[i].data(), static_cast<int32_t>(fragments[i].size()),
                                 ContentTypeFromWire(23), version, spSsl3, false, random);
      // RC4 adds no padding, so the record is header + fragment + MAC. For example, 37 bytes with
      // SHA-1 gives 5 + 37 + 20 = 62.
      ASSERT_EQ(n, static_cast<int32_t>(5 + fragments[i].size()) + c.size);
      // One decryptor runs over the records in order, so its keystream stays aligned with the
      // writer's.
      decryptor->Decrypt(record.data(), 5, n - 5, record.data(), 5);
      EXPECT_EQ(ToHex(record.data() + 5, fragments[i].size()), ToHex(fragments[i]));
      // The MAC is the last c.size bytes of the decrypted record.
      EXPECT_EQ(ToHex(record.data() + n - c.size, static_cast<size_t>(c.size)),
                ToHex(model[std::string(c.name) + std::to_string(i)]))
          << "record " << i;
    }
  }
}

// Runs `action` and answers the EScError code it raised (-1 when it raised none or another kind).
template <class F>
int ErrorCodeOf(F&& action, std::string* message = nullptr) {
  // EScError gives its code. Any other Exception gives -2. When nothing is thrown the result is
  // -1. Other exception types are not caught here.
  try {
    action();
  } catch (const EScError& e) {
    if (message) *message = e.what();
    return e.ErrorCode();
  } catch (const Exception& e) {
    if (message) *message = e.what();
    return -2;
  }
  return -1;
}

TEST(Ssl3Derivation, OutputEndsAt416Bytes) {
  TBytes secret = Pattern(48, 9);
  // 416 bytes is 26 blocks of 16. A request of 417 needs a 27th block and is refused with the
  // message below.
  EXPECT_EQ(TSsl3DeriveBytes(secret, kRandoms, true).GetBytes(416).size(), 416u);
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { TSsl3DeriveBytes(secret, kRandoms, true).GetBytes(417); }, &message),
            seSsl3PseudoRandomError);
  EXPECT_EQ(message, "The SSL3 pseudo random function can only output 416 bytes");
  // Across calls: the 27th block is refused when it is needed, not before.
  TSsl3DeriveBytes pieces(secret, kRandoms, false);
  // 400 + 16 reaches exactly 416 over two calls, so the next single byte is the first one refused.
  EXPECT_EQ(pieces.GetBytes(400).size(), 400u);
  EXPECT_EQ(pieces.GetBytes(16).size(), 16u);
  EXPECT_EQ(ErrorCodeOf([&] { pieces.GetBytes(1); }), seSsl3PseudoRandomError);
}

TEST(KeyDerivation, RefusesBadArguments) {
  TBytes secret = Pattern(48, 9), seed = Pattern(64, 1);
  const TCipherSuiteInfo& sha256Suite = CipherSuiteInfo(caRSA_AES_128_CBC_SHA256);
  struct TRefusal {
    const char* name;
    std::function<void()> action;
    // The entries with a null message only have their code checked.
    int code;  // -2: a plain Exception with `message`
    const char* message;
  } refusals[] = {
      {"no hash class", [&] { TExpansionDeriveBytes(nullptr, secret, seed); }, seInvalidInputArgs, "Invalid input arguments"},
      {"empty seed", [&] { TExpansionDeriveBytes(HashClassOf<THash_MD5>(), secret, {}); }, seInvalidInputArgs, nullptr},
      {"negative count", [&] { TExpansionDeriveBytes(HashClassOf<THash_MD5>(), secret, seed).GetBytes(-1); },
       seInvalidInputArgs, nullptr},
      {"empty label 1.0", [&] { TPseudoRandomDeriveBytes1::Create(secret, "", seed, shSHA1); }, seInvalidInputArgs, nullptr},
      {"empty label 1.2", [&] { TPseudoRandomDeriveBytes12::Create(secret, "", seed, shSHA256); }, seInvalidInputArgs, nullptr},
      {"negative count 1.0", [&] { TPseudoRandomDeriveBytes1::Create(secret, "x", seed, shSHA1)->GetBytes(-1); },
       seInvalidInputArgs, nullptr},
      // An extended-master-secret seed (a 36-byte session hash) has no place in SSL 3.0.
      {"ssl3 session-hash seed", [&] { Ssl3MasterSecret(secret, Pattern(36, 1)); }, seInvalidInputArgs, nullptr},
      {"ssl3 negative count", [&] { TSsl3DeriveBytes(secret, seed, true).GetBytes(-1); }, seInvalidInputArgs, nullptr},
      {"ssl3 record mac empty key", [&] { TSsl3RecordMAC(shSHA1, {}); }, seInvalidInputArgs, nullptr},
      {"ssl3 record mac sha256", [&] { TSsl3RecordMAC(shSHA256, secret); }, -2,
       "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: 2"},
      {"ssl3 handshake mac empty master",
       [&] {
         THash_MD5 md5;
         TSsl3HandshakeMac(shMD5, &md5, {});
       },
       seInvalidInputArgs, nullptr},
      {"ssl3 handshake mac sha384",
       [&] {
         THash_MD5 md5;
         TSsl3HandshakeMac(shSHA384, &md5, secret);
       },
       -2, "Internal error in TSsl3HandshakeMac.Create.\r\nInvalid HashAlg: 5"},
      // The SHA-256 suites list SSL 3.0, whose MAC cannot take their hash.
      {"ssl3 key block of a sha256 suite", [&] { CreateSsl3CipherSuite(sha256Suite, secret, seed, false); }, -2,
       "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: 2"},
      {"tls key block short randoms",
       [&] { CreateTlsCipherSuite(&TPseudoRandomDeriveBytes12::Create, sha256Suite, secret, Pattern(32, 1), false); },
       seInvalidInputArgs, nullptr},
  };
  // Each action must raise its code. A message is compared only where one is given.
  for (const auto& r : refusals) {
    std::string message;
    EXPECT_EQ(ErrorCodeOf(r.action, &message), r.code) << r.name;
    if (r.message) EXPECT_EQ(message, r.message) << r.name;
  }
}

}  // namespace
}  // namespace zbx::secure
