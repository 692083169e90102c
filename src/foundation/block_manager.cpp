// The code of block_manager.h: allocator of record items: blocks of equally sized items (header plus one record
// buffer), a free list of items and a list of blocks. Used by the foundation and the data-access framework.
#include "foundation/block_manager.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/byte_order.h"
#include "foundation/errors.h"

namespace zbx {

namespace {
constexpr const char* kModule = "BlockManager";
constexpr int64_t kMaxBlockBytes = 0x7FFFFFFF;
}  // namespace

// Frees listed blocks and the spare memory; stand-alone blocks are not on the list and stay with
// their callers.
TBlockManager::~TBlockManager() {
  FreeAllBlocks();
  std::free(spare_);
}

TBlockHeader* TBlockManager::NewBlockMemory(uint16_t itemCount) {
  // Sizes are computed in 64 bits whatever the item count.
  int64_t bytes = int64_t{itemCount} * ItemSize() + kBlockHeaderSize;
  if (RecordSize < 0 || bytes > kMaxBlockBytes)
    throw Exception("Memory can't be allocated for " + std::to_string(itemCount) + " rows, size of " +
                    std::to_string(RecordSize) + " each");
  const size_t serialBytes = size_t{itemCount} * 8;
  const size_t total = static_cast<size_t>(bytes) + serialBytes;
  uint8_t* p;
  // The spare memory is reused only when it has exactly the same total size.
  if (spare_ && spareBytes_ == total) {
    p = static_cast<uint8_t*>(std::exchange(spare_, nullptr));
  } else {
    p = static_cast<uint8_t*>(std::malloc(total));
    if (!p) throw EOutOfMemory("Out of memory");
  }
  // Every item has a serial from the start: callers that fill a block themselves hand
  // out its items without AllocItem.
  for (size_t i = 0; i < itemCount; ++i) StoreLE<uint64_t>(p + bytes + i * 8, ++lastSerial_);
  // Inserting a kept node needs no allocation from the map; otherwise emplace may throw, and the
  // fresh memory is freed then.
  if (!spareNode_.empty()) {
    spareNode_.key() = reinterpret_cast<uintptr_t>(p);
    spareNode_.mapped() = static_cast<size_t>(bytes);
    blocks_.insert(std::move(spareNode_));
    spareNode_ = {};
  } else {
    try {
      blocks_.emplace(reinterpret_cast<uintptr_t>(p), static_cast<size_t>(bytes));
    } catch (...) {
      std::free(p);
      throw;
    }
  }
  return reinterpret_cast<TBlockHeader*>(p);
}

// Taking the block out of the registry first means FindItem stops seeing it. A registered block
// becomes the single spare and frees the previous spare; an unregistered one is freed directly.
void TBlockManager::ReleaseBlockMemory(TBlockHeader* block) {
  auto node = blocks_.extract(reinterpret_cast<uintptr_t>(block));
  const size_t total = node.empty() ? 0 : node.mapped() + size_t{block->ItemCount} * 8;
  if (!node.empty() && spareNode_.empty()) spareNode_ = std::move(node);
  if (total == 0) {
    std::free(block);
    return;
  }
  std::free(std::exchange(spare_, block));
  spareBytes_ = total;
}

// A stand-alone block is registered but not linked; a listed block is put at the front of the
// list.
void TBlockManager::AllocBlock(TBlockHeader*& block, uint16_t itemCount, bool standAlone) {
  TBlockHeader* b = NewBlockMemory(itemCount);
  b->ItemCount = itemCount;
  b->UsedItems = 0;
  if (standAlone) {
    b->Prev = nullptr;
    b->Next = nullptr;
  } else {
    b->Prev = nullptr;
    b->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = b;
    FirstBlock = b;
  }
  block = b;
}

void TBlockManager::ReallocBlock(TBlockHeader*& block, uint16_t itemCount) {
  TBlockHeader* old = block;
  // The new memory is allocated before the old one is released, gets fresh serials, and takes over
  // the old header's links; item contents are not copied.
  TBlockHeader* b = NewBlockMemory(itemCount);
  std::memcpy(b, old, sizeof(TBlockHeader));
  b->ItemCount = itemCount;
  b->UsedItems = 0;
  if (b->Prev) b->Prev->Next = b;
  if (b->Next) b->Next->Prev = b;
  if (FirstBlock == old) FirstBlock = b;
  ReleaseBlockMemory(old);
  block = b;
}

void TBlockManager::FreeBlock(TBlockHeader* block, bool standAlone) {
  if (!standAlone) {
    if (block == FirstBlock) {
      FirstBlock = block->Next;
      if (FirstBlock) FirstBlock->Prev = nullptr;
    } else {
      if (block->Prev) block->Prev->Next = block->Next;
      if (block->Next) block->Next->Prev = block->Prev;
    }
  }
  ReleaseBlockMemory(block);
}

void TBlockManager::FreeAllBlocks() {
  while (FirstBlock) FreeBlock(FirstBlock, false);
  // Free items lived in the blocks just freed.
  FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  TBlockHeader* block;
  AllocBlock(block, DefaultItemCount, false);
  // Each item is pushed on the front, so the block's last item is handed out first.
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = ItemAt(block, i);
    item->Prev = nullptr;
    item->Next = FirstFree;
    item->Block = block;
    item->Marker = kItemMarkerFree;
    if (FirstFree) FirstFree->Prev = item;
    FirstFree = item;
  }
  block->UsedItems = 0;
}

