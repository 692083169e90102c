#pragma once
// TScPipe: an in-process byte pipe over pooled segments with one writer end and one reader end.
// The writer asks for memory, writes into it in place, advances and flushes; the reader takes the
// flushed bytes as slices of the same memory (no copy) and tells the pipe how far it got. A pause
// and a resume threshold on the unconsumed bytes block a flushing writer until the reader catches
// up. The TLS record layer builds records in such a pipe and the connection driver drains it.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/event.h"
#include "secure/base/cancellation_token.h"
#include "secure/base/method.h"
#include "secure/base/shared_types.h"
#include "secure/transport/buffer_segment.h"
#include "secure/transport/read_only_sequence.h"

namespace zbx::secure {

// A threshold of -1 takes the default (64 and 16 segments); a pause threshold of 0 never pauses.
struct TScPipeOptions {
  int32_t MinimumSegmentSize = 4096;
  int64_t PauseWriterThreshold = -1;
  int64_t ResumeWriterThreshold = -1;
};

struct TScReadResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
  std::unique_ptr<TScReadOnlySequence> Buffer;  // nil when nothing was read
};

struct TScFlushResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
};

class TScPipe;

class TScPipeReader {
public:
  explicit TScPipeReader(TScPipe& pipe) : pipe_(pipe) {}
  // The pipe's TryRead without a token.
  bool TryRead(TScReadResult& result);
  // The pipe's AdvanceTo(consumed, consumed).
  void AdvanceTo(const TScSequencePosition& consumed);

private:
  TScPipe& pipe_;
};

class TScPipeWriter {
public:
  explicit TScPipeWriter(TScPipe& pipe) : pipe_(pipe) {}
  // Writable memory of at least max(sizeHint, 1) bytes.
  TScMemoryRef GetMemory(int32_t sizeHint = 0);
  // Commits `count` bytes written at the start of the memory obtained last.
  void Advance(int32_t count);
  // Makes the advanced bytes visible to the reader; blocks while the pipe is paused, at most
  // `timeoutMs` (-1: without limit). `token` may be nil; it is registered only while the flush
  // waits, and its cancellation ends the wait with OperationCanceledException.
  TScFlushResult Flush(int32_t timeoutMs = -1, CancellationToken* token = nullptr);

private:
  TScPipe& pipe_;
};

class TScPipe {
public:
  explicit TScPipe(const TScPipeOptions& options = TScPipeOptions());
  TScPipe(const TScPipe&) = delete;
  TScPipe& operator=(const TScPipe&) = delete;
  ~TScPipe();

  TScPipeReader& Reader() { return reader_; }
  TScPipeWriter& Writer() { return writer_; }

  // True with the flushed bytes; False, with an empty result, while there is nothing to read.
  // Exactly one AdvanceTo follows each True. A cancelled `token` raises OperationCanceledException;
  // the read never waits, so nothing stays registered on the token. No call of the pipe leaves a
  // callback on a caller's token once it has returned: a token need live only as long as the call.
  bool TryRead(TScReadResult& result, CancellationToken* token = nullptr);
  // Gives back what lies before `consumed` and records that the reader looked up to `examined`.
  void AdvanceTo(const TScSequencePosition& consumed, const TScSequencePosition& examined);

  int32_t MinimumSegmentSize() const { return minimumSegmentSize_; }
  int64_t PauseWriterThreshold() const { return pauseWriterThreshold_; }
  int64_t ResumeWriterThreshold() const { return resumeWriterThreshold_; }
  TScEventCallMode EventsCallMode() const { return eventsCallMode_; }
  // Flushed bytes the reader has not examined yet.
  int64_t UnconsumedBytes() const;
  // Segments kept for reuse (never more than 256).
  int32_t CachedSegmentCount() const;

  // Bytes advanced but not flushed.
  int64_t UnflushedBytes() const;

private:
  friend class TScPipeReader;
  friend class TScPipeWriter;

  // State bits.
  static constexpr uint8_t kReaderMustWait = 1, kReaderCompleted = 4;
  static constexpr uint8_t kWriterPaused = 1, kWriterCanceled = 2, kWriterCompleted = 4;
  static constexpr int32_t kMaxCachedSegments = 256;

  using Guard = std::lock_guard<std::recursive_mutex>;

  TScMemoryRef GetMemory(int32_t sizeHint);
  void Advance(int32_t count);
  TScFlushResult Flush(int32_t timeoutMs, CancellationToken* token);

  TScBufferSegment* NewSegment(int32_t sizeHint);
  void ReturnSegments(TScBufferSegment* from, TScBufferSegment* to);
  bool OnReadableChain(const TScSequencePosition& position) const;
  TScFlushResult TakeFlushResult();
  // Ends the wait the flush registered `token` for: called without the lock (Unregister waits for
  // a callback already running, and the callback takes the lock).
  void EndWriterWait(CancellationToken* token);
  TMethod WriterCallback() { return MakeMethod<&TScPipe::WriterCancellationRequested>(this); }
  TMethod TakeContinuation(TMethod& continuation);
  void ScheduleContinuation(const TMethod& continuation);
  void WriterCancellationRequested();

  bool disposed_ = false;
  TScEventCallMode eventsCallMode_ = ecDirectly;
  mutable std::recursive_mutex lock_;
  int32_t minimumSegmentSize_;
  int64_t pauseWriterThreshold_;
  int64_t resumeWriterThreshold_;
  std::atomic<uint8_t> readerState_{kReaderMustWait};
  std::atomic<uint8_t> writerState_{0};
  TMethod readerContinuation_;
  TMethod writerContinuation_;
  std::unique_ptr<platform::TEvent> readerEvent_;
  std::unique_ptr<platform::TEvent> writerEvent_;
  std::exception_ptr readerCompletionException_;
  std::exception_ptr writerCompletionException_;
  bool reading_ = false;  // from a TryRead that answered true to its AdvanceTo
  // Set by the writer's locked GetMemory, cleared by its Flush; the lock-free GetMemory reads it.
  std::atomic<bool> writing_{false};
  TScPipeReader reader_;
  TScPipeWriter writer_;
  int64_t unconsumedBytes_ = 0;
  int64_t unflushedBytes_ = 0;
  int64_t lastExaminedIndex_ = -1;
  TScBufferSegmentStack segmentStack_{16};
  TScBufferSegment* readHead_ = nullptr;
  int32_t readHeadIndex_ = 0;
  TScBufferSegment* readTail_ = nullptr;
  int32_t readTailIndex_ = 0;
  TScBufferSegment* writingHead_ = nullptr;
  TScMemoryRef writingHeadMemory_;
  int32_t writingHeadBytesBuffered_ = 0;
};

}  // namespace zbx::secure
