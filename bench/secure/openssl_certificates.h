// What the benchmarks that build certificates with OpenSSL's libcrypto (the reference beside the
// package's chain checks) share: owning pointers, a certificate's DER and one extension added from
// its configuration text. Used by crl_bench.cpp and name_constraints_bench.cpp.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zbx::bench {

template <class T, void (*Free)(T*)>
struct TOpensslDeleter {
  void operator()(T* p) const { Free(p); }
};
using TOpensslKey = std::unique_ptr<EVP_PKEY, TOpensslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using TOpensslCertificate = std::unique_ptr<X509, TOpensslDeleter<X509, X509_free>>;

inline std::vector<uint8_t> CertificateDer(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  std::vector<uint8_t> out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return out;
}

// Adds the extension nid of the configuration text value ("critical,CA:TRUE", "URI:http://...").
inline void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace zbx::bench
