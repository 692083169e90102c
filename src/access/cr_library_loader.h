// The process-wide slot for one dynamically loaded library: its handle, a loaded flag, a lock and one entry point.
// Used by access_startup.cpp.
#pragma once
#include <mutex>

#include "platform/dynamic_library.h"

namespace zbx {

// The process-wide slot for one dynamically loaded library: its handle, a loaded flag, a lock
// and one entry point. Start-up points the entry point at a stub that raises "Function is not
// linked"; nothing in this system loads a library into the slot.
struct TCRLibrarySlot {
  platform::LibraryHandle Handle = nullptr;
  bool Loaded = false;
  std::recursive_mutex* Lock = nullptr;  // made by the start-up step
  void (*EntryPoint)() = nullptr;
};

TCRLibrarySlot& CRLibraryLoader();
void InitLibraryLoader();
// Releases a loaded library and the lock.
void FiniLibraryLoader();

}  // namespace zbx
