// Hashes, HMAC and authenticated ciphers of the shared code on the hardware and the portable
// paths, beside OpenSSL's EVP interface: MB/s at 16 KiB and at 64 bytes (the per-call cost).
// Both sides work alike: algorithms fetched once and contexts reused, the AEADs authenticate the
// same 13 bytes of additional data (a TLS 1.2 record header).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

#include "access/cipher_rijndael.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "platform/cpu_features.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/hashes.h"
#include "secure/base/hmac.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the same byte pattern as the other benches: i*131+7 kept to eight bits, so i=2 gives 13.
Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

// range(0): message bytes; range(1): 1 for the hardware paths, 0 for the portable ones.
void SelectPath(const benchmark::State& state) {
  // The CPU feature override is process-wide and outlives the benchmark. Every shared-code row
  // therefore calls this first, so an earlier row's choice never carries over. An empty
  // CpuFeatures turns off every hardware path.
  if (state.range(1) != 0)
    zbx::platform::SetCpuFeatureOverride(zbx::platform::DetectCpuFeatures());
  else
    zbx::platform::SetCpuFeatureOverride(zbx::platform::CpuFeatures{});
}

void Paths(benchmark::internal::Benchmark* b) {
  // Makes four rows per algorithm: 16384/1, 16384/0, 64/1, 64/0. These become range(0) and
  // range(1).
  for (int64_t size : {16384, 64})
    for (int64_t hw : {1, 0}) b->Args({size, hw});
}

