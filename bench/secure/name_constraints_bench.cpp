// Chains whose authorities carry many name-constraint subtrees, checked beside OpenSSL's libcrypto
// on the same bytes (X509_verify_cert, as `openssl verify` does). forged:1, the peer's chain of a
// handshake that names a trusted root: 10 authorities of 1,024 excluded DNS subtrees (or 18 of
// 1,024 IP subtrees) over a leaf of 1,022 names, the root's signature on the top one made by
// another key; refused, none of its names compared. forged:0, one genuine authority of 1,024
// subtrees over the same leaf: every name compared with every subtree (2^20 comparisons, the most
// a chain may ask for). Each row reports the comparisons made and the allocations of one run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "secure/heap_peak.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/name_constraints.h"
#include "secure/openssl_certificates.h"

namespace {

using namespace zbx::secure;
using Der = std::vector<uint8_t>;
using zbx::bench::THeapPeak;
using Key = zbx::bench::TOpensslKey;
using Cert = zbx::bench::TOpensslCertificate;
using zbx::bench::AddExtension;
using zbx::bench::CertificateDer;

// A certificate of subject issued under issuerName, signed with signer; an authority carries the
// excluded subtrees, a leaf the alternative names (each a configuration text, or empty).
Cert MakeCertificate(const std::string& subject, const std::string& issuerName, EVP_PKEY* key, EVP_PKEY* signer,
                     bool ca, const std::string& names) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  auto nameOf = [](const std::string& cn) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return n;
  };
  X509_NAME* subjectName = nameOf(subject);
  X509_NAME* issuer = nameOf(issuerName);
  X509_set_subject_name(cert.get(), subjectName);
  X509_set_issuer_name(cert.get(), issuer);
  X509_NAME_free(subjectName);
  X509_NAME_free(issuer);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 86400);
  X509_set_pubkey(cert.get(), key);
  AddExtension(cert.get(), cert.get(), NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (ca) AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!names.empty()) AddExtension(cert.get(), cert.get(), ca ? NID_name_constraints : NID_subject_alt_name, names);
  X509_sign(cert.get(), signer, EVP_sha256());
  return cert;
}

// The subtrees of authority a, or the leaf's names, as configuration text: DNS names (kind 0) or
// IPv4 addresses and networks (kind 1).
std::string Subtrees(int kind, int a, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += kind == 0 ? "excluded;DNS:x" + std::to_string(a) + "-" + std::to_string(i) + ".example"
                      : "excluded;IP:10." + std::to_string(a) + "." + std::to_string(i / 64) + "." +
                            std::to_string(i % 64 * 4) + "/255.255.255.252";
  }
  return text;
}

std::string LeafNames(int kind, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += kind == 0 ? "DNS:h" + std::to_string(i) + ".allowed.example"
                      : "IP:192.168." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
  }
  return text;
}

// The chain of one kind, leaf first, the root last (genuine: one authority; forged: many, the
// top one signed by a key that is not the root's).
struct Chain {
  std::vector<Cert> certs;
  std::vector<Der> ders;

  Chain(int kind, bool forged) {
    const int authorities = forged ? (kind == 0 ? 10 : 18) : 1;
    const int subtrees = zbx::bench::Size(1024, 64), names = zbx::bench::Size(1022, 64);
    Key rootKey(EVP_EC_gen("P-256")), otherKey(EVP_EC_gen("P-256"));
    std::vector<Key> keys;
    for (int i = 0; i <= authorities; ++i) keys.emplace_back(EVP_EC_gen("P-256"));
    Cert root = MakeCertificate("Bench Root", "Bench Root", rootKey.get(), rootKey.get(), true, "");
    std::string issuer = "Bench Root";
    EVP_PKEY* signer = forged ? otherKey.get() : rootKey.get();
    std::vector<Cert> above;
    for (int a = authorities - 1; a >= 0; --a) {
      const std::string subject = "Bench CA " + std::to_string(a);
      above.push_back(MakeCertificate(subject, issuer, keys[a].get(), signer, true, Subtrees(kind, a, subtrees)));
      issuer = subject;
      signer = keys[a].get();
    }
    certs.push_back(MakeCertificate("leaf", issuer, keys[authorities].get(), signer, false, LeafNames(kind, names)));
    for (auto it = above.rbegin(); it != above.rend(); ++it) certs.push_back(std::move(*it));
    certs.push_back(std::move(root));
    for (const Cert& cert : certs) ders.push_back(CertificateDer(cert.get()));
  }

  static const Chain& Get(const benchmark::State& state) {
    static const Chain chains[2][2] = {{Chain(0, false), Chain(0, true)}, {Chain(1, false), Chain(1, true)}};
    return chains[state.range(0)][state.range(1)];
  }
};

void BM_NameConstraintChainCheck(benchmark::State& state) {
  const Chain& chain = Chain::Get(state);
  const bool forged = state.range(1) != 0;
  std::vector<std::unique_ptr<TScCertificate>> owned;
  std::vector<TScCertificate*> list;
  for (const Der& der : chain.ders) {
    owned.push_back(std::make_unique<TScCertificate>(nullptr));
    owned.back()->SetRawData(nullptr, nullptr, der);
    owned.back()->GetExtensions();  // decoded as the handshake's reading of the chain does
    list.push_back(owned.back().get());
  }
  int64_t allocations = 0;
  uint64_t comparisons = 0;
  for (auto _ : state) {
    const uint64_t before = NameComparisonCount();
    THeapPeak heap;
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(nullptr, list, status);
    allocations = heap.Allocations();
    comparisons = NameComparisonCount() - before;
    if (status.Contains(csInvalidSignature) != forged || status.Contains(csInvalidSubjectName))
      state.SkipWithError("wrong verdict");
  }
  state.counters["comparisons"] = static_cast<double>(comparisons);
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_NameConstraintChainCheck)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ip", "forged"})
    ->Unit(benchmark::kMillisecond);

void BM_OpenSSL_NameConstraintChainCheck(benchmark::State& state) {
  const Chain& chain = Chain::Get(state);
  const bool forged = state.range(1) != 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    THeapPeak heap;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, chain.certs.back().get());
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (size_t i = 1; i + 1 < chain.certs.size(); ++i) sk_X509_push(untrusted, chain.certs[i].get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, chain.certs.front().get(), untrusted);
    if ((X509_verify_cert(context) == 1) == forged) state.SkipWithError("wrong verdict");
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    allocations = heap.Allocations();
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_OpenSSL_NameConstraintChainCheck)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ip", "forged"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
