// The constant-time check, run under Valgrind's memcheck by the optimized tree's long tests: each
// case marks its secret bytes undefined, runs the operation and marks the result defined, so
// that memcheck reports any branch or memory address that depends on a secret.
// Usage: secure_ct_check all | <case name>
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../base/der_signature_encoding.h"
#include "access/cipher_rijndael.h"
#include "access/crypto_bytes.h"
#include "access/hash_sha1.h"
#include "access/random_generator.h"
#include "access/cipher_rijndael.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "platform/cpu_features.h"
#include "secure/base/big_integer.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/ec_p256_curve.h"
#include "secure/base/secret_release.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/curve25519.h"
#include "secure/base/hashes.h"
#include "secure/base/hmac.h"
#include "secure/base/modp_groups.h"
#include "secure/keys/key.h"
#include "secure/keys/rsa_key_check.h"
#include "secure/transport/finite_field_dh.h"
#include "secure/transport/record_protection.h"
#include "secure/transport/session_types.h"
#include "startup/library_startup.h"

namespace {

constexpr int kSecretSize = 64;

struct Secrets {
  uint8_t a[kSecretSize];
  uint8_t b[kSecretSize];
  Secrets() {
    for (int i = 0; i < kSecretSize; ++i) {
      a[i] = static_cast<uint8_t>(i * 37 + 11);
      b[i] = a[i];
    }
    b[kSecretSize / 2] ^= 1;
    VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
    VALGRIND_MAKE_MEM_UNDEFINED(b, sizeof b);
  }
};

volatile uint64_t resultSink;

// Marks the result defined and keeps it, so that the operation is not dropped.
template <class T>
void Publish(T& result) {
  VALGRIND_MAKE_MEM_DEFINED(&result, sizeof result);
  resultSink = static_cast<uint64_t>(result);
}

void ConstantTimeDiffCase() {
  Secrets s;
  uint32_t diff = zbx::ConstantTimeDiff(s.a, s.b, kSecretSize);
  Publish(diff);
}

// The fault the check exists for: a comparison that stops at the first difference.
[[gnu::noinline]] int EarlyExitCompare(const volatile uint8_t* a, const volatile uint8_t* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}

void EarlyExitCompareCase() {
  Secrets s;
  int diff = EarlyExitCompare(s.a, s.b, kSecretSize);
  Publish(diff);
}

// Poly1305 with a secret key: the accumulator depends on it, through the final selection and the
// frame's tag comparison.
void Poly1305Case() {
  Secrets s;
  uint8_t message[100];
  for (int i = 0; i < 100; ++i) message[i] = static_cast<uint8_t>(i);
  uint8_t tag[16];
  zbx::secure::Poly1305Mac(s.a, message, sizeof message, tag);
  uint32_t diff = zbx::ConstantTimeDiff(tag, s.b, 16);
  Publish(diff);
}

// The ChaCha20 block function on a secret key, through the authenticated mode (keystream,
// Poly1305 key and tag), then the constant-time comparison of the tag. The verdict itself is
// public: only the comparison's result is published.
void ChaCha20Case() {
  Secrets s;
  zbx::secure::TCipher_Chacha20Poly1305 cipher;
  cipher.SetMode(zbx::cmGCM);
  cipher.SetKey(s.a, 32);
  uint8_t nonce[12] = {1, 2, 3};
  cipher.SetIVBuffer(nonce, 0, 12);
  uint8_t data[150] = {};
  cipher.EncryptBuffer(data, data, sizeof data);
  zbx::TBytes tag = cipher.GetTag();
  uint32_t diff = zbx::ConstantTimeDiff(tag.data(), s.b, 16);
  Publish(diff);
  VALGRIND_MAKE_MEM_DEFINED(data, sizeof data);
  resultSink = data[0];
}

void HmacSha256Case() {
  Secrets s;
  zbx::secure::THMAC hmac(zbx::secure::HashClassOf<zbx::THash_SHA2_256>(), zbx::TBytes(s.a, s.a + 32));
  uint8_t message[200] = {7};
  auto mac = hmac.ComputeHash(std::span<const uint8_t>(message, sizeof message));
  VALGRIND_MAKE_MEM_DEFINED(mac.data(), mac.size());
  resultSink = mac[0];
}

template <class Hash>
void HmacCase() {
  Secrets s;
  zbx::secure::THMAC hmac(zbx::secure::HashClassOf<Hash>(), zbx::TBytes(s.a, s.a + 48));
  uint8_t message[300] = {7};
  auto mac = hmac.ComputeHash(std::span<const uint8_t>(message, sizeof message));
  VALGRIND_MAKE_MEM_DEFINED(mac.data(), mac.size());
  resultSink = mac[0];
}

// Runs `body` with the hardware paths memcheck can follow (AES-NI, PCLMULQDQ, AVX2; not the SHA
// extensions nor AVX-512), when the processor has the ones `needed` names.
void WithHardware(const zbx::platform::CpuFeatures& needed, void (*body)()) {
  const zbx::platform::CpuFeatures cpu = zbx::platform::DetectCpuFeatures();
  if ((needed.aesni && !cpu.aesni) || (needed.pclmul && !cpu.pclmul) || (needed.avx2 && !cpu.avx2)) {
    std::fprintf(stderr, "secure_ct_check: no hardware path to check here\n");
    return;
  }
  zbx::platform::CpuFeatures chosen;
  chosen.aesni = cpu.aesni;
  chosen.pclmul = cpu.pclmul;
  chosen.avx2 = cpu.avx2;
  zbx::platform::SetCpuFeatureOverride(chosen);
  body();
  zbx::platform::SetCpuFeatureOverride(zbx::platform::CpuFeatures{});
}

// The authenticated mode sealing 600 bytes (a whole group of eight blocks or more, then a
// partial one) with a secret key; the tag's comparison and the sealed bytes are published. (Opening
// ends in the frame's verdict, a branch on the secret-derived tag that the check cannot release.)
template <class Cipher>
void Seal(Cipher& cipher, const uint8_t* key, int32_t keyLength, const uint8_t* tagToMatch) {
  cipher.SetMode(zbx::cmGCM);
  cipher.SetKey(key, keyLength);
  uint8_t nonce[12] = {1, 2, 3};
  uint8_t aad[13] = {23, 3, 3};
  cipher.SetAADBuffer(aad, 0, sizeof aad);
  uint8_t data[600] = {};
  cipher.SetIVBuffer(nonce, 0, 12);
  cipher.EncryptBuffer(data, data, sizeof data);
  zbx::TBytes tag = cipher.GetTag();
  uint32_t diff = zbx::ConstantTimeDiff(tag.data(), tagToMatch, 16);
  Publish(diff);
  VALGRIND_MAKE_MEM_DEFINED(data, sizeof data);
  resultSink = data[0];
}

void ChaCha20Avx2Case() {
  WithHardware({.avx2 = true}, [] {
    Secrets s;
    zbx::secure::TCipher_Chacha20Poly1305 cipher;
    Seal(cipher, s.a, 32, s.b);
  });
}

// The AES-NI and PCLMULQDQ paths: key schedule, H and its powers, counter blocks and GHASH.
// (The portable AES and GHASH are table-driven and not checked here.)
template <int KeyBytes>
void AesGcmCase() {
  WithHardware({.aesni = true, .pclmul = true}, [] {
    Secrets s;
    zbx::TCipher_Rijndael cipher;
    Seal(cipher, s.a, KeyBytes, s.b);
  });
}

void HmacSha384Avx2Case() { WithHardware({.avx2 = true}, HmacCase<zbx::secure::THash_SHA2_384>); }

// Exponentiation modulo a public prime with a secret base and exponent of the modulus's length:
// the constant-time core, then the right-to-left scan (which the check must report).
struct ModPowSecrets {
  zbx::secure::TBigIntegerPtr base, exponent;
  explicit ModPowSecrets(const zbx::secure::TBigInteger& n) {
    base = n.AddInt64(-12345)->ShiftRight(1);
    exponent = n.AddInt64(-3)->Divide(*zbx::secure::TBigInteger::CreateFromInt64(7));
    VALGRIND_MAKE_MEM_UNDEFINED(base->Data(), base->DataLength() * sizeof(uint32_t));
    VALGRIND_MAKE_MEM_UNDEFINED(exponent->Data(), exponent->DataLength() * sizeof(uint32_t));
  }
};

void ModPowCase(int slot) {
  const zbx::secure::TBigInteger& n = *zbx::secure::ModpPrime(slot);
  ModPowSecrets s(n);
  zbx::secure::TWordArray out;
  s.base->ModPowWords(std::span<const uint32_t>(s.exponent->Data(), s.exponent->DataLength()),
                      32 * s.exponent->DataLength(), n, out);
  uint32_t word = out[0];
  Publish(word);
}

void ModPow1024Case() { ModPowCase(zbx::secure::kModp1024); }
void ModPow2048Case() { ModPowCase(zbx::secure::kModp2048); }

void ModPowRightToLeftCase() {
  const zbx::secure::TBigInteger& n = *zbx::secure::ModpPrime(zbx::secure::kModp1024);
  ModPowSecrets s(n);
  auto r = s.base->ModPowRightToLeft(*s.exponent, n);
  uint32_t word = r->LowWord();
  Publish(word);
}

// X25519 with a secret scalar on a public u-coordinate.
void X25519Case() {
  Secrets s;
  uint8_t u[32] = {9}, out[32];
  zbx::secure::curve25519::X25519(out, s.a, u);
  VALGRIND_MAKE_MEM_DEFINED(out, sizeof out);
  resultSink = out[0];
}

void Ed25519PublicKeyCase() {
  Secrets s;
  uint8_t out[32];
  zbx::secure::curve25519::Ed25519PublicKey(s.a, out);
  VALGRIND_MAKE_MEM_DEFINED(out, sizeof out);
  resultSink = out[0];
}

// Signing with a secret seed; the public key is public, so it is marked defined once computed
// (also where the signer recomputes it to compare with the given one).
void Ed25519SignCase() {
  Secrets s;
  namespace c25519 = zbx::secure::curve25519;
  c25519::SetDeclassifyHookForTest([](const void* data, size_t size) { VALGRIND_MAKE_MEM_DEFINED(data, size); });
  uint8_t pub[32];
  c25519::Ed25519PublicKey(s.a, pub);
  VALGRIND_MAKE_MEM_DEFINED(pub, sizeof pub);
  uint8_t message[100];
  for (int i = 0; i < 100; ++i) message[i] = static_cast<uint8_t>(i);
  zbx::TBytes signature = c25519::Ed25519Sign(message, s.a, pub);
  VALGRIND_MAKE_MEM_DEFINED(signature.data(), signature.size());
  resultSink = signature[0];
  c25519::SetDeclassifyHookForTest(nullptr);
}

// The fault the fixed-base selection guards against: reading only the wanted table entry.
void Ed25519LeakySelectCase() {
  zbx::secure::curve25519::SetLeakySelectForTest(true);
  Ed25519PublicKeyCase();
  zbx::secure::curve25519::SetLeakySelectForTest(false);
}

// Elliptic-curve products with a secret scalar: the constant-time path, then the width-5 NAF for
// public scalars (which the check must report).
zbx::secure::TBigIntegerPtr SecretScalar(const zbx::secure::TScECCryptographyBI& curve) {
  auto k = curve.Order->AddInt64(-0x123457)->ShiftRight(1);
  VALGRIND_MAKE_MEM_UNDEFINED(k->Data(), k->DataLength() * sizeof(uint32_t));
  return k;
}

const zbx::secure::TScECCryptographyBI& PrimeCurve(zbx::secure::TScECName name) {
  static std::unique_ptr<zbx::secure::TScCustomECCryptography> curves[zbx::secure::kScECNameCount];
  if (!curves[name]) curves[name] = zbx::secure::CreateNamedECCryptography(name);
  return dynamic_cast<const zbx::secure::TScECCryptographyBI&>(*curves[name]);
}

void PublishPoint(const zbx::secure::TScCustomECPoint& point) {
  auto& p = dynamic_cast<const zbx::secure::TScECPointBI&>(point);
  uint32_t word = p.X->LowWord();
  Publish(word);
}

void MultiplyPointCase(zbx::secure::TScECName name) {
  const auto& curve = PrimeCurve(name);
  // A public point other than G, then the secret product.
  auto peer = curve.MultiplyPointPublic(*curve.BasePoint, *zbx::secure::TBigInteger::CreateFromInt64(977));
  PublishPoint(*curve.MultiplyPoint(*peer, *SecretScalar(curve)));
}

void MultiplyP256Case() { MultiplyPointCase(zbx::secure::secp256r1); }
void MultiplyP521Case() { MultiplyPointCase(zbx::secure::secp521r1); }
void MultiplySect283k1Case() { MultiplyPointCase(zbx::secure::sect283k1); }

void NafOnSecretCase() {
  const auto& curve = PrimeCurve(zbx::secure::secp256r1);
  PublishPoint(*curve.MultiplyPointPublic(*curve.BasePoint, *SecretScalar(curve)));
}

// P-256's dedicated kernels with a secret scalar: the base-point table's windows (key generation and
// the signature's nonce) and the signed windows over another point, then the field and scalar
// products of the BMI2 kernel on the same operations.
void P256KernelsCase(bool hardware) {
  if (hardware) {
    zbx::platform::CpuFeatures bmi2{};
    bmi2.bmi2 = zbx::platform::DetectCpuFeatures().bmi2;
    if (!bmi2.bmi2) return;
    zbx::platform::SetCpuFeatureOverride(bmi2);
  }
  Secrets s;
  namespace p256 = zbx::secure::p256;
  p256::Limbs k{}, x, y, px, py;
  std::memcpy(k.data(), s.a, 32);
  k[3] &= 0x7FFFFFFFFFFFFFFFull;  // below n
  p256::Limbs small = {977, 0, 0, 0};
  p256::MultiplyBase(px, py, small);
  bool finite = p256::MultiplyBase(x, y, k);
  Publish(finite);
  finite = p256::MultiplyPoint(x, y, px, py, k);
  Publish(finite);
  p256::Limbs r, sig, e = {5, 6, 7, 8}, d{};
  std::memcpy(d.data(), s.b, 32);
  d[3] &= 0x7FFFFFFFFFFFFFFFull;
  bool signed_ = p256::Sign(r, sig, e, d, k);
  Publish(signed_);
  zbx::platform::SetCpuFeatureOverride(zbx::platform::CpuFeatures{});
}

void P256PortableCase() { P256KernelsCase(false); }
void P256Bmi2Case() { P256KernelsCase(true); }

// The fault the table read guards against: fetching only the wanted entry.
void P256LeakyTableReadCase() {
  zbx::secure::p256::SetLeakyTableReadForTest(true);
  P256KernelsCase(false);
  zbx::secure::p256::SetLeakyTableReadForTest(false);
}

// Hands out fixed bytes marked secret: the signature's nonce.
class TSecretRandom : public zbx::IScRandom {
public:
  void SeedBytes(const zbx::TBytes&) override {}
  void GetBytesRange(zbx::TBytes& data, int32_t offset, int32_t count) override { GetBytes(data.data() + offset, count); }
  void GetBytes(uint8_t* buffer, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(i * 29 + 3);
    buffer[0] = 0x7F;
    VALGRIND_MAKE_MEM_UNDEFINED(buffer, count);
  }
};

void SignP256Case() {
  const auto& curve = PrimeCurve(zbx::secure::secp256r1);
  const auto* saved = zbx::secure::RegisterECSignatureEncoding(&zbx::secure::test_crypto::TDerSignatureEncoding::Instance());
  TSecretRandom random;
  zbx::TBytes hash(32, 0x5A);
  zbx::TBytes signature = curve.SignWithRandom(hash, *SecretScalar(curve), &random);
  zbx::secure::RegisterECSignatureEncoding(saved);
  VALGRIND_MAKE_MEM_DEFINED(signature.data(), signature.size());
  resultSink = signature.size();
}

// The padding checks of RSA decryption over a secret block (a key with a 1024-bit modulus; the
// decoders read only its OAEP parameters): valid blocks, so only the verdict and the message's
// place are released.
zbx::TBytes SecretBlock(bool oaep) {
  zbx::secure::TScKey key(nullptr);
  key.SetRSAData({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zbx::secure::TBigInteger::CreateFromInt64(3),
                  zbx::secure::TBigInteger::CreateFromString("F" + std::string(255, '1'), 16)});
  zbx::TBytes block;
  const zbx::TBytes message(20, 0x42);
  block = key.EncodeEME(message, oaep ? zbx::secure::pmOAEP : zbx::secure::pmPKCS1);
  VALGRIND_MAKE_MEM_UNDEFINED(block.data(), block.size());
  return block;
}

void PaddingCase(bool oaep) {
  zbx::secure::TScKey key(nullptr);
  zbx::TBytes block = SecretBlock(oaep);
  zbx::TBytes message = key.DecodeEME(block, oaep ? zbx::secure::pmOAEP : zbx::secure::pmPKCS1);
  VALGRIND_MAKE_MEM_DEFINED(message.data(), message.size());
  resultSink = message.size() + message[0];
}

void Pkcs1PaddingCase() { PaddingCase(false); }
void OaepPaddingCase() { PaddingCase(true); }

// The fault the padding case guards against: a scan that stops at the separator.
[[gnu::noinline]] size_t EarlyExitSeparator(const zbx::TBytes& block) {
  if (block[0] != 0 || block[1] != 2) return 0;
  for (size_t i = 2; i < block.size(); ++i)
    if (block[i] == 0) return i;
  return 0;
}

void Pkcs1EarlyExitPaddingCase() {
  zbx::TBytes block = SecretBlock(false);
  size_t at = EarlyExitSeparator(block);
  Publish(at);
}

// The primes of the 1024-bit test key: 0 for P, 1 for Q.
zbx::secure::TBigIntegerPtr RsaTestPrime(int which) {
  static constexpr const char* kPrimes[2] = {
      "ECBF82343000F23EB9290BB522EFB968E6D44F0C9D2F843A787A82846AAD903A54E3625C5DFD221BB8F9E6D54689A0805CA24BF2FC97BA3"
      "FEDF8957222AE8EAB",
      "D8D4345FFF26EA5718596B1BB44E2222C592933F45751F289EBEF58DB7B3766992F1A5C87EFEDE1D09BC6AC0FEE206997BE1EBCEE41CEC8"
      "0AF7EEE5C1EB671B7"};
  return zbx::secure::TBigInteger::CreateFromString(kPrimes[which], 16);
}

// The RSA private operation with secret primes, exponents and coefficient (a 1024-bit key) and
// secret blinding values: the Montgomery context of the primes made on first use, the blinding
// pair drawn and then squared, the CRT steps, the unblinding and the fixed-length output.
void RsaPrivateCase() {
  using zbx::secure::TBigInteger;
  auto p = RsaTestPrime(0), q = RsaTestPrime(1);
  auto e = TBigInteger::CreateFromInt64(65537);
  auto n = p->Multiply(*q);
  auto phi = p->AddInt64(-1)->Multiply(*q->AddInt64(-1));
  zbx::secure::TScKey key(nullptr);
  key.SetRSAData({e->ModInverse(*phi), TBigInteger::CreateCopy(*p), TBigInteger::CreateCopy(*q), q->ModInverse(*p),
                  nullptr, nullptr, TBigInteger::CreateCopy(*e), TBigInteger::CreateCopy(*n)});
  const zbx::secure::TScRSAKeyData& data = key.RSAData();
  for (const auto* v : {data.D.get(), data.P.get(), data.Q.get(), data.U.get(), data.DP.get(), data.DQ.get()})
    VALGRIND_MAKE_MEM_UNDEFINED(v->Data(), v->DataLength() * sizeof(uint32_t));
  TSecretRandom random;
  zbx::IScRandom* saved = zbx::secure::SetKeyOperationRandom(&random);
  zbx::TBytes input(128, 0x35);
  for (int use = 0; use < 2; ++use) {
    zbx::TBytes out = key.RSAPrivateOperation(input);
    VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
    resultSink = out[0] + out.size();
  }
  zbx::secure::SetKeyOperationRandom(saved);
}

// The checks of an imported RSA key's private values against E, P and Q (a 1024-bit key whose D,
// primes, coefficient and CRT exponents are secret): the coefficient in both orders, D mod P - 1 and
// mod Q - 1 against E and the file's CRT exponents; only the verdicts are released.
void RsaKeyCheckCase() {
  using zbx::secure::TBigInteger;
  auto p = RsaTestPrime(0), q = RsaTestPrime(1);
  auto e = TBigInteger::CreateFromInt64(65537);
  auto phi = p->AddInt64(-1)->Multiply(*q->AddInt64(-1));
  auto d = e->ModInverse(*phi), u = q->ModInverse(*p);
  auto dp = d->Mod(*p->AddInt64(-1)), dq = d->Mod(*q->AddInt64(-1));
  for (const auto* v : {d.get(), p.get(), q.get(), u.get(), dp.get(), dq.get()})
    VALGRIND_MAKE_MEM_UNDEFINED(v->Data(), v->DataLength() * sizeof(uint32_t));
  zbx::secure::TWordArray exponentP, exponentQ;
  bool fits = zbx::secure::RSACoefficientFits(*u, *p, *q);
  fits &= !zbx::secure::RSACoefficientFits(*u, *q, *p);
  fits &= zbx::secure::RSAPrimeExponentFits(*d, *e, *p, dp.get(), exponentP);
  fits &= zbx::secure::RSAPrimeExponentFits(*d, *e, *q, dq.get(), exponentQ);
  Publish(fits);
  if (!fits) std::abort();
}

// The fault the RSA case guards against: unblinding a secret value by division and writing it
// out through its bit length.
void RsaUnblindByDivisionCase() {
  Secrets s;
  using zbx::secure::TBigInteger;
  auto m = TBigInteger::CreateFromBytes(zbx::TBytes(s.a, s.a + kSecretSize));
  auto rInverse = TBigInteger::CreateFromBytes(zbx::TBytes(s.b, s.b + kSecretSize));
  const auto& n = *zbx::secure::ModpPrime(zbx::secure::kModp1024);
  zbx::TBytes out = m->Multiply(*rInverse)->Mod(n)->GetBytesPadded(128);
  VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
  resultSink = out[0];
}

// The TLS key share's exponent drawn from secret bytes at its working length, its public value
// (released once computed) and the shared secret with a public peer value, in ffdhe2048.
void DhKeyShareCase() {
  namespace s = zbx::secure;
  const s::TBigInteger& p = s::GetFFDHEPrime(0);
  TSecretRandom random;
  const s::TDHPrivateExponent x = s::DrawDHExponent(random, s::FFDHEExponentBits(0));
  auto own = s::DHPublicValue(s::FFDHEGenerator(), x, p);
  uint32_t word = own->LowWord();
  Publish(word);
  auto peer = s::FFDHEGenerator().ModPowPublic(*s::TBigInteger::CreateFromInt64(0x123456789), p);
  zbx::TBytes secret = s::DHSharedSecret(*peer, x, p);
  VALGRIND_MAKE_MEM_DEFINED(secret.data(), secret.size());
  resultSink = secret[0] + secret.size();
}

// The fault the DH case guards against: the exponent made a trimmed big integer, whose words in
// use show its leading zeros.
void DhTrimmedExponentCase() {
  namespace s = zbx::secure;
  Secrets secrets;
  auto x = s::TBigInteger::CreateFromBytes(zbx::TBytes(secrets.a, secrets.a + 29));
  auto own = s::FFDHEGenerator().ModPow(*x, s::GetFFDHEPrime(0));
  uint32_t word = own->LowWord();
  Publish(word);
}

// A CBC cipher whose decryption hands back the bytes it was given, now secret: the record's
// plaintext, MAC and padding as the check sees them.
class TSecretPlainCbc : public zbx::TCipher_Rijndael {
public:
  TSecretPlainCbc() {
    SetMode(zbx::cmCBC);
    SetKey(zbx::TBytes(16, 0x21));
  }
  void EncryptData(uint8_t*, int32_t) override {}
  void DecryptData(uint8_t* buffer, int32_t count) override { VALGRIND_MAKE_MEM_UNDEFINED(buffer, count); }
};

// TLS 1.2 CBC records checked over secret plaintext, MAC and padding: one that opens and one whose
// padding length byte is wrong.
void CbcRecordCase(zbx::secure::THashClass hash) {
  namespace s = zbx::secure;
  const zbx::TBytes macKey(48, 0x5C);
  const uint8_t version[2] = {3, 3};
  for (bool valid : {true, false}) {
    s::TRecordWriteProtection writer;
    s::TRecordReadProtection reader;
    writer.SetKeys(std::make_unique<TSecretPlainCbc>(), nullptr, 0, std::make_unique<s::THMAC>(hash, macKey),
                   *zbx::ProcessRandom());
    reader.SetKeys(std::make_unique<TSecretPlainCbc>(), nullptr, 0, std::make_unique<s::THMAC>(hash, macKey));
    zbx::TBytes plain(300, 0x61), record(5 + 300 + s::kMaxRecordOverhead);
    const int32_t n = writer.Protect(record.data(), plain.data(), 300, s::ctApplicationData, version, s::spTls12,
                                     false, *zbx::ProcessRandom());
    if (!valid) record[static_cast<size_t>(n) - 1] ^= 0x40;
    try {
      s::TUnprotectedRecord opened = reader.Unprotect(record.data(), n - 5, s::spTls12);
      resultSink = static_cast<uint64_t>(opened.PlainLength);
    } catch (const s::ERecordFault&) {
      resultSink = 1;
    }
  }
}

void CbcRecordSha1Case() { CbcRecordCase(zbx::secure::HashClassOf<zbx::THash_SHA1>()); }
void CbcRecordSha256Case() { CbcRecordCase(zbx::secure::HashClassOf<zbx::THash_SHA2_256>()); }
void CbcRecordSha384Case() { CbcRecordCase(zbx::secure::HashClassOf<zbx::secure::THash_SHA2_384>()); }

// The fault the CBC cases guard against: the MAC fed a secret number of plaintext bytes.
void CbcMacOverSecretLengthCase() {
  Secrets s;
  zbx::secure::THMAC hmac(zbx::secure::HashClassOf<zbx::THash_SHA1>(), zbx::TBytes(20, 0x5C));
  const uint8_t plain[300] = {};
  hmac.HashCore(plain, 200 + (s.a[0] & 63));
  zbx::TBytes mac;
  hmac.HashFinal(mac);
  VALGRIND_MAKE_MEM_DEFINED(mac.data(), mac.size());
  resultSink = mac[0];
}

struct Case {
  std::string_view name;
  void (*run)();
  bool inAll;  // the self-test case is only run by name
};

constexpr Case kCases[] = {
    {"constant-time-diff", ConstantTimeDiffCase, true},
    {"poly1305", Poly1305Case, true},
    {"chacha20-poly1305", ChaCha20Case, true},
    {"hmac-sha256", HmacSha256Case, true},
    {"hmac-sha1", HmacCase<zbx::THash_SHA1>, true},
    {"hmac-sha384", HmacCase<zbx::secure::THash_SHA2_384>, true},
    {"hmac-sha384-avx2", HmacSha384Avx2Case, true},
    {"chacha20-poly1305-avx2", ChaCha20Avx2Case, true},
    {"aes-128-gcm-aesni", AesGcmCase<16>, true},
    {"aes-256-gcm-aesni", AesGcmCase<32>, true},
    {"early-exit-compare", EarlyExitCompareCase, false},
    {"modpow-1024", ModPow1024Case, true},
    {"modpow-2048", ModPow2048Case, true},
    {"modpow-right-to-left", ModPowRightToLeftCase, false},
    {"x25519", X25519Case, true},
    {"ed25519-public-key", Ed25519PublicKeyCase, true},
    {"ed25519-sign", Ed25519SignCase, true},
    {"ed25519-leaky-select", Ed25519LeakySelectCase, false},
    {"ec-multiply-p256", MultiplyP256Case, true},
    {"ec-multiply-p521", MultiplyP521Case, true},
    {"ec-multiply-sect283k1", MultiplySect283k1Case, true},
    {"ecdsa-sign-p256", SignP256Case, true},
    {"p256-kernels", P256PortableCase, true},
    {"p256-kernels-bmi2", P256Bmi2Case, true},
    {"p256-leaky-table-read", P256LeakyTableReadCase, false},
    {"ec-naf-on-secret", NafOnSecretCase, false},
    {"pkcs1-decryption-padding", Pkcs1PaddingCase, true},
    {"oaep-decryption-padding", OaepPaddingCase, true},
    {"pkcs1-early-exit-padding", Pkcs1EarlyExitPaddingCase, false},
    {"rsa-private", RsaPrivateCase, true},
    {"rsa-unblind-by-division", RsaUnblindByDivisionCase, false},
    {"rsa-key-check", RsaKeyCheckCase, true},
    {"dh-key-share", DhKeyShareCase, true},
    {"dh-trimmed-exponent", DhTrimmedExponentCase, false},
    {"cbc-record-sha1", CbcRecordSha1Case, true},
    {"cbc-record-sha256", CbcRecordSha256Case, true},
    {"cbc-record-sha384", CbcRecordSha384Case, true},
    {"cbc-mac-over-secret-length", CbcMacOverSecretLengthCase, false},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: secure_ct_check all | <case>\n");
    return 2;
  }
  std::string_view wanted = argv[1];
  zbx::StartLibrary();
  // Values an operation makes public are defined from then on.
  zbx::secure::SetSecretReleaseObserver([](const void* data, size_t bytes) { VALGRIND_MAKE_MEM_DEFINED(data, bytes); });
  // Valgrind does not know every instruction of the hardware paths.
  zbx::platform::SetCpuFeatureOverride(zbx::platform::CpuFeatures{});
  bool found = false;
  for (const Case& c : kCases) {
    if (wanted == c.name || (wanted == "all" && c.inAll)) {
      c.run();
      found = true;
    }
  }
  zbx::StopLibrary();
  if (!found) {
    std::fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
  }
  return 0;
}
