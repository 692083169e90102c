// A 16-byte GUID in its in-memory layout (Data1..Data3 little-endian). Used by the type map and the SQL engine.
#pragma once
#include <cstdint>
#include <string_view>

namespace zbx {

// A 16-byte GUID in its in-memory layout (Data1..Data3 little-endian).
struct TGuid {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
};
static_assert(sizeof(TGuid) == 16);

// Reads the 38-character braced text {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
// (hex digits of either case); false for any other text.
bool TryStringToGuid(std::string_view s, TGuid& g);

}  // namespace zbx
