// Certificate stores: arbitrary bytes as the certificate file of a store folder (with the same
// bytes as its private-key file) and as a store file, each listed and every listed item loaded.
// Only the package's exceptions may leave.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "secure/keys/cert_store_file.h"
#include "secure/keys/certificate.h"
#include "secure/keys/cryptoapi_storage.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

namespace {

// Temporary directory made once in LLVMFuzzerInitialize and shared by every run; each run
// overwrites the same files inside it.
std::string root;

// Truncates, so each run's bytes fully replace the last run's; an open or write failure raises
// nothing and leaves the file as it is.
void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ListAndLoad(TScCryptoAPIStorage& storage) {
  try {
    TScCertificateList* list = storage.GetCertificates();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      // The inner catch lets one bad item fail without skipping the items after it; the outer
      // catch covers a failed listing.
      try {
        // Items that are not certificates give a null cast and are skipped.
        if (auto* certificate = dynamic_cast<TScCertificate*>(list->GetItem(i))) certificate->GetKey();
      } catch (const zbx::Exception&) {
      }
    }
  } catch (const zbx::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zbx-certstore-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  root = pattern;
  setenv("ZIBEX_CERTSTORE_ROOT", root.c_str(), 1);
  // This bundle path names a file that is never created.
  setenv("ZIBEX_CA_BUNDLE", (root + "/no-bundle").c_str(), 1);
  zbx::StartLibrary();
  mkdir((root + "/CurrentUser").c_str(), 0700);
  mkdir((root + "/CurrentUser/MY").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ReadCertStoreFile({data, size});
  Write(root + "/CurrentUser/MY/item.crt", data, size);
  Write(root + "/CurrentUser/MY/item.key", data, size);
  {
    TScCryptoAPIStorage folder;
    folder.SetReadOnly(true);
    ListAndLoad(folder);
  }
  Write(root + "/store.pem", data, size);
  {
    TScCryptoAPIStorage file;
    file.SetCertProviderType(ptFile);
    file.SetCertStoreName(root + "/store.pem");
    file.SetReadOnly(true);
    ListAndLoad(file);
  }
  return 0;
}
