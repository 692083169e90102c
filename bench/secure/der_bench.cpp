// Certificates of the CA bundle parsed with the certificate description beside OpenSSL's
// d2i_X509 of the same bytes, and the cost of the description tree copy every parse starts with.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "secure/keys/asn1_compiler.h"

namespace {

// On the first call, reads the system CA bundle and keeps each certificate re-encoded as DER;
// later calls return the same vector. An unreadable file gives an empty list, and then both parse
// rows time empty loops and report zero items and bytes.
const std::vector<std::vector<uint8_t>>& BundleCertificates() {
  static const std::vector<std::vector<uint8_t>> certificates = [] {
    std::vector<std::vector<uint8_t>> out;
    FILE* f = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
    if (!f) return out;
    // PEM_read_X509 returns null at the end of the file or at the first block it cannot read, and
    // the list ends there.
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      unsigned char* der = nullptr;
      const int length = i2d_X509(cert, &der);
      // A failed encoding (length zero or below) is skipped rather than stored.
      if (length > 0) out.emplace_back(der, der + length);
      OPENSSL_free(der);
      X509_free(cert);
    }
    std::fclose(f);
    return out;
  }();
  return certificates;
}

void BM_ParseCertificates(benchmark::State& state) {
  const auto& certificates = BundleCertificates();
  size_t bytes = 0;
  // The total DER size of the bundle, used for the bytes-per-second figure.
  for (const auto& c : certificates) bytes += c.size();
  for (auto _ : state) {
    for (const auto& c : certificates) {
      // A new compiler for each certificate, so each parse includes the tree copy that
      // BM_CertificateTreeCopy times on its own.
      zbx::secure::TScASN1Compiler compiler;
      benchmark::DoNotOptimize(compiler.Parse(zbx::secure::asn1_CERTIFICATE_DESC, c));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(certificates.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseCertificates);

void BM_OpenSSL_d2i_X509(benchmark::State& state) {
  const auto& certificates = BundleCertificates();
  size_t bytes = 0;
  for (const auto& c : certificates) bytes += c.size();
  for (auto _ : state) {
    for (const auto& c : certificates) {
      const unsigned char* p = c.data();
      // d2i_X509 advances p past what it reads, and p is a local copy, so c is left untouched; a
      // null result on failure is still passed to X509_free, which accepts null.
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(c.size()));
      benchmark::DoNotOptimize(cert);
      X509_free(cert);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(certificates.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_OpenSSL_d2i_X509);

// The deep copy of the cached certificate tree alone.
void BM_CertificateTreeCopy(benchmark::State& state) {
  for (auto _ : state) {
    zbx::secure::TScASN1Compiler compiler;
    // Prepare builds the compiler's tree from the description with no certificate bytes; reading
    // Root keeps the work from being dropped.
    compiler.Prepare(zbx::secure::asn1_CERTIFICATE_DESC);
    benchmark::DoNotOptimize(compiler.Root());
  }
}
BENCHMARK(BM_CertificateTreeCopy);

}  // namespace
