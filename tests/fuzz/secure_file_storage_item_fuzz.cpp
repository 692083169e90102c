// File-storage items: arbitrary bytes read as a key, a user, a certificate or a revocation list
// through the storage's item reader, with and without a password (the first byte chooses). Only
// the package's exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/exception.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/key.h"
#include "secure/keys/user.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string password = (choice & 4) != 0 ? "fuzz" : "";
  const TScSymmetricAlgorithm algorithm = (choice & 8) != 0 ? saAES256_cbc : saTripleDES_cbc;
  TScKey key(nullptr);
  TScUser user(nullptr);
  TScCertificate certificate(nullptr);
  TScCRL crl(nullptr);
  TScStorageItem* items[] = {&key, &user, &certificate, &crl};
  TScStorageItem& item = *items[choice & 3];
  item.SetItemName("U");
  try {
    TScFileStorage::LoadItemFromStream(stream, item, algorithm, password);
    if (item.GetReady()) {
      std::ostringstream out;
      TScFileStorage::SaveItemToStream(out, item, algorithm, password);
    }
  } catch (const zbx::Exception&) {
  }
  return 0;
}
