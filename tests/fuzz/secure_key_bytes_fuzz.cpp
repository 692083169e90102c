// Keys from input bytes through the byte-array import: the first byte picks the format (PKCS #1
// / SEC 1, PKCS #8 or a CryptoAPI blob), the algorithm and the public-only flag. A key that
// imports is ready and complete; a failure leaves it cleared. Only the package's coded errors
// may escape; no crash, hang or other exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint8_t kFormats[] = {0, 1, 3};
  static constexpr TScPublicKeyAlgorithm kAlgorithms[] = {pkRSA, pkDSA, pkEC};
  const uint8_t selector = data[0];
  const uint8_t format = kFormats[selector % 3];
  const TScPublicKeyAlgorithm algorithm = kAlgorithms[(selector / 3) % 3];
  const bool publicKeyOnly = (selector / 9) % 2 != 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  TScKey key(nullptr);
  try {
    key.ImportFromBytes(bytes, format, algorithm, publicKeyOnly);
  } catch (const EScError&) {
    if (key.GetReady()) std::abort();
    return 0;
  }
  if (!key.GetReady() || key.GetKeySize() <= 0) std::abort();
  (void)key.GetIsPrivate();
  return 0;
}
