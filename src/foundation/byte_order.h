// Record slots are packed and may sit at odd offsets: always go through memcpy. Used across the library.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zbx {

static_assert(sizeof(void*) == 8, "record buffers hold 8-byte pointers");
static_assert(std::endian::native == std::endian::little, "record slots are little-endian");

// Record slots are packed and may sit at odd offsets: always go through memcpy.
template <typename T>
inline T LoadLE(const void* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void StoreLE(void* p, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &v, sizeof(T));
}

template <typename T>
inline T LoadLE(const void* base, size_t offset) {
  return LoadLE<T>(static_cast<const uint8_t*>(base) + offset);
}

template <typename T>
inline void StoreLE(void* base, size_t offset, const T& v) {
  StoreLE<T>(static_cast<uint8_t*>(base) + offset, v);
}

// Pointers held in record slots.
template <typename T>
inline T* LoadPtr(const void* p) {
  return LoadLE<T*>(p);
}
template <typename T>
inline void StorePtr(void* p, T* v) {
  StoreLE<T*>(p, v);
}

}  // namespace zbx
