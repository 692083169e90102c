// The byte pipe: writing in place, reading slices, consuming, back-pressure and cancellation, and
// a writer thread streaming to a reader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "secure/base/exceptions.h"
#include "secure/transport/memory_pool.h"
#include "secure/transport/pipe.h"

namespace zbx::secure {
namespace {

// Writes `data` into the pipe's memory (asking for `sizeHint` bytes) and advances, without a flush.
void Put(TScPipe& pipe, std::string_view data, int32_t sizeHint = 0) {
  TScMemoryRef memory = pipe.Writer().GetMemory(sizeHint);
  ASSERT_GE(memory.Length, static_cast<int32_t>(data.size()));
  std::memcpy(memory.Data(), data.data(), data.size());
  pipe.Writer().Advance(static_cast<int32_t>(data.size()));
}

// The slices of a read result.
std::vector<std::string> Slices(const TScReadOnlySequence& buffer) {
  std::vector<std::string> slices;
  TScSequencePosition position = buffer.Start();
  TScMemoryRef memory;
  while (buffer.TryGet(position, memory))
    slices.emplace_back(reinterpret_cast<const char*>(memory.Data()), static_cast<size_t>(memory.Length));
  return slices;
}

// Reads what is flushed, consumes all of it and answers the slices (none when TryRead says False).
std::vector<std::string> Drain(TScPipe& pipe) {
  TScReadResult result;
  if (!pipe.Reader().TryRead(result)) return {};
  EXPECT_NE(result.Buffer, nullptr);
  if (!result.Buffer) return {};
  std::vector<std::string> slices = Slices(*result.Buffer);
  pipe.Reader().AdvanceTo(result.Buffer->End());
  return slices;
}

template <class F>
std::string InvalidOperationText(F&& f) {
  try {
    f();
  } catch (const InvalidOperationException& e) {
    return e.what();
  }
  return "no InvalidOperationException";
}

// Flush(0) fails at once on a paused pipe: the test of "this flush would block".
bool FlushWouldBlock(TScPipe& pipe) {
  try {
    pipe.Writer().Flush(0);
    return false;
  } catch (const OperationCanceledException& e) {
    EXPECT_STREQ(e.what(), "The writing timed out after 0 milliseconds");
    return true;
  }
}

TEST(Pipe, OptionsGiveTheThresholds) {
  struct Case {
    TScPipeOptions options;
    int64_t pause, resume;
  } cases[] = {{{4096, -1, -1}, 262144, 65536},
               {{1024, -1, -1}, 65536, 16384},
               {{4096, 0, 0}, 0, 0},
               {{4096, 100, 50}, 100, 50}};
  for (const Case& c : cases) {
    TScPipe pipe(c.options);
    EXPECT_EQ(pipe.PauseWriterThreshold(), c.pause);
    EXPECT_EQ(pipe.ResumeWriterThreshold(), c.resume);
    EXPECT_EQ(pipe.EventsCallMode(), ecDirectly);
  }
}

TEST(Pipe, PauseThresholdZeroNeverPauses) {
  TScPipe pipe({4096, 0, 0});
  std::string chunk(100000, 'x');
  for (int i = 0; i < 40; ++i) {
    Put(pipe, chunk, static_cast<int32_t>(chunk.size()));
    EXPECT_FALSE(FlushWouldBlock(pipe)) << i;
  }
  EXPECT_EQ(pipe.UnconsumedBytes(), 4000000);
}

TEST(Pipe, ReadsWhatWasFlushedAndNothingElse) {
  TScPipe pipe;
  TScReadResult result;
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  EXPECT_FALSE(result.IsCanceled);
  EXPECT_FALSE(result.IsCompleted);
  EXPECT_EQ(result.Buffer, nullptr);

  Put(pipe, "0123456789");
  EXPECT_EQ(pipe.UnflushedBytes(), 10);
  EXPECT_FALSE(pipe.Reader().TryRead(result));  // advanced, not flushed
  TScFlushResult flushed = pipe.Writer().Flush();
  EXPECT_FALSE(flushed.IsCanceled);
  EXPECT_FALSE(flushed.IsCompleted);
  EXPECT_EQ(Drain(pipe), std::vector<std::string>{"0123456789"});
  EXPECT_FALSE(pipe.Reader().TryRead(result));  // all examined

  // A flush without Advance commits nothing and does not wake the reader.
  pipe.Writer().GetMemory(1);
  flushed = pipe.Writer().Flush();
  EXPECT_FALSE(flushed.IsCanceled || flushed.IsCompleted);
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  EXPECT_EQ(pipe.UnconsumedBytes(), 0);

  Put(pipe, "abc");
  Put(pipe, "de");
  pipe.Writer().Flush();
  EXPECT_EQ(Drain(pipe), std::vector<std::string>{"abcde"});
  EXPECT_EQ(pipe.UnconsumedBytes(), 0);
}

TEST(Pipe, ALargerHintStartsANewSegment) {
  TScPipe pipe;
  TScMemoryRef first = pipe.Writer().GetMemory(5000);
  EXPECT_EQ(first.Length, 16384);
  std::string a(12000, 'a'), b(100, 'b');
  Put(pipe, a, 5000);
  TScMemoryRef second = pipe.Writer().GetMemory(5000);  // 4384 left: too few
  EXPECT_NE(second.Pointer, first.Pointer);
  EXPECT_EQ(second.Length, 16384);
  Put(pipe, b, 5000);
  pipe.Writer().Flush();
  EXPECT_EQ(Drain(pipe), (std::vector<std::string>{a, b}));
  // The fast path: enough free memory while writing gives the same memory again.
  TScMemoryRef third = pipe.Writer().GetMemory(10);
  EXPECT_EQ(pipe.Writer().GetMemory(10).Data(), third.Data());
}

TEST(Pipe, PartialConsumptionKeepsTheRest) {
  TScPipe pipe;
  Put(pipe, "hello world");
  pipe.Writer().Flush();
  TScReadResult result;
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  TScSequencePosition start = result.Buffer->Start();
  // Consume "hello", having looked at everything: the rest waits for more data.
  pipe.AdvanceTo({start.Segment, start.Index + 5}, result.Buffer->End());
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  Put(pipe, "!");
  pipe.Writer().Flush();
  EXPECT_EQ(Drain(pipe), std::vector<std::string>{" world!"});
}

TEST(Pipe, MisuseOfReadsAndPositions) {
  TScPipe pipe;
  Put(pipe, "0123456789");
  pipe.Writer().Flush();
  TScReadResult first;
  ASSERT_TRUE(pipe.Reader().TryRead(first));
  TScSequencePosition start = first.Buffer->Start();
  TScSequencePosition end = first.Buffer->End();
  TScReadResult second;
  EXPECT_EQ(InvalidOperationText([&] { pipe.Reader().TryRead(second); }), "Reading is already in progress");
  EXPECT_EQ(InvalidOperationText([&] { pipe.AdvanceTo(end, start); }),
            "The examined position must be greater than or equal to the consumed position");
  pipe.AdvanceTo(start, {start.Segment, 6});  // nothing consumed, 6 bytes examined
  EXPECT_EQ(InvalidOperationText([&] { pipe.AdvanceTo(start, {start.Segment, 6}); }),
            "No reading operation to complete");

  ASSERT_TRUE(pipe.Reader().TryRead(second));
  EXPECT_EQ(InvalidOperationText([&] { pipe.AdvanceTo(start, {start.Segment, 4}); }),
            "The examined position cannot be less than the previously examined position");
  pipe.AdvanceTo(end, end);  // the failed call ended no read
  EXPECT_EQ(InvalidOperationText([&] { pipe.Reader().AdvanceTo(end); }),
            "The PipeReader has already advanced past the provided position");

  // A position on another pipe's chain is refused before it is read.
  TScPipe other;
  Put(other, "other");
  other.Writer().Flush();
  TScReadResult foreign;
  ASSERT_TRUE(other.Reader().TryRead(foreign));
  Put(pipe, "xy");
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(second));
  EXPECT_EQ(InvalidOperationText([&] { pipe.Reader().AdvanceTo(foreign.Buffer->End()); }),
            "The PipeReader has already advanced past the provided position");
  EXPECT_EQ(Slices(*second.Buffer), std::vector<std::string>{"xy"});
  pipe.Reader().AdvanceTo(second.Buffer->End());
  other.Reader().AdvanceTo(foreign.Buffer->End());
}

TEST(Pipe, FlushBlocksBetweenThePauseAndTheResumeThreshold) {
  TScPipe pipe({4096, 100, 50});
  Put(pipe, std::string(90, 'a'));
  EXPECT_FALSE(FlushWouldBlock(pipe));
  Put(pipe, std::string(30, 'b'));
  EXPECT_TRUE(FlushWouldBlock(pipe));  // 90 -> 120: paused, the bytes stay committed
  EXPECT_EQ(pipe.UnconsumedBytes(), 120);

  TScReadResult result;
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  TScSequencePosition start = result.Buffer->Start();
  TScSequencePosition at60{start.Segment, 60};
  pipe.Reader().AdvanceTo(at60);  // 60 left
  EXPECT_TRUE(FlushWouldBlock(pipe));
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  pipe.Reader().AdvanceTo({start.Segment, 80});  // 40 left
  EXPECT_FALSE(FlushWouldBlock(pipe));

  // A writer thread waiting without limit is released by the reader.
  Put(pipe, std::string(70, 'c'));  // 40 -> 110
  std::atomic<bool> returned{false};
  std::thread writer([&] {
    pipe.Writer().Flush(-1);
    returned = true;
  });
  while (pipe.UnconsumedBytes() != 110) std::this_thread::yield();
  EXPECT_FALSE(returned);
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  pipe.Reader().AdvanceTo(result.Buffer->End());
  writer.join();
  EXPECT_TRUE(returned);
}

TEST(Pipe, FlushTimesOutWithoutAReader) {
  TScPipe pipe({4096, 100, 50});
  Put(pipe, std::string(120, 'a'));
  try {
    pipe.Writer().Flush(1000);
    ADD_FAILURE() << "no time-out";
  } catch (const OperationCanceledException& e) {
    EXPECT_STREQ(e.what(), "The writing timed out after 1000 milliseconds");
  }
  EXPECT_TRUE(FlushWouldBlock(pipe));  // still paused
}

TEST(Pipe, CancellationTokens) {
  {  // a cancelled token fails the flush after the commit
    TScPipe pipe;
    CancellationToken token;
    token.Cancel();
    Put(pipe, "abc");
    try {
      pipe.Writer().Flush(-1, &token);
      ADD_FAILURE();
    } catch (const OperationCanceledException& e) {
      EXPECT_STREQ(e.what(), "Operation canceled");
    }
    TScReadResult result;
    EXPECT_THROW(pipe.TryRead(result, &token), OperationCanceledException);
    EXPECT_EQ(Drain(pipe), std::vector<std::string>{"abc"});
  }
  {  // cancelling the token of a waiting writer releases it; the flush then raises
    TScPipe pipe({4096, 10, 5});
    CancellationToken token;
    Put(pipe, std::string(20, 'a'));
    TScFlushResult flushed;
    std::thread writer([&] {
      try {
        flushed = pipe.Writer().Flush(-1, &token);
      } catch (const OperationCanceledException&) {
        flushed.IsCompleted = true;  // marks the raise
      }
    });
    while (token.GetCallbackCount() == 0) std::this_thread::yield();
    token.Cancel();
    writer.join();
    EXPECT_TRUE(flushed.IsCompleted);  // the cancelled token raises after the result
    EXPECT_EQ(token.GetCallbackCount(), 0);
  }
  {  // a cancelled wait leaves the pipe paused: the next flushes wait again, with a token or without
    TScPipe pipe({4096, 10, 5});
    Put(pipe, std::string(20, 'a'));
    auto token = std::make_unique<CancellationToken>();
    std::thread writer([&] { EXPECT_THROW(pipe.Writer().Flush(-1, token.get()), OperationCanceledException); });
    while (token->GetCallbackCount() == 0) std::this_thread::yield();
    token->Cancel();
    writer.join();
    EXPECT_EQ(token->GetCallbackCount(), 0);
    token.reset();  // the call is over: the caller may free its token
    EXPECT_TRUE(FlushWouldBlock(pipe));
    CancellationToken second;
    try {
      pipe.Writer().Flush(0, &second);
      ADD_FAILURE() << "no time-out";
    } catch (const OperationCanceledException& e) {
      EXPECT_STREQ(e.what(), "The writing timed out after 0 milliseconds");
    }
    EXPECT_EQ(second.GetCallbackCount(), 0);
    EXPECT_EQ(Drain(pipe), std::vector<std::string>{std::string(20, 'a')});
    EXPECT_FALSE(FlushWouldBlock(pipe));
  }
  {  // a read's token is looked at, never kept: cancelling it later reaches no pipe
    CancellationToken token;
    {
      TScPipe pipe;
      TScReadResult result;
      EXPECT_FALSE(pipe.TryRead(result, &token));
      EXPECT_EQ(token.GetCallbackCount(), 0);
      token.Cancel();
      EXPECT_FALSE(pipe.TryRead(result));
      EXPECT_THROW(pipe.TryRead(result, &token), OperationCanceledException);
    }
  }
}

// Another thread cancels a read's token while the pipe reads with another token and is destroyed:
// no callback of the pipe is on either token, so none runs on a destroyed pipe; the two meet in
// some of the rounds, which the sanitizers watch.
TEST(Pipe, TokenCancelledWhileThePipeLetsItGo) {
  for (int round = 0; round < 400; ++round) {
    CancellationToken first, second;
    auto pipe = std::make_unique<TScPipe>();
    TScReadResult result;
    ASSERT_FALSE(pipe->TryRead(result, &first));
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go) std::this_thread::yield();
      first.Cancel();
    });
    go = true;
    if (round % 2 == 0) {
      try {
        pipe->TryRead(result, &second);  // waits with the second token, or reads the cancel
      } catch (const OperationCanceledException&) {
      }
    }
    pipe.reset();
    canceller.join();
  }
}

