#pragma once
// What the SSH key-file fuzz targets share: the library started with the key-file work limits
// lowered to a few KiB and rounds, and the errors a reader may raise on bad input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"
#include "secure/keys/ssh_key_parts.h"
#include "startup/library_startup.h"

namespace ssh_key_fuzz {

inline void Start() {
  zbx::StartLibrary();
  auto& limits = zbx::secure::KeyFileLimits();
  limits.MaxBcryptRounds = 2;
  limits.MaxArgon2Memory = 64;
  limits.MaxArgon2Parallelism = 4;
  limits.MaxArgon2Work = 128;
}

// Runs a reader; any exception outside the readers' documented ones aborts.
template <class F>
void Expect(F&& read) {
  using namespace zbx::secure;
  try {
    read();
  } catch (const EScError& e) {
    switch (e.ErrorCode()) {
      case seBrokenKey:
      case seWrongDataFormat:
      case seUnexpectedEOP:
      case sePasswordNotSpecified:
      case seUnsupportedKeyEncryption:
      case seInvalidCipherAlgorithm:
      case seInvalidPublicKeyAlgorithm:
      case seUnknownEllipticCurveId:
      case seUnknownAlgorithm:
      case seWrongECPointFormat:
      case sePointInfinitive:
        return;
      default:
        std::fprintf(stderr, "unexpected error %d: %s\n", static_cast<int>(e.ErrorCode()), e.what());
        std::abort();
    }
  } catch (const InvalidOperationException&) {
    // Argon2's parameter messages.
  }
}

}  // namespace ssh_key_fuzz
