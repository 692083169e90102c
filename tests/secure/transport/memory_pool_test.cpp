// The pipes' memory pool, memory slices, segments and read sequences.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "secure/base/exceptions.h"
#include "secure/transport/buffer_segment.h"
#include "secure/transport/memory_pool.h"
#include "secure/transport/read_only_sequence.h"

namespace zbx::secure {
namespace {

// Each request up to 4096 gets a 4096 block, and larger requests go to the next class of 16384,
// 32768 or 65536, so 4097 gets 16384 and 16385 gets 32768; above 65536 the block is exactly the
// size asked, for example 65537 or 200000.
TEST(MemoryPool, RentRoundsUpToTheSizeClassesAndExactAboveThem) {
  struct Case {
    int32_t asked, expected;
  } cases[] = {{0, 4096},     {1, 4096},         {4096, 4096},       {4097, 16384},     {16384, 16384},
               {16385, 32768}, {32769, 65536},   {65536, 65536},     {65537, 65537},    {200000, 200000}};
  TScMemoryPool pool;
  for (const Case& c : cases) {
    TScMemoryBlock block;
    pool.Rent(block, c.asked);
    ASSERT_NE(block.Pointer, nullptr);
    EXPECT_EQ(block.Size, c.expected) << c.asked;
    // Filling all of Size bytes shows that the reported size really is writable; a shorter
    // allocation would be caught by a memory checker.
    std::memset(block.Pointer, 0xA5, static_cast<size_t>(block.Size));  // the whole block is usable
    pool.Return(block);
  }
}

TEST(MemoryPool, ClassBlocksAreCachedLastReturnedFirstAndOthersFreed) {
  TScMemoryPool pool;
  TScMemoryBlock a, b, big;
  pool.Rent(a, 100);
  pool.Rent(b, 100);
  pool.Rent(big, 65537);
  // LiveBlockCount counts every block the pool has allocated and not freed, whether it is rented
  // out or cached.
  EXPECT_EQ(pool.LiveBlockCount(), 3);

  // 65537 is above the largest class, so Return frees the block: the live count drops and no class
  // cache grows.
  pool.Return(big);  // no class: freed, not cached
  EXPECT_EQ(pool.LiveBlockCount(), 2);
  for (int32_t size : TScMemoryPool::kClassSizes) EXPECT_EQ(pool.CachedCount(size), 0);

  pool.Return(a);
  pool.Return(b);
  EXPECT_EQ(pool.CachedCount(4096), 2);
  // Cached blocks still count as live, so the count stays at 2 after both returns.
  EXPECT_EQ(pool.LiveBlockCount(), 2);
  TScMemoryBlock again;
  // The class cache is last in, first out: the 4096 request gets b, and the 1-byte request, which
  // also maps to the 4096 class, gets a.
  pool.Rent(again, 4096);
  EXPECT_EQ(again.Pointer, b.Pointer);  // the block returned last
  pool.Rent(again, 1);
  EXPECT_EQ(again.Pointer, a.Pointer);
  EXPECT_EQ(pool.CachedCount(4096), 0);
  // A default block has a null Pointer, and Return leaves every cache unchanged for it.
  pool.Return(TScMemoryBlock{});  // nil: ignored
  EXPECT_EQ(pool.CachedCount(4096), 0);
  // again holds a's memory, so these two calls hand both outstanding blocks back before the pool
  // goes away.
  pool.Return(again);
  pool.Return(b);
}

// One block more than kMaxCachedBlocks is rented per class; on return, 64 are kept and the 65th is
// freed, which the live count shows.
TEST(MemoryPool, AClassKeepsAtMost64Blocks) {
  for (int32_t size : TScMemoryPool::kClassSizes) {
    TScMemoryPool pool;
    std::vector<TScMemoryBlock> blocks(TScMemoryPool::kMaxCachedBlocks + 1);
    for (TScMemoryBlock& block : blocks) pool.Rent(block, size);
    EXPECT_EQ(pool.LiveBlockCount(), 65);
    for (TScMemoryBlock& block : blocks) pool.Return(block);
    EXPECT_EQ(pool.CachedCount(size), 64) << size;
    EXPECT_EQ(pool.LiveBlockCount(), 64) << size;  // the 65th was freed
  }
}

// The reference covers bytes 2 to 11 of the array. A slice is valid only when start is in 0..10,
// length is not negative and start plus length is at most 10; {3, 8} reaches 11 and fails.
TEST(MemoryRef, SliceStaysInsideTheMemory) {
  uint8_t bytes[16];
  const TScMemoryRef memory{bytes, 2, 10};
  // INT32_MIN only picks the one-argument overload in the lambda below and is never passed to
  // Slice.
  constexpr int32_t kRest = INT32_MIN;  // the one-argument form: the rest from start on
  struct Case {
    int32_t start, length;
    bool valid;
  } cases[] = {{0, 10, true},   {0, 0, true},      {10, 0, true},      {3, 7, true},      {3, 8, false},
               {11, 0, false},  {-1, 1, false},    {2, -1, false},     {0, kRest, true},  {10, kRest, true},
               {11, kRest, false}, {-1, kRest, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "," << c.length);
    auto slice = [&] {
      return c.length == kRest ? TScMemoryRefHelper::Slice(memory, c.start)
                               : TScMemoryRefHelper::Slice(memory, c.start, c.length);
    };
    // Every invalid case raises ArgumentException with the text "Offset", whichever argument is
    // out of range.
    if (!c.valid) {
      try {
        slice();
        ADD_FAILURE() << "no exception";
      } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Offset");
      }
      continue;
    }
    TScMemoryRef part = slice();
    EXPECT_EQ(part.Pointer, bytes);
    EXPECT_EQ(part.Offset, 2 + c.start);
    // Slices keep the same base pointer and shift Offset; the one-argument form takes what is
    // left, so start 3 gives 7 bytes.
    EXPECT_EQ(part.Length, c.length == kRest ? 10 - c.start : c.length);
  }
}

// The segments rent their blocks from the process-wide pool returned by MemoryPool().
TEST(BufferSegment, EndAndRunningIndexFollowTheChain) {
  TScMemoryPool& pool = *MemoryPool();
  TScBufferSegment first, second, third;
  for (TScBufferSegment* segment : {&first, &second, &third}) {
    TScMemoryBlock block;
    pool.Rent(block, 4096);
    segment->SetMemory(block);
  }
  // AvailableMemory spans the whole block; Memory is only the first End bytes, starting at the
  // same pointer.
  EXPECT_EQ(first.AvailableMemory().Length, 4096);
  first.SetEnd(100);
  second.SetEnd(4096);
  EXPECT_EQ(first.Memory().Length, 100);
  EXPECT_EQ(first.Memory().Pointer, first.AvailableMemory().Pointer);
  // SetEnd accepts 0 up to the block length; 4097 and -1 raise ArgumentException with an empty
  // message.
  for (int32_t bad : {4097, -1}) {
    try {
      third.SetEnd(bad);
      ADD_FAILURE() << bad;
    } catch (const ArgumentException& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
  second.SetNext(&third);
  // second was linked to third first, yet linking first afterwards still renumbers both: second
  // starts at first's 100 bytes, and third at 100 + 4096 = 4196.
  first.SetNext(&second);  // renumbers the whole tail
  EXPECT_EQ(second.RunningIndex(), 100);
  EXPECT_EQ(third.RunningIndex(), 4196);
  // The length is the end's RunningIndex plus endIndex minus the start's RunningIndex plus
  // startIndex: 4196 + 4 - (0 + 50). The other overload counts from an absolute index: 4196 - 4000
  // = 196.
  EXPECT_EQ(TScBufferSegment::GetLength(&first, 50, &third, 4), 4196 + 4 - 50);
  EXPECT_EQ(TScBufferSegment::GetLength(int64_t{4000}, &third, 0), 196);

  third.SetEnd(7);
  // The sequence stops at index 5 of third even though third's End is 7.
  TScReadOnlySequence sequence(&first, 40, &third, 5);
  std::vector<std::pair<const uint8_t*, int32_t>> slices;
  TScSequencePosition position = sequence.Start();
  TScMemoryRef memory;
  while (sequence.TryGet(position, memory)) slices.emplace_back(memory.Data(), memory.Length);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0], std::make_pair(static_cast<const uint8_t*>(first.AvailableMemory().Pointer + 40), 60));
  EXPECT_EQ(slices[1].second, 4096);
  EXPECT_EQ(slices[2], std::make_pair(static_cast<const uint8_t*>(third.AvailableMemory().Pointer), 5));
  EXPECT_EQ(sequence.Length(), 60 + 4096 + 5);
  // The final false from TryGet leaves memory with length 0.
  EXPECT_EQ(memory.Length, 0);

  // An end segment that is not on the chain.
  TScBufferSegment stray;
  // stray cannot be reached through Next from third, so enumeration walks off the chain and
  // throws.
  TScReadOnlySequence broken(&third, 0, &stray, 0);
  position = broken.Start();
  try {
    broken.TryGet(position, memory);
    ADD_FAILURE();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "End position was not reached during enumeration");
  }
  first.SetNext(nullptr);
  second.SetNext(nullptr);
}

