// Elliptic-curve domain parameters from input bytes: the first byte picks the reader (X9.62
// parameters or the Curve25519 mode parameter). Whatever loads encodes, and the encoding loads
// again to an equal curve. Only the readers' documented errors may escape; no crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "secure/base/ec_cryptography.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

namespace {

bool Expected(TScErrorCode code) {
  switch (code) {
    case seUnknownECParametersFormat:
    case seUnknownEllipticCurveId:
    case seWrongECPointFormat:
    case seInvalidInputArgs:  // a polynomial with another number of terms
    case sePointInfinitive:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::vector<uint8_t> parameters(data + 1, data + size);
  TScKey key(nullptr);
  try {
    if (selector & 1) {
      key.LoadCurve25519Parameters(parameters, (selector & 2) != 0);
      std::vector<uint8_t> encoded;
      key.EncodeCurve25519Parameters(encoded);
      TScKey again(nullptr);
      again.LoadCurve25519Parameters(encoded, (selector & 2) == 0);
      if (!again.ECData().ECCryptography->IsEqual(key.ECData().ECCryptography.get())) std::abort();
      return 0;
    }
    key.LoadECParameters(parameters);
  } catch (const EScError& e) {
    if (!Expected(e.ErrorCode())) std::abort();
    return 0;
  }
  std::vector<uint8_t> encoded;
  key.EncodeECParameters(encoded);
  TScKey again(nullptr);
  again.LoadECParameters(encoded);
  if (!again.ECData().ECCryptography->IsEqual(key.ECData().ECCryptography.get())) std::abort();
  std::vector<uint8_t> twice;
  again.EncodeECParameters(twice);
  if (twice != encoded) std::abort();
  return 0;
}
