// Arbitrary signatures verified with fixed RSA (v1.5 and PSS), DSA, P-256 and Ed25519 keys. Only
// false or EScError may come out.
#include <cstddef>
#include <cstdint>

#include "fuzz/secure_fixed_keys.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "startup/library_startup.h"

using namespace zbx;
using namespace zbx::secure;

namespace {
// These are built once in LLVMFuzzerInitialize and shared by every run.
std::unique_ptr<TScKey> rsa, dsa, p256, ed25519;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  rsa = fuzz_keys::RsaKey();
  dsa = fuzz_keys::DsaKey();
  p256 = std::make_unique<TScKey>(nullptr);
  p256->GenerateEC(secp256r1, &PackageRandom());
  TScKeyECData pair;
  pair.ECName = x25519;
  auto curve = CreateNamedECCryptography(x25519);
  // The curve is switched to Ed25519 mode before the pair is generated, so the pair holds an
  // Ed25519 signing key. The dynamic_cast throws std::bad_cast if the curve has another type.
  dynamic_cast<TScECCryptographyX25519&>(*curve).Mode = TScECCryptographyX25519::kModeEd25519;
  curve->GenerateKeyPair(pair, &PackageRandom());
  // The curve is moved into the pair only after GenerateKeyPair has used it.
  pair.ECCryptography = std::move(curve);
  ed25519 = std::make_unique<TScKey>(nullptr);
  ed25519->SetECData(std::move(pair));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TBytes signature(data + 1, data + size);
  // The message is fixed, so only the signature bytes vary between runs.
  const TBytes message{'f', 'u', 'z', 'z'};
  struct Target {
    TScKey* key;
    TScHashAlgorithm hash;
    TScPaddingMode padding;
  } const targets[] = {{rsa.get(), shSHA256, pmPKCS1Signature}, {rsa.get(), shSHA256, pmPSS},
                       {dsa.get(), shSHA1, pmRaw},              {p256.get(), shSHA256, pmRaw},
                       {ed25519.get(), shNone, pmRaw}};
  // For example, a first byte of 7 gives index 2, the DSA key with SHA-1.
  const Target& t = targets[data[0] % 5];
  try {
    // The result is ignored: a run passes when Verify returns or throws EScError.
    t.key->Verify(message, signature, t.hash, t.padding);
  } catch (const EScError&) {
  }
  return 0;
}
