// The block pool of memory_pool.h. Used by the pipe's segments.
#include "secure/transport/memory_pool.h"

#include <new>

#include "foundation/errors.h"

namespace zbx::secure {
namespace {

// Published by InitMemoryPool with release and read with acquire, so a thread that sees the
// pointer sees a fully built pool.
std::atomic<TScMemoryPool*> processPool{nullptr};

}  // namespace

TScMemoryPool::~TScMemoryPool() {
  // Only cached blocks are freed here; rented blocks are not tracked by the pool.
  for (SizeClass& sizeClass : classes_)
    while (sizeClass.count > 0) Free(sizeClass.cache[--sizeClass.count]);
}

int TScMemoryPool::ClassIndex(int32_t size) {
  // Exact match only: a block whose size is no class size is never cached.
  for (size_t i = 0; i < kClassSizes.size(); ++i)
    if (size == kClassSizes[i]) return static_cast<int>(i);
  return -1;
}

TScMemoryBlock TScMemoryPool::Allocate(int32_t size) {
  TScMemoryBlock block{static_cast<uint8_t*>(::operator new(static_cast<size_t>(size))), size};
  liveBlocks_.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void TScMemoryPool::Free(const TScMemoryBlock& block) {
  ::operator delete(block.Pointer);
  liveBlocks_.fetch_sub(1, std::memory_order_relaxed);
}

void TScMemoryPool::Rent(TScMemoryBlock& block, int32_t size) {
  // Rounds up to the smallest class that holds size: 100 becomes 4096, 5000 becomes 16384, while
  // 70000 matches no class, stays 70000 and is allocated exactly.
  int32_t rounded = size;
  for (int32_t classSize : kClassSizes)
    if (size <= classSize) {
      rounded = classSize;
      break;
    }
  int index = ClassIndex(rounded);
  if (index >= 0) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SizeClass& sizeClass = classes_[index];
    if (sizeClass.count > 0) {
      // Last returned, first rented; the emptied slot is cleared so the empty-slot check in Return
      // holds.
      TScMemoryBlock& slot = sizeClass.cache[--sizeClass.count];
      ZBX_ASSERT(slot.Pointer != nullptr, "ScPipe");
      block = slot;
      slot = TScMemoryBlock{};
      return;
    }
  }
  block = Allocate(rounded);
}

void TScMemoryPool::Return(const TScMemoryBlock& block) {
  if (block.Pointer == nullptr) return;
  int index = ClassIndex(block.Size);
  if (index >= 0) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SizeClass& sizeClass = classes_[index];
    // A full class frees the block instead of caching it.
    if (sizeClass.count < kMaxCachedBlocks) {
      TScMemoryBlock& slot = sizeClass.cache[sizeClass.count];
      ZBX_ASSERT(slot.Pointer == nullptr, "ScPipe");
      slot = block;
      ++sizeClass.count;
      return;
    }
  }
  Free(block);
}

int32_t TScMemoryPool::CachedCount(int32_t classSize) const {
  int index = ClassIndex(classSize);
  if (index < 0) return 0;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return classes_[index].count;
}

TScMemoryPool* MemoryPool() { return processPool.load(std::memory_order_acquire); }

void ReturnToMemoryPool(const TScMemoryBlock& block) {
  if (block.Pointer == nullptr) return;
  if (TScMemoryPool* pool = MemoryPool())
    pool->Return(block);
  else
    ::operator delete(block.Pointer);  // the pool is gone: a block outliving it is freed here
}

void InitMemoryPool() {
  if (!MemoryPool()) processPool.store(new TScMemoryPool(), std::memory_order_release);
}

// The pointer is cleared before the pool is deleted, so later ReturnToMemoryPool calls free their
// blocks directly.
void FiniMemoryPool() { delete processPool.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace zbx::secure