// The constructor rejects a null segment at either end or a negative index with ArgumentException;
// the same segment at 0 and 0 is an accepted empty sequence.
TEST(ReadOnlySequence, RefusesNilSegmentsAndNegativeIndexes) {
  TScBufferSegment segment;
  struct Case {
    TScBufferSegment *start, *end;
    int32_t startIndex, endIndex;
  } cases[] = {{nullptr, &segment, 0, 0}, {&segment, nullptr, 0, 0}, {&segment, &segment, -1, 0},
               {&segment, &segment, 0, -1}};
  for (const Case& c : cases)
    EXPECT_THROW(TScReadOnlySequence(c.start, c.startIndex, c.end, c.endIndex), ArgumentException);
  EXPECT_NO_THROW(TScReadOnlySequence(&segment, 0, &segment, 0));
}

// A requested capacity of 1 is raised to 4, and the fifth push doubles it to 8.
TEST(BufferSegmentStack, GrowsFromAtLeastFourAndFreesWhatItHolds) {
  TScBufferSegmentStack stack(1);
  EXPECT_EQ(stack.Capacity(), 4);
  TScBufferSegment* popped;
  EXPECT_FALSE(stack.TryPop(popped));
  std::vector<TScBufferSegment*> pushed;
  for (int i = 0; i < 5; ++i) {
    pushed.push_back(new TScBufferSegment());
    stack.Push(pushed.back());
  }
  EXPECT_EQ(stack.Capacity(), 8);
  EXPECT_EQ(stack.Count(), 5);
  ASSERT_TRUE(stack.TryPop(popped));
  // The stack pops the last pushed segment; after popping, the stack no longer holds it, so the
  // test deletes it itself.
  EXPECT_EQ(popped, pushed.back());
  delete popped;
  // The other four are freed by the stack (a leak checker sees it otherwise).
}

}  // namespace
}  // namespace zbx::secure
