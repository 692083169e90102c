// RSA keys: the key object's life cycle, completion and equality, and the PKCS #1 signatures and
// encryption checked both ways against `cryptography` over keys made by `openssl genpkey`, with the
// block layouts, limits and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include <unistd.h>

#include "keys_test_support.h"
#include "secure/base/cipher_factory.h"
#include "secure/keys/key.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using Bytes = std::vector<uint8_t>;

// The reference script for this file: its make mode prints a key and cryptography's outputs as
// JSON, and its check mode is handed our outputs and must exit with 0.
const std::string kRsaScript = ZBX_TEST_DIR "/reference/rsa_reference.py";

// Parses the reference's hex strings in radix 16; get<std::string> throws if the JSON value is not
// a string.
TBigIntegerPtr Number(const nlohmann::json& value) { return TBigInteger::CreateFromString(value.get<std::string>(), 16); }

// Lowercase hex, two digits per byte, for the signatures and ciphertexts sent back to the check
// mode.
std::string HexText(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// cryptography's key and outputs for a modulus size, made once per run.
const nlohmann::json& Reference(int bits) {
  // One JSON per modulus size, shared by all tests and threads. The mutex covers both the lookup
  // and the script run. References into a std::map stay valid as later sizes are added. A failed
  // run throws with the slot still null, so the next call tries again.
  static std::map<int, nlohmann::json> cache;
  static std::mutex lock;
  std::lock_guard guard(lock);
  auto& slot = cache[bits];
  if (slot.is_null()) {
    int status = 0;
    const std::string out =
        keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + kRsaScript + " make " + std::to_string(bits), &status);
    if (status != 0) throw std::runtime_error("rsa_reference.py failed: " + out);
    slot = nlohmann::json::parse(out);
  }
  return slot;
}

// withPrivate = false keeps only N and E. DP and DQ are never passed, so SetRSAData must compute
// them while it completes and checks the private values.
std::unique_ptr<TScKey> KeyFrom(const nlohmann::json& r, bool withPrivate = true) {
  auto key = std::make_unique<TScKey>(nullptr);
  TScRSAKeyData data;
  data.N = Number(r["n"]);
  data.E = Number(r["e"]);
  if (withPrivate) {
    data.D = Number(r["d"]);
    data.P = Number(r["p"]);
    data.Q = Number(r["q"]);
    data.U = Number(r["u"]);
  }
  key->SetRSAData(std::move(data));
  return key;
}

// at throws std::out_of_range for a name missing from the table, so an unexpected hash in the
// reference stops the test.
TScHashAlgorithm HashNamed(const std::string& name) {
  static const std::map<std::string, TScHashAlgorithm> kNames = {
      {"SHA1", shSHA1}, {"SHA224", shSHA224}, {"SHA256", shSHA256}, {"SHA384", shSHA384}, {"SHA512", shSHA512}};
  return kNames.at(name);
}

