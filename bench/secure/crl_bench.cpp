// Revocation lists beside OpenSSL's libcrypto on the same bytes: a genuine list of 2 MiB decoded
// and searched (d2i_X509_CRL with X509_CRL_get0_by_serial), and a chain check of a leaf whose
// distribution point serves that list or a forged one of 10 MB (X509_verify_cert with
// X509_V_FLAG_CRL_CHECK, as `openssl verify -crl_check` does). Each row reports the heap's peak
// growth during one run (peak_heap) beside its time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "platform/exception.h"
#include "secure/heap_peak.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/crl.h"
#include "secure/openssl_certificates.h"

namespace {

using namespace zbx::secure;
using Der = std::vector<uint8_t>;
using zbx::bench::THeapPeak;

constexpr const char* kPoint = "http://crl.bench.example/ca.crl";

Der Tlv(uint8_t tag, const Der& content) {
  Der out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    int octets = 0;
    for (size_t v = n; v != 0; v >>= 8) ++octets;
    out.push_back(static_cast<uint8_t>(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Der Cat(std::initializer_list<Der> parts) {
  Der out;
  for (const Der& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A positive INTEGER.
Der Serial(uint64_t value) {
  Der content;
  for (int i = 7; i >= 0; --i)
    if (!content.empty() || (value >> (8 * i)) != 0 || i == 0) content.push_back(static_cast<uint8_t>(value >> (8 * i)));
  if (content[0] & 0x80) content.insert(content.begin(), 0x00);
  return Tlv(0x02, content);
}

Der Text(uint8_t tag, const std::string& text) { return Tlv(tag, Der(text.begin(), text.end())); }

using Key = zbx::bench::TOpensslKey;
using Cert = zbx::bench::TOpensslCertificate;
using zbx::bench::AddExtension;
using zbx::bench::CertificateDer;

Cert MakeCertificate(const char* subject, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_set_subject_name(cert.get(), name);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_NAME_free(name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 86400);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_crl_distribution_points, std::string("URI:") + kPoint);
  }
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

// A list of the authority's name holding entries until it reaches size bytes: every entry a
// serial of its own and a date, every eighth a key-compromise reason; signed with signer's key.
Der MakeList(X509* authority, EVP_PKEY* signer, size_t size, uint64_t firstSerial) {
  const Der algorithm = Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), {0x05, 0x00}}));
  unsigned char* nameDer = nullptr;
  const int nameLength = i2d_X509_NAME(X509_get_subject_name(authority), &nameDer);
  const Der issuer(nameDer, nameDer + nameLength);
  OPENSSL_free(nameDer);
  const Der thisUpdate = Text(0x17, "250101000000Z"), nextUpdate = Text(0x17, "491231000000Z");
  const Der reason = Tlv(0x30, Tlv(0x30, Cat({Tlv(0x06, {0x55, 0x1D, 0x15}), Tlv(0x04, {0x0A, 0x01, 0x01})})));
  Der entries;
  for (uint64_t n = 1; entries.size() + 200 < size; ++n) {
    Der entry = Cat({Serial(firstSerial + n), thisUpdate});
    if (n % 8 == 0) entry = Cat({entry, reason});
    const Der element = Tlv(0x30, entry);
    entries.insert(entries.end(), element.begin(), element.end());
  }
  const Der number = Tlv(0xA0, Tlv(0x30, Tlv(0x30, Cat({Tlv(0x06, {0x55, 0x1D, 0x14}), Tlv(0x04, Serial(1))}))));
  const Der tbs =
      Tlv(0x30, Cat({Serial(1), algorithm, issuer, thisUpdate, nextUpdate, Tlv(0x30, entries), number}));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, signer);
  EVP_DigestSign(context, nullptr, &length, tbs.data(), tbs.size());
  Der signature(length + 1, 0);  // the first octet: no unused bits
  EVP_DigestSign(context, signature.data() + 1, &length, tbs.data(), tbs.size());
  signature.resize(length + 1);
  EVP_MD_CTX_free(context);
  return Tlv(0x30, Cat({tbs, algorithm, Tlv(0x03, signature)}));
}

// The authority, a leaf of it naming kPoint, a genuine list of 2 MiB and a list of 10 MB of
// minimal entries under the authority's name signed by another key (1,000 and 5,000 entries'
// worth in a quick run).
struct Fixture {
  Key authorityKey, otherKey, leafKey;
  Cert authority, leaf;
  Der authorityDer, leafDer, genuine, forged;

  static const Fixture& Get() {
    static const Fixture fixture;
    return fixture;
  }

private:
  Fixture()
      : authorityKey(EVP_RSA_gen(2048)),
        otherKey(EVP_RSA_gen(2048)),
        leafKey(EVP_EC_gen("P-256")),
        authority(MakeCertificate("Bench CA", 1, authorityKey.get(), nullptr, nullptr, true)),
        leaf(MakeCertificate("leaf.bench.example", 0x7FFFFFFF, leafKey.get(), authority.get(), authorityKey.get(),
                             false)),
        authorityDer(CertificateDer(authority.get())),
        leafDer(CertificateDer(leaf.get())),
        genuine(MakeList(authority.get(), authorityKey.get(), zbx::bench::Size<size_t>(2 << 20, 24000), 0x1000000)),
        forged(MakeList(authority.get(), otherKey.get(), zbx::bench::Size<size_t>(10300000, 120000), 0x10000)) {}
};

