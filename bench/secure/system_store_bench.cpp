// The "Root" store on the system's CA bundle: opening it and loading every certificate, beside
// OpenSSL's X509_STORE_load_file of the same bundle. The ratio of the two is information only.
#include <benchmark/benchmark.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/cert_store.h"
#include "secure/keys/certificate.h"
#include "secure/keys/cryptoapi_storage.h"

namespace {

using namespace zbx::secure;

// Points the store layer at an empty store root so that only the bundle is read.
bool UseSystemBundle(benchmark::State& state) {
  if (!std::filesystem::exists(zbx::platform::kSystemCABundle)) {
    state.SkipWithError("no system CA bundle");
    return false;
  }
  static const std::string root = [] {
    char pattern[] = "/tmp/zbx-root-bench-XXXXXX";
    return std::string(mkdtemp(pattern) != nullptr ? pattern : "/nonexistent");
  }();
  setenv("ZIBEX_CERTSTORE_ROOT", root.c_str(), 1);
  unsetenv("ZIBEX_CA_BUNDLE");
  return true;
}

void BM_RootStoreLoadAll(benchmark::State& state) {
  if (!UseSystemBundle(state)) return;
  int64_t count = 0;
  for (auto _ : state) {
    TScCryptoAPIStorage root;
    root.SetCertStoreName("Root");
    root.SetReadOnly(true);
    TScCertificateList* list = root.GetCertificates();
    count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) benchmark::DoNotOptimize(list->GetItem(i));
  }
  state.counters["certificates"] = static_cast<double>(count);
}
BENCHMARK(BM_RootStoreLoadAll)->Unit(benchmark::kMillisecond);

void BM_OpenSSLStoreLoadFile(benchmark::State& state) {
  if (!UseSystemBundle(state)) return;
  for (auto _ : state) {
    X509_STORE* store = X509_STORE_new();
    benchmark::DoNotOptimize(X509_STORE_load_file(store, zbx::platform::kSystemCABundle));
    X509_STORE_free(store);
  }
}
BENCHMARK(BM_OpenSSLStoreLoadFile)->Unit(benchmark::kMillisecond);

}  // namespace