// The message text of the error the action raises ("" when it returns).
template <class F>
std::string MessageOf(F&& action) {
  // Only Exception is caught; any other exception passes through to the test.
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(RSAKey, NewKeyClearAndAssign) {
  // A fresh key is RSA but empty: both sizes are zero, it is not private, it is refused as broken,
  // and using it fails with seStorageNoSet.
  TScKey key(nullptr);
  EXPECT_EQ(key.GetAlgorithm(), pkRSA);
  EXPECT_EQ(key.GetBitCount(), 0);
  EXPECT_EQ(key.GetKeySize(), 0);
  EXPECT_FALSE(key.GetIsPrivate());
  EXPECT_EQ(CodeOf([&] { key.CheckNotBroken(); }), seBrokenKey);
  Bytes out;
  EXPECT_EQ(CodeOf([&] { key.Encrypt(out, Bytes(4), pmPKCS1); }), seStorageNoSet);

  auto source = KeyFrom(Reference(2048));
  EXPECT_EQ(source->GetBitCount(), 2048);
  // GetKeySize counts bytes: 2048 bits / 8 = 256.
  EXPECT_EQ(source->GetKeySize(), 256);
  EXPECT_TRUE(source->GetIsPrivate());
  // Assign copies every number, as the differing D pointers below show.
  key.Assign(*source);
  EXPECT_TRUE(key.GetIsPrivate());
  EXPECT_TRUE(key.IsEqual(source.get()));
  EXPECT_NE(key.RSAData().D.get(), source->RSAData().D.get());  // a deep copy
  // Changing the copy leaves the source.
  key.SetRSAData({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TBigInteger::CreateFromInt64(3),
                  TBigInteger::CreateFromInt64(55)});
  // The fields go in the order D, P, Q, U, DP, DQ, E, N, as in the Completion test, so the copy
  // became a public key with E = 3 and N = 55 while the source kept its 2048-bit private numbers.
  EXPECT_FALSE(key.IsEqual(source.get()));
  EXPECT_EQ(source->GetBitCount(), 2048);
  EXPECT_TRUE(source->GetIsPrivate());

  // SetReady(false) drops the numbers but not the algorithm, so the size falls to 0 and N becomes
  // null.
  source->SetReady(false);
  EXPECT_EQ(source->GetAlgorithm(), pkRSA);
  EXPECT_EQ(source->GetKeySize(), 0);
  EXPECT_EQ(source->RSAData().N, nullptr);
}

// Completion checks the private values against E, P and Q: U against both orders of the primes
// (swapping them when U = P^-1 mod Q), D * E = 1 mod P - 1 and mod Q - 1, and DP and DQ, when given,
// against D; absent ones are computed. `cryptography` refuses each damaged row as well.
TEST(RSAKey, Completion) {
  const auto& r = Reference(2048);
  const auto p = Number(r["p"]), q = Number(r["q"]), d = Number(r["d"]), e = Number(r["e"]);
  const auto one = TBigInteger::CreateFromInt64(1);
  // The expected CRT exponents, DP = D mod (P - 1) and DQ = D mod (Q - 1), in the reference's
  // prime order.
  const auto dp = d->Mod(*p->Subtract(*one)), dq = d->Mod(*q->Subtract(*one));
  // D taken modulo (P - 1)(Q - 1) instead of lcm(P - 1, Q - 1): the same key.
  const auto phi = p->Subtract(*one)->Multiply(*q->Subtract(*one));
  // E inverted modulo phi can differ from the reference's D, yet it reduces to the same DP and DQ,
  // so completion has to accept it.
  const auto dOfPhi = e->ModInverse(*phi);
  // code holds the expected error, or -1 when the action must return, which is what CodeOf gives
  // when nothing is thrown.
  struct Case {
    const char* name;
    bool swap;
    TBigIntegerPtr d, u, dp, dq;
    int code;
  };
  // Returns the value with one bit toggled: bit 100 of D, for example, or bit BitCount - 1, which
  // clears the top bit.
  auto flipped = [](const TBigIntegerPtr& value, int bit) {
    return value->Xor(*TBigInteger::CreateFromInt64(1)->ShiftLeft(bit));
  };
  // Each case gets its own copies because the loop moves them into the key; a null stays null,
  // which tests absent DP and DQ.
  auto copy = [](const TBigIntegerPtr& value) { return value ? TBigInteger::CreateCopy(*value) : nullptr; };
  Case cases[] = {
      {"as given", false, copy(d), Number(r["u"]), copy(dp), copy(dq), -1},
      {"without DP and DQ", false, copy(d), Number(r["u"]), nullptr, nullptr, -1},
      {"swapped primes", true, copy(d), Number(r["u"]), copy(dq), copy(dp), -1},
      {"D modulo phi", false, copy(dOfPhi), Number(r["u"]), nullptr, nullptr, -1},
      {"U matching neither order", false, copy(d), Number(r["u"])->AddInt64(1), nullptr, nullptr, seBrokenKey},
      {"U plus P", false, copy(d), Number(r["u"])->Add(*p), nullptr, nullptr, seBrokenKey},
      {"D with a bit flipped", false, flipped(d, 100), Number(r["u"]), nullptr, nullptr, seBrokenKey},
      {"D with its top bit flipped", false, flipped(d, d->BitCount() - 1), Number(r["u"]), nullptr, nullptr,
       seBrokenKey},
      {"D plus 1", false, d->AddInt64(1), Number(r["u"]), nullptr, nullptr, seBrokenKey},
      {"DP with a bit flipped", false, copy(d), Number(r["u"]), flipped(dp, 7), copy(dq), seBrokenKey},
      {"DQ with a bit flipped", false, copy(d), Number(r["u"]), copy(dp), flipped(dq, 300), seBrokenKey},
      {"DP plus P - 1", false, copy(d), Number(r["u"]), dp->Add(*p->Subtract(*one)), copy(dq), seBrokenKey},
      {"DP and DQ exchanged", false, copy(d), Number(r["u"]), copy(dq), copy(dp), seBrokenKey},
  };
  // The swapped-primes row passes Q as P and Q's exponent as DP, and completion must restore U's
  // order. The row with DP and DQ exchanged keeps the primes in place, so it has to fail.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScKey key(nullptr);
    // With swap set, Q is handed over as P and P as Q.
    TScRSAKeyData data{std::move(c.d), TBigInteger::CreateCopy(c.swap ? *q : *p),
                       TBigInteger::CreateCopy(c.swap ? *p : *q), std::move(c.u), std::move(c.dp), std::move(c.dq),
                       Number(r["e"]), Number(r["n"])};
    // SetRSAData runs completion and throws for a damaged key.
    EXPECT_EQ(CodeOf([&] { key.SetRSAData(std::move(data)); }), c.code);
    if (c.code != -1) {
      // A refused key must not be left marked ready.
      EXPECT_FALSE(key.GetReady());
      continue;
    }
    // P and Q in the order U belongs to; DP and DQ those of D.
    EXPECT_TRUE(key.RSAData().P->IsEqual(p.get()));
    EXPECT_TRUE(key.RSAData().Q->IsEqual(q.get()));
    EXPECT_TRUE(key.RSAData().DP->IsEqual(dp.get()));
    EXPECT_TRUE(key.RSAData().DQ->IsEqual(dq.get()));
    // Signing and verifying prove that the stored P, Q, DP and DQ fit together.
    Bytes sig;
    key.Sign(sig, Bytes{1, 2, 3}, shSHA256, pmPKCS1Signature);
    EXPECT_TRUE(key.Verify(Bytes{1, 2, 3}, sig, shSHA256, pmPKCS1Signature));
  }
}

