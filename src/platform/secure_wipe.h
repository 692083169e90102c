#pragma once
// Overwrites secret memory (keys, passwords, key-schedule state) with zeros in a way the
// compiler may not drop as a dead store. Used by the ciphers, the page codec and the secure
// package.
#include <cstddef>
#include <string>
#include <vector>

namespace zbx::platform {

void SecureWipe(void* data, size_t size);

inline void SecureWipe(std::string& text) { SecureWipe(text.data(), text.size()); }
template <class T>
void SecureWipe(std::vector<T>& values) {
  SecureWipe(values.data(), values.size() * sizeof(T));
}

}  // namespace zbx::platform
