// The transport contract over a scripted transport: closing once, buffered reads and writes, the
// receive thread; the web handler's line reading; the option sets and the system proxy lookup.
#include "secure/transport/vio.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "access/cr_props.h"
#include "error_message.h"
#include "foundation/variant.h"
#include "platform/event.h"
#include "secure/base/clone_exception.h"
#include "secure/base/exceptions.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/vio_tcp.h"
#include "secure/transport/web_handler.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using namespace testing;

// Round 0 closes twice from one thread, and rounds 1 to 199 race two threads. Each round checks
// that the shutdown and the connection close each run exactly once, and that the close event fires
// once with the transport as its sender.
TEST(Vio, CloseRunsOnceAndFiresOnCloseOnce) {
  for (int round = 0; round < 200; ++round) {
    bool twoThreads = round > 0;  // the race, many times
    SCOPED_TRACE(twoThreads ? "two threads" : "twice");
    TScriptedVio vio;
    vio.Connect();
    std::atomic<int> fired{0};
    TCRVio* sender = nullptr;
    vio.SetOnClose([&](TCRVio* s) {
      ++fired;
      sender = s;
    });
    if (twoThreads) {
      std::atomic<bool> go{false};
      // Both threads spin on go, and go is set only after both exist, so their Close calls start
      // as close together as the scheduler allows.
      auto closer = [&] {
        while (!go) std::this_thread::yield();
        vio.Close();
      };
      std::thread a(closer), b(closer);
      go = true;
      a.join();
      b.join();
    } else {
      vio.Close();
      vio.Close();
    }
    // Each scripted counter must read exactly 1, so the second Close, whether sequential or
    // racing, reaches neither the shutdown nor the connection close.
    EXPECT_EQ(vio.shutdowns.load(), 1);
    EXPECT_EQ(vio.closeConnections.load(), 1);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(sender, &vio);
    EXPECT_FALSE(vio.GetConnected());
    // The event was cleared: a reconnected transport's close does not fire it again.
    vio.Connect();
    vio.Close();
    EXPECT_EQ(fired.load(), 1);
  }
}

// The one-byte read pulls all of "abcd" in. The 10-byte read then takes the buffered "bcd" (3) and
// reads "efg" (3) from the transport, stopping only when the transport answers 0, so it returns 6.
TEST(Vio, BufferedReadTakesBufferedBytesThenReadsOn) {
  TScriptedVio vio;
  vio.Connect();
  vio.Feed("abcd");
  uint8_t one[1];
  ASSERT_EQ(vio.Read(one, 0, 1), 1);  // fills the read buffer with the 4 bytes
  EXPECT_EQ(one[0], 'a');
  vio.Feed("efg");  // then the peer closes: reads answer 0
  uint8_t out[10] = {};
  EXPECT_EQ(vio.Read(out, 0, 10), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "bcdefg");
}

// With reads scripted to fail, Read returns 0 after a single transport call and keeps the
// failure's code for LastErrorCode.
TEST(Vio, ReadStopsAtAFailure) {
  TScriptedVio vio;
  vio.Connect();
  vio.FailReads(104);
  uint8_t out[10];
  EXPECT_EQ(vio.Read(out, 0, 10), 0);
  EXPECT_EQ(vio.readCalls, 1);
  EXPECT_EQ(vio.LastErrorCode(), 104);
}

// Zero bytes per call stops after 3 calls with 0 written. One byte per call writes all 4 in 4
// calls, because each call that makes progress resets the count of fruitless attempts. A write
// error stops after the first call.
TEST(Vio, WriteGivesUpAfterThreeFruitlessAttemptsOrAtOnceOnAnError) {
  TScriptedVio vio;
  vio.Connect();
  vio.acceptWrites = 0;
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(vio.Write(data, 0, 4), 0);
  EXPECT_EQ(vio.writeCalls, 3);

  TScriptedVio partial;
  partial.Connect();
  partial.acceptWrites = 1;  // progress restores the allowance
  EXPECT_EQ(partial.Write(data, 0, 4), 4);
  EXPECT_EQ(partial.writeCalls, 4);

  TScriptedVio failing;
  failing.Connect();
  failing.writeError = 32;
  EXPECT_EQ(failing.Write(data, 0, 4), 0);
  EXPECT_EQ(failing.writeCalls, 1);
}