TEST(RSAKey, Equality) {
  // Equality looks only at the public part: the private and public forms of one key are equal from
  // either side, a key of another size is not equal, null gives false, and an empty key raises
  // seStorageNoSet.
  const auto privateKey = KeyFrom(Reference(2048)), publicKey = KeyFrom(Reference(2048), false);
  EXPECT_TRUE(privateKey->IsEqual(publicKey.get()));
  EXPECT_TRUE(publicKey->IsEqual(privateKey.get()));
  EXPECT_FALSE(publicKey->GetIsPrivate());
  EXPECT_FALSE(privateKey->IsEqual(KeyFrom(Reference(3072)).get()));
  EXPECT_FALSE(privateKey->IsEqual(nullptr));
  TScKey empty(nullptr);
  EXPECT_EQ(CodeOf([&] { empty.IsEqual(privateKey.get()); }), seStorageNoSet);
}

// Both directions for each key size: cryptography's signatures verify here (the v1.5 ones equal
// ours byte for byte) and its ciphertexts decrypt here; ours verify and decrypt there.
TEST(RSAKey, CrossCheckWithCryptography) {
  for (int bits : {2048, 3072}) {
    SCOPED_TRACE(bits);
    const auto& r = Reference(bits);
    auto key = KeyFrom(r);
    nlohmann::json ours = {{"pem", r["pem"]}, {"signatures", nlohmann::json::array()},
                           {"ciphertexts", nlohmann::json::array()}};
    for (const auto& s : r["signatures"]) {
      const TScHashAlgorithm hash = HashNamed(s["hash"]);
      const Bytes msg = Hex(s["msg"].get<std::string>()), theirs = Hex(s["sig"].get<std::string>());
      TScPaddingMode padding = pmPKCS1Signature;
      // A PSS entry sets the reference's salt length, with SHA-256 as the MGF hash whatever the
      // message hash. These settings stay on the key for the entries that follow.
      if (s["padding"] == "pss") {
        padding = pmPSS;
        key->PSSParams().SaltLength = s["salt"].get<int>();
        key->PSSParams().MGFHashAlgorithm = shSHA256;
      }
      EXPECT_TRUE(key->Verify(msg, theirs, hash, padding)) << s.dump();
      Bytes mine;
      key->Sign(mine, msg, hash, padding);
      // PSS signatures carry a random salt, so only the v1.5 ones can match the reference byte for
      // byte; our PSS ones are checked by the script.
      if (padding == pmPKCS1Signature) {
        EXPECT_EQ(mine, theirs) << s.dump();
      }
      // Each entry keeps the reference's fields with only sig replaced, so the check mode still
      // knows the hash, padding and message.
      auto entry = s;
      entry["sig"] = HexText(mine);
      ours["signatures"].push_back(entry);
    }
    for (const auto& c : r["ciphertexts"]) {
      TScPaddingMode padding = pmPKCS1;
      // Any padding name other than pkcs1 is a hash name for OAEP, used as both HashAlgorithm and
      // MGFHashAlgorithm.
      if (c["padding"] != "pkcs1") {
        padding = pmOAEP;
        key->OAEPParams().HashAlgorithm = key->OAEPParams().MGFHashAlgorithm = HashNamed(c["padding"]);
      }
      Bytes plain, mine;
      key->Decrypt(plain, Hex(c["ct"].get<std::string>()), padding);
      EXPECT_EQ(plain, Hex(c["msg"].get<std::string>())) << c.dump();
      // Encrypting the recovered plaintext again produces our own ciphertext, which the script
      // must decrypt.
      key->Encrypt(mine, plain, padding);
      auto entry = c;
      entry["ct"] = HexText(mine);
      ours["ciphertexts"].push_back(entry);
    }
    // The counts catch a reference that produced fewer entries, which would let the loops above
    // pass with nothing checked.
    EXPECT_EQ(ours["signatures"].size(), 7u);
    EXPECT_EQ(ours["ciphertexts"].size(), 9u);
    // The process id keeps concurrent runs from sharing the file, and stderr is merged so the
    // script's complaints appear in the failure message.
    const std::string path = ::testing::TempDir() + "rsa_ours_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << ours.dump();
    int status = 0;
    const std::string log =
        keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + kRsaScript + " check " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    std::remove(path.c_str());
  }
}

