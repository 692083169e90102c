// Slicing of memory references (memory_ref.h). Used by the pipe and its segments.
#include "secure/transport/memory_ref.h"

#include "secure/base/exceptions.h"

namespace zbx::secure {

TScMemoryRef TScMemoryRefHelper::Slice(const TScMemoryRef& memory, int32_t start, int32_t length) {
  // Unsigned comparisons reject negative values as out of range.
  if (static_cast<uint32_t>(start) > static_cast<uint32_t>(memory.Length) ||
      static_cast<uint32_t>(length) > static_cast<uint32_t>(memory.Length - start))
    throw ArgumentException("Offset");
  return TScMemoryRef{memory.Pointer, memory.Offset + start, length};
}

TScMemoryRef TScMemoryRefHelper::Slice(const TScMemoryRef& memory, int32_t start) {
  if (static_cast<uint32_t>(start) > static_cast<uint32_t>(memory.Length)) throw ArgumentException("Offset");
  return TScMemoryRef{memory.Pointer, memory.Offset + start, memory.Length - start};
}

}  // namespace zbx::secure
