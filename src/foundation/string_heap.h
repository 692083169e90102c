// A record set's heap of out-of-line strings and byte arrays. Used by the foundation, the type map and the SQL
// engine.
#pragma once
#include <array>
#include <cstdint>
#include <unordered_set>

namespace zbx {

// A record set's heap of out-of-line strings and byte arrays.
//
// Each buffer is preceded by a 6-byte header: a 32-bit size (capacity of the data area)
// and a 16-bit reference count (101 = one reference, 100 = free). Requests up to 2000
// bytes come from 8-byte size classes carved from 16 KiB pages and are recycled per
// class; larger ones are allocated individually. Clear frees all pages at once; large
// buffers survive it and are freed by their last DisposeBuf (or with the heap).
//
// Pointers handed to DisposeBuf and AddRef are checked against the heap's pages and
// large buffers before their header is read, so a foreign or stale pointer raises the
// assertion failure instead of touching memory it does not own.
class TStringHeap {
public:
  static constexpr int32_t PageSize = 16384;
  static constexpr int32_t PageCapacity = PageSize - 8;
  static constexpr int32_t SmallCount = 250;   // size classes 1..250: 8..2000 bytes
  static constexpr int32_t MaxSmallSize = SmallCount * 8;
  static constexpr int32_t HeaderSize = 6;
  static constexpr int16_t RefNull = 100;      // free buffer
  static constexpr int16_t RefOne = 101;       // one reference

  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A buffer of at least `size` bytes with one reference; nil for sizes below 1.
  void* NewBuf(int32_t size);
  // Drops one reference; recycles or frees the buffer with the last one. Nil is ignored.
  void DisposeBuf(void* buffer);
  // Adds one reference. Nil is ignored.
  void AddRef(void* buffer);

  // Copies `length` bytes and a 0 byte; a negative length measures the (0-terminated)
  // text. Nil text gives nil.
  char* NewAnsiString(const char* text, int32_t length);
  // Copies `length` UTF-16 units and a 0 unit; a negative length measures the text.
  char16_t* NewWideString(const char16_t* text, int32_t length);

  // Frees every page; large buffers stay allocated.
  void Clear();

  static bool IsSmall(int32_t classIndex) { return classIndex < SmallCount + 1; }

  // Header fields of a live buffer of this heap.
  static int32_t BufSize(const void* buffer);
  static int32_t RefCount(const void* buffer);

  bool Empty() const { return empty_; }
  bool SysGetMem() const { return sysGetMem_; }
  int32_t Free() const { return free_; }

private:
  uint8_t* AllocPage();
  // Validates that `buffer` is a buffer of this heap; fails with `message` otherwise.
  void CheckBuffer(const void* buffer, const char* message) const;

  std::array<uint8_t*, SmallCount + 1> smallTab_{};  // index 0 unused
  int32_t free_ = PageCapacity;
  uint8_t* root_ = nullptr;
  bool empty_ = true;
  bool sysGetMem_ = false;
  std::unordered_set<const uint8_t*> pages_;
  std::unordered_set<const uint8_t*> large_;  // header addresses of large buffers
  // A page Clear freed and its registry node, kept for the next page (a heap cleared after each
  // statement takes a page again at the next); no page of the heap until then.
  uint8_t* sparePage_ = nullptr;
  std::unordered_set<const uint8_t*>::node_type spareNode_;
};

}  // namespace zbx
