// The code of marshal.h: raw memory blocks and copies at byte offsets. Used by the foundation and the data-access
// framework.
#include "foundation/marshal.h"

#include <cstdlib>

namespace zbx {
namespace {
[[noreturn]] void OutOfMemory() { throw EOutOfMemory("Out of memory"); }
}  // namespace

void* Marshal::AllocHGlobal(int32_t size) {
  if (size < 0) OutOfMemory();
  void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (!p) OutOfMemory();
  return p;
}

void* Marshal::ReAllocHGlobal(void* block, int32_t size) {
  if (size < 0) OutOfMemory();
  void* p = std::realloc(block, size == 0 ? 1 : static_cast<size_t>(size));
  if (!p) OutOfMemory();
  return p;
}

void Marshal::FreeHGlobal(void* block) { std::free(block); }

}  // namespace zbx
