// Certificates: parsing real certificates and reading what the TLS check reads, beside OpenSSL's
// d2i_X509 with X509_get_ext_d2i and X509_get_pubkey; 3-certificate chains (RSA-2048, ECDSA P-256)
// verified without revocation beside X509_verify_cert; IsRevoked on a list of 9,999 entries.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/crl.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"

namespace {

using namespace zbx::secure;
using Der = std::vector<uint8_t>;

// Runs command through the shell and returns what it wrote to standard output. If popen fails, the
// result is empty.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The cryptography-vectors folder ($ZBX_CRYPTOGRAPHY_VECTORS, else asked of the interpreter).
std::string VectorsFolder() {
  // A set, non-empty ZBX_CRYPTOGRAPHY_VECTORS wins. Otherwise the interpreter named by ZBX_PYTHON
  // is asked, or python3 if that is unset or empty.
  if (const char* folder = std::getenv("ZBX_CRYPTOGRAPHY_VECTORS"); folder && *folder) return folder;
  const char* python = std::getenv("ZBX_PYTHON");
  // Standard error is discarded, so a missing module gives an empty string rather than error text.
  return CommandOutput(std::string(python && *python ? python : "python3") +
                       " -c 'import cryptography_vectors, os; print(os.path.dirname(cryptography_vectors.__file__))'"
                       " 2>/dev/null");
}

// Appends every certificate in a PEM file, re-encoded to DER with i2d_X509. A file that cannot be
// opened adds nothing, and reading stops at the first block PEM_read_X509 cannot parse.
void AddPem(std::vector<Der>& out, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    // A failed encoding (length 0 or less) is skipped. The buffer and the X509 are freed either
    // way.
    if (length > 0) out.emplace_back(der, der + length);
    OPENSSL_free(der);
    X509_free(cert);
  }
  std::fclose(f);
}