const Der& ListOf(const benchmark::State& state) {
  return state.range(0) != 0 ? Fixture::Get().forged : Fixture::Get().genuine;
}

X509_CRL* ParseList(const Der& der) {
  const unsigned char* p = der.data();
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

void ReportSizes(benchmark::State& state, const Der& list, int64_t peak) {
  state.counters["list_bytes"] = static_cast<double>(list.size());
  state.counters["peak_heap"] = static_cast<double>(peak);
}

// The list read and searched for a serial it does not hold, its critical extensions looked at
// as a check does.
void BM_CRLDecodeAndSearch(benchmark::State& state) {
  const Fixture& f = Fixture::Get();
  TScCertificate leaf(nullptr);
  leaf.SetRawData(nullptr, nullptr, f.leafDer);
  int64_t peak = 0;
  for (auto _ : state) {
    THeapPeak heap;
    TScCRL crl(nullptr);
    crl.SetRawData(f.genuine);
    int8_t reason;
    if (crl.HasUnknownCriticalExtension() || crl.IsRevoked(&leaf, reason)) state.SkipWithError("wrong answer");
    state.counters["entries"] = crl.GetRevokedCount();
    peak = std::max(peak, heap.Peak());
  }
  ReportSizes(state, f.genuine, peak);
}
BENCHMARK(BM_CRLDecodeAndSearch)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_CRLDecodeAndSearch(benchmark::State& state) {
  const Fixture& f = Fixture::Get();
  int64_t peak = 0;
  for (auto _ : state) {
    THeapPeak heap;
    X509_CRL* crl = ParseList(f.genuine);
    X509_REVOKED* entry = nullptr;
    if (crl == nullptr || X509_CRL_get0_by_serial(crl, &entry, X509_get_serialNumber(f.leaf.get())) != 0)
      state.SkipWithError("wrong answer");
    if (crl != nullptr) state.counters["entries"] = sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl));
    X509_CRL_free(crl);
    peak = std::max(peak, heap.Peak());
  }
  ReportSizes(state, f.genuine, peak);
}
BENCHMARK(BM_OpenSSL_CRLDecodeAndSearch)->Unit(benchmark::kMillisecond);

// The chain check of the leaf and its authority, the list read from its bytes for the check as a
// download gives it. forged:1, the forged list: refused, its entries never read.
void BM_CRLChainCheck(benchmark::State& state) {
  const Fixture& f = Fixture::Get();
  const Der& list = ListOf(state);
  const bool forged = state.range(0) != 0;
  TScCertificate leaf(nullptr), authority(nullptr);
  leaf.SetRawData(nullptr, nullptr, f.leafDer);
  authority.SetRawData(nullptr, nullptr, f.authorityDer);
  int64_t peak = 0;
  bool entriesRead = false;
  for (auto _ : state) {
    THeapPeak heap;
    TScCRLRef held;
    const TScObtainCRLEvent event = [&](zbx::IClassTyped*, const TScGeneralNames&, bool, TScCRLRef& crl) {
      crl = std::make_shared<TScCRL>(nullptr);
      crl->SetRawData(list);
      held = crl;
    };
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(event, {&leaf, &authority}, status);
    if (status.Empty() == forged) state.SkipWithError("wrong verdict");
    entriesRead = entriesRead || (held && held->EntriesOrExtensionsDecoded());
    held.reset();
    peak = std::max(peak, heap.Peak());
  }
  if (forged && entriesRead) state.SkipWithError("the forged list's entries or extensions were decoded");
  state.counters["entries_read"] = entriesRead ? 1 : 0;
  ReportSizes(state, list, peak);
}
BENCHMARK(BM_CRLChainCheck)->Arg(0)->Arg(1)->ArgName("forged")->Unit(benchmark::kMillisecond);

void BM_OpenSSL_CRLChainCheck(benchmark::State& state) {
  const Fixture& f = Fixture::Get();
  const Der& list = ListOf(state);
  const bool forged = state.range(0) != 0;
  int64_t peak = 0;
  for (auto _ : state) {
    THeapPeak heap;
    X509_CRL* crl = ParseList(list);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, f.authority.get());
    if (crl != nullptr) X509_STORE_add_crl(store, crl);
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, f.leaf.get(), nullptr);
    if ((X509_verify_cert(context) == 1) == forged) state.SkipWithError("wrong verdict");
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_CRL_free(crl);
    peak = std::max(peak, heap.Peak());
  }
  ReportSizes(state, list, peak);
}
BENCHMARK(BM_OpenSSL_CRLChainCheck)->Arg(0)->Arg(1)->ArgName("forged")->Unit(benchmark::kMillisecond);

}  // namespace
