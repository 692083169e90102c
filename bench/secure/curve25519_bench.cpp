// X25519 agreements, Ed25519 key generations, signatures and verifications per second, ours
// beside OpenSSL's EVP interface. Our signature row includes the signer's recomputation of the
// public key (one more fixed-base multiplication); Ed25519/PublicKey shows its cost.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "secure/base/curve25519.h"

namespace {

namespace c25519 = zbx::secure::curve25519;

// The fixed 32-byte secret every row uses, as the X25519 scalar and as the Ed25519 seed, so our
// rows and OpenSSL's rows work on the same key.
constexpr uint8_t kSeed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                               0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                               0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
// A 64-byte message of one repeated byte; every sign and verify row, ours and OpenSSL's, uses this
// same message.
const std::vector<uint8_t> kMessage(64, 0x5a);

void BM_X25519(benchmark::State& state) {
  // u holds 9 followed by zeros, the little-endian u-coordinate 9 (the Curve25519 base point), so
  // each iteration yields the public value belonging to kSeed.
  uint8_t u[32] = {9}, out[32];
  for (auto _ : state) {
    c25519::X25519(out, kSeed, u);
    // Without DoNotOptimize the compiler could drop the call, because out is never read.
    benchmark::DoNotOptimize(out);
  }
  // One item per iteration, so the report reads as agreements per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X25519)->Name("X25519/agreement");

void BM_Ed25519PublicKey(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) {
    c25519::Ed25519PublicKey(kSeed, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519PublicKey)->Name("Ed25519/PublicKey");

void BM_Ed25519Sign(benchmark::State& state) {
  uint8_t pub[32];
  // The public key is made once, outside the timed loop.
  c25519::Ed25519PublicKey(kSeed, pub);
  for (auto _ : state) benchmark::DoNotOptimize(c25519::Ed25519Sign(kMessage, kSeed, pub));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Sign)->Name("Ed25519/Sign");

void BM_Ed25519Verify(benchmark::State& state) {
  uint8_t pub[32];
  c25519::Ed25519PublicKey(kSeed, pub);
  // The signature is made once; every iteration verifies the same valid signature, so the row
  // times the accepting path.
  auto signature = c25519::Ed25519Sign(kMessage, kSeed, pub);
  for (auto _ : state) benchmark::DoNotOptimize(c25519::Ed25519Verify(kMessage, signature, pub));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Verify)->Name("Ed25519/Verify");

// OpenSSL's rows.
EVP_PKEY* OpenSSLKey(int type) {
  // A raw private key of the given type built from kSeed, with the default library context; the
  // caller frees it.
  return EVP_PKEY_new_raw_private_key(type, nullptr, kSeed, 32);
}

void BM_OpenSSLX25519(benchmark::State& state) {
  EVP_PKEY* mine = OpenSSLKey(EVP_PKEY_X25519);
  uint8_t nine[32] = {9};
  // The peer is the same u = 9 as in BM_X25519, so both rows compute the same shared value.
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, nine, 32);
  uint8_t out[32];
  // One context, its peer set once (as our row takes the peer's bytes as they are).
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  for (auto _ : state) {
    // The length is reset on every pass because EVP_PKEY_derive writes the produced length back
    // through it.
    size_t length = sizeof out;
    EVP_PKEY_derive(ctx, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLX25519)->Name("OpenSSL/X25519/agreement");

void BM_OpenSSLEd25519KeyGen(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration builds a key from the seed and frees it, and both steps are timed; the row is
    // reported beside Ed25519/PublicKey.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed, 32);
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLEd25519KeyGen)->Name("OpenSSL/Ed25519/PublicKey");

void BM_OpenSSLEd25519Sign(benchmark::State& state) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_ED25519);
  uint8_t signature[64];
  for (auto _ : state) {
    // A new digest context is made, initialised and freed on each pass, so that work is part of
    // the timed cost.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = sizeof signature;
    // The digest is null because Ed25519 takes no separate digest; EVP_DigestSign then signs the
    // whole message in one call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, signature, &length, kMessage.data(), kMessage.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(signature);
  }
  EVP_PKEY_free(key);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLEd25519Sign)->Name("OpenSSL/Ed25519/Sign");

void BM_OpenSSLEd25519Verify(benchmark::State& state) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_ED25519);
  uint8_t pub[32];
  c25519::Ed25519PublicKey(kSeed, pub);
  // OpenSSL verifies a signature made by our signer, the same bytes that BM_Ed25519Verify checks.
  auto signature = c25519::Ed25519Sign(kMessage, kSeed, pub);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
    // ok is 1 for an accepted signature; it is only shielded from optimization and never checked.
    int ok = EVP_DigestVerify(ctx, signature.data(), signature.size(), kMessage.data(), kMessage.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_free(key);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLEd25519Verify)->Name("OpenSSL/Ed25519/Verify");

}  // namespace