TEST(Vio, BaseWaitForDataMustBeOverridden) {
  class Bare : public TCRVio {
  public:
    // Close runs here, while Bare's overrides are still in place, rather than from the base
    // destructor.
    ~Bare() override { Close(); }
    void Connect() override {}
    int32_t ReadNoWait(uint8_t*, int32_t, int32_t) override { return 0; }
    int32_t WriteNoWait(const uint8_t*, int32_t, int32_t) override { return 0; }
  } bare;
  // MessageOf runs the lambda and returns the message of the exception it throws.
  EXPECT_EQ(MessageOf([&] { bare.WaitForData(0); }), "The TCRVio.WaitForData function must be overriden");
}

TEST(Vio, BeginReadAndEndRead) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int32_t> results;
  std::string errors;
  std::vector<uint8_t> buffer(16);
  TScriptedVio vio;  // closed (its receive thread joined) before the above go
  vio.Connect();
  // The callback gets a null result. EndRead either yields the byte count or throws
  // SocketException, and both outcomes are recorded under the mutex before waking the test thread.
  std::function<void(IScAsyncResult*)> callback = [&](IScAsyncResult* r) {
    EXPECT_EQ(r, nullptr);
    try {
      int32_t got = vio.EndRead(r);
      std::lock_guard g(m);
      results.push_back(got);
    } catch (const SocketException& e) {
      std::lock_guard g(m);
      errors = e.Message() + "/" + std::to_string(e.ErrorCode());
    }
    cv.notify_all();
  };
  IScAsyncResult* handle = reinterpret_cast<IScAsyncResult*>(&buffer);
  vio.BeginRead(handle, buffer, 2, 5, callback);
  EXPECT_EQ(handle, nullptr);
  // A second BeginRead while the first is still pending is refused.
  EXPECT_EQ(MessageOf([&] { vio.BeginRead(handle, buffer, 0, 1, callback); }), "Input/Output error");
  // The read asks for 5 bytes at offset 2 of the 11 fed, so only "hello" lands in buffer[2..7).
  // The remaining " world" stays buffered for the next read.
  vio.Feed("hello world");
  {
    std::unique_lock g(m);
    // The predicate wait is bounded at 5 seconds, so a receive thread that never calls back fails
    // the test instead of hanging it.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return results.size() == 1; }));
  }
  EXPECT_EQ(results[0], 5);
  EXPECT_EQ(std::string(buffer.begin() + 2, buffer.begin() + 7), "hello");
  // EndRead with no completed read to collect raises the same error.
  EXPECT_EQ(MessageOf([&] { vio.EndRead(nullptr); }), "Input/Output error");

  // The buffered " world" (6 bytes) satisfies this 16-byte read without a new feed.
  vio.BeginRead(handle, buffer, 0, 16, callback);  // again after EndRead
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return results.size() == 2; }));
  }
  EXPECT_EQ(results[1], 6);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), " world");
}

TEST(Vio, EndReadOfNothingRaisesTheRecordedError) {
  TScriptedVio vio;
  vio.Connect();
  std::vector<uint8_t> buffer(4);
  std::string error;
  std::atomic<bool> done{false};
  IScAsyncResult* handle = nullptr;
  vio.BeginRead(handle, buffer, 0, 4, [&](IScAsyncResult* r) {
    // The callback's EndRead finds no bytes, so it raises the recorded read failure as a
    // SocketException.
    error = MessageOf<SocketException>([&] { vio.EndRead(r); });
    done = true;
  });
  // Data is "available" (one empty chunk), but the read answers 0 with an error recorded.
  vio.FailReads(104);
  vio.Feed("");
  // Polls for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done);
  EXPECT_EQ(error, "scripted read failure");
}