// The CA bundle, the PKITS certificates and the x509 folder's certificates that both sides read,
// repeated to 1,000.
const std::vector<Der>& Certificates() {
  // Built once, on the first call, so both parse benchmarks time the same inputs and the loading
  // is never timed.
  static const std::vector<Der> certificates = [] {
    std::vector<Der> found;
    AddPem(found, "/etc/ssl/certs/ca-certificates.crt");
    const std::string vectors = VectorsFolder();
    // With the error_code form of directory_iterator, a missing folder yields no entries instead
    // of throwing.
    std::error_code ignored;
    for (const char* sub : {"/x509/PKITS_data/certs", "/x509"}) {
      for (const auto& entry : std::filesystem::directory_iterator(vectors + sub, ignored)) {
        const std::string path = entry.path().string();
        // .crt and .der files are read whole as raw DER bytes. .pem files go through AddPem, since
        // one file may hold several certificates.
        if (entry.path().extension() == ".crt" || entry.path().extension() == ".der") {
          std::ifstream in(path, std::ios::binary);
          found.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (entry.path().extension() == ".pem") {
          AddPem(found, path);
        }
      }
    }
    std::vector<Der> usable;
    for (Der& der : found) {
      const unsigned char* p = der.data();
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      // A certificate is kept only if d2i_X509 accepts it and TScCertificate runs every getter the
      // benchmark later calls without throwing. This way neither side fails mid-loop, and both
      // time the same set.
      bool ours = cert != nullptr;
      X509_free(cert);
      try {
        TScCertificate c(nullptr);
        c.SetRawData(nullptr, nullptr, der);
        c.GetSubjectName();
        c.GetIssuerName();
        c.GetNotBeforeUTC();
        c.GetNotAfterUTC();
        c.GetExtensions();
        c.GetKey();
      } catch (const zbx::Exception&) {
        ours = false;
      }
      if (ours) usable.push_back(std::move(der));
    }
    std::vector<Der> out;
    while (!usable.empty() && out.size() < 1000) out.push_back(usable[out.size() % usable.size()]);
    return out;
  }();
  return certificates;
}

// Each iteration parses every certificate and reads its subject, issuer, both validity times,
// extension count and key, matching the calls of the OpenSSL row below.
void BM_ParseAndRead(benchmark::State& state) {
  const auto& certificates = Certificates();
  for (auto _ : state) {
    for (const Der& der : certificates) {
      TScCertificate c(nullptr);
      c.SetRawData(nullptr, nullptr, der);
      benchmark::DoNotOptimize(c.GetSubjectName());
      benchmark::DoNotOptimize(c.GetIssuerName());
      benchmark::DoNotOptimize(c.GetNotBeforeUTC() + c.GetNotAfterUTC());
      benchmark::DoNotOptimize(c.GetExtensions()->GetCount());
      benchmark::DoNotOptimize(c.GetKey());
    }
  }
  // Items per second counts certificates, not iterations.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(certificates.size()));
}
BENCHMARK(BM_ParseAndRead)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_ParseAndRead(benchmark::State& state) {
  const auto& certificates = Certificates();
  // These extensions are decoded one by one to stand in for the extension list the shared code
  // reads.
  static constexpr int kExtensions[] = {NID_basic_constraints, NID_key_usage,     NID_ext_key_usage,
                                        NID_subject_alt_name,  NID_authority_key_identifier,
                                        NID_subject_key_identifier, NID_crl_distribution_points,
                                        NID_certificate_policies, NID_info_access};
  for (auto _ : state) {
    for (const Der& der : certificates) {
      const unsigned char* p = der.data();
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      benchmark::DoNotOptimize(X509_get_subject_name(cert));
      benchmark::DoNotOptimize(X509_get_issuer_name(cert));
      benchmark::DoNotOptimize(X509_get0_notBefore(cert));
      benchmark::DoNotOptimize(X509_get0_notAfter(cert));
      for (int nid : kExtensions) {
        void* ext = X509_get_ext_d2i(cert, nid, nullptr, nullptr);
        if (ext) {
          const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
          // X509_get_ext_d2i returns a newly decoded structure. It is freed through its method's
          // ASN1 item so memory does not grow across iterations.
          if (method && method->it) ASN1_item_free(static_cast<ASN1_VALUE*>(ext), ASN1_ITEM_ptr(method->it));
        }
      }
      EVP_PKEY* key = X509_get_pubkey(cert);
      benchmark::DoNotOptimize(key);
      EVP_PKEY_free(key);
      X509_free(cert);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(certificates.size()));
}
BENCHMARK(BM_OpenSSL_ParseAndRead)->Unit(benchmark::kMillisecond);

// Root, intermediate and leaf made once by openssl; leaf first.
const std::vector<Der>& Chain(bool ec) {
  // Two cached chains: index 0 is RSA, index 1 is EC. An empty vector means no chain has been made
  // yet or the last attempt failed, so a failure is tried again on the next call.
  static std::vector<Der> chains[2];
  std::vector<Der>& chain = chains[ec ? 1 : 0];
  if (!chain.empty()) return chain;
  // The process id makes the working folder distinct for each process.
  const std::string folder = std::filesystem::temp_directory_path() / ("zbx-chain-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string key = ec ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256" : "-newkey rsa:2048";
  // ca.ext gives the intermediate CA:TRUE and certificate-signing usage through -extfile, so it
  // can sign the leaf. The leaf is signed without any extension file.
  const std::string ext = "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.ext; ";
  const std::string script =
      "cd " + folder + " && " + ext +
      "openssl req -x509 " + key + " -nodes -keyout r.key -out r.pem -subj /CN=Root -days 30 "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
      "openssl req " + key + " -nodes -keyout i.key -out i.csr -subj /CN=Intermediate && "
      "openssl x509 -req -in i.csr -CA r.pem -CAkey r.key -CAcreateserial -days 30 -extfile ca.ext -out i.pem && "
      "openssl req " + key + " -nodes -keyout l.key -out l.csr -subj /CN=leaf.example && "
      "openssl x509 -req -in l.csr -CA i.pem -CAkey i.key -CAcreateserial -days 30 -out l.pem";
  // The whole script runs in a subshell with its output discarded. Only a zero exit status with
  // all three files parsed fills the cache.
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0) {
    std::vector<Der> made;
    for (const char* file : {"l.pem", "i.pem", "r.pem"}) AddPem(made, folder + "/" + file);
    // The order is leaf, intermediate, root, which is the order chain[0], chain[1] and chain[2]
    // are read in.
    if (made.size() == 3) chain = std::move(made);
  }
  // The folder, private keys included, is removed whether or not the script succeeded.
  std::filesystem::remove_all(folder);
  return chain;
}

void BM_VerifyChain(benchmark::State& state) {
  const auto& chain = Chain(state.range(0) != 0);
  if (chain.empty()) {
    state.SkipWithError("openssl made no chain");
    return;
  }
  for (auto _ : state) {
    // The three certificates are rebuilt from DER on every iteration, so parsing is timed here as
    // it is on the OpenSSL side.
    TScCertificate leaf(nullptr), intermediate(nullptr), root(nullptr);
    leaf.SetRawData(nullptr, nullptr, chain[0]);
    intermediate.SetRawData(nullptr, nullptr, chain[1]);
    root.SetRawData(nullptr, nullptr, chain[2]);
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(nullptr, {&leaf, &intermediate, &root}, status);
    // An empty status set means the chain verified; anything else marks the run as an error.
    if (!status.Empty()) state.SkipWithError("chain did not verify");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyChain)->Arg(0)->Arg(1)->ArgName("ec");

void BM_OpenSSL_VerifyChain(benchmark::State& state) {
  const auto& chain = Chain(state.range(0) != 0);
  if (chain.empty()) {
    state.SkipWithError("openssl made no chain");
    return;
  }
  auto parse = [](const Der& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  };
  for (auto _ : state) {
    X509* leaf = parse(chain[0]);
    X509* intermediate = parse(chain[1]);
    X509* root = parse(chain[2]);
    X509_STORE* store = X509_STORE_new();
    // Only the root is trusted. The intermediate goes into the untrusted stack, and the leaf is
    // the certificate checked.
    X509_STORE_add_cert(store, root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, intermediate);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, untrusted);
    if (X509_verify_cert(context) != 1) state.SkipWithError("chain did not verify");
    X509_STORE_CTX_free(context);
    // sk_X509_free releases only the stack, not the intermediate in it, which is freed below with
    // the others.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    X509_free(leaf);
    X509_free(intermediate);
    X509_free(root);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_VerifyChain)->Arg(0)->Arg(1)->ArgName("ec");

const Der& AlmostTenThousand() {
  // The PEM list is imported once through TScCRL's stream reader and kept as DER. If the file is
  // missing or the import throws, the result is empty and both IsRevoked rows skip.
  static const Der der = [] {
    Der out;
    std::ifstream in(VectorsFolder() + "/x509/custom/crl_almost_10k.pem", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream stream(text);
    try {
      TScCRL crl(nullptr);
      crl.ImportFromStream(stream);
      out = crl.GetRawData();
    } catch (const zbx::Exception&) {
    }
    return out;
  }();
  return der;
}

TScCertificate& AnyCertificate() {
  static TScCertificate certificate(nullptr);
  // The first certificate of the shared set is parsed on first use and kept. at(0) throws if that
  // set is empty.
  if (!certificate.GetReady()) certificate.SetRawData(nullptr, nullptr, Certificates().at(0));
  return certificate;
}

void BM_IsRevokedFirstQuery(benchmark::State& state) {
  if (AlmostTenThousand().empty()) {
    state.SkipWithError("no list");
    return;
  }
  for (auto _ : state) {
    // A fresh list object is made from the DER on every iteration, so each timed query is the
    // first one that object answers.
    TScCRL crl(nullptr);
    crl.SetRawData(AlmostTenThousand());
    int8_t reason;
    benchmark::DoNotOptimize(crl.IsRevoked(&AnyCertificate(), reason));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsRevokedFirstQuery)->Unit(benchmark::kMillisecond);

void BM_IsRevokedLaterQueries(benchmark::State& state) {
  if (AlmostTenThousand().empty()) {
    state.SkipWithError("no list");
    return;
  }
  TScCRL crl(nullptr);
  crl.SetRawData(AlmostTenThousand());
  int8_t reason;
  // One query runs before timing starts, so the loop measures only repeated queries on the same
  // object, to set against BM_IsRevokedFirstQuery.
  crl.IsRevoked(&AnyCertificate(), reason);
  for (auto _ : state) benchmark::DoNotOptimize(crl.IsRevoked(&AnyCertificate(), reason));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsRevokedLaterQueries);

}  // namespace
