// Key operations per second: RSA-2048 signing (CRT with blinding) and verification, RSA-4096
// verification, DSA-2048/256, P-256 and Ed25519 signing and verification, ours through TScKey
// beside OpenSSL's EVP interface on the same keys (made by OpenSSL, their numbers copied into
// ours). Both sides hash the message and sign or verify the digest: OpenSSL with the digest fetched
// once and its digest and key contexts made once and reused (Ed25519 signs the message itself).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/keys/key.h"

namespace {

using namespace zbx::secure;

// Kind values index kNames and the key table in SharedKey and travel as range(0) of every row, so
// the enum order must match kNames and every value must stay below kKinds.
enum Kind { kRsa, kDsa, kP256, kEd25519, kRsa4096 };
const char* const kNames[] = {"RSA-2048", "DSA-2048/256", "P-256", "Ed25519", "RSA-4096"};
constexpr int64_t kKinds = 5;

// Moves one big-number parameter across as hexadecimal text, which TBigInteger parses in base 16;
// BN_clear_free zeroes the BIGNUM before releasing it, since some of these values are private.
TBigIntegerPtr Param(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(pkey, name, &bn);
  char* hex = BN_bn2hex(bn);
  auto value = TBigInteger::CreateFromString(hex, 16);
  OPENSSL_free(hex);
  BN_clear_free(bn);
  return value;
}

// RSA, P-256 and Ed25519 keys come from the one-call EVP_PKEY_Q_keygen, while DSA needs two steps:
// domain parameters with a 2048-bit p and a 256-bit q first, then a key generated from those
// parameters.
EVP_PKEY* MakeOpenSslKey(Kind kind) {
  switch (kind) {
    case kRsa: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    // (A quick run makes it smaller: the key is generated once, at random cost.)
    case kRsa4096: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(zbx::bench::Size(4096, 2048)));
    case kP256: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case kEd25519: return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // Among the enum values only kDsa reaches this branch; both contexts and the parameter object
    // are released before the key is returned.
    default: {
      EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
      EVP_PKEY* params = nullptr;
      EVP_PKEY_paramgen_init(pctx);
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 2048);
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 256);
      EVP_PKEY_paramgen(pctx, &params);
      EVP_PKEY_CTX_free(pctx);
      EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
      EVP_PKEY* key = nullptr;
      EVP_PKEY_keygen_init(kctx);
      EVP_PKEY_keygen(kctx, &key);
      EVP_PKEY_CTX_free(kctx);
      EVP_PKEY_free(params);
      return key;
    }
  }
}

// One OpenSSL key per kind for the whole run, shared by both rows.
EVP_PKEY* SharedKey(Kind kind) {
  // The table is a function-local static filled on first use, so each kind's key is generated
  // once, at the first row that asks for it, and every later row of that kind, ours or OpenSSL's,
  // gets the same key for the rest of the run.
  static EVP_PKEY* keys[kKinds] = {};
  if (keys[kind] == nullptr) keys[kind] = MakeOpenSslKey(kind);
  return keys[kind];
}

// Builds a fresh TScKey from the components of the OpenSSL key, so both sides sign and verify with
// the same numbers.
std::unique_ptr<TScKey> OursFrom(Kind kind, EVP_PKEY* pkey) {
  auto key = std::make_unique<TScKey>(nullptr);
  switch (kind) {
    case kRsa:
    case kRsa4096:
      // The order is the private exponent, the primes p and q, the CRT coefficient, two nullptr
      // entries, then e and n.
      key->SetRSAData({Param(pkey, OSSL_PKEY_PARAM_RSA_D), Param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
                       Param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2), Param(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1), nullptr,
                       nullptr, Param(pkey, OSSL_PKEY_PARAM_RSA_E), Param(pkey, OSSL_PKEY_PARAM_RSA_N)});
      break;
    case kDsa:
      // The order is private key x, generator g, modulus p, subgroup order q, then public key y.
      key->SetDSAData({Param(pkey, OSSL_PKEY_PARAM_PRIV_KEY), Param(pkey, OSSL_PKEY_PARAM_FFC_G),
                       Param(pkey, OSSL_PKEY_PARAM_FFC_P), Param(pkey, OSSL_PKEY_PARAM_FFC_Q),
                       Param(pkey, OSSL_PKEY_PARAM_PUB_KEY)});
      break;
    case kP256: {
      TScKeyECData data;
      data.ECName = secp256r1;
      data.ECCryptography = CreateNamedECCryptography(secp256r1);
      // 65 bytes is the size of an uncompressed P-256 point: one prefix byte and two 32-byte
      // coordinates; length receives the count actually written and bounds the span passed to
      // DecodePoint.
      unsigned char point[65];
      size_t length = 0;
      EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
      data.PublicPoint = data.ECCryptography->DecodePoint(std::span<const uint8_t>(point, length), 0,
                                                          static_cast<int32_t>(length));
      data.PrivateKey = Param(pkey, OSSL_PKEY_PARAM_PRIV_KEY);
      key->SetECData(std::move(data));
      break;
    }
    case kEd25519: {
      // Ed25519 keys leave OpenSSL as a raw 32-byte seed and a raw 32-byte public key; length is
      // reset to 32 before the second call because the first call overwrites it.
      uint8_t seed[32], pub[32];
      size_t length = 32;
      EVP_PKEY_get_raw_private_key(pkey, seed, &length);
      length = 32;
      EVP_PKEY_get_raw_public_key(pkey, pub, &length);
      TScKeyECData data;
      data.ECName = x25519;
      auto curve = CreateNamedECCryptography(x25519);
      // The curve object is switched to its Ed25519 mode before the public key is decoded; the
      // dynamic_cast throws std::bad_cast if the factory returns any other type.
      dynamic_cast<TScECCryptographyX25519&>(*curve).Mode = TScECCryptographyX25519::kModeEd25519;
      data.PublicPoint = curve->DecodePoint(std::span<const uint8_t>(pub, 32), 0, 32);
      data.ECCryptography = std::move(curve);
      // The private key is stored as the 32-byte seed itself, not as a big integer.
      data.PrivateKey = std::make_unique<T32BytesField>(std::span<const uint8_t>(seed, 32));
      key->SetECData(std::move(data));
      break;
    }
  }
  return key;
}

