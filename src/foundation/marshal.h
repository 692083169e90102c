// Raw memory blocks and copies at byte offsets. Used by the foundation and the data-access framework.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "foundation/errors.h"

namespace zbx {

// Raw memory blocks and copies at byte offsets.
class Marshal {
public:
  Marshal() = delete;

  // A block of `size` bytes; EOutOfMemory when it cannot be had or size < 0.
  static void* AllocHGlobal(int32_t size);
  // Resizes a block (it may move); EOutOfMemory on failure (the old block stays valid).
  static void* ReAllocHGlobal(void* block, int32_t size);
  static void FreeHGlobal(void* block);
  static void* CastPointer(void* p) { return p; }

  static void WriteInt32(void* block, int32_t offset, int32_t value) {
    std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof value);
  }
  static void WriteIntPtr(void* location, intptr_t value) {
    std::memcpy(location, &value, sizeof value);
  }
  // Nothing when count < 1.
  static void CopyFromOffset(const void* source, int32_t sourceOffset, void* dest, int32_t count);
  static void CopyToOffset(const void* source, void* dest, int32_t destOffset, int32_t count);
};

// Frees an owned block with FreeHGlobal when it goes out of scope.
class HGlobalGuard {
public:
  HGlobalGuard(void* block, bool owned) : block_(owned ? block : nullptr) {}
  ~HGlobalGuard() { Marshal::FreeHGlobal(block_); }
  HGlobalGuard(const HGlobalGuard&) = delete;
  HGlobalGuard& operator=(const HGlobalGuard&) = delete;

private:
  void* block_;
};

// Block moves of `count` bytes from source + sourceOffset to dest + destOffset;
// nothing when count < 1. Raw-memory ends are the caller's to keep in range;
// array ends are checked (a range outside an array is an internal fault, not a
// silent overrun). Arrays of wider elements are addressed in bytes.
class Buffer {
public:
  Buffer() = delete;

  static void BlockCopyPtrToPtr(const void* source, int32_t sourceOffset, void* dest, int32_t destOffset,
                                int32_t count) {
    if (count < 1) return;
    std::memmove(static_cast<uint8_t*>(dest) + destOffset, static_cast<const uint8_t*>(source) + sourceOffset,
                 static_cast<size_t>(count));
  }

  template <typename T>
  static void BlockCopyArrayToPtr(const std::vector<T>& source, int32_t sourceOffset, void* dest,
                                  int32_t destOffset, int32_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count < 1) return;
    CheckRange(source.size() * sizeof(T), sourceOffset, count);
    BlockCopyPtrToPtr(source.data(), sourceOffset, dest, destOffset, count);
  }

  template <typename T>
  static void BlockCopyBytesToArray(const std::vector<uint8_t>& source, int32_t sourceOffset,
                                    std::vector<T>& dest, int32_t destOffset, int32_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count < 1) return;
    CheckRange(source.size(), sourceOffset, count);
    CheckRange(dest.size() * sizeof(T), destOffset, count);
    BlockCopyPtrToPtr(source.data(), sourceOffset, dest.data(), destOffset, count);
  }

  static void BlockCopy(const std::vector<uint8_t>& source, int32_t sourceOffset, std::vector<uint8_t>& dest,
                        int32_t destOffset, int32_t count) {
    BlockCopyBytesToArray(source, sourceOffset, dest, destOffset, count);
  }

  // Count bytes between arrays of any element types (the big integers' 32-bit words),
  // offsets in bytes.
  template <typename S, typename D>
  static void BlockCopyArrays(const std::vector<S>& source, int32_t sourceOffset, std::vector<D>& dest,
                              int32_t destOffset, int32_t count) {
    static_assert(std::is_trivially_copyable_v<S> && std::is_trivially_copyable_v<D>);
    if (count < 1) return;
    CheckRange(source.size() * sizeof(S), sourceOffset, count);
    CheckRange(dest.size() * sizeof(D), destOffset, count);
    BlockCopyPtrToPtr(source.data(), sourceOffset, dest.data(), destOffset, count);
  }

  static void BlockCopyBytesToPtr(const std::vector<uint8_t>& source, int32_t sourceOffset, void* dest,
                                  int32_t destOffset, int32_t count) {
    BlockCopyArrayToPtr(source, sourceOffset, dest, destOffset, count);
  }

private:
  static void CheckRange(size_t size, int32_t offset, int32_t count) {
    ZBX_ASSERT(offset >= 0 && static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) <= size,
               "MemUtils");
  }
};

inline void Marshal::CopyFromOffset(const void* source, int32_t sourceOffset, void* dest, int32_t count) {
  Buffer::BlockCopyPtrToPtr(source, sourceOffset, dest, 0, count);
}
inline void Marshal::CopyToOffset(const void* source, void* dest, int32_t destOffset, int32_t count) {
  Buffer::BlockCopyPtrToPtr(source, 0, dest, destOffset, count);
}

}  // namespace zbx