TEST(Vio, NotifyOnDataFiresWhileDataWaitsUntilSwitchedOff) {
  TScriptedVio vio;
  vio.Connect();
  std::atomic<int> calls{0};
  // OnDataAvailable runs on the receive thread. The byte is never consumed, so it keeps firing
  // while notification is on.
  vio.OnDataAvailable = [&](TCRVio* sender) {
    EXPECT_EQ(sender, &vio);
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  vio.SetNotifyOnData(true);
  vio.Feed("x");  // never read: the notification repeats
  for (int i = 0; i < 500 && calls < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(calls.load(), 5);
  vio.SetNotifyOnData(false);
  // The count taken after SetNotifyOnData(false) must stay unchanged, so no callback may start
  // once switching off has returned.
  int after = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), after);
  EXPECT_TRUE(vio.GetConnected());
}

// A pending BeginRead leaves the receive thread waiting for data. Close from another thread must
// end that wait and join the thread without calling the read's callback.
TEST(Vio, CloseFromAnotherThreadEndsTheReceiveThreadsWait) {
  int before = ThreadBaseline();
  {
    TScriptedVio vio;
    vio.Connect();
    std::vector<uint8_t> buffer(4);
    IScAsyncResult* handle = nullptr;
    std::atomic<bool> called{false};
    vio.BeginRead(handle, buffer, 0, 4, [&](IScAsyncResult*) { called = true; });
    // A thread count above the baseline shows that the receive thread has started.
    EXPECT_GT(WaitForThreadCount(before + 1, 200), before);  // the receive thread runs and waits
    std::thread closer([&] { vio.Close(); });
    closer.join();
    EXPECT_FALSE(called);
    EXPECT_LE(WaitForThreadCount(before), before);  // joined by Close (a joined thread may stay listed a moment)
  }
}

TEST(Vio, ACallbackThatClosesTheTransportDoesNotWaitForItself) {
  int before = ThreadBaseline();
  {
    TScriptedVio vio;
    vio.Connect();
    std::atomic<bool> closed{false};
    // This Close runs on the receive thread itself, so Close must not wait for that thread to
    // finish.
    vio.OnDataAvailable = [&](TCRVio* sender) {
      sender->Close();
      closed = true;
    };
    vio.SetNotifyOnData(true);
    vio.Feed("x");
    for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(closed);
    EXPECT_EQ(vio.closeConnections.load(), 1);
  }
  // Once the transport is destroyed, the thread count must return to the baseline, so the receive
  // thread was not left running.
  EXPECT_LE(WaitForThreadCount(before), before);
}

// A plain-data notification started the receive thread and was switched off (as when TLS starts
// on a socket that notified); the first asynchronous read arms that thread while another thread
// closes the transport, which stops the thread: the arming still finds it alive, and the read
// never runs on the closed transport.
TEST(Vio, CloseWhileArmingTheReceiveThread) {
  // The hook lambda captures nothing, so it reaches the transport and the counter through statics,
  // which are reset for each run.
  static TCRVio* target = nullptr;
  static std::atomic<int> closes{0};
  const int before = ThreadBaseline();
  {
    TScriptedVio vio;
    vio.Connect();
    vio.OnDataAvailable = [](TCRVio*) {};
    vio.SetNotifyOnData(true);
    // Switching notification on starts the receive thread, and switching it off leaves that thread
    // alive but idle.
    EXPECT_GT(WaitForThreadCount(before + 1, 200), before);
    vio.SetNotifyOnData(false);
    target = &vio;
    closes = 0;
    // The hook fires at named points. At ArmingReceiveThread it closes the transport on another
    // thread and joins it, so the whole Close happens in the middle of the arming.
    TVioPointHook previous = SetVioPointHook([](TVioPoint point) {
      if (point != TVioPoint::ArmingReceiveThread) return;
      std::thread([] { target->Close(); }).join();
      ++closes;
    });
    std::vector<uint8_t> buffer(4);
    IScAsyncResult* handle = nullptr;
    std::atomic<bool> called{false};
    vio.BeginRead(handle, buffer, 0, 4, [&](IScAsyncResult*) { called = true; });
    // The previous hook is restored before any assertion can return early.
    SetVioPointHook(previous);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_TRUE(vio.Closed());
    // Data fed after the close must not reach the read's callback.
    vio.Feed("data");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
    EXPECT_EQ(vio.closeConnections.load(), 1);
  }
  EXPECT_LE(WaitForThreadCount(before), before);
}

