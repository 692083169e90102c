// A shared library loaded by LoadDynamicLibrary; nullptr stands for none. Used by the data-access framework and the
// SQL engine.
#pragma once
#include <string_view>

namespace zbx::platform {

// A shared library loaded by LoadDynamicLibrary; nullptr stands for none.
using LibraryHandle = void*;

// Loads a shared library by file name (searched the system's way) or path, resolving all its
// symbols at once and keeping them out of the global scope. nullptr when it cannot be loaded;
// a name holding a NUL byte is never loaded.
LibraryHandle LoadDynamicLibrary(std::string_view name);

// The address of an exported symbol of the library (or of the libraries it depends on);
// nullptr when it exports none of that name.
void* FindLibrarySymbol(LibraryHandle library, const char* name);

// Releases a library loaded by LoadDynamicLibrary; nullptr is ignored.
void FreeDynamicLibrary(LibraryHandle library);

}  // namespace zbx::platform
