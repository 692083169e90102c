#pragma once
// Overwrites secret memory (keys, passwords, key-schedule state) with zeros in a way the
// compiler may not drop as a dead store. Used by the ciphers, the page codec and the secure
// package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zbx::platform {

void SecureWipe(void* data, size_t size);

inline void SecureWipe(std::string& text) { SecureWipe(text.data(), text.size()); }
template <class T>
void SecureWipe(std::vector<T>& values) {
  SecureWipe(values.data(), values.size() * sizeof(T));
}

// Wipes a buffer (a byte vector, a string) when the scope ends, on error paths too.
template <class Buffer>
class SecureWipeOnExit {
public:
  explicit SecureWipeOnExit(Buffer& bytes) : bytes_(bytes) {}
  SecureWipeOnExit(const SecureWipeOnExit&) = delete;
  SecureWipeOnExit& operator=(const SecureWipeOnExit&) = delete;
  ~SecureWipeOnExit() { SecureWipe(bytes_); }

private:
  Buffer& bytes_;
};

}  // namespace zbx::platform
