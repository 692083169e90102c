// The code of guid.h: a 16-byte GUID in its in-memory layout (Data1..Data3 little-endian). Used by the type map and
// the SQL engine.
#include "foundation/guid.h"

#include "foundation/hex_text.h"

namespace zbx {
namespace {

// Reads `digits` hex digits at s[pos].
bool ReadHex(std::string_view s, size_t pos, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigitValue(s[pos + i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

}  // namespace

bool TryStringToGuid(std::string_view s, TGuid& g) {
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
      s[19] != '-' || s[24] != '-')
    return false;
  TGuid r{};
  uint64_t v = 0;
  if (!ReadHex(s, 1, 8, v)) return false;
  r.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(s, 10, 4, v)) return false;
  r.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(s, 15, 4, v)) return false;
  r.D3 = static_cast<uint16_t>(v);
  static constexpr size_t kD4[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s, kD4[i], 2, v)) return false;
    r.D4[i] = static_cast<uint8_t>(v);
  }
  g = r;
  return true;
}

}  // namespace zbx
