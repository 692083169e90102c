// The code of string_heap.h: a record set's heap of out-of-line strings and byte arrays. Used by the foundation,
// the type map and the SQL engine.
#include "foundation/string_heap.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "foundation/byte_order.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

constexpr const char* kModule = "StringHeap";
// Pages are aligned to PageSize, so masking off the low 14 bits of any address inside a page gives
// the page start.
constexpr uintptr_t kPageMask = ~uintptr_t(TStringHeap::PageSize - 1);
// With fewer bytes left than a header plus the 8-byte minimum, a page tail cannot hold another
// buffer.
constexpr int32_t kMinTail = TStringHeap::HeaderSize + 8;  // room for the smallest buffer

inline uint8_t* Header(void* buffer) { return static_cast<uint8_t*>(buffer) - TStringHeap::HeaderSize; }
inline const uint8_t* Header(const void* buffer) {
  return static_cast<const uint8_t*>(buffer) - TStringHeap::HeaderSize;
}
// The size sits in header bytes 0..3 and the count in bytes 4..5, both little-endian; a free
// buffer keeps a pointer to the next free buffer of its class in its data area, which is why no
// class is below 8 bytes.
inline int32_t SizeOf(const void* buffer) { return LoadLE<int32_t>(Header(buffer)); }
inline int16_t CountOf(const void* buffer) { return LoadLE<int16_t>(Header(buffer) + 4); }
inline void SetSize(void* buffer, int32_t size) { StoreLE<int32_t>(Header(buffer), size); }
inline void SetCount(void* buffer, int16_t count) { StoreLE<int16_t>(Header(buffer) + 4, count); }
inline uint8_t* NextFree(const void* buffer) { return LoadPtr<uint8_t>(buffer); }
inline void SetNextFree(void* buffer, uint8_t* next) { StorePtr<uint8_t>(buffer, next); }

}  // namespace

TStringHeap::TStringHeap() = default;

TStringHeap::~TStringHeap() {
  Clear();
  std::free(sparePage_);
  // Large buffers nobody released would otherwise be lost with the heap.
  for (const uint8_t* block : large_) std::free(const_cast<uint8_t*>(block));
}

int32_t TStringHeap::BufSize(const void* buffer) { return SizeOf(buffer); }
int32_t TStringHeap::RefCount(const void* buffer) { return CountOf(buffer); }

uint8_t* TStringHeap::AllocPage() {
  // Pages are aligned to their size so that a buffer's page is found from its address.
  void* page = sparePage_ ? std::exchange(sparePage_, nullptr) : std::aligned_alloc(PageSize, PageSize);
  if (!page) throw EOutOfMemory("Out of memory");
  auto* p = static_cast<uint8_t*>(page);
  // Reusing the node Clear extracted means the insert allocates nothing and cannot throw;
  // otherwise a failed insert frees the page before rethrowing.
  if (!spareNode_.empty()) {
    spareNode_.value() = p;
    pages_.insert(std::move(spareNode_));
    spareNode_ = {};
  } else {
    try {
      pages_.insert(p);
    } catch (...) {
      std::free(p);
      throw;
    }
  }
  // The first 8 bytes of each page link to the page before it (hence PageCapacity), forming the
  // chain Clear walks.
  StorePtr<uint8_t>(p, root_);  // link to the previous page
  root_ = p;
  free_ = PageCapacity;
  return p;
}