TEST(Pipe, SegmentStackKeepsAtMost256) {
  TScPipe pipe({4096, 0, 0});
  std::string full(4096, 's');
  for (int i = 0; i < 300; ++i) Put(pipe, full, 4096);
  pipe.Writer().Flush();
  std::vector<std::string> slices = Drain(pipe);
  EXPECT_EQ(slices.size(), 300u);
  EXPECT_EQ(pipe.CachedSegmentCount(), 256);
  for (int i = 0; i < 10; ++i) Put(pipe, full, 4096);  // reuses the kept segments
  pipe.Writer().Flush();
  EXPECT_EQ(pipe.CachedSegmentCount(), 256 - 10);
  EXPECT_EQ(Drain(pipe).size(), 10u);
}

TEST(Pipe, WithoutThePoolNoSegmentCanStart) {
  TScPipe pipe;
  FiniMemoryPool();
  EXPECT_EQ(InvalidOperationText([&] { pipe.Writer().GetMemory(1); }), "Internal Error");
  InitMemoryPool();
}

// Blocks rented from the process's pool and not given back.
int64_t RentedBlocks() {
  TScMemoryPool& pool = *MemoryPool();
  int64_t cached = 0;
  for (int32_t size : TScMemoryPool::kClassSizes) cached += pool.CachedCount(size);
  return pool.LiveBlockCount() - cached;
}

