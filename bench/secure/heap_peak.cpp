// The counting allocation functions of heap_peak.h (a realloc counts as an allocation). While no count is open they add one relaxed
// load to each call.
#include "secure/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// The C library's own allocation functions under their internal names; the replacements below call
// these so that they never call themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// counting gates all bookkeeping; live is the net bytes allocated since the count opened, peak is
// the highest value live has reached, and allocations counts blocks.
std::atomic<bool> counting{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
std::atomic<int64_t> allocations{0};

// Sizes come from malloc_usable_size, so a block counts as its usable size, which can exceed the
// requested size.
void Grow(void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  // fetch_add returns the old total, so adding size gives the new one.
  const int64_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t seen = peak.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads seen when it fails; the loop ends once peak is at least now,
  // whether this thread or another raised it.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// Freeing a block allocated before the count opened still subtracts it, so live can go below zero.
void Shrink(void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Grow(p);
  return p;
}

void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Grow(p);
  return p;
}

void* realloc(void* p, size_t size) {
  Shrink(p);
  // The old block was subtracted above, while p was still valid. On success only q is added; a
  // null result with size 0 adds nothing; a failure adds p back.
  void* q = __libc_realloc(p, size);
  // A failed realloc keeps the old block.
  Grow(q != nullptr || size == 0 ? q : p);
  return q;
}

void free(void* p) {
  Shrink(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Grow(p);
  return p;
}

// aligned_alloc is counted through memalign.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

// On failure this returns ENOMEM and leaves *out unchanged.
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace zbx::bench {

// The counters are reset before counting is switched on, so the first counted call starts from
// zero.
THeapPeak::THeapPeak() {
  live.store(0);
  peak.store(0);
  allocations.store(0);
  counting.store(true);
}

// Counting stops here; the counters keep their values until the next THeapPeak resets them.
THeapPeak::~THeapPeak() { counting.store(false); }

int64_t THeapPeak::Peak() const { return peak.load(); }

int64_t THeapPeak::Allocations() const { return allocations.load(); }

}  // namespace zbx::bench
