#pragma once
// Byte strings behind a one- or two-byte length, as TLS messages carry their vectors; shared by the
// test peers that write handshake messages by hand.

#include <cstdint>

#include "foundation/encoding.h"

namespace zbx::secure::testing {

inline TBytes Vec16(const TBytes& body) {
  TBytes out{static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
inline TBytes Vec8(const TBytes& body) {
  TBytes out{static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace zbx::secure::testing
