#pragma once
// What a pipe's reader gets from TryRead: the flushed bytes as a sequence of slices over the
// pipe's own segments, from a start position to an end position, enumerated with TryGet.
#include <cstdint>

#include "secure/transport/buffer_segment.h"

namespace zbx::secure {

// A place in a segment chain; no position when Segment is nil.
struct TScSequencePosition {
  TScBufferSegment* Segment = nullptr;
  int32_t Index = 0;

  // Segment.RunningIndex + Index.
  int64_t Absolute() const { return Segment->RunningIndex() + Index; }
  bool operator==(const TScSequencePosition&) const = default;
};

class TScReadOnlySequence {
public:
  // ArgumentException (empty message) for a nil segment or a negative index.
  TScReadOnlySequence(TScBufferSegment* startSegment, int32_t startIndex, TScBufferSegment* endSegment,
                      int32_t endIndex);

  TScSequencePosition Start() const { return {startSegment_, startIndex_}; }
  TScSequencePosition End() const { return {endSegment_, endIndex_}; }
  static int32_t GetIndex(const TScSequencePosition& position) { return position.Index; }
  // Bytes between the two positions.
  int64_t Length() const { return TScBufferSegment::GetLength(startSegment_, startIndex_, endSegment_, endIndex_); }

  // One enumeration step: the slice at `position`, which moves on to the next segment (or to no
  // position after the end segment). False once there is no position.
  // InvalidOperationException "End position was not reached during enumeration" when the chain
  // ends before the end segment.
  bool TryGet(TScSequencePosition& position, TScMemoryRef& memory) const;

private:
  TScBufferSegment* startSegment_;
  int32_t startIndex_;
  TScBufferSegment* endSegment_;
  int32_t endIndex_;
};

}  // namespace zbx::secure
