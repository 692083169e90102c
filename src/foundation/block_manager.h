// Allocator of record items: blocks of equally sized items (header plus one record buffer), a free list of items
// and a list of blocks. Used by the foundation and the data-access framework.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

namespace zbx {

// Status and apply result of an item in cached-update mode; their values are
// declared with the record set (data.h).
using TItemStatus = uint8_t;
using TUpdateRecAction = uint8_t;

// Cached result of the omission test of an item.
using TItemFilterState = uint8_t;
constexpr TItemFilterState fsNotChecked = 0;
constexpr TItemFilterState fsNotOmitted = 1;
constexpr TItemFilterState fsOmitted = 2;

constexpr uint8_t kItemMarkerUsed = 0xEE;
constexpr uint8_t kItemMarkerFree = 0xDD;

#pragma pack(push, 1)
struct TItemHeader;

// Start of every block; the items follow immediately.
struct TBlockHeader {
  uint16_t ItemCount;
  uint16_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};

// Start of every item; the record buffer follows immediately. The fields are
// packed and may be unaligned: read and write them by name only, never through
// a pointer to a field.
struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  int32_t Order;
  int32_t UnsortedOrder;
  uint8_t Marker;
  TItemFilterState FilterState;
};
#pragma pack(pop)

static_assert(sizeof(TBlockHeader) == 20, "block header layout");
static_assert(sizeof(TItemHeader) == 44, "item header layout");
static_assert(sizeof(void*) == 8, "64-bit pointers");

constexpr int32_t kBlockHeaderSize = sizeof(TBlockHeader);
constexpr int32_t kItemHeaderSize = sizeof(TItemHeader);

// Allocator of record items: blocks of equally sized items (header plus one
// record buffer), a free list of items and a list of blocks. A block made for
// the free list is freed as soon as its last item in use comes back.
//
// Every block, stand-alone ones included, is also entered in an address
// registry so that an item reference kept elsewhere (a bookmark) can be tested
// without reading memory that was already returned.
class TBlockManager {
public:
  TBlockManager() = default;
  ~TBlockManager();
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  int32_t RecordSize = 0;
  TItemHeader* FirstFree = nullptr;
  TBlockHeader* FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;

  // A block of itemCount items with uninitialised item headers. A stand-alone
  // block stays outside the block list and belongs to the caller.
  void AllocBlock(TBlockHeader*& block, uint16_t itemCount, bool standAlone = false);
  // Replaces the block by one of itemCount items; only the header is kept.
  void ReallocBlock(TBlockHeader*& block, uint16_t itemCount);
  void FreeBlock(TBlockHeader* block, bool standAlone = false);
  void FreeAllBlocks();

  void AllocItem(TItemHeader*& item);
  TItemHeader* AllocItem() {
    TItemHeader* item;
    AllocItem(item);
    return item;
  }
  void FreeItem(TItemHeader* item);

  void PutRecord(TItemHeader* item, const void* buffer) const {
    std::memcpy(GetRecordPtr(item), buffer, static_cast<size_t>(RecordSize));
  }
  void GetRecord(const TItemHeader* item, void* buffer) const {
    std::memcpy(buffer, GetRecordPtr(item), static_cast<size_t>(RecordSize));
  }
  void CopyRecord(const TItemHeader* source, TItemHeader* dest) const {
    std::memcpy(GetRecordPtr(dest), GetRecordPtr(source), static_cast<size_t>(RecordSize));
  }
  static uint8_t* GetRecordPtr(const TItemHeader* item) {
    return reinterpret_cast<uint8_t*>(const_cast<TItemHeader*>(item)) + kItemHeaderSize;
  }
  // Item `index` of a block.
  TItemHeader* ItemAt(TBlockHeader* block, int32_t index) const {
    return reinterpret_cast<TItemHeader*>(reinterpret_cast<uint8_t*>(block) + kBlockHeaderSize +
                                          static_cast<int64_t>(index) * ItemSize());
  }
  int64_t ItemSize() const { return int64_t{kItemHeaderSize} + RecordSize; }

  // Whether `item` is the start of an item of a block this manager has not
  // freed and that item is in use. Reads nothing outside live blocks.
  bool IsLiveItem(const void* item) const;
  // The serial of the live item at `item`, 0 when there is none. Every item gets a
  // new serial when its block is made and again whenever AllocItem hands it out, so
  // a reference kept to an item that was freed and handed out again does not match,
  // whether the item came from AllocItem or from a block its caller filled.
  uint64_t ItemSerial(const void* item) const;
  // Gives every item of a live block a new serial: its caller hands the items out again for other
  // records, so that references kept to them do not match.
  void RenewSerials(TBlockHeader* block);
  // Number of blocks allocated and not yet freed (stand-alone ones included).
  size_t LiveBlockCount() const { return blocks_.size(); }

private:
  void AddFreeBlock();
  TBlockHeader* NewBlockMemory(uint16_t itemCount);
  void ReleaseBlockMemory(TBlockHeader* block);

  // The live block holding the item that starts at `item` and the item's index, or null.
  const TBlockHeader* FindItem(const void* item, int32_t& index) const;
  // The allocation serial of item `index`: blocks end with one 64-bit serial per item, after
  // the items (unaligned).
  uint8_t* SerialAt(const TBlockHeader* block, int32_t index) const {
    return reinterpret_cast<uint8_t*>(ItemAt(const_cast<TBlockHeader*>(block), block->ItemCount)) +
           int64_t{index} * 8;
  }

  // Block start address -> byte size of its header and items.
  std::map<uintptr_t, size_t> blocks_;
  uint64_t lastSerial_ = 0;
  // The memory of the block freed last and a registry node, kept for the next block (a record set
  // run again makes a block of the same size each time); no live block, freed with the manager.
  void* spare_ = nullptr;
  size_t spareBytes_ = 0;
  std::map<uintptr_t, size_t>::node_type spareNode_;
};

}  // namespace zbx
