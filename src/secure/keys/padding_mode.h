#pragma once
// TScPaddingMode: how an RSA operation pads, and what a signature algorithm identifier asks for
// (DSA, ECDSA and EdDSA signatures read as pmRaw).
#include <cstdint>

namespace zbx::secure {

enum TScPaddingMode : uint8_t { pmPKCS1Signature = 0, pmPKCS1 = 1, pmOAEP = 2, pmPSS = 3, pmRaw = 4 };

}  // namespace zbx::secure
