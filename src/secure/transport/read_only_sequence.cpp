// Enumeration of a pipe's read result (read_only_sequence.h).
#include "secure/transport/read_only_sequence.h"

#include "secure/base/exceptions.h"

namespace zbx::secure {

TScReadOnlySequence::TScReadOnlySequence(TScBufferSegment* startSegment, int32_t startIndex,
                                         TScBufferSegment* endSegment, int32_t endIndex)
    : startSegment_(startSegment), startIndex_(startIndex), endSegment_(endSegment), endIndex_(endIndex) {
  if (!startSegment || !endSegment || startIndex < 0 || endIndex < 0) throw ArgumentException();
}

bool TScReadOnlySequence::TryGet(TScSequencePosition& position, TScMemoryRef& memory) const {
  if (!position.Segment) {
    memory = TScMemoryRef{};
    return false;
  }
  if (position.Segment == endSegment_) {
    // The end segment may be the one the writer is still filling, which moves its End under the
    // pipe's lock; the block itself stays, and the slice ends before anything not yet flushed.
    memory = TScMemoryRefHelper::Slice(position.Segment->AvailableMemory(), position.Index, endIndex_ - position.Index);
    position = TScSequencePosition{};
    return true;
  }
  TScBufferSegment* next = position.Segment->Next();
  if (!next) throw InvalidOperationException("End position was not reached during enumeration");
  memory = TScMemoryRefHelper::Slice(position.Segment->Memory(), position.Index);
  position = TScSequencePosition{next, 0};
  return true;
}

}  // namespace zbx::secure