TEST(RSAKey, SignatureBlockLayout) {
  auto key = KeyFrom(Reference(2048));
  const Bytes digest = CipherFactory::CreateHash(shSHA256)->ComputeHash(Bytes{'a', 'b', 'c'});
  const Bytes block = key->EncodeEMSA(digest, shSHA256, pmPKCS1Signature);
  // For k = 256 the block is 00 01, then 202 bytes of FF, a 00, the 19 prefix bytes and the
  // 32-byte digest: 2 + 202 + 1 + 19 + 32 = 256.
  Bytes expected{0, 1};
  expected.insert(expected.end(), 202, 0xFF);
  expected.push_back(0);
  const Bytes prefix = Hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
  expected.insert(expected.end(), prefix.begin(), prefix.end());
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(block, expected);

  Bytes sig;
  key->SignHash(sig, digest, shSHA256, pmPKCS1Signature);
  // The public operation undoes the signature and returns the whole block, leading zero included.
  EXPECT_EQ(key->RSAPublicOperation(sig), expected);
  EXPECT_TRUE(key->VerifyHash(digest, sig, shSHA256, pmPKCS1Signature));
  // A 20-byte slice of the digest claimed as SHA-1 fails, and so does a one-bit change.
  EXPECT_FALSE(key->VerifyHash(Bytes(digest.begin(), digest.begin() + 20), sig, shSHA1, pmPKCS1Signature));
  Bytes changed = digest;
  changed[5] ^= 1;
  EXPECT_FALSE(key->VerifyHash(changed, sig, shSHA256, pmPKCS1Signature));
  // A correct private operation over a block of type 02 raises seIPCorruptData instead of
  // returning false.
  Bytes type2 = expected;
  type2[1] = 2;
  EXPECT_EQ(CodeOf([&] { key->VerifyHash(digest, key->RSAPrivateOperation(type2), shSHA256, pmPKCS1Signature); }),
            seIPCorruptData);

  // shNone: the 36 bytes of a TLS 1.0 digest pair go in without a DigestInfo.
  const Bytes pair(36, 0x5A);
  // The pair fills the last 36 bytes, so the zero separator sits at 256 - 37 = 219.
  const Bytes noPrefix = key->EncodeEMSA(pair, shNone, pmPKCS1Signature);
  EXPECT_EQ(noPrefix[256 - 37], 0);
  EXPECT_EQ(Bytes(noPrefix.end() - 36, noPrefix.end()), pair);
  key->SignHash(sig, pair, shNone, pmPKCS1Signature);
  EXPECT_TRUE(key->VerifyHash(pair, sig, shNone, pmPKCS1Signature));

  // The mend: s + n is the same residue but no signature.
  key->SignHash(sig, digest, shSHA256, pmPKCS1Signature);
  // s + n is congruent to s modulo n but is not below n, and verification refuses it.
  const Bytes plusN = TBigInteger::CreateFromBytes(sig)->Add(*key->RSAData().N)->GetBytes();
  EXPECT_FALSE(key->VerifyHash(digest, plusN, shSHA256, pmPKCS1Signature));
  // A 257-byte signature whose extra first byte is zero is refused as well, so the length must be
  // exactly k.
  Bytes longer(sig.size() + 1, 0);
  std::copy(sig.begin(), sig.end(), longer.begin() + 1);
  EXPECT_FALSE(key->VerifyHash(digest, longer, shSHA256, pmPKCS1Signature));
}

