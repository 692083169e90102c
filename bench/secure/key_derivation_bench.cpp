// Password-based key derivation beside OpenSSL's: PBKDF2-HMAC-SHA-256 at 10,000 iterations (the
// encrypted PKCS #8 writer's count) and the PKCS #12 derivation of a triple-DES key at 2048.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <vector>

#include "bench_size.h"
#include "secure/keys/key_derivation_processor.h"

namespace {

using zbx::secure::TScKeyDerivationProcessor;

constexpr const char* kPassword = "correct horse battery staple";
// All four rows share the same 16-byte salt and password, so the two implementations derive from
// the same inputs.
const std::vector<uint8_t> kSalt = {0x3A, 0x91, 0x0C, 0x77, 0x5E, 0xD2, 0x48, 0x1B,
                                    0xA4, 0x66, 0x0F, 0xE9, 0x13, 0x8C, 0x52, 0x70};
// Size gives the full count, or the second, much smaller one in a quick run, as with the RSA-4096
// key.
const int kPBKDF2Iterations = zbx::bench::Size(10000, 100);
const int kPKCS12Iterations = zbx::bench::Size(2048, 20);

void BM_PBKDF2_SHA256(benchmark::State& state) {
  zbx::TBytes key;
  for (auto _ : state) {
    // The 32-byte output matches the key array of the OpenSSL row.
    TScKeyDerivationProcessor::DeriveKeyPBKDF2(key, kPassword, kSalt, 32, kPBKDF2Iterations, zbx::secure::shSHA256);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_PBKDF2_SHA256)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_PKCS5_PBKDF2_HMAC(benchmark::State& state) {
  unsigned char key[32];
  for (auto _ : state) {
    // A password length of -1 makes OpenSSL take the length of the NUL-terminated text.
    PKCS5_PBKDF2_HMAC(kPassword, -1, kSalt.data(), static_cast<int>(kSalt.size()), kPBKDF2Iterations, EVP_sha256(),
                      sizeof key, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_OpenSSL_PKCS5_PBKDF2_HMAC)->Unit(benchmark::kMillisecond);

void BM_PKCS12_SHA1(benchmark::State& state) {
  zbx::TBytes key;
  for (auto _ : state) {
    // kpKey asks for key material, the counterpart of PKCS12_KEY_ID on the OpenSSL row; 24 bytes
    // is a triple-DES key.
    TScKeyDerivationProcessor::DeriveKeyPKCS12(key, zbx::secure::shSHA1, kPassword, kSalt, zbx::secure::kpKey,
                                               kPKCS12Iterations, 24);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_PKCS12_SHA1)->Unit(benchmark::kMicrosecond);

void BM_OpenSSL_PKCS12_key_gen_utf8(benchmark::State& state) {
  unsigned char key[24];
  for (auto _ : state) {
    // The const_cast is needed because this call takes a non-const salt pointer; -1 again means
    // the password ends at its NUL.
    PKCS12_key_gen_utf8(kPassword, -1, const_cast<unsigned char*>(kSalt.data()), static_cast<int>(kSalt.size()),
                        PKCS12_KEY_ID, kPKCS12Iterations, sizeof key, key, EVP_sha1());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_OpenSSL_PKCS12_key_gen_utf8)->Unit(benchmark::kMicrosecond);

}  // namespace