void* TStringHeap::NewBuf(int32_t size) {
  if (size < 1) return nullptr;
  empty_ = false;
  // Rounds up to an 8-byte class in 64 bits so sizes near INT32_MAX do not overflow: 13 bytes
  // gives class 2, a 16-byte buffer.
  int32_t k = int32_t((int64_t(size) + 7) / 8);
  if (k <= SmallCount) {
    if (uint8_t* head = smallTab_[k]) {
      smallTab_[k] = NextFree(head);
      SetCount(head, RefOne);
      return head;
    }
    size = k * 8;
    if (!root_) {
      AllocPage();
    } else if (free_ < size + HeaderSize) {
      // The page's tail becomes a free buffer of the largest class it holds.
      int32_t j = (free_ - HeaderSize) / 8;
      if (j >= 1) {
        uint8_t* tail = root_ + PageSize - free_ + HeaderSize;
        SetSize(tail, j * 8);
        SetCount(tail, RefNull);
        SetNextFree(tail, smallTab_[j]);
        smallTab_[j] = tail;
      }
      AllocPage();
    }
    // root_ + PageSize - free_ is the first unused byte of the current page; the data begins after
    // its header.
    uint8_t* buffer = root_ + PageSize - free_ + HeaderSize;
    SetSize(buffer, size);
    free_ -= size + HeaderSize;
    // A remainder too small for another buffer is added to this one, rounded down to 8 bytes (size
    // 16 with 10 left grows to 24) unless that passes MaxSmallSize, and a new page becomes
    // current.
    if (free_ < kMinTail) {
      int32_t grown = size + (free_ / 8) * 8;
      if (grown <= MaxSmallSize) SetSize(buffer, grown);
      AllocPage();
    }
    SetCount(buffer, RefOne);
    return buffer;
  }

  // Large buffers get their own block with the header in front; registering the block lets
  // CheckBuffer accept it and the destructor free it.
  auto* block = static_cast<uint8_t*>(std::malloc(size_t(size) + HeaderSize));
  if (!block) throw EOutOfMemory("Out of memory");
  try {
    large_.insert(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  uint8_t* buffer = block + HeaderSize;
  SetSize(buffer, size);
  SetCount(buffer, RefOne);
  sysGetMem_ = true;
  return buffer;
}

void TStringHeap::CheckBuffer(const void* buffer, const char* message) const {
  const uint8_t* header = Header(buffer);
  auto address = reinterpret_cast<uintptr_t>(buffer);
  auto* page = reinterpret_cast<const uint8_t*>(address & kPageMask);
  if ((root_ && page == root_) || pages_.count(page)) {
    // A small buffer lies wholly inside its page, after the page link.
    auto offset = address - reinterpret_cast<uintptr_t>(page);
    // An offset below 14 would put the header inside the page link.
    if (offset < 8 + HeaderSize) AssertionFailedText(kModule, message);
    int32_t size = SizeOf(buffer);
    if (size < 8 || size > MaxSmallSize || size % 8 != 0 || offset + uint32_t(size) > uint32_t(PageSize))
      AssertionFailedText(kModule, message);
    return;
  }
  if (large_.count(header)) return;
  AssertionFailedText(kModule, message);
}

void TStringHeap::DisposeBuf(void* buffer) {
  if (!buffer) return;
  CheckBuffer(buffer, "DisposeBuf failed");
  int16_t count = CountOf(buffer);
  // A free buffer holds RefNull, so disposing it a second time fails here.
  if (count < RefOne) AssertionFailedText(kModule, "DisposeBuf failed");
  if (count > RefOne) {
    SetCount(buffer, int16_t(count - 1));
    return;
  }
  SetCount(buffer, RefNull);
  // Every small buffer, grown ones included, has a size of at most MaxSmallSize and returns to its
  // class list; a large one was above 2000 bytes, so its k exceeds SmallCount and its block is
  // freed.
  int32_t k = int32_t((int64_t(SizeOf(buffer)) + 7) / 8);
  if (k == 0) AssertionFailedText(kModule, "SmallTab in DisposeBuf failed");
  if (k <= SmallCount) {
    SetNextFree(buffer, smallTab_[k]);
    smallTab_[k] = static_cast<uint8_t*>(buffer);
    return;
  }
  uint8_t* block = Header(buffer);
  large_.erase(block);
  std::free(block);
}

void TStringHeap::AddRef(void* buffer) {
  if (!buffer) return;
  CheckBuffer(buffer, "AddRefStr failed");
  int16_t count = CountOf(buffer);
  // The 16-bit count must not wrap into the free marker.
  if (count < RefOne || count == INT16_MAX) AssertionFailedText(kModule, "AddRefStr failed");
  SetCount(buffer, int16_t(count + 1));
}

char* TStringHeap::NewAnsiString(const char* text, int32_t length) {
  if (!text) return nullptr;
  if (length < 0) {
    const size_t measured = std::strlen(text);
    // The limit keeps length + 1 within int32_t for NewBuf.
    if (measured >= size_t(INT32_MAX)) throw EOutOfMemory("Out of memory");
    length = int32_t(measured);
  }
  if (length == INT32_MAX) throw EOutOfMemory("Out of memory");
  auto* buffer = static_cast<char*>(NewBuf(length + 1));
  std::memcpy(buffer, text, size_t(length));
  buffer[length] = 0;
  return buffer;
}

char16_t* TStringHeap::NewWideString(const char16_t* text, int32_t length) {
  if (!text) return nullptr;
  if (length < 0) {
    const size_t measured = std::char_traits<char16_t>::length(text);
    if (measured >= size_t(INT32_MAX / 2)) throw EOutOfMemory("Out of memory");
    length = int32_t(measured);
  }
  // Below INT32_MAX / 2, 2 * length + 2 still fits an int32_t.
  if (length >= INT32_MAX / 2) throw EOutOfMemory("Out of memory");
  auto* buffer = static_cast<uint8_t*>(NewBuf(2 * length + 2));
  std::memcpy(buffer, text, size_t(length) * 2);
  StoreLE<char16_t>(buffer + size_t(length) * 2, 0);
  return reinterpret_cast<char16_t*>(buffer);
}

void TStringHeap::Clear() {
  // empty_ stays true until NewBuf hands out a buffer, so a second Clear in a row does nothing.
  if (empty_) return;
  uint8_t* page = root_;
  while (page) {
    uint8_t* previous = LoadPtr<uint8_t>(page);
    // The first page reached is kept with its registry node for the next AllocPage; every other
    // page is freed.
    if (!sparePage_) {
      sparePage_ = page;
      if (spareNode_.empty()) spareNode_ = pages_.extract(page);
    } else {
      std::free(page);
    }
    page = previous;
  }
  pages_.clear();
  root_ = nullptr;
  free_ = PageCapacity;
  // The class lists point into pages that no longer belong to the heap, so they are emptied.
  smallTab_.fill(nullptr);
  empty_ = true;
  sysGetMem_ = false;
}

}  // namespace zbx
