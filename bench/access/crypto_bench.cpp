// Throughput of SHA-256, AES-128-CBC and AES-256-GCM beside OpenSSL's libcrypto (EVP) on
// the same 1 MiB buffer. OpenSSL uses the processor's AES and SHA instructions where they
// exist; ours are table-driven, so the ratio is information, not a target.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "access/cipher_rijndael.h"
#include "access/hash_sha256.h"

namespace {

// One MiB, 1,048,576 bytes, which is 65,536 AES blocks of 16 bytes; SetBytes counts this many
// bytes per iteration, so the reported rate is bytes per second over this one buffer.
constexpr size_t kSize = 1 << 20;

// Built on the first call and shared by every benchmark here, so both implementations read the
// same bytes. Each byte is the low 8 bits of i * 131 + 7; for example, i = 2 gives 269, which is
// stored as 13. The AES benchmarks encrypt it in place, so later runs see changed content but the
// same size.
std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
  }();
  return buffer;
}

// The AES-128 runs use the first 16 bytes; the AES-256 runs use all 32.
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// CBC uses all 16 bytes. GCM uses the first 12: SetIVBuffer is given 12 explicitly, and OpenSSL's
// default GCM IV length is 12.
const uint8_t kIV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_SHA256_Zibex(benchmark::State& state) {
  zbx::THash_SHA2_256 hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash.ComputeHash(Buffer()));
  SetBytes(state);
}

void BM_SHA256_OpenSSL(benchmark::State& state) {
  uint8_t digest[32];
  unsigned int size = 0;
  for (auto _ : state) {
    // A one-shot digest sets up a fresh context on every call, so the setup cost is counted as it
    // is for ComputeHash.
    EVP_Digest(Buffer().data(), Buffer().size(), digest, &size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

void BM_AES128CBC_Zibex(benchmark::State& state) {
  zbx::TCipher_Rijndael aes;
  aes.SetKey(kKey, 16);
  aes.SetIVBuffer(kIV, 0, 16);
  for (auto _ : state) {
    aes.EncryptData(Buffer().data(), static_cast<int32_t>(kSize));
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_AES128CBC_OpenSSL(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIV);
  // With padding off and the buffer a whole number of blocks, EncryptUpdate encrypts every byte,
  // so no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int out = 0;
  for (auto _ : state) {
    // Input and output are the same pointer: the buffer is encrypted in place, and the CBC chain
    // in ctx carries over from one iteration to the next.
    EVP_EncryptUpdate(ctx, Buffer().data(), &out, Buffer().data(), static_cast<int>(kSize));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

void BM_AES256GCM_Zibex(benchmark::State& state) {
  zbx::TCipher_Rijndael aes;
  aes.SetMode(zbx::cmGCM);
  aes.SetKey(kKey, 32);
  for (auto _ : state) {
    // The IV is reset on every pass so each pass starts a new GCM message, matching the OpenSSL
    // side, which reinitialises on every iteration.
    aes.SetIVBuffer(kIV, 0, 12);
    aes.EncryptData(Buffer().data(), static_cast<int32_t>(kSize));
    benchmark::DoNotOptimize(aes.GetTag());
  }
  SetBytes(state);
}

void BM_AES256GCM_OpenSSL(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t tag[16];
  int out = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, kIV);
    EVP_EncryptUpdate(ctx, Buffer().data(), &out, Buffer().data(), static_cast<int>(kSize));
    // For GCM the final call writes no ciphertext; the 16-byte tag is then fetched through the
    // control call.
    EVP_EncryptFinal_ex(ctx, tag, &out);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

BENCHMARK(BM_SHA256_Zibex);
BENCHMARK(BM_SHA256_OpenSSL);
BENCHMARK(BM_AES128CBC_Zibex);
BENCHMARK(BM_AES128CBC_OpenSSL);
BENCHMARK(BM_AES256GCM_Zibex);
BENCHMARK(BM_AES256GCM_OpenSSL);

}  // namespace
