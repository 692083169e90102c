// The code of dynamic_library.h: a shared library loaded by LoadDynamicLibrary; nullptr stands for none. Used by
// the data-access framework and the SQL engine.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <string>

namespace zbx::platform {

LibraryHandle LoadDynamicLibrary(std::string_view name) {
  // The C interface would cut the name at a NUL byte and load another library.
  if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
  const std::string path(name);
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeDynamicLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace zbx::platform
