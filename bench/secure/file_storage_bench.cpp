// File storage: listing and loading 1,000 certificate items of a folder, beside reading the same
// files with OpenSSL's PEM_read_X509.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_size.h"
#include "secure/keys/certificate.h"
#include "secure/keys/file_storage.h"

namespace {

using namespace zbx::secure;

// The item count, chosen by zbx::bench::Size from 1,000 and 10.
const int kItems = zbx::bench::Size(1000, 10);

// A folder of kItems copies of one self-signed certificate (c0000.crt ...), made once.
const std::string& CertificateFolder() {
  static const std::string folder = [] {
    // The folder name includes the process id, so runs side by side use separate folders.
    std::string path = (std::filesystem::temp_directory_path() / ("zbx_storage_bench_" + std::to_string(getpid())))
                           .string();
    std::filesystem::create_directories(path);
    const std::string command = "cd '" + path +
                                "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                "-keyout k.pem -out one.pem -subj /CN=Bench -days 30 >/dev/null 2>&1";
    // Without the openssl command there are no certificates, so the process aborts rather than
    // timing an empty folder.
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(path + "/one.pem", std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < kItems; ++i) {
      char name[32];
      // %04d gives the names c0000.crt through c0999.crt for 1,000 items.
      std::snprintf(name, sizeof name, "/c%04d.crt", i);
      // The temporary stream writes the PEM text and closes the file at the end of the statement.
      std::ofstream(path + name, std::ios::binary) << pem;
    }
    // The source file and the key are removed, so the folder holds only the .crt copies.
    std::filesystem::remove(path + "/one.pem");
    std::filesystem::remove(path + "/k.pem");
    // The exit step removes the whole folder, reaching its path through CertificateFolder.
    std::atexit([] { std::filesystem::remove_all(CertificateFolder()); });
    return path;
  }();
  return folder;
}

void BM_FileStorageListAndLoad(benchmark::State& state) {
  TScFileStorage storage;
  storage.SetPath(CertificateFolder());
  for (auto _ : state) {
    // Invalidate runs before each listing, so every pass rereads the folder and loads the items
    // again.
    storage.Invalidate();
    TScCertificateList* list = storage.GetCertificates();
    int32_t loaded = 0;
    // An item counts only when GetReady is true; a total below kItems marks the row as an error.
    for (int32_t i = 0; i < list->GetCount(); ++i) loaded += list->GetItem(i)->GetReady() ? 1 : 0;
    if (loaded != kItems) state.SkipWithError("not every certificate loaded");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FileStorageListAndLoad)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_PEMReadX509(benchmark::State& state) {
  const std::string& folder = CertificateFolder();
  for (auto _ : state) {
    int32_t loaded = 0;
    // Entries come in directory order, and only files ending in .crt are read.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".crt") continue;
      FILE* file = std::fopen(entry.path().c_str(), "rb");
      if (file == nullptr) continue;
      // Only the first certificate in each file is read.
      X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
      std::fclose(file);
      if (certificate != nullptr) ++loaded;
      // X509_free accepts null, so a failed read needs no separate branch.
      X509_free(certificate);
    }
    if (loaded != kItems) state.SkipWithError("not every certificate loaded");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_OpenSSL_PEMReadX509)->Unit(benchmark::kMillisecond);

}  // namespace
