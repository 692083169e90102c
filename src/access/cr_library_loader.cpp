// The code of cr_library_loader.h: the process-wide slot for one dynamically loaded library: its handle, a loaded
// flag, a lock and one entry point. Used by access_startup.cpp.
#include "access/cr_library_loader.h"

#include "platform/exception.h"

namespace zbx {
namespace {

constinit TCRLibrarySlot slot;

void NotLinked() { throw Exception("Function is not linked"); }

}  // namespace

TCRLibrarySlot& CRLibraryLoader() { return slot; }

void InitLibraryLoader() {
  slot.EntryPoint = NotLinked;
  slot.Loaded = false;
  slot.Handle = nullptr;
  slot.Lock = new std::recursive_mutex();
}

void FiniLibraryLoader() {
  delete slot.Lock;
  slot.Lock = nullptr;
  if (slot.Loaded && slot.Handle) {
    platform::FreeDynamicLibrary(slot.Handle);
    slot.Handle = nullptr;
  }
  slot.Loaded = false;
}

}  // namespace zbx
