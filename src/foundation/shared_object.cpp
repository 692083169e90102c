// The code of shared_object.h: base of reference-counted values held by record slots (blobs, variant holders,
// vectors). Used by the foundation, the data-access framework, the SQL engine and the DBF engine.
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

// A set of addresses with open addressing (linear probing from the low bits of a
// multiplicative hash): 0 marks a free slot, 1 an erased one.
class AddressSet {
public:
  void Insert(const void* object) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Rehash();
    const auto p = reinterpret_cast<uintptr_t>(object);
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(p) & mask;; i = (i + 1) & mask) {
      if (slots_[i] > kErased) continue;
      used_ += slots_[i] == kFree;
      slots_[i] = p;
      ++live_;
      return;
    }
  }
  void Erase(const void* object) {
    if (size_t i = Find(reinterpret_cast<uintptr_t>(object)); i != kNone) {
      slots_[i] = kErased;
      --live_;
    }
  }
  bool Contains(const void* object) const { return Find(reinterpret_cast<uintptr_t>(object)) != kNone; }

private:
  static constexpr uintptr_t kFree = 0;
  static constexpr uintptr_t kErased = 1;
  static constexpr size_t kNone = SIZE_MAX;

  static uint64_t Hash(uintptr_t p) { return (uint64_t{p} >> 4) * 0x9E3779B97F4A7C15ull; }

  size_t Find(uintptr_t p) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(p) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == p) return i;
      if (slots_[i] == kFree) return kNone;
    }
  }
  // A table at most a quarter full (erased slots are dropped), of at least 64 slots.
  void Rehash() {
    size_t size = 64;
    while (size < (live_ + 1) * 4) size *= 2;
    std::vector<uintptr_t> old(size, kFree);
    old.swap(slots_);
    used_ = live_ = 0;
    for (uintptr_t p : old)
      if (p > kErased) Insert(reinterpret_cast<const void*>(p));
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

// Live shared objects, in shards. An object is entered in the shard of the thread that creates
// it and remembers that shard, so threads creating and releasing objects (record sets of
// different connections may live on different threads) share no lock and no cache line,
// however the allocator interleaves their objects.
struct alignas(64) Shard {
  ShardLock lock;
  AddressSet live;
};
constexpr int kShardCount = 64;

Shard* Shards() {
  static Shard* shards = new Shard[kShardCount];  // never destroyed: objects may outlive statics
  return shards;
}

uint8_t ThisThreadShard() {
  static std::atomic<uint32_t> nextShard{0};
  thread_local const auto shard = static_cast<uint8_t>(nextShard.fetch_add(1) % kShardCount);
  return shard;
}

// Runs `action` on the address set of shard `index` under the shard's lock.
template <class F>
auto WithShard(uint8_t index, F&& action) {
  Shard& shard = Shards()[index];
  std::lock_guard<ShardLock> guard(shard.lock);
  return action(shard.live);
}

bool ShardHolds(uint8_t index, const void* p) {
  return WithShard(index, [p](AddressSet& live) { return live.Contains(p); });
}

}  // namespace

TSharedObject::TSharedObject() : shard_(ThisThreadShard()) {
  WithShard(shard_, [this](AddressSet& live) { live.Insert(this); });
}

TSharedObject::~TSharedObject() {
  refCount_ = 0;
  WithShard(shard_, [this](AddressSet& live) { live.Erase(this); });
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
  // Objects are mostly looked up by the thread that made them, or by one thread for many
  // objects of another: the shard that answered last is asked first, then every other.
  thread_local uint8_t lastFound = ThisThreadShard();
  if (ShardHolds(lastFound, p)) return true;
  for (uint8_t i = 0; i < kShardCount; ++i) {
    if (i == lastFound || !ShardHolds(i, p)) continue;
    lastFound = i;
    return true;
  }
  return false;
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
