#include "foundation/shared_object.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/variant.h"

namespace zbx {
namespace {

uint64_t Mix(uint64_t x) { return x * 0x9E3779B97F4A7C15ull; }
uint64_t AddressHash(uintptr_t p) { return Mix(uint64_t{p} >> 4); }

// A set of addresses with open addressing (linear probing from the low bits of the hash):
// 0 marks a free slot, 1 an erased one.
class AddressSet {
public:
  void Insert(uintptr_t p, uint64_t hash) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Rehash();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] > kErased) continue;
      used_ += slots_[i] == kFree;
      slots_[i] = p;
      ++live_;
      return;
    }
  }
  void Erase(uintptr_t p, uint64_t hash) {
    if (size_t i = Find(p, hash); i != kNone) {
      slots_[i] = kErased;
      --live_;
    }
  }
  bool Contains(uintptr_t p, uint64_t hash) const { return Find(p, hash) != kNone; }

private:
  static constexpr uintptr_t kFree = 0;
  static constexpr uintptr_t kErased = 1;
  static constexpr size_t kNone = SIZE_MAX;

  size_t Find(uintptr_t p, uint64_t hash) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] == p) return i;
      if (slots_[i] == kFree) return kNone;
    }
  }
  // Room for twice the live addresses (erased slots are dropped); at least 64 slots.
  void Rehash() {
    size_t size = 64;
    while (size < (live_ + 1) * 4) size *= 2;
    std::vector<uintptr_t> old(size, kFree);
    old.swap(slots_);
    used_ = live_ = 0;
    for (uintptr_t p : old)
      if (p > kErased) Insert(p, AddressHash(p));
  }

  std::vector<uintptr_t> slots_;
  size_t used_ = 0;  // slots not free: live and erased
  size_t live_ = 0;
};

// The lock of a shard: its critical sections are a few probes, so entering costs one atomic
// exchange and leaving one store (a mutex costs two atomic operations each way).
class ShardLock {
public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire))
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> locked_{false};
};

// Live shared objects, in shards chosen by the 1 MiB region of their address. Threads that
// create and release objects (record sets of different connections may live on different
// threads) allocate from regions of their own, so they seldom share a lock or a cache line.
struct alignas(64) Shard {
  ShardLock lock;
  AddressSet live;
};
constexpr int kShardBits = 6;

Shard* Shards() {
  static Shard* shards = new Shard[size_t{1} << kShardBits];  // never destroyed: objects may outlive statics
  return shards;
}

// Runs `action` (set, address, hash) on the set that holds `p`, under its shard's lock.
template <class F>
auto InShard(const void* p, F&& action) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  const uint64_t hash = AddressHash(address);
  Shard& shard = Shards()[Mix(uint64_t{address} >> 20) >> (64 - kShardBits)];
  std::lock_guard<ShardLock> guard(shard.lock);
  return action(shard.live, address, hash);
}

}  // namespace

TSharedObject::TSharedObject() {
  InShard(this, [](AddressSet& live, uintptr_t p, uint64_t hash) { live.Insert(p, hash); });
}

TSharedObject::~TSharedObject() {
  refCount_ = 0;
  InShard(this, [](AddressSet& live, uintptr_t p, uint64_t hash) { live.Erase(p, hash); });
}

void TSharedObject::Release() {
  if (refCount_ < 1)
    AssertionFailedText("SharedObject", std::string(ClassName()) + ".Free RefCount = " + std::to_string(refCount_));
  if (refCount_ == 1) {
    refCount_ = 0;
    BeforeDestruction();
    delete this;
    return;
  }
  --refCount_;
}

TSharedObject* TSharedObject::GetHandle() {
  if (!handle_) handle_ = this;
  return handle_;
}

bool TSharedObject::IsLive(const void* p) {
  if (!p) return false;
  return InShard(p, [](AddressSet& live, uintptr_t address, uint64_t hash) { return live.Contains(address, hash); });
}

void TSharedObject::ToVariant(TSharedObject* object, Variant& variant) {
  variant = Variant::FromSharedObject(object);
}

TSharedObject* TSharedObject::FromVariant(const Variant& variant) {
  if (variant.Type() < varSmallint) return nullptr;
  if (variant.Type() != varSharedObject)
    AssertionFailedText("SharedObject", "Variant of type " + std::to_string(variant.Type()) + " holds no shared object");
  return FromPointer(variant.AsPointer());
}

TSharedObject* TSharedObject::FromPointer(void* p) {
  if (!p) return nullptr;
  if (!IsLive(p)) throw Exception("Invalid SharedObject");
  return static_cast<TSharedObject*>(p);
}

}  // namespace zbx
