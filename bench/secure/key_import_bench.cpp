// Reading an RSA-2048 private key from PKCS #8 PEM: TScKey::ImportFrom beside OpenSSL's
// PEM_read_bio_PrivateKey on the same text (a key OpenSSL made and wrote).
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sstream>
#include <string>

#include "secure/keys/key.h"

namespace {

// The text is built once, by a function-local static: a fresh 2048-bit RSA key written with no
// cipher, so it is unencrypted PKCS #8 that both rows parse.
const std::string& RsaPkcs8Pem() {
  static const std::string pem = [] {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied before BIO_free
    // releases it.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return text;
  }();
  return pem;
}

void BM_ImportRsaPkcs8Pem_Zibex(benchmark::State& state) {
  const std::string& pem = RsaPkcs8Pem();
  zbx::secure::TScKey key(nullptr);
  for (auto _ : state) {
    // A new stream is needed each round because ImportFrom consumes it; the empty password matches
    // the unencrypted PEM.
    std::istringstream stream(pem);
    key.ImportFrom(stream, "");
    benchmark::DoNotOptimize(key.GetReady());
  }
}
BENCHMARK(BM_ImportRsaPkcs8Pem_Zibex);

void BM_ImportRsaPkcs8Pem_OpenSSL(benchmark::State& state) {
  const std::string& pem = RsaPkcs8Pem();
  for (auto _ : state) {
    // The BIO and the key are created and freed inside each round, so OpenSSL's allocation is
    // timed as well.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
    BIO_free(bio);
  }
}
BENCHMARK(BM_ImportRsaPkcs8Pem_OpenSSL);

}  // namespace
