#include "foundation/block_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "foundation/errors.h"

namespace zbx {
namespace {

size_t FreeListLength(const TBlockManager& m) {
  size_t n = 0;
  for (TItemHeader* p = m.FirstFree; p; p = p->Next) {
    EXPECT_EQ(+p->Marker, kItemMarkerFree);
    if (p->Next) {
      EXPECT_EQ(+p->Next->Prev, p);
    }
    ++n;
  }
  return n;
}

TEST(BlockManager, BlocksOf25Items) {
  TBlockManager m;
  m.RecordSize = 10;
  std::vector<TItemHeader*> items;
  items.push_back(m.AllocItem());
  TBlockHeader* first = m.FirstBlock;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(+first->ItemCount, 25);
  EXPECT_EQ(+first->UsedItems, 1);
  // The last item of the block is handed out first.
  EXPECT_EQ(items[0], m.ItemAt(first, 24));
  EXPECT_EQ(+items[0]->Block, first);
  EXPECT_EQ(+items[0]->Marker, kItemMarkerUsed);
  EXPECT_EQ(m.GetRecordPtr(items[0]), reinterpret_cast<uint8_t*>(first) + 20 + 24 * (44 + 10) + 44);
  for (int i = 1; i < 25; ++i) items.push_back(m.AllocItem());
  EXPECT_EQ(m.FirstFree, nullptr);
  EXPECT_EQ(m.FirstBlock, first);
  EXPECT_EQ(+first->UsedItems, 25);

  items.push_back(m.AllocItem());  // the 26th opens a second block, now first
  TBlockHeader* second = m.FirstBlock;
  EXPECT_NE(second, first);
  EXPECT_EQ(+items[25]->Block, second);
  EXPECT_EQ(+second->Next, first);
  EXPECT_EQ(+first->Prev, second);
  EXPECT_EQ(FreeListLength(m), 24u);
  EXPECT_EQ(m.LiveBlockCount(), 2u);

  // 24 of the first block's items back: the block stays.
  for (int i = 0; i < 24; ++i) m.FreeItem(items[i]);
  EXPECT_EQ(m.LiveBlockCount(), 2u);
  EXPECT_EQ(+first->UsedItems, 1);
  EXPECT_EQ(FreeListLength(m), 48u);
  // The 25th frees it and takes its items out of the free list.
  m.FreeItem(items[24]);
  EXPECT_EQ(m.LiveBlockCount(), 1u);
  EXPECT_EQ(m.FirstBlock, second);
  EXPECT_EQ(+second->Prev, nullptr);
  EXPECT_EQ(+second->Next, nullptr);
  EXPECT_EQ(FreeListLength(m), 24u);
  for (TItemHeader* p = m.FirstFree; p; p = p->Next) EXPECT_EQ(+p->Block, second);

  m.FreeItem(items[25]);
  EXPECT_EQ(m.LiveBlockCount(), 0u);
  EXPECT_EQ(m.FirstBlock, nullptr);
  EXPECT_EQ(m.FirstFree, nullptr);
}

TEST(BlockManager, RecordCopies) {
  TBlockManager m;
  m.RecordSize = 6;
  TItemHeader* a = m.AllocItem();
  TItemHeader* b = m.AllocItem();
  const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[6] = {};
  m.PutRecord(a, in);
  m.CopyRecord(a, b);
  m.GetRecord(b, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(in, in + 6));
}

TEST(BlockManager, MarkerChecks) {
  TBlockManager m;
  m.RecordSize = 4;
  TItemHeader* a = m.AllocItem();
  TItemHeader* b = m.AllocItem();
  m.FreeItem(a);
  EXPECT_THROW(m.FreeItem(a), EAssertionFailed);  // freed twice
  m.FirstFree->Marker = kItemMarkerUsed;           // a corrupt free-list head
  EXPECT_THROW(m.AllocItem(), EAssertionFailed);
  m.FirstFree->Marker = kItemMarkerFree;
  m.FreeItem(b);
}

TEST(BlockManager, SizeLimit) {
  TBlockManager m;
  m.RecordSize = 1000;
  TBlockHeader* b = nullptr;
  m.AllocBlock(b, 200, true);  // small enough
  m.FreeBlock(b, true);

  m.RecordSize = 20'000'000;
  struct Case {
    uint16_t count;
    const char* text;
  };
  for (Case c : {Case{201, "Memory can't be allocated for 201 rows, size of 20000000 each"},
                 Case{200, "Memory can't be allocated for 200 rows, size of 20000000 each"},
                 Case{65535, "Memory can't be allocated for 65535 rows, size of 20000000 each"}}) {
    TBlockHeader* block = nullptr;
    try {
      m.AllocBlock(block, c.count, false);
      ADD_FAILURE() << c.count;
    } catch (const EAssertionFailed&) {
      ADD_FAILURE() << "wrong kind";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(m.FirstBlock, nullptr);
  EXPECT_EQ(m.LiveBlockCount(), 0u);
  // The default block of 25 fails the same way instead of wrapping.
  m.RecordSize = 0x7FFFFFF0;
  EXPECT_THROW(m.AllocItem(), Exception);
  EXPECT_EQ(m.FirstFree, nullptr);
}

TEST(BlockManager, ReallocAndFreeKeepTheList) {
  TBlockManager m;
  m.RecordSize = 8;
  TBlockHeader *a, *b, *c;
  m.AllocBlock(a, 3);
  m.AllocBlock(b, 3);
  m.AllocBlock(c, 3);  // list: c b a
  TBlockHeader* old = c;
  m.ReallocBlock(c, 40);
  EXPECT_NE(c, old);
  EXPECT_EQ(m.FirstBlock, c);
  EXPECT_EQ(+c->ItemCount, 40);
  EXPECT_EQ(+c->UsedItems, 0);
  EXPECT_EQ(+c->Next, b);
  EXPECT_EQ(+b->Prev, c);
  m.ReallocBlock(b, 5);  // a middle block
  EXPECT_EQ(+c->Next, b);
  EXPECT_EQ(+b->Prev, c);
  EXPECT_EQ(+b->Next, a);
  EXPECT_EQ(+a->Prev, b);
  m.FreeBlock(b);
  EXPECT_EQ(+c->Next, a);
  EXPECT_EQ(+a->Prev, c);
  EXPECT_EQ(m.LiveBlockCount(), 2u);
  m.FreeAllBlocks();
  EXPECT_EQ(m.FirstBlock, nullptr);
  EXPECT_EQ(m.LiveBlockCount(), 0u);
}

TEST(BlockManager, LiveItemTestReadsNoFreedMemory) {
  TBlockManager m;
  m.RecordSize = 16;
  std::vector<TItemHeader*> items;
  for (int i = 0; i < 30; ++i) items.push_back(m.AllocItem());
  EXPECT_TRUE(m.IsLiveItem(items[0]));
  EXPECT_TRUE(m.IsLiveItem(items[29]));
  EXPECT_FALSE(m.IsLiveItem(nullptr));
  EXPECT_FALSE(m.IsLiveItem(reinterpret_cast<uint8_t*>(items[0]) + 1));  // not an item start
  EXPECT_FALSE(m.IsLiveItem(items[0]->Block));                           // the block header
  int local = 0;
  EXPECT_FALSE(m.IsLiveItem(&local));
  // Free the second block entirely: its items are gone without being read.
  TBlockHeader* second = items[29]->Block;
  std::vector<TItemHeader*> gone;
  for (TItemHeader* p : items)
    if (p->Block == second) gone.push_back(p);
  for (TItemHeader* p : gone) m.FreeItem(p);
  for (TItemHeader* p : gone) EXPECT_FALSE(m.IsLiveItem(p));  // ASan would flag a read
  // A free item of a live block is not live either.
  const uint64_t serial = m.ItemSerial(items[0]);
  EXPECT_NE(serial, 0u);
  m.FreeItem(items[0]);
  EXPECT_FALSE(m.IsLiveItem(items[0]));
  EXPECT_EQ(m.ItemSerial(items[0]), 0u);
  EXPECT_TRUE(m.IsLiveItem(items[1]));
  // Handed out again, the same item carries a new serial.
  ASSERT_EQ(m.AllocItem(), items[0]);
  EXPECT_GT(m.ItemSerial(items[0]), serial);
  EXPECT_NE(m.ItemSerial(items[0]), m.ItemSerial(items[1]));
}

}  // namespace
}  // namespace zbx
