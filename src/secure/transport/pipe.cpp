// The pipe of pipe.h: writer and reader ends over a chain of pooled segments.
#include "secure/transport/pipe.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "foundation/errors.h"
#include "foundation/format_text.h"
#include "secure/base/exceptions.h"
#include "secure/transport/async_event_processor.h"
#include "secure/transport/exec_method_async_event.h"
#include "secure/transport/memory_pool.h"

namespace zbx::secure {
// ---------------------------------------------------------------------------------------
// The two ends

bool TScPipeReader::TryRead(TScReadResult& result) { return pipe_.TryRead(result, nullptr); }
// Passing consumed as examined marks everything before it as examined; when consumed is the read
// tail, the next TryRead answers false until a flush commits more bytes.
void TScPipeReader::AdvanceTo(const TScSequencePosition& consumed) { pipe_.AdvanceTo(consumed, consumed); }

TScMemoryRef TScPipeWriter::GetMemory(int32_t sizeHint) { return pipe_.GetMemory(sizeHint); }
void TScPipeWriter::Advance(int32_t count) { pipe_.Advance(count); }
TScFlushResult TScPipeWriter::Flush(int32_t timeoutMs, CancellationToken* token) {
  return pipe_.Flush(timeoutMs, token);
}

// ---------------------------------------------------------------------------------------
// Creation and destruction

TScPipe::TScPipe(const TScPipeOptions& options)
    : minimumSegmentSize_(options.MinimumSegmentSize),
      pauseWriterThreshold_(options.PauseWriterThreshold == -1 ? int64_t{64} * options.MinimumSegmentSize
                                                               : options.PauseWriterThreshold),
      resumeWriterThreshold_(options.ResumeWriterThreshold == -1 ? int64_t{16} * options.MinimumSegmentSize
                                                                 : options.ResumeWriterThreshold),
      readerEvent_(std::make_unique<platform::TEvent>(false)),
      writerEvent_(std::make_unique<platform::TEvent>(true)),
      reader_(*this),
      writer_(*this) {}

TScPipe::~TScPipe() {
  {
    Guard guard(lock_);
    if (disposed_) return;
    disposed_ = true;
    // Every segment the pipe holds, each once: the chain from the read head (or tail), and the tail
    // and writing head when they are not on it.
    std::unordered_set<TScBufferSegment*> held;
    // The set holds each segment once, so none is deleted twice; the walk stops at the first
    // segment seen again, so a chain that loops back still ends.
    for (TScBufferSegment* segment = readHead_ ? readHead_ : readTail_; segment; segment = segment->Next())
      if (!held.insert(segment).second) break;
    if (readTail_) held.insert(readTail_);
    if (writingHead_) held.insert(writingHead_);
    readHead_ = readTail_ = writingHead_ = nullptr;
    lastExaminedIndex_ = -1;
    for (TScBufferSegment* segment : held) delete segment;  // returns its block
  }
  // Both events are set after the lock is released, so a thread blocked in Flush's WaitFor or
  // waiting on the reader event wakes up.
  readerEvent_->SetEvent();
  writerEvent_->SetEvent();
}

int64_t TScPipe::UnconsumedBytes() const {
  // Read under the lock because Flush and AdvanceTo change this count while holding it.
  Guard guard(lock_);
  return unconsumedBytes_;
}

int64_t TScPipe::UnflushedBytes() const {
  Guard guard(lock_);
  return unflushedBytes_;
}

int32_t TScPipe::CachedSegmentCount() const {
  Guard guard(lock_);
  return segmentStack_.Count();
}

// ---------------------------------------------------------------------------------------
// Writing

TScBufferSegment* TScPipe::NewSegment(int32_t sizeHint) {
  TScMemoryPool* pool = MemoryPool();
  if (!pool) throw InvalidOperationException("Internal Error");
  TScMemoryBlock block;
  // The pool is asked for max(sizeHint, minimumSegmentSize_) bytes: with the default 4096, a hint
  // of 100 rents 4096 and a hint of 10000 rents 10000.
  pool->Rent(block, std::max(sizeHint, minimumSegmentSize_));
  TScBufferSegment* segment;
  // A cached segment is reused when there is one; a new segment is allocated only when the stack
  // is empty.
  if (!segmentStack_.TryPop(segment)) {
    try {
      segment = new TScBufferSegment();
    } catch (...) {
      // If the allocation throws, the rented block goes back to the pool before the exception
      // leaves.
      ReturnToMemoryPool(block);
      throw;
    }
  }
  segment->SetMemory(block);
  // The caller makes this segment the writing head, so its free memory becomes the memory handed
  // out from now on.
  writingHeadMemory_ = segment->AvailableMemory();
  return segment;
}

TScMemoryRef TScPipe::GetMemory(int32_t sizeHint) {
  if (writerState_.load() & kWriterCompleted)
    throw InvalidOperationException("Writing is not allowed after writer was completed");
  if (sizeHint < 0) throw ArgumentException("SizeHint");
  // Only the writer changes these while a write is in progress.
  if (writing_.load(std::memory_order_acquire) && writingHeadMemory_.Length > 0 &&
      writingHeadMemory_.Length >= sizeHint)
    return writingHeadMemory_;

  Guard guard(lock_);
  // Setting writing_ enables the lock-free path, and it tells AdvanceTo that the writer is still
  // filling the writing head.
  writing_.store(true, std::memory_order_release);
  // With no writing head (a new pipe, or after AdvanceTo dropped it), the new segment starts the
  // chain as read head, read tail and writing head. A lastExaminedIndex_ of 0 turns on the
  // examined-byte accounting.
  if (!writingHead_) {
    TScBufferSegment* segment = NewSegment(sizeHint);
    readHead_ = readTail_ = writingHead_ = segment;
    readHeadIndex_ = readTailIndex_ = 0;
    lastExaminedIndex_ = 0;
  } else if (writingHeadMemory_.Length == 0 || writingHeadMemory_.Length < sizeHint) {
    if (writingHeadBytesBuffered_ > 0) {
      // Those bytes stay unflushed: the read tail does not move.
      writingHead_->SetEnd(writingHead_->End() + writingHeadBytesBuffered_);
      writingHeadBytesBuffered_ = 0;
    }
    TScBufferSegment* segment = NewSegment(sizeHint);
    writingHead_->SetNext(segment);
    writingHead_ = segment;
  }
  return writingHeadMemory_;
}

void TScPipe::Advance(int32_t count) {
  Guard guard(lock_);
  // The unsigned comparison rejects a negative count (-1 becomes 0xFFFFFFFF) as well as a count
  // beyond the free memory.
  if (static_cast<uint32_t>(count) > static_cast<uint32_t>(writingHeadMemory_.Length))
    throw ArgumentException("Count");
  unflushedBytes_ += count;
  writingHeadBytesBuffered_ += count;
  // The free memory shrinks by count bytes, so the writer's next bytes go after the ones just
  // advanced.
  writingHeadMemory_ = TScMemoryRefHelper::Slice(writingHeadMemory_, count);
}

TScFlushResult TScPipe::TakeFlushResult() {
  TScFlushResult result;
  // fetch_and clears the cancel bit and returns the old state, so exactly one flush result reports
  // a given cancel.
  result.IsCanceled = (writerState_.fetch_and(static_cast<uint8_t>(~kWriterCanceled)) & kWriterCanceled) != 0;
  result.IsCompleted = (readerState_.load() & kReaderCompleted) != 0;
  // The reader's completion exception is rethrown only once; exchange empties it, so later flushes
  // report IsCompleted without throwing.
  if (result.IsCompleted && readerCompletionException_) {
    std::exception_ptr failure = std::exchange(readerCompletionException_, nullptr);
    std::rethrow_exception(failure);
  }
  return result;
}

TScFlushResult TScPipe::Flush(int32_t timeoutMs, CancellationToken* token) {
  bool committed = false;
  bool mustWait = false;
  TScFlushResult result;
  TMethod readerContinuation;
  // The token once it is registered for the wait: every way out of the flush ends that wait.
  struct TWaitToken {
    TScPipe& pipe;
    CancellationToken* token = nullptr;
    // Runs when Flush exits, after the inner lock scope has closed. It ends a registered wait on
    // every exit path, including a timeout or an exception raised under the lock.
    ~TWaitToken() {
      if (token) pipe.EndWriterWait(token);
    }
  } waiting{*this};
  {
    Guard guard(lock_);
    // After this, the next GetMemory takes the lock, and AdvanceTo no longer treats the writing
    // head as being filled.
    writing_.store(false, std::memory_order_release);
    // When nothing was advanced since the last flush, there is nothing to commit and the reader is
    // not woken.
    if (unflushedBytes_ != 0) {
      committed = true;
      // The buffered bytes are sealed into the segment's End, and the read tail moves to that End,
      // which exposes them to TryRead.
      writingHead_->SetEnd(writingHead_->End() + writingHeadBytesBuffered_);
      readTail_ = writingHead_;
      readTailIndex_ = writingHead_->End();
      int64_t old = unconsumedBytes_;
      unconsumedBytes_ += unflushedBytes_;
      // The writer pauses only when this flush crosses the threshold. With the default 262144 (64
      // segments of 4096), going from 260000 to 264000 unconsumed bytes pauses it; a flush that
      // starts above the threshold does not pause again.
      if (pauseWriterThreshold_ > 0 && old < pauseWriterThreshold_ && pauseWriterThreshold_ <= unconsumedBytes_ &&
          !(readerState_.load() & kReaderCompleted)) {
        writerState_.fetch_or(kWriterPaused);
        writerEvent_->ResetEvent();
      }
      unflushedBytes_ = 0;
      writingHeadBytesBuffered_ = 0;
      // Clearing must-wait and setting the event lets the reader's next TryRead return the
      // committed bytes.
      readerState_.fetch_and(static_cast<uint8_t>(~kReaderMustWait));
      readerEvent_->SetEvent();
    }
    if (token) token->ThrowIfCancellationRequested();  // the bytes stay committed
    uint8_t state = writerState_.load();
    // A cancel that is already pending lets the flush return at once, reporting IsCanceled,
    // instead of waiting.
    mustWait = (state & kWriterPaused) && !(state & kWriterCanceled);
    if (mustWait) {
      if (token) {
        waiting.token = token;
        // The callback sets the cancel bit and signals the writer event, which wakes the wait
        // below.
        token->Register(WriterCallback());
      }
    } else {
      result = TakeFlushResult();
    }
    // The continuation is taken under the lock and scheduled after the lock is released, so it
    // runs without holding the lock.
    if (committed) readerContinuation = TakeContinuation(readerContinuation_);
  }
  ScheduleContinuation(readerContinuation);
  if (!mustWait) return result;

  // WaitFor returns false on a timeout; a timeoutMs of -1 waits without limit. The exception
  // leaves through the token's destructor, which ends the wait.
  if (!writerEvent_->WaitFor(timeoutMs))
    throw OperationCanceledException(
        FormatText("The writing timed out after %d milliseconds", {int64_t{timeoutMs}}));
  {
    Guard guard(lock_);
    uint8_t state = writerState_.load();
    // A wake that left the writer paused and not cancelled has no result to report, so it raises
    // instead.
    if ((state & kWriterPaused) && !(state & kWriterCanceled))
      throw InvalidOperationException("Can not GetResult unless awaiter is completed");
    result = TakeFlushResult();
  }
  if (token) {
    // Ending the wait before checking the token means the callback cannot run afterwards. The
    // exchange clears waiting.token, so the destructor does not unregister a second time.
    EndWriterWait(std::exchange(waiting.token, nullptr));
    token->ThrowIfCancellationRequested();
  }
  return result;
}

void TScPipe::EndWriterWait(CancellationToken* token) {
  token->Unregister(WriterCallback());
  // The callback cannot run any more: a cancel it brought that no result reported goes with it,
  // and the writer event is signalled again only while the writer may go on.
  Guard guard(lock_);
  // fetch_and returns the state from before the clear, and clearing the cancel bit leaves the
  // pause bit unchanged.
  if (writerState_.fetch_and(static_cast<uint8_t>(~kWriterCanceled)) & kWriterPaused) writerEvent_->ResetEvent();
}

// ---------------------------------------------------------------------------------------
// Reading

bool TScPipe::TryRead(TScReadResult& result, CancellationToken* token) {
  // Resetting the result means that a false answer leaves an empty result.
  result = TScReadResult{};
  if (readerState_.load() & kReaderCompleted)
    throw InvalidOperationException("Reading is not allowed after reader was completed");
  // A read never waits, so its token is only looked at, never registered.
  if (token) token->ThrowIfCancellationRequested();
  Guard guard(lock_);
  uint8_t state = readerState_.load();
  // The completion check is repeated under the lock, because the state read before locking may be
  // stale.
  if (state & kReaderCompleted) throw InvalidOperationException("Reading is not allowed after reader was completed");
  // readerState_ starts with must-wait set, so TryRead answers false until the first flush with
  // bytes.
  if (state & kReaderMustWait) return false;
  result.IsCompleted = (writerState_.load() & kWriterCompleted) != 0;
  // The writer's completion exception is rethrown only once; later reads report IsCompleted
  // without it.
  if (result.IsCompleted && writerCompletionException_) {
    std::exception_ptr failure = std::exchange(writerCompletionException_, nullptr);
    std::rethrow_exception(failure);
  }
  if (reading_) throw InvalidOperationException("Reading is already in progress");
  // The sequence spans from the read head position to the read tail position over the segments
  // themselves. Without a chain, Buffer stays null even though the call answers true.
  if (readHead_) result.Buffer = std::make_unique<TScReadOnlySequence>(readHead_, readHeadIndex_, readTail_, readTailIndex_);
  reading_ = true;
  return true;
}

// A position the reader may name: on the chain from the read head to the read tail, inside the
// committed bytes and not before the read head. Positions from an earlier chain are refused before
// anything is read through them.
bool TScPipe::OnReadableChain(const TScSequencePosition& position) const {
  if (!readHead_ || position.Index < 0) return false;
  for (TScBufferSegment* segment = readHead_;; segment = segment->Next()) {
    // A position on the read head before readHeadIndex_ has already been consumed; one on the read
    // tail past readTailIndex_ has not been flushed yet.
    if (segment == position.Segment)
      return position.Index <= segment->End() && (segment != readHead_ || position.Index >= readHeadIndex_) &&
             (segment != readTail_ || position.Index <= readTailIndex_);
    // The walk stops at the read tail or at the end of the chain, so a segment beyond the flushed
    // bytes never matches.
    if (segment == readTail_ || !segment->Next()) return false;
  }
}

void TScPipe::AdvanceTo(const TScSequencePosition& consumed, const TScSequencePosition& examined) {
  bool resumed = false;
  TMethod writerContinuation;
  {
    Guard guard(lock_);
    if (readerState_.load() & kReaderCompleted)
      throw InvalidOperationException("Reading is not allowed after reader was completed");
    // A position with no segment skips the check: a null consumed gives nothing back and a null
    // examined records nothing.
    if ((consumed.Segment && !OnReadableChain(consumed)) || (examined.Segment && !OnReadableChain(examined)))
      throw InvalidOperationException("The PipeReader has already advanced past the provided position");
    if (consumed.Segment && examined.Segment &&
        TScBufferSegment::GetLength(consumed.Segment, consumed.Index, examined.Segment, examined.Index) < 0)
      throw InvalidOperationException("The examined position must be greater than or equal to the consumed position");

    // Computed before the read head moves, because the branches below can change the read tail.
    bool examinedEverything = examined.Segment == readTail_ && examined.Index == readTailIndex_;
    // The examined bytes come off the unconsumed count. For example, with the mark at 1000,
    // examined at 3000 and 5000 unconsumed, 3000 remain. Going backwards, or past what is
    // unconsumed, is refused.
    if (examined.Segment && lastExaminedIndex_ >= 0) {
      int64_t examinedBytes = examined.Absolute() - lastExaminedIndex_;
      if (examinedBytes < 0 || examinedBytes > unconsumedBytes_)
        throw InvalidOperationException("The examined position cannot be less than the previously examined position");
      int64_t old = unconsumedBytes_;
      unconsumedBytes_ -= examinedBytes;
      lastExaminedIndex_ = examined.Absolute();
      // The writer resumes only when this call crosses below the resume threshold (default 65536).
      // It therefore stays paused from 262144 until the reader gets below 65536.
      if (old >= resumeWriterThreshold_ && unconsumedBytes_ < resumeWriterThreshold_) {
        writerState_.fetch_and(static_cast<uint8_t>(~kWriterPaused));
        writerEvent_->SetEvent();
        resumed = true;
      }
    }

    // The segments from returnStart up to, but not including, returnEnd are recycled; when both
    // are the read head, nothing is returned.
    TScBufferSegment* returnStart = nullptr;
    TScBufferSegment* returnEnd = nullptr;
    if (consumed.Segment) {
      returnStart = readHead_;
      returnEnd = consumed.Segment;
      bool movePast = false;
      if (consumed.Index == returnEnd->End()) {
        // A fully consumed segment that is not the writing head is passed over and recycled.
        if (returnEnd != writingHead_) {
          movePast = true;
        } else if (writingHeadBytesBuffered_ != 0) {
          readHead_ = consumed.Segment;
          readHeadIndex_ = consumed.Index;
        } else if (writing_.load(std::memory_order_acquire)) {
          // The writer still fills this segment: it stays and the chain restarts at it.
          lastExaminedIndex_ = readTailIndex_;
          // With running index 0 the segment's absolute offsets restart from its own indexes,
          // matching the examined mark just set.
          returnEnd->SetRunningIndex(0);
          readHead_ = consumed.Segment;
          readHeadIndex_ = consumed.Index;
        } else {
          // Nothing is buffered and the writer is idle, so the writing head is dropped and
          // recycled. The next GetMemory then starts a fresh chain.
          writingHead_ = nullptr;
          writingHeadMemory_ = TScMemoryRef{};
          movePast = true;
        }
      } else {
        readHead_ = consumed.Segment;
        readHeadIndex_ = consumed.Index;
      }
      // The read head, and the read tail if it was this segment, move to the next segment, which
      // may be null. Setting returnEnd to next includes the consumed segment in the recycled
      // range.
      if (movePast) {
        TScBufferSegment* next = returnEnd->Next();
        if (readTail_ == returnEnd) {
          readTail_ = next;
          readTailIndex_ = 0;
        }
        readHead_ = next;
        readHeadIndex_ = 0;
        returnEnd = next;
      }
    }

    // Once the reader has examined everything, TryRead answers false until a flush clears
    // must-wait; after the writer has completed, reads keep answering.
    if (examinedEverything && !(writerState_.load() & kWriterCompleted)) {
      readerState_.fetch_or(kReaderMustWait);
      readerEvent_->ResetEvent();
    }
    ReturnSegments(returnStart, returnEnd);

    if (!reading_) throw InvalidOperationException("No reading operation to complete");
    // Cleared so the next TryRead may begin.
    reading_ = false;
    if (resumed) writerContinuation = TakeContinuation(writerContinuation_);
  }
  ScheduleContinuation(writerContinuation);
}

// Resets the segments from `from` up to, not including, `to` and keeps them for reuse.
void TScPipe::ReturnSegments(TScBufferSegment* from, TScBufferSegment* to) {
  for (TScBufferSegment* segment = from; segment && segment != to;) {
    ZBX_ASSERT(segment != readHead_ && segment != readTail_ && segment != writingHead_, "ScPipe");
    TScBufferSegment* next = segment->Next();
    segment->ResetMemory();
    // At most kMaxCachedSegments (256) segments are cached; beyond that, a returned segment is
    // deleted.
    if (segmentStack_.Count() >= kMaxCachedSegments)
      delete segment;
    else
      segmentStack_.Push(segment);
    segment = next;
  }
}

// ---------------------------------------------------------------------------------------
// Cancellation and continuations

void TScPipe::WriterCancellationRequested() {
  // Runs from the token's callback registered by Flush. It sets the cancel bit and wakes the
  // waiting flush, which then reports IsCanceled.
  TMethod continuation;
  {
    Guard guard(lock_);
    writerState_.fetch_or(kWriterCanceled);
    writerEvent_->SetEvent();
    continuation = TakeContinuation(writerContinuation_);
  }
  ScheduleContinuation(continuation);
}

// The exchange empties the stored continuation, so each one is scheduled at most once.
TMethod TScPipe::TakeContinuation(TMethod& continuation) { return std::exchange(continuation, TMethod{}); }

void TScPipe::ScheduleContinuation(const TMethod& continuation) {
  if (!continuation.Assigned()) return;
  switch (eventsCallMode_) {
    // ecDirectly runs the continuation on the calling thread, after the caller has released the
    // lock.
    case ecDirectly:
      continuation();
      return;
    // ecAsynchronous starts the event processor and then, like ecSynchronous, wraps the
    // continuation in a TScExecMethodAsyncEvent notified with the call mode.
    case ecAsynchronous:
      StartAsyncEventProcessor();
      [[fallthrough]];
    case ecSynchronous:
      (new TScExecMethodAsyncEvent(this, continuation))->Notify(eventsCallMode_);
      return;
  }
}

}  // namespace zbx::secure