TEST(RSAKey, LimitsAndRefusals) {
  auto key1024 = KeyFrom(Reference(1024));
  auto key2048 = KeyFrom(Reference(2048));
  auto publicKey = KeyFrom(Reference(2048), false);
  // On the 1024-bit key, k = 128: OAEP with SHA-1 fits 128 - 2 * 20 - 2 = 86 bytes and v1.5
  // encryption fits 128 - 11 = 117 bytes, and one byte more is too long.
  key1024->OAEPParams().HashAlgorithm = key1024->OAEPParams().MGFHashAlgorithm = shSHA1;
  Bytes out;
  struct Case {
    const char* name;
    std::function<void()> action;
    int code;
    const char* message;
  } const cases[] = {
      {"OAEP-SHA-1 86 bytes", [&] { key1024->Encrypt(out, Bytes(86, 1), pmOAEP); }, -1, ""},
      {"OAEP-SHA-1 87 bytes", [&] { key1024->Encrypt(out, Bytes(87, 1), pmOAEP); }, seErrorEncryptingData,
       "An error occurred when encrypting data: Message too long"},
      {"PKCS1 117 bytes", [&] { key1024->Encrypt(out, Bytes(117, 1), pmPKCS1); }, -1, ""},
      {"PKCS1 118 bytes", [&] { key1024->Encrypt(out, Bytes(118, 1), pmPKCS1); }, seErrorEncryptingData,
       "An error occurred when encrypting data: Message too long"},
      {"decrypting 255 bytes", [&] { key2048->Decrypt(out, Bytes(255, 1), pmPKCS1); }, seErrorEncryptingData,
       "An error occurred when encrypting data: Invalid message length"},
      {"raw encryption of 255 bytes", [&] { key2048->Encrypt(out, Bytes(255, 1), pmRaw); }, seErrorEncryptingData,
       "An error occurred when encrypting data: Invalid message length"},
      {"PSS salt 223", [&] {
         // For k = 256 and a 32-byte hash the largest salt is 256 - 32 - 2 = 222, so 223 is
         // refused.
         key2048->PSSParams().SaltLength = 223;
         key2048->SignHash(out, Bytes(32, 1), shSHA256, pmPSS);
       }, seErrorEncryptingData, "An error occurred when encrypting data: Invalid salt length"},
      {"PKCS1 signature k - 10", [&] { key2048->SignHash(out, Bytes(246, 1), shNone, pmPKCS1Signature); },
       seErrorEncryptingData, "An error occurred when encrypting data: Message too long"},
      {"PKCS1 signature k - 11", [&] { key2048->SignHash(out, Bytes(245, 1), shNone, pmPKCS1Signature); }, -1, ""},
      {"signing with a public key", [&] { publicKey->SignHash(out, Bytes(32, 1), shSHA256, pmPKCS1Signature); },
       seCannotSignData, "The data can not be signed by a non private key"},
      {"decrypting with a public key", [&] { publicKey->Decrypt(out, Bytes(256, 1), pmPKCS1); }, seCannotDecryptData,
       "The data can not be decrypted by a non private key"},
      {"encrypting with pmPSS", [&] { publicKey->Encrypt(out, Bytes(3, 1), pmPSS); }, seImproperPaddingMode,
       "Padding mode is improper"},
      {"encrypting with pmPKCS1Signature", [&] { publicKey->Encrypt(out, Bytes(3, 1), pmPKCS1Signature); },
       seImproperPaddingMode, "Padding mode is improper"},
      {"signing with pmOAEP", [&] { key2048->SignHash(out, Bytes(32, 1), shSHA256, pmOAEP); }, seImproperPaddingMode,
       "Padding mode is improper"},
      {"verifying with pmPKCS1", [&] { publicKey->VerifyHash(Bytes(32, 1), Bytes(256, 1), shSHA256, pmPKCS1); },
       seImproperPaddingMode, "Padding mode is improper"},
      {"PSS with shNone", [&] {
         // PSS needs a real hash, so shNone is refused even with a salt length that fits.
         key2048->PSSParams().SaltLength = 20;
         key2048->SignHash(out, Bytes(32, 1), shNone, pmPSS);
       }, seInvalidHashAlgorithm, "Invalid hash algorithm"},
      {"a ciphertext of n or more", [&] { key2048->Decrypt(out, Bytes(256, 0xFF), pmPKCS1); }, seIPCorruptData,
       "Invalid PKCS1 padding, data is corrupt"},
  };
  // A ciphertext or raw input must be exactly k = 256 bytes, and shNone v1.5 signature data may be
  // up to 256 - 11 = 245 bytes. The message is compared only for refused cases, which runs the
  // action a second time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(c.action), c.code);
    if (c.code != -1) {
      EXPECT_EQ(MessageOf(c.action), c.message);
    }
  }
  // With no generator, padding that needs randomness is an internal error.
  IScRandom* saved = SetKeyOperationRandom(nullptr);
  EXPECT_EQ(MessageOf([&] { key2048->Encrypt(out, Bytes(3, 1), pmPKCS1); }), "Internal Error");
  EXPECT_EQ(MessageOf([&] { key2048->SignHash(out, Bytes(32, 1), shSHA256, pmPKCS1Signature); }), "Internal Error");
  SetKeyOperationRandom(saved);
}