void TBlockManager::AllocItem(TItemHeader*& item) {
  if (!FirstFree) AddFreeBlock();
  TItemHeader* p = FirstFree;
  ZBX_ASSERT(p->Marker == kItemMarkerFree, kModule);
  p->Marker = kItemMarkerUsed;
  // An item at 20 + 288 bytes into a block with items of 144 bytes has index 2.
  const auto index = static_cast<int32_t>(
      (reinterpret_cast<uint8_t*>(p) - reinterpret_cast<uint8_t*>(p->Block) - kBlockHeaderSize) / ItemSize());
  // The serial is renewed on each hand-out, so a reference kept from an earlier use of this item
  // stops matching.
  StoreLE<uint64_t>(SerialAt(p->Block, index), ++lastSerial_);
  FirstFree = p->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  ++p->Block->UsedItems;
  item = p;
}

void TBlockManager::FreeItem(TItemHeader* item) {
  ZBX_ASSERT(item->Marker == kItemMarkerUsed, kModule);
  item->Marker = kItemMarkerFree;
  TBlockHeader* block = item->Block;
  // Items of a block that still has other items in use go back to the front of the free list.
  if (block->UsedItems != 1) {
    item->Prev = nullptr;
    item->Next = FirstFree;
    if (FirstFree) FirstFree->Prev = item;
    FirstFree = item;
    --block->UsedItems;
    return;
  }
  // The block's last item in use: take its other items out of the free list
  // and free the block.
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    TItemHeader* p = ItemAt(block, i);
    if (p == item) continue;
    ZBX_ASSERT(p->Marker == kItemMarkerFree, kModule);
    if (p == FirstFree) {
      FirstFree = p->Next;
      if (FirstFree) FirstFree->Prev = nullptr;
    } else {
      if (p->Prev) p->Prev->Next = p->Next;
      if (p->Next) p->Next->Prev = p->Prev;
    }
  }
  FreeBlock(block, false);
}

void TBlockManager::RenewSerials(TBlockHeader* block) {
  for (int32_t i = 0; i < block->ItemCount; ++i) StoreLE<uint64_t>(SerialAt(block, i), ++lastSerial_);
}

const TBlockHeader* TBlockManager::FindItem(const void* item, int32_t& index) const {
  if (!item || blocks_.empty()) return nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(item);
  // The block starting at or before p is the one before upper_bound. With a block at 1000, 3,620
  // bytes and items of 144 bytes, p = 1164 gives index 1, while p = 1100 is off an item boundary
  // and answers null.
  auto it = blocks_.upper_bound(p);
  if (it == blocks_.begin()) return nullptr;
  --it;
  uintptr_t start = it->first;
  // Pointers into the header or past the items are rejected; the serials lie outside the
  // registered bytes.
  if (p - start < static_cast<uintptr_t>(kBlockHeaderSize) || p - start >= it->second) return nullptr;
  uint64_t offset = p - start - kBlockHeaderSize;
  uint64_t itemSize = static_cast<uint64_t>(ItemSize());
  if (offset % itemSize != 0) return nullptr;
  const auto* block = reinterpret_cast<const TBlockHeader*>(start);
  if (offset / itemSize >= block->ItemCount) return nullptr;
  index = static_cast<int32_t>(offset / itemSize);
  return block;
}

bool TBlockManager::IsLiveItem(const void* item) const {
  int32_t index;
  // The marker is read only after FindItem has placed the pointer in a live block.
  return FindItem(item, index) && static_cast<const TItemHeader*>(item)->Marker == kItemMarkerUsed;
}

uint64_t TBlockManager::ItemSerial(const void* item) const {
  int32_t index;
  const TBlockHeader* block = FindItem(item, index);
  // Real serials start at 1, since each one comes from ++lastSerial_, so 0 never matches an item.
  if (!block || static_cast<const TItemHeader*>(item)->Marker != kItemMarkerUsed) return 0;
  return LoadLE<uint64_t>(SerialAt(block, index));
}

}  // namespace zbx