// Another owner takes the transport over (a new TLS handshake) while an asynchronous read's
// callback runs and arms the next read: switching the notification off waits for the callback and
// disarms that read too, and the receive thread then sleeps; it neither calls the callback nor
// polls the transport while bytes wait there for the new owner.
TEST(Vio, DisarmedWhileTheCallbackArmsAgainTheThreadSleeps) {
  class CountingVio : public TScriptedVio {
  public:
    ~CountingVio() override { Close(); }
    // Counting WaitForData calls shows whether the receive thread keeps polling the transport
    // after being disarmed.
    bool WaitForData(int32_t timeoutMs) override {
      ++waits;
      return TScriptedVio::WaitForData(timeoutMs);
    }
    std::atomic<int> waits{0};
  } vio;
  vio.Connect();
  std::vector<uint8_t> buffer(16);
  std::atomic<int> calls{0};
  platform::TEvent inCallback(false);
  std::function<void(IScAsyncResult*)> callback = [&](IScAsyncResult* r) {
    // Only the first call does work. Any later call only bumps the count, so calls > 1 would
    // expose a disarmed read firing.
    if (++calls > 1) return;
    vio.EndRead(r);
    inCallback.SetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the owner disarms meanwhile
    IScAsyncResult* next = nullptr;
    // The next read is armed from inside the callback, while the owner is switching notification
    // off.
    vio.BeginRead(next, buffer, 0, 16, callback);
  };
  IScAsyncResult* handle = nullptr;
  vio.BeginRead(handle, buffer, 0, 16, callback);
  vio.Feed("first");
  ASSERT_TRUE(inCallback.WaitFor(5000));
  vio.SetNotifyOnData(false);  // returns once the callback has
  const int before = vio.waits.load();
  vio.Feed("for the new owner");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 1);
  // At most one further wait is allowed, the one that may already be under way when the read is
  // disarmed.
  EXPECT_LE(vio.waits.load() - before, 1);
  vio.Close();
}

TEST(Vio, SocketExceptionKeepsItsClassAndCodeWhenCloned) {
  SocketException source("Cannot connect", 111);
  // The clone is rethrown, and it must land in the SocketException clause with its message and
  // code intact. Any other type falls through to the failure below.
  std::exception_ptr copy = CloneException(&source);
  try {
    std::rethrow_exception(copy);
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Cannot connect");
    EXPECT_EQ(e.ErrorCode(), 111);
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "not a SocketException";
}

// ---- TCRWebHandler ----------------------------------------------------------------------

class ScriptedHandler : public TCRWebHandler {
public:
  // Scripted chunks. Each DoRead serves up to count bytes from the front chunk only.
  std::deque<std::string> reads;
  int readErrors = 0;
  int32_t DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) override {
    written.append(reinterpret_cast<const char*>(buffer) + offset, static_cast<size_t>(count));
    return count;
  }
  bool GetConnected() override { return true; }
  // DoRead answers 0 once the chunks run out, and that makes ReadLine raise this error, which ends
  // each table case.
  [[noreturn]] void RaiseReadError() override {
    ++readErrors;
    throw SocketException("read error", 0);
  }
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override {
    if (reads.empty()) return 0;
    std::string& front = reads.front();
    // For example, with count 4 and front "abcdef", "abcd" is copied, "ef" stays, and the chunk is
    // popped only once it is empty.
    int32_t take = std::min<int32_t>(count, static_cast<int32_t>(front.size()));
    std::copy(front.begin(), front.begin() + take, buffer + offset);
    front.erase(0, static_cast<size_t>(take));
    if (front.empty()) reads.pop_front();
    return take;
  }
  std::string written;
};