// PKCS #1 v1.5 blocks built by hand and decrypted: at least eight padding bytes, 00 02 at the
// start and a 00 after the padding; every fault is the same error.
TEST(RSAKey, PKCS1DecryptionPadding) {
  auto key = KeyFrom(Reference(2048));
  // Builds a 256-byte block: the two given leading bytes, padding bytes of 0x77, an optional zero,
  // then 0x42 up to the end.
  auto block = [](size_t padding, uint8_t first, uint8_t second, bool separator) {
    Bytes b{first, second};
    b.insert(b.end(), padding, 0x77);
    if (separator) b.push_back(0);
    b.resize(256, 0x42);
    return b;
  };
  struct Case {
    const char* name;
    Bytes block;
    bool accepted;
  } const cases[] = {
      {"eight padding bytes", block(8, 0, 2, true), true},
      {"seven padding bytes", block(7, 0, 2, true), false},
      {"zero padding bytes", block(0, 0, 2, true), false},
      {"first byte 01", block(8, 1, 2, true), false},
      {"block type 01", block(8, 0, 1, true), false},
      {"no separator", Bytes{0, 2, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}, false},
      {"separator last", block(253, 0, 2, true), true},
  };
  // With separator last, 2 + 253 + 1 = 256 bytes, so the message is empty and is still accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes padded = c.block;
    // Only the no-separator block is short, and filling it with 0x77 leaves no zero after its
    // first two bytes.
    if (padded.size() < 256) padded.insert(padded.end(), 256 - padded.size(), 0x77);
    Bytes encrypted, plain;
    // Raw encryption of the exact block means the private operation inside Decrypt gets it back
    // byte for byte, so only the padding checks decide.
    key->Encrypt(encrypted, padded, pmRaw);
    const int code = CodeOf([&] { key->Decrypt(plain, encrypted, pmPKCS1); });
    EXPECT_EQ(code, c.accepted ? -1 : seIPCorruptData);
    if (c.accepted) {
      // The plaintext starts after the first zero from index 2: with eight padding bytes the zero
      // is at index 10, leaving 256 - 11 = 245 bytes.
      const size_t zero = std::find(padded.begin() + 2, padded.end(), 0) - padded.begin();
      EXPECT_EQ(plain, Bytes(padded.begin() + zero + 1, padded.end()));
    }
  }
}

