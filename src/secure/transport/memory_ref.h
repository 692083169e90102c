#pragma once
// Views of pooled memory blocks for the pipe: a block (pointer and size) and a reference into it
// (block start, offset, length), with the slicing rules the pipe and its readers use.
#include <cstdint>

namespace zbx::secure {

// A heap block rented from the memory pool.
struct TScMemoryBlock {
  uint8_t* Pointer = nullptr;
  int32_t Size = 0;
};

// Length bytes at Pointer + Offset. The empty reference is (nil, 0, 0).
struct TScMemoryRef {
  uint8_t* Pointer = nullptr;
  int32_t Offset = 0;
  int32_t Length = 0;

  uint8_t* Data() const { return Pointer + Offset; }
};

class TScMemoryRefHelper {
public:
  // (Pointer, Offset + start, length); ArgumentException "Offset" when the slice leaves the memory
  // (a negative start or length included).
  static TScMemoryRef Slice(const TScMemoryRef& memory, int32_t start, int32_t length);
  // The rest of the memory from start on; ArgumentException "Offset" past its end or for a
  // negative start.
  static TScMemoryRef Slice(const TScMemoryRef& memory, int32_t start);
};

}  // namespace zbx::secure