TEST(Pipe, DestructionGivesEveryBlockBack) {
  int64_t before = RentedBlocks();
  {
    TScPipe pipe;
    for (int i = 0; i < 3; ++i) Put(pipe, std::string(4096, 'd'), 4096);
    pipe.Writer().Flush();
    Put(pipe, "unflushed");
    EXPECT_EQ(RentedBlocks(), before + 4);
    TScReadResult result;
    ASSERT_TRUE(pipe.Reader().TryRead(result));
    pipe.Reader().AdvanceTo({result.Buffer->Start().Segment->Next(), 10});  // the first segment goes back
    EXPECT_EQ(RentedBlocks(), before + 3);
  }
  EXPECT_EQ(RentedBlocks(), before);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZBX_PIPE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZBX_PIPE_SANITIZED 1
#endif

// The byte at position i of the streams the threaded tests move.
uint8_t StreamByte(int64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13 ^ i); }

// A writer thread and a reader thread move a pseudo-random byte stream in pieces of random sizes;
// the reader checks every byte and consumes random amounts of what it sees.
TEST(Pipe, WriterAndReaderThreadsStreamByteExact) {
#ifdef ZBX_PIPE_SANITIZED
  constexpr int64_t kTotal = int64_t{16} << 20;
#else
  constexpr int64_t kTotal = int64_t{256} << 20;
#endif
  TScPipe pipe;  // pause at 256 KiB, resume at 64 KiB
  std::thread writer([&] {
    std::mt19937 random(1);
    int64_t written = 0;
    while (written < kTotal) {
      int32_t hint = static_cast<int32_t>(random() % 70000);
      TScMemoryRef memory = pipe.Writer().GetMemory(hint);
      int32_t count = static_cast<int32_t>(std::min<int64_t>(kTotal - written, 1 + random() % memory.Length));
      for (int32_t i = 0; i < count; ++i) memory.Data()[i] = StreamByte(written + i);
      pipe.Writer().Advance(count);
      written += count;
      if (random() % 3 == 0 || written == kTotal) pipe.Writer().Flush();
    }
  });
  std::mt19937 random(2);
  int64_t read = 0;
  int64_t mismatches = 0;
  while (read < kTotal) {
    TScReadResult result;
    if (!pipe.Reader().TryRead(result)) {
      std::this_thread::yield();
      continue;
    }
    // Consume a random part of what is there (all of it half of the time).
    int64_t available = result.Buffer->Length();
    int64_t take = random() % 2 ? available : static_cast<int64_t>(random() % (available + 1));
    TScSequencePosition position = result.Buffer->Start(), consumed = position;
    TScMemoryRef memory;
    int64_t seen = 0;
    while (seen < take) {
      TScSequencePosition at = position;
      ASSERT_TRUE(result.Buffer->TryGet(position, memory));
      int32_t use = static_cast<int32_t>(std::min<int64_t>(memory.Length, take - seen));
      for (int32_t i = 0; i < use; ++i) mismatches += memory.Data()[i] != StreamByte(read + seen + i);
      seen += use;
      consumed = {at.Segment, at.Index + use};
    }
    // A part taken marks only that part examined: examining to the end would make the reader wait
    // for more bytes, which never come once the writer has finished.
    pipe.AdvanceTo(consumed, take == available ? result.Buffer->End() : consumed);
    read += take;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(read, kTotal);
  EXPECT_EQ(pipe.UnconsumedBytes(), 0);
}

// A writer, a reader and a canceller thread. The writer flushes with a token of its own each time
// (the pause and resume thresholds are low, so many flushes wait), the reader reads with one, and
// the canceller cancels whichever of them is out. Each token is freed as soon as its call returned,
// so a callback the pipe left on one is a use after free (the sanitizer stages); the tokens are
// also counted. A cancelled flush keeps its bytes committed, so the reader sees every byte. Both
// sides go on past their share of bytes until some of their tokens were cancelled.
TEST(Pipe, WriterReaderAndCancellerThreadsLeaveNoCallbackOnAToken) {
#ifdef ZBX_PIPE_SANITIZED
  constexpr int64_t kTotal = int64_t{2} << 20;
#else
  constexpr int64_t kTotal = int64_t{8} << 20;
#endif
  constexpr int64_t kCancelled = 20;
  TScPipe pipe({4096, 12000, 3000});
  std::mutex outLock;  // guards the two tokens out: the owner takes its token back under it
  CancellationToken* writerToken = nullptr;
  CancellationToken* readerToken = nullptr;
  std::atomic<bool> done{false};
  std::atomic<int64_t> total{-1};  // the bytes written, once the writer is through
  std::atomic<int64_t> cancelledFlushes{0}, cancelledReadTokens{0}, tokensLeftWithACallback{0};
  std::atomic<int64_t> unexpected{0};

  // Calls `call` with a new token lent to the canceller, then frees the token.
  auto withToken = [&](CancellationToken*& out, auto&& call) {
    auto token = std::make_unique<CancellationToken>();
    {
      std::lock_guard guard(outLock);
      out = token.get();
    }
    call(token.get());
    {
      std::lock_guard guard(outLock);
      out = nullptr;
    }
    if (token->GetCallbackCount() != 0) ++tokensLeftWithACallback;
  };

  std::thread writer([&] {
    std::mt19937 random(5);
    int64_t written = 0;
    while (written < kTotal || cancelledFlushes < kCancelled) {
      TScMemoryRef memory = pipe.Writer().GetMemory(static_cast<int32_t>(random() % 6000));
      int32_t count = static_cast<int32_t>(1 + random() % std::min<int32_t>(memory.Length, 5000));
      for (int32_t i = 0; i < count; ++i) memory.Data()[i] = StreamByte(written + i);
      pipe.Writer().Advance(count);
      written += count;
      withToken(writerToken, [&](CancellationToken* token) {
        try {
          pipe.Writer().Flush(-1, token);
        } catch (const OperationCanceledException&) {
          ++cancelledFlushes;
        } catch (const std::exception&) {
          ++unexpected;
        }
      });
    }
    total = written;
  });
  std::thread canceller([&] {
    std::mt19937 random(6);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      std::lock_guard guard(outLock);
      if (writerToken && random() % 2) writerToken->Cancel();
      if (readerToken && random() % 4 == 0) {
        readerToken->Cancel();
        ++cancelledReadTokens;
      }
    }
  });

  int64_t read = 0, mismatches = 0;
  while (read != total || cancelledReadTokens < kCancelled) {
    TScReadResult result;
    bool got = false;
    withToken(readerToken, [&](CancellationToken* token) {
      try {
        got = pipe.TryRead(result, token);
      } catch (const OperationCanceledException&) {
      }
    });
    if (!got) {
      std::this_thread::yield();
      continue;
    }
    if (!result.Buffer) {
      ++unexpected;
      pipe.AdvanceTo({}, {});
      continue;
    }
    TScSequencePosition position = result.Buffer->Start();
    TScMemoryRef memory;
    while (result.Buffer->TryGet(position, memory)) {
      for (int32_t i = 0; i < memory.Length; ++i) mismatches += memory.Data()[i] != StreamByte(read + i);
      read += memory.Length;
    }
    pipe.Reader().AdvanceTo(result.Buffer->End());
  }
  writer.join();
  done = true;
  canceller.join();
  EXPECT_GE(read, kTotal);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(tokensLeftWithACallback, 0);
  EXPECT_EQ(pipe.UnconsumedBytes(), 0);
}

}  // namespace
}  // namespace zbx::secure
