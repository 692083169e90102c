#pragma once
// The process-wide pool of memory blocks behind the pipes' segments: four size classes (4096,
// 16384, 32768, 65536 bytes), each caching up to 64 returned blocks, last returned first rented.
// Larger requests get exact-size heap blocks that are freed on return.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "secure/transport/memory_ref.h"

namespace zbx::secure {

class TScMemoryPool {
public:
  static constexpr std::array<int32_t, 4> kClassSizes = {4096, 16384, 32768, 65536};
  static constexpr int kMaxCachedBlocks = 64;

  TScMemoryPool() = default;
  TScMemoryPool(const TScMemoryPool&) = delete;
  TScMemoryPool& operator=(const TScMemoryPool&) = delete;
  // Frees every cached block.
  ~TScMemoryPool();

  // A block of at least `size` bytes: the smallest class that holds it, or exactly `size` above
  // the largest class.
  void Rent(TScMemoryBlock& block, int32_t size);
  // Caches a class-size block while its class holds fewer than 64, else frees it. A block with a
  // nil pointer is ignored.
  void Return(const TScMemoryBlock& block);

  // Blocks cached for the class of `classSize` (0 for a size that is no class).
  int32_t CachedCount(int32_t classSize) const;
  // Blocks this pool allocated and has not freed yet (rented or cached).
  int64_t LiveBlockCount() const { return liveBlocks_.load(std::memory_order_relaxed); }

private:
  struct SizeClass {
    std::array<TScMemoryBlock, kMaxCachedBlocks> cache{};
    int32_t count = 0;
  };
  static int ClassIndex(int32_t size);
  TScMemoryBlock Allocate(int32_t size);
  void Free(const TScMemoryBlock& block);

  mutable std::recursive_mutex lock_;
  std::array<SizeClass, kClassSizes.size()> classes_{};
  std::atomic<int64_t> liveBlocks_{0};
};

// The process's pool; nil before start-up and after unload.
TScMemoryPool* MemoryPool();
// Returns the block to the process's pool, or frees it when the pool is gone.
void ReturnToMemoryPool(const TScMemoryBlock& block);

// Start-up step: creates the process's pool; its finalisation frees it with its cached blocks.
void InitMemoryPool();
void FiniMemoryPool();

}  // namespace zbx::secure