TEST(WebHandler, ReadLineTable) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;  // then a read error
  } cases[] = {
      {{"abc\r\ndef\r\n"}, {"abc", "def"}},
      {{"a\nb\r\n"}, {"a", "b"}},       // a lone LF ends a line too
      {{"a\rb\r\n"}, {"a\rb"}},        // a CR without LF does not
      {{"a\r\r\n\n"}, {"a\r", ""}},   // one CR belongs to the end
      {{"abc\r", "\ndef\r\n"}, {"abc", "def"}},  // CR and LF in two reads
      {{"ab", "c\nx"}, {"abc"}},
      {{"\r\n"}, {""}},
      {{"\n"}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads.front());
    // Each handler is created with new and ended by Release, since a fresh handler's first Release
    // destroys it (see ReferenceCounting).
    auto* handler = new ScriptedHandler;
    handler->reads.assign(c.reads.begin(), c.reads.end());
    for (const std::string& expected : c.lines) {
      std::string line;
      handler->ReadLine(line, nullptr);
      EXPECT_EQ(line, expected);
    }
    std::string line;
    // One more ReadLine after the expected lines runs out of data. The read error must be raised
    // exactly once.
    EXPECT_EQ(MessageOf<SocketException>([&] { handler->ReadLine(line, nullptr); }), "read error");
    EXPECT_EQ(handler->readErrors, 1);
    handler->Release();
  }
}

TEST(WebHandler, ReadLineRefusesAHugeLineAndHonoursCancellation) {
  ScriptedHandler handler;
  // 101 blocks with no line end. ReadLine must refuse, and the buffer must have stopped growing at
  // kMaxLineBuffer.
  std::string block(TCRWebHandler::kBufferStep, 'x');
  for (int i = 0; i < 101; ++i) handler.reads.push_back(block);
  std::string line;
  EXPECT_EQ(MessageOf([&] { handler.ReadLine(line, nullptr); }), "Read string is too large to process");
  EXPECT_EQ(handler.Buffered(), TCRWebHandler::kMaxLineBuffer);

  ScriptedHandler cancelled;
  cancelled.reads = {"no end", "of line"};
  CancellationToken token;
  // The text has no line end, so only the already-cancelled token can end this ReadLine.
  token.Cancel();
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { cancelled.ReadLine(line, &token); }), "Operation canceled");
}

TEST(WebHandler, ReadWriteAndEnsureData) {
  ScriptedHandler handler;
  handler.reads = {"0123456789"};
  // One DoRead took the whole 10-byte chunk, although only 4 bytes were asked for.
  EXPECT_EQ(handler.EnsureData(4, -1), 10);
  EXPECT_EQ(handler.Read(nullptr, 0, 3), 3);  // discarded
  uint8_t out[8] = {};
  // Of the 10 bytes, 3 were discarded, leaving 7 for this 8-byte read.
  EXPECT_EQ(handler.Read(out, 0, 8), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "3456789");
  handler.WriteLine("GET / HTTP/1.1");
  EXPECT_EQ(handler.written, "GET / HTTP/1.1\r\n");
  // Nothing remains buffered or scripted, so no data is waiting.
  EXPECT_FALSE(handler.WaitForData(0));
}

TEST(WebHandler, ReferenceCounting) {
  // A static is used because the local class's destructor cannot capture locals.
  static int destroyed = 0;
  class Counted : public ScriptedHandler {
  public:
    ~Counted() override { ++destroyed; }
  };
  destroyed = 0;
  auto* fresh = new Counted;
  // A new handler starts with one reference, so its first Release destroys it.
  fresh->Release();
  EXPECT_EQ(destroyed, 1);

  auto* kept = new Counted;
  kept->AddRef();
  kept->Release();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(kept->RefCount(), 1);
  kept->Release();
  EXPECT_EQ(destroyed, 2);
}

TEST(WebHandler, ReleaseBelowOneRaisesTheAssertion) {
  class Damaged : public ScriptedHandler {
  public:
    const char* ClassName() const override { return "TDamaged"; }
    // A count of zero makes the following Release raise an assertion whose text names ClassName's
    // result and the count.
    void Corrupt() { refCount_ = 0; }
  } handler;
  handler.Corrupt();
  std::string message = MessageOf([&] { handler.Release(); });
  EXPECT_NE(message.find("TDamaged.Free RefCount = 0"), std::string::npos) << message;
}

}  // namespace
}  // namespace zbx::secure