template <class Hash>
void BM_Hash(benchmark::State& state) {
  SelectPath(state);
  Hash hash;
  Bytes data = Pattern(static_cast<size_t>(state.range(0)));
  // One hash object is reused across runs on unchanged data, so only ComputeHash is timed.
  for (auto _ : state) benchmark::DoNotOptimize(hash.ComputeHash(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hash<zbx::THash_SHA1>)->Name("SHA1")->Apply(Paths);
BENCHMARK(BM_Hash<zbx::THash_SHA2_256>)->Name("SHA256")->Apply(Paths);
BENCHMARK(BM_Hash<zbx::secure::THash_SHA2_384>)->Name("SHA384")->Apply(Paths);
BENCHMARK(BM_Hash<zbx::THash_SHA2_512>)->Name("SHA512")->Apply(Paths);
BENCHMARK(BM_Hash<zbx::secure::THash_Blake2b>)->Name("BLAKE2b-512")->Apply(Paths);

void BM_HmacSha256(benchmark::State& state) {
  SelectPath(state);
  // Keyed once, outside the loop, with a 32-byte key, like the OpenSSL HMAC row that sets its key
  // once.
  zbx::secure::THMAC hmac(zbx::secure::HashClassOf<zbx::THash_SHA2_256>(), Pattern(32));
  Bytes data = Pattern(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hmac.ComputeHash(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Name("HMAC-SHA256")->Apply(Paths);

template <int KeyBytes, zbx::TScCipherMode Mode>
void BM_Aes(benchmark::State& state) {
  SelectPath(state);
  zbx::TCipher_Rijndael aes;
  aes.SetMode(Mode);
  aes.SetKey(Pattern(KeyBytes));
  // GCM takes a 12-byte nonce and CTR a 16-byte block. The 13 bytes of additional data are set
  // only for GCM.
  Bytes iv = Pattern(Mode == zbx::cmGCM ? 12 : 16);
  if (Mode == zbx::cmGCM) aes.SetAAD(Pattern(13));
  Bytes data = Pattern(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The IV is set again on every run so each encryption starts from the same state. Encryption
    // is in place, so data changes from run to run while its size, and so the work, stays the
    // same.
    aes.SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
    aes.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aes<16, zbx::cmGCM>)->Name("AES-128-GCM")->Apply(Paths);
BENCHMARK(BM_Aes<32, zbx::cmGCM>)->Name("AES-256-GCM")->Apply(Paths);
BENCHMARK(BM_Aes<16, zbx::cmCTR>)->Name("AES-128-CTR")->Apply(Paths);

void BM_ChaCha20Poly1305(benchmark::State& state) {
  SelectPath(state);
  zbx::secure::TCipher_Chacha20Poly1305 c;
  c.SetMode(zbx::cmGCM);
  c.SetKey(Pattern(32));
  Bytes nonce = Pattern(12), aad = Pattern(13);
  // The additional data is set once before the loop, while the nonce is set again on every run.
  c.SetAAD(aad);
  Bytes data = Pattern(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    c.SetIVBuffer(nonce.data(), 0, 12);
    c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChaCha20Poly1305)->Name("ChaCha20-Poly1305")->Apply(Paths);

// OpenSSL

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(16384)->Arg(64); }

void BM_OpenSSLDigest(benchmark::State& state, const char* name) {
  Bytes data = Pattern(static_cast<size_t>(state.range(0)));
  // The algorithm is fetched once and the context reused. EVP_DigestInit_ex2 resets the context at
  // the start of each run.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr);
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    EVP_DigestFinal_ex(ctx.get(), out, &length);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_OpenSSLDigest, SHA1, "SHA1")->Name("OpenSSL/SHA1")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLDigest, SHA256, "SHA256")->Name("OpenSSL/SHA256")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLDigest, SHA384, "SHA384")->Name("OpenSSL/SHA384")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLDigest, SHA512, "SHA512")->Name("OpenSSL/SHA512")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLDigest, BLAKE2b, "BLAKE2B-512")->Name("OpenSSL/BLAKE2b-512")->Apply(Sizes);

// The key is set once; each computation starts again from it, as THMAC does.
void BM_OpenSSLHmacSha256(benchmark::State& state) {
  Bytes key = Pattern(32), data = Pattern(static_cast<size_t>(state.range(0)));
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  // The key is set here, once. Inside the loop, EVP_MAC_init with no key restarts from it.
  EVP_MAC_init(ctx.get(), key.data(), key.size(), params);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  for (auto _ : state) {
    EVP_MAC_init(ctx.get(), nullptr, 0, nullptr);
    EVP_MAC_update(ctx.get(), data.data(), data.size());
    EVP_MAC_final(ctx.get(), out, &length, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSLHmacSha256)->Name("OpenSSL/HMAC-SHA256")->Apply(Sizes);

void BM_OpenSSLCipher(benchmark::State& state, const EVP_CIPHER* cipher, bool aead) {
  Bytes key = Pattern(32), iv = Pattern(16), aad = Pattern(13), data = Pattern(static_cast<size_t>(state.range(0)));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Cipher and key are fixed once. Each run then passes only the IV, which restarts the context
  // without setting the key again. The same 32-byte key buffer serves every cipher, and AES-128
  // uses only as many bytes as its key length needs.
  EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr);
  int n = 0;
  unsigned char tag[16];
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data());
    // For AEADs, the 13 bytes of additional data are passed with a null output buffer before the
    // message.
    if (aead) EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx.get(), data.data(), &n, data.data(), static_cast<int>(data.size()));
    // Encryption is in place, so the final call writes after the n bytes that Update already
    // produced.
    EVP_EncryptFinal_ex(ctx.get(), data.data() + n, &n);
    // The 16-byte tag is read out after Final on every AEAD run.
    if (aead) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_OpenSSLCipher, AES128GCM, EVP_aes_128_gcm(), true)->Name("OpenSSL/AES-128-GCM")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLCipher, AES256GCM, EVP_aes_256_gcm(), true)->Name("OpenSSL/AES-256-GCM")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLCipher, AES128CTR, EVP_aes_128_ctr(), false)->Name("OpenSSL/AES-128-CTR")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenSSLCipher, ChaCha20Poly1305, EVP_chacha20_poly1305(), true)
    ->Name("OpenSSL/ChaCha20-Poly1305")
    ->Apply(Sizes);

}  // namespace
