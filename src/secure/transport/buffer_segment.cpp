// The pipe's segments and segment stack (buffer_segment.h).
#include "secure/transport/buffer_segment.h"

#include <algorithm>

#include "secure/base/exceptions.h"
#include "secure/transport/memory_pool.h"

namespace zbx::secure {

// Only AvailableMemory changes: Memory and End keep their values, so a segment fresh from
// ResetMemory commits nothing until SetEnd.
void TScBufferSegment::SetMemory(const TScMemoryBlock& block) {
  block_ = block;
  availableMemory_ = TScMemoryRef{block.Pointer, 0, block.Size};
}

void TScBufferSegment::ResetMemory() {
  ReturnToMemoryPool(block_);
  block_ = TScMemoryBlock{};
  next_ = nullptr;
  runningIndex_ = 0;
  end_ = 0;
  memory_ = TScMemoryRef{};
  availableMemory_ = TScMemoryRef{};
}

// The walk runs to the chain's end, so linking in the middle renumbers every later segment: with
// this at 100 and End 40 the next gets 140, and one after it, whose predecessor has End 10, gets
// 150.
void TScBufferSegment::SetNext(TScBufferSegment* segment) {
  next_ = segment;
  for (TScBufferSegment* previous = this; previous->next_; previous = previous->next_)
    previous->next_->runningIndex_ = previous->runningIndex_ + previous->end_;
}

void TScBufferSegment::SetEnd(int32_t value) {
  // The unsigned casts make a negative value huge, so one comparison refuses both -1 and Length +
  // 1; Length itself is allowed.
  if (static_cast<uint32_t>(value) > static_cast<uint32_t>(availableMemory_.Length)) throw ArgumentException();
  end_ = value;
  memory_ = TScMemoryRefHelper::Slice(availableMemory_, 0, value);
}

TScBufferSegmentStack::TScBufferSegmentStack(int32_t capacity)
    : items_(static_cast<size_t>(std::max(capacity, 4)), nullptr) {}

TScBufferSegmentStack::~TScBufferSegmentStack() {
  while (count_ > 0) delete items_[--count_];
}

bool TScBufferSegmentStack::TryPop(TScBufferSegment*& segment) {
  if (count_ == 0) {
    segment = nullptr;
    return false;
  }
  segment = items_[--count_];
  items_[count_] = nullptr;
  return true;
}

void TScBufferSegmentStack::Push(TScBufferSegment* segment) {
  if (count_ == Capacity()) items_.resize(items_.size() * 2, nullptr);
  items_[count_++] = segment;
}

}  // namespace zbx::secure