// Eight threads share one key, and each signs six messages. A good message must verify and a
// one-bit change must not; misses are counted in an atomic and checked after every thread joins.
TEST(RSAKey, EightThreadsSignAndVerify) {
  auto key = KeyFrom(Reference(2048));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        const Bytes msg{static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        Bytes sig;
        key->Sign(sig, msg, shSHA256, pmPKCS1Signature);
        if (!key->Verify(msg, sig, shSHA256, pmPKCS1Signature)) ++failures;
        Bytes other = msg;
        other[1] ^= 0x80;
        if (key->Verify(other, sig, shSHA256, pmPKCS1Signature)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// The blinding pair is kept between uses (squared each time, drawn afresh every 32 uses) and
// shared by the copies the key's operations run on: every use, across two fresh draws and on a
// key whose private part went, answers input^D mod N or refuses.
TEST(RSAKey, BlindingKeptAcrossUsesAndCopies) {
  // With a new pair drawn every 32 uses, 70 private operations cross two fresh draws.
  const nlohmann::json& r = Reference(1024);
  auto key = KeyFrom(r);
  const Bytes input(128, 0x3C);
  // The expected answer is computed straight from D and N with no CRT or blinding, then
  // left-padded to k = 128 bytes.
  auto expected = TBigInteger::CreateFromBytes(input)->ModPowRightToLeft(*Number(r["d"]), *Number(r["n"]));
  const Bytes want = expected->GetBytesPadded(128);
  int wrong = 0;
  // Each mismatch adds 1 through the bool-to-int conversion.
  for (int use = 0; use < 70; ++use) wrong += key->RSAPrivateOperation(input) != want;
  EXPECT_EQ(wrong, 0);
  // Signing runs on a copy of the key; a PKCS #1 v1.5 signature is the same on every use.
  const Bytes message{1, 2, 3};
  Bytes first, again;
  // A v1.5 signature has no random part, so any change across the 40 signings would come from the
  // blinding state shared with the copies.
  key->Sign(first, message, shSHA256, pmPKCS1Signature);
  for (int use = 0; use < 40; ++use) {
    key->Sign(again, message, shSHA256, pmPKCS1Signature);
    wrong += again != first;
  }
  EXPECT_EQ(wrong, 0);
  // The same numbers without the private part: the private operation is refused.
  auto publicOnly = KeyFrom(r, false);
  // Assign replaces the private numbers with the public ones, and the blinding kept from earlier
  // uses must not let the private operation run.
  key->Assign(*publicOnly);
  EXPECT_EQ(CodeOf([&] { key->RSAPrivateOperation(input); }), seBrokenKey);
}

}  // namespace
}  // namespace zbx::secure
