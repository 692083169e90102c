#pragma once
// One link of a pipe's chain of pooled blocks (TScBufferSegment), and the per-pipe stack that keeps
// emptied segments for reuse (TScBufferSegmentStack).
#include <cstdint>
#include <vector>

#include "secure/transport/memory_ref.h"

namespace zbx::secure {

class TScBufferSegment {
public:
  TScBufferSegment() = default;
  TScBufferSegment(const TScBufferSegment&) = delete;
  TScBufferSegment& operator=(const TScBufferSegment&) = delete;
  // Returns the block to the pool.
  ~TScBufferSegment() { ResetMemory(); }

  // Keeps the block; AvailableMemory becomes all of it.
  void SetMemory(const TScMemoryBlock& block);
  // Returns the block to the pool and clears every field.
  void ResetMemory();

  // The committed bytes: AvailableMemory from 0 to End.
  const TScMemoryRef& Memory() const { return memory_; }
  const TScMemoryRef& AvailableMemory() const { return availableMemory_; }

  TScBufferSegment* Next() const { return next_; }
  // Links `segment` and renumbers the RunningIndex of every segment after this one.
  void SetNext(TScBufferSegment* segment);

  int32_t End() const { return end_; }
  // ArgumentException (empty message) for a value outside the block.
  void SetEnd(int32_t value);

  // Position of the first byte in the chain: the sum of End over the earlier segments.
  int64_t RunningIndex() const { return runningIndex_; }
  void SetRunningIndex(int64_t value) { runningIndex_ = value; }

  static int64_t GetLength(const TScBufferSegment* startSegment, int32_t startIndex,
                           const TScBufferSegment* endSegment, int32_t endIndex) {
    return (endSegment->runningIndex_ + endIndex) - (startSegment->runningIndex_ + startIndex);
  }
  // From the absolute position `startPosition`.
  static int64_t GetLength(int64_t startPosition, const TScBufferSegment* endSegment, int32_t endIndex) {
    return endSegment->runningIndex_ + endIndex - startPosition;
  }

private:
  TScMemoryBlock block_;
  TScMemoryRef memory_;
  TScMemoryRef availableMemory_;
  TScBufferSegment* next_ = nullptr;
  int32_t end_ = 0;
  int64_t runningIndex_ = 0;
};

// A stack of segments; frees the segments it holds when destroyed.
class TScBufferSegmentStack {
public:
  // Room for max(capacity, 4) segments, doubled when a push finds it full.
  explicit TScBufferSegmentStack(int32_t capacity);
  TScBufferSegmentStack(const TScBufferSegmentStack&) = delete;
  TScBufferSegmentStack& operator=(const TScBufferSegmentStack&) = delete;
  ~TScBufferSegmentStack();

  bool TryPop(TScBufferSegment*& segment);
  void Push(TScBufferSegment* segment);
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

private:
  std::vector<TScBufferSegment*> items_;
  int32_t count_ = 0;
};

}  // namespace zbx::secure
