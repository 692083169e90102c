// Arbitrary blocks through the padding decoders of a fixed 1024-bit RSA key: DecodeEME for every
// padding and VerifyEMSA for both signature paddings. Only a result or EScError may come out.
#include <cstddef>
#include <cstdint>

#include "fuzz/secure_fixed_keys.h"
#include "secure/base/sc_error.h"
#include "startup/library_startup.h"

using namespace zbx;
using namespace zbx::secure;

namespace {
std::unique_ptr<TScKey> key;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  key = fuzz_keys::RsaKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the hash; the block is the rest, the digest its first bytes.
  static const TScHashAlgorithm kHashes[] = {shNone, shSHA1, shSHA256, shSHA512};
  const TScHashAlgorithm hash = kHashes[data[0] % 4];
  const TBytes block(data + 1, data + size);
  const TBytes digest(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(block.size(), 32)));
  key->OAEPParams().HashAlgorithm = hash == shNone ? shSHA1 : hash;
  key->PSSParams().SaltLength = data[0] >> 2;
  for (TScPaddingMode padding : {pmPKCS1, pmOAEP, pmRaw, pmPSS}) {
    try {
      key->DecodeEME(block, padding);
    } catch (const EScError&) {
    }
  }
  for (TScPaddingMode padding : {pmPKCS1Signature, pmPSS}) {
    try {
      key->VerifyEMSA(digest, block, hash == shNone && padding == pmPSS ? shSHA1 : hash, padding);
    } catch (const EScError&) {
    }
  }
  return 0;
}