// Ed25519 gets shNone because it signs the message itself; every other kind signs a SHA-256
// digest, as the OpenSSL rows do, and only RSA adds PKCS #1 signature padding.
TScHashAlgorithm HashOf(Kind kind) { return kind == kEd25519 ? shNone : shSHA256; }
bool IsRsa(Kind kind) { return kind == kRsa || kind == kRsa4096; }
TScPaddingMode PaddingOf(Kind kind) { return IsRsa(kind) ? pmPKCS1Signature : pmRaw; }

// Every kind signs and verifies, except that RSA-4096 only verifies.
void Rows(benchmark::internal::Benchmark* b) {
  // Emits (kind, verify) pairs, 0 for sign and 1 for verify; kind 4 starts at 1, so it yields only
  // {4, 1}, for nine rows in all.
  for (int64_t kind = 0; kind < kKinds; ++kind)
    for (int64_t verify = kind == kRsa4096 ? 1 : 0; verify < 2; ++verify) b->Args({kind, verify});
}

void BM_Ours(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  state.SetLabel(std::string(kNames[kind]) + (state.range(1) ? " verify" : " sign"));
  // The conversion from the OpenSSL key happens once per row, outside the timed loop.
  auto key = OursFrom(kind, SharedKey(kind));
  const zbx::TBytes message(64, 0x42);
  zbx::TBytes signature;
  // The signature made before the loop gives verify rows something to check; sign rows overwrite
  // it on every iteration.
  key->Sign(signature, message, HashOf(kind), PaddingOf(kind));
  for (auto _ : state) {
    if (state.range(1)) {
      benchmark::DoNotOptimize(key->Verify(message, signature, HashOf(kind), PaddingOf(kind)));
    } else {
      key->Sign(signature, message, HashOf(kind), PaddingOf(kind));
    }
  }
  // With one operation per iteration, items per second equals signatures or verifications per
  // second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours)->Name("Key/ours")->Apply(Rows)->Unit(benchmark::kMicrosecond);

void BM_OpenSsl(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const bool verify = state.range(1) != 0;
  state.SetLabel(std::string(kNames[kind]) + (verify ? " verify" : " sign"));
  EVP_PKEY* pkey = SharedKey(kind);
  const std::vector<unsigned char> message(64, 0x42);
  std::vector<unsigned char> signature(1024);
  size_t length = signature.size();
  if (kind == kEd25519) {  // no digest step: the message itself, through the one-shot calls
    // Each round initialises the context again before the one-shot call, so that initialisation is
    // inside the timing.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, pkey, nullptr);
    EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size());
    for (auto _ : state) {
      if (verify) {
        EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, pkey, nullptr);
        benchmark::DoNotOptimize(EVP_DigestVerify(ctx, signature.data(), length, message.data(), message.size()));
      } else {
        // out is reset to the buffer capacity each round because EVP_DigestSign writes the
        // signature length into it; length keeps the first signature's size for the verify rows.
        size_t out = signature.size();
        EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, pkey, nullptr);
        EVP_DigestSign(ctx, signature.data(), &out, message.data(), message.size());
      }
    }
    EVP_MD_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
    return;
  }
  // The digest, the hashing context and the key context are each created once per row; only the
  // sign or verify initialisation in prepare touches ctx again.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  unsigned char digest[32];
  unsigned int digestLength = 0;
  // Reinitialises the hashing context on every call and writes the 32-byte SHA-256 digest, so
  // digestLength becomes 32.
  auto hashMessage = [&] {
    EVP_DigestInit_ex2(hash, md, nullptr);
    EVP_DigestUpdate(hash, message.data(), message.size());
    EVP_DigestFinal_ex(hash, digest, &digestLength);
  };
  // Readies ctx for one direction: init, PKCS #1 padding for RSA only, then the signature digest
  // so OpenSSL treats the input as a SHA-256 digest; it returns false at the first call OpenSSL
  // rejects.
  auto prepare = [&](bool forVerify) {
    if (forVerify ? EVP_PKEY_verify_init(ctx) != 1 : EVP_PKEY_sign_init(ctx) != 1) return false;
    if (IsRsa(kind) && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) return false;
    return EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  };
  hashMessage();
  // ctx is first readied for signing to make the signature the verify rows need, then readied
  // again for the row's own direction; a failure at any step skips the row.
  if (!prepare(false) || EVP_PKEY_sign(ctx, signature.data(), &length, digest, digestLength) != 1 || !prepare(verify))
    state.SkipWithError("OpenSSL refused the key");
  for (auto _ : state) {
    // The message is hashed inside the timed loop to match ours, which hashes within Sign and
    // Verify.
    hashMessage();
    if (verify) {
      benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, signature.data(), length, digest, digestLength));
    } else {
      size_t out = signature.size();
      EVP_PKEY_sign(ctx, signature.data(), &out, digest, digestLength);
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_MD_CTX_free(hash);
  EVP_MD_free(md);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSsl)->Name("Key/openssl")->Apply(Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
