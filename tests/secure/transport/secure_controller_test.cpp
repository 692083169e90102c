// The connection driver over a scripted in-memory transport with the test handshake layer, and its
// receive buffer: Connect's refusals, the reads it asks of the transport, the close and shutdown
// paths, the stored failure and the waits that Shutdown must wake.
#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error_message.h"
#include "platform/main_thread.h"
#include "record_test_support.h"
#include "secure/transport/secure_controller.h"
#include "secure/transport/socket_exception.h"
#include "stream_runs.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using namespace testing;

// --- TReceiveBuffer ---

TEST(ReceiveBuffer, BlocksAndCounts) {
  TReceiveBuffer b(16384);
  TBytes data = Pattern(40000, 5, 3);
  b.Write(data.data(), 0, 40000);
  EXPECT_EQ(b.BlockCount(), 3);
  EXPECT_EQ(b.Count(), 40000);
  TBytes out(40000);
  EXPECT_EQ(b.Read(out.data(), 0, 16384), 16384);
  EXPECT_EQ(b.BlockCount(), 2);
  EXPECT_EQ(b.Count(), 40000 - 16384);
  EXPECT_EQ(b.Read(nullptr, 0, 100), 100) << "a nil buffer discards";
  EXPECT_EQ(b.Count(), 40000 - 16484);
  EXPECT_EQ(b.Read(out.data(), 16484, 30000), 40000 - 16484);
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.BlockCount(), 1);
  data.erase(data.begin() + 16384, data.begin() + 16484);
  out.resize(data.size());
  std::copy(out.begin() + 16484, out.begin() + 16484 + (40000 - 16484), out.begin() + 16384);
  EXPECT_EQ(ToHex(out), ToHex(data));
  // A full single block drained is reused from its start.
  TReceiveBuffer single(16384);
  TBytes more = Pattern(16384, 1);
  single.Write(more.data(), 0, 16384);
  EXPECT_EQ(single.Read(out.data(), 0, 20000), 16384);
  single.Write(more.data(), 0, 10);
  EXPECT_EQ(single.BlockCount(), 1);
  EXPECT_EQ(single.Count(), 10);
  EXPECT_EQ(single.Read(out.data(), 0, 20000), 10);
  EXPECT_EQ(ToHex(out.data(), 10), ToHex(more.data(), 10));
}

// Two readers at once (a receive handler and the owner's thread) while the writer appends in
// pieces: every byte reaches exactly one of them, each read a run of the stream in its order, also
// across the blocks the readers drain and the writer takes again.
TEST(ReceiveBuffer, ReadersAtOnceTakeEachByteOnce) {
  const std::string data = ScatteredBytes(1 << 21);
  TReceiveBuffer b(16384);
  std::atomic<size_t> taken{0};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (size_t at = 0; at < data.size(); at += 1000) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(1000, data.size() - at));
      b.Write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(at), n);
    }
    written = true;
  });
  auto read = [&](std::vector<std::string>& runs, int32_t step) {
    uint8_t buffer[64];
    // Ends once everything was taken, or (a reader that took too much) the writer is done and the
    // queue gives nothing.
    for (int32_t count = 1, idle = 0; taken < data.size() && idle < 1000; count = count % step + 1) {
      const int32_t n = b.Read(buffer, 0, count);
      if (n <= 0) {
        if (written) ++idle;
        std::this_thread::yield();
        continue;
      }
      runs.emplace_back(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
    }
  };
  std::vector<std::string> first, second;
  std::thread other([&] { read(second, 61); });
  read(first, 47);
  other.join();
  writer.join();
  EXPECT_EQ(taken.load(), data.size());
  EXPECT_TRUE(RunsShareTheStream(data, first, second))
      << first.size() << " and " << second.size() << " reads";
}

TEST(ReceiveBuffer, Waits) {
  TReceiveBuffer b(16384);
  int32_t code = -1;
  EXPECT_FALSE(b.WaitForData(1, 0, code));
  EXPECT_EQ(code, seConnectionTimeout);
  uint8_t one = 1;
  b.Write(&one, 0, 1);
  EXPECT_TRUE(b.WaitForData(1, 0, code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(b.WaitForData(2, 30, code)) << "a wait that runs out";
  EXPECT_EQ(code, seConnectionTimeout);
  b.Read(nullptr, 0, 1);
  b.Close();
  EXPECT_FALSE(b.WaitForData(1, 0, code));
  EXPECT_EQ(code, seSocketClosed);
  EXPECT_FALSE(b.WaitForData(1, -1, code)) << "closed and empty: no wait";
  EXPECT_EQ(code, seSocketClosed);
}

// A call another thread queues for the main thread runs while the main thread waits for data; here
// that call delivers the data.
TEST(ReceiveBuffer, MainThreadWaitServesQueuedCalls) {
  ASSERT_TRUE(platform::IsMainThread());
  TReceiveBuffer b(16384);
  std::atomic<bool> ranOnMain{false};
  std::thread worker([&] {
    platform::Synchronize([&] {
      ranOnMain = platform::IsMainThread();
      uint8_t one = 1;
      b.Write(&one, 0, 1);
    });
  });
  int32_t code = -1;
  EXPECT_TRUE(b.WaitForData(1, -1, code));
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(code, 0);
}

// --- the driver ---

// A transport of queued chunks: each read answers at most the rest of the current chunk, and
// records the size it was asked for. An empty queue answers 0 (closed).
struct ScriptedTransport {
  std::deque<TBytes> chunks;
  std::vector<int32_t> asked;
  TBytes sent;
  int closes = 0;

  void Attach(TSecureController& c) {
    c.OnSend = [this](const uint8_t* b, int32_t o, int32_t n) { sent.insert(sent.end(), b + o, b + o + n); };
    c.OnReceive = [this](uint8_t* b, int32_t o, int32_t n) {
      asked.push_back(n);
      if (chunks.empty()) return 0;
      TBytes& front = chunks.front();
      int32_t m = std::min<int32_t>(n, static_cast<int32_t>(front.size()));
      std::copy(front.begin(), front.begin() + m, b + o);
      front.erase(front.begin(), front.begin() + m);
      if (front.empty()) chunks.pop_front();
      return m;
    };
    c.OnClose = [this](TSecureController*) { ++closes; };
  }
};

void SetClient(TScSecurityOptions& o) {
  o.Entity = ceClient;
  o.Protocols = ProtocolBit(spTls12);
  o.CipherSuites = {static_cast<TScSSLCipherAlgorithm>(1)};
}

// The server end: a record layer whose output the test queues for the client.
struct Peer {
  Peer() : layer(&options, &TTestHandshakeLayer::Create) {
    options.Entity = ceServer;
    TTestHandshakeLayer::Of(layer).SetHandshaking(false);
  }
  TBytes Record(const TBytes& data, TScContentType type) {
    layer.SendData(data.data(), static_cast<int32_t>(data.size()), type);
    return DrainOutput(layer);
  }
  TScSecurityOptions options;
  TRecordLayer layer;
};

const TBytes kServerHello = {2, 0, 0, 1, 'x'};

TEST(SecureController, ConnectRefusals) {
  struct {
    const char* name;
    std::function<void(TScSecurityOptions&, TSecureController&)> change;
    TScErrorCode code;
    const char* message;
  } rows[] = {
      {"no send callback", [](TScSecurityOptions&, TSecureController& c) { c.OnSend = nullptr; }, seInvalidInputArgs,
       "Invalid input arguments"},
      {"no receive callback", [](TScSecurityOptions&, TSecureController& c) { c.OnReceive = nullptr; },
       seInvalidInputArgs, "Invalid input arguments"},
      {"no protocols", [](TScSecurityOptions& o, TSecureController&) { o.Protocols = 0; },
       seNormalConnectionIsNotSupported,
       "Only changing from a normal connection to a secure connection is supported"},
      {"no suite", [](TScSecurityOptions& o, TSecureController&) { o.CipherSuites.clear(); }, seInvalidCipherAlgorithm,
       "Invalid cipher algorithm"},
      {"server without certificates", [](TScSecurityOptions& o, TSecureController&) { o.Entity = ceServer; },
       seServerCertificateNotSpecified, "The server certificate is not specified"},
      {"compression allowed", [](TScSecurityOptions& o, TSecureController&) { o.Compression = csAllowed; },
       seInvalidCompressionAlgorithm, "Invalid compression algorithm"},
      {"compression required", [](TScSecurityOptions& o, TSecureController&) { o.Compression = csRequired; },
       seInvalidCompressionAlgorithm, "Invalid compression algorithm"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TScSecurityOptions options;
    SetClient(options);
    ScriptedTransport t;  // outlives the controller, whose destructor closes it
    TSecureController c(&options, &TTestHandshakeLayer::Create);
    t.Attach(c);
    row.change(options, c);
    try {
      c.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), row.code);
      EXPECT_EQ(e.Message(), row.message);
    }
    EXPECT_TRUE(t.asked.empty()) << "nothing read";
    EXPECT_TRUE(t.sent.empty()) << "nothing sent";
  }
  // A server with its certificate handler waits for the peer's records in the background.
  TScSecurityOptions options;
    SetClient(options);
  options.Entity = ceServer;
  options.StartAsyncReceive = true;
  options.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList*) {};
  ScriptedTransport t;  // outlives the controller, whose destructor closes it
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  t.Attach(c);
  EXPECT_NO_THROW(c.Connect());
}

TEST(SecureController, TransportClosedDuringTheHandshake) {
  TScSecurityOptions options;
    SetClient(options);
  ScriptedTransport t;  // outlives the controller, whose destructor closes it
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  t.Attach(c);
  try {
    c.Connect();
    ADD_FAILURE() << "connected";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seConnectionClosed);
    EXPECT_STREQ(e.what(), "Connection is closed");
  }
  EXPECT_EQ(t.asked, std::vector<int32_t>{TSecureController::kDefaultReadSize});
  EXPECT_EQ(t.sent.size(), 5u + 6) << "the client's first handshake record went out";
}

TEST(SecureController, BlockingReceiveReadsWholeRecordsAndEndsAtCloseNotify) {
  TScSecurityOptions options;
    SetClient(options);
  ScriptedTransport t;  // outlives the controller, whose destructor closes it
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  t.Attach(c);
  Peer peer;
  TBytes first = Pattern(300, 1), second = Pattern(20000, 2);
  t.chunks.push_back(peer.Record(kServerHello, ctHandshake));
  TBytes data = peer.Record(first, ctApplicationData);
  TBytes more = peer.Record(second, ctApplicationData);
  data.insert(data.end(), more.begin(), more.end());
  TBytes close = peer.Record({1, 0}, ctAlert);
  data.insert(data.end(), close.begin(), close.end());
  t.chunks.push_back(data);
  c.Connect();
  EXPECT_FALSE(c.RecordLayer().IsHandshaking());
  EXPECT_EQ(t.asked, std::vector<int32_t>{TSecureController::kDefaultReadSize});

  TBytes got(30000);
  EXPECT_EQ(c.Receive(got.data(), 0, 30000), 300);
  EXPECT_EQ(ToHex(got.data(), 300), ToHex(first));
  EXPECT_EQ(c.Receive(got.data(), 0, 30000), 16384);
  EXPECT_EQ(c.Receive(got.data(), 16384, 30000), 20000 - 16384);
  EXPECT_EQ(ToHex(got.data(), 20000), ToHex(second));
  EXPECT_FALSE(c.Closed());
  t.sent.clear();
  EXPECT_EQ(c.Receive(got.data(), 0, 30000), 0) << "the peer closed";
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(ToHex(t.sent), "1503030002" "0100") << "close_notify answered";
  EXPECT_EQ(c.Receive(got.data(), 0, 30000), 0);
  // A header, then exactly the rest of each record.
  EXPECT_EQ(t.asked, (std::vector<int32_t>{TSecureController::kDefaultReadSize, 5, 300, 5, 16384, 5, 20000 - 16384, 5, 2}));
  try {
    c.Send(got.data(), 0, 1);
    ADD_FAILURE() << "sent after close";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seConnectionClosed);
  }
}

// Records received before the reader asks are delivered from the receive buffer.
TEST(SecureController, DataBufferedDuringTheHandshakeIsDelivered) {
  TScSecurityOptions options;
    SetClient(options);
  ScriptedTransport t;  // outlives the controller, whose destructor closes it
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  t.Attach(c);
  Peer peer;
  TBytes both = peer.Record(kServerHello, ctHandshake);
  TBytes data = peer.Record({7, 8, 9}, ctApplicationData);
  both.insert(both.end(), data.begin(), data.end());
  t.chunks.push_back(both);
  c.Connect();
  EXPECT_EQ(c.GetAvailable(), 3);
  TBytes got(10);
  EXPECT_EQ(c.Receive(got.data(), 0, 10), 3);
  EXPECT_EQ(t.asked.size(), 1u);
}

// A connected client and the peer's record layer reading what it sends.
struct Connected {
  Connected() : c(&options, &TTestHandshakeLayer::Create) {  // members in the order they may be destroyed
    SetClient(options);
    t.Attach(c);
    t.chunks.push_back(peer.Record(kServerHello, ctHandshake));
    c.Connect();
    t.sent.clear();
  }
  TScSecurityOptions options;
  ScriptedTransport t;
  Peer peer;
  TSecureController c;
};

TEST(SecureController, SendOfNothingSendsOneEmptyRecord) {
  Connected k;
  uint8_t byte = 0;
  EXPECT_EQ(k.c.Send(&byte, 0, 0), 0);
  EXPECT_EQ(ToHex(k.t.sent), "1703030000");
  TBytes data = Pattern(100, 4);
  EXPECT_EQ(k.c.Send(data.data(), 0, 100), 100);
  EXPECT_EQ(k.t.sent.size(), 5u + 105);
}

TEST(SecureController, CloseCallsTheCloseHandler) {
  {
    Connected k;
    k.c.Close();
    EXPECT_EQ(k.t.closes, 2) << "open: by the shutdown and again";
    k.c.Close();
    EXPECT_EQ(k.t.closes, 2);
  }
  {
    Connected k;
    k.c.Shutdown(nullptr);
    EXPECT_EQ(k.t.closes, 1);
    k.c.Close();
    EXPECT_EQ(k.t.closes, 2) << "already shut down: once more";
  }
}

TEST(SecureController, DisconnectSendsCloseNotifyOnlyAfterTheHandshake) {
  TScSecurityOptions options;
    SetClient(options);
  ScriptedTransport t;  // outlives the controller, whose destructor closes it
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  t.Attach(c);
  try {
    c.Disconnect();
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidOperation);
    EXPECT_STREQ(e.what(), "Invalid operation");
  }
  Connected k;
  k.c.Disconnect();
  EXPECT_EQ(ToHex(k.t.sent), "15030300020100");
}

TEST(SecureController, AsynchronousReceiveTimesOut) {
  TScSecurityOptions options;
    SetClient(options);
  options.AsyncReceive = true;
  options.Timeout = 1000;
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  TBytes got(10);
  try {
    c.Receive(got.data(), 0, 10);
    ADD_FAILURE() << "no time-out";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "The reading timed out after 1000 milliseconds");
    EXPECT_EQ(e.ErrorCode(), 503);
  }
}

// Reading in the background, a failure that ended the stream comes after the bytes that came
// before it, once, also when a writer reported it first: the reader never takes it for a clean end.
TEST(SecureController, FailureEndsTheReadAfterTheData) {
  TScSecurityOptions options;
  SetClient(options);
  options.AsyncReceive = true;
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  const uint8_t data[3] = {'a', 'b', 'c'};
  c.ReceiveBuffer().Write(data, 0, 3);
  EScAlertError failure(seCorruptMessage);
  c.Shutdown(&failure);
  uint8_t buffer[8] = {};
  EXPECT_EQ(MessageOf<EScAlertError>([&] { c.Send(buffer, 0, 4); }), "Protocol error: message is corrupt");
  EXPECT_EQ(c.Receive(buffer, 0, 8), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  EXPECT_EQ(MessageOf<EScAlertError>([&] { c.Receive(buffer, 0, 8); }), "Protocol error: message is corrupt");
  EXPECT_EQ(c.Receive(buffer, 0, 8), 0);
}

TEST(SecureController, StoredFailureIsRaisedOnce) {
  for (bool sending : {false, true}) {
    TScSecurityOptions options;
    SetClient(options);
    options.AsyncReceive = true;
    TSecureController c(&options, &TTestHandshakeLayer::Create);
    EScAlertError failure(seCorruptMessage);
    c.Shutdown(&failure);
    c.Shutdown(nullptr);
    uint8_t buffer[4] = {};
    try {
      sending ? c.Send(buffer, 0, 4) : c.Receive(buffer, 0, 4);
      ADD_FAILURE() << "no failure";
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), seCorruptMessage);
    }
    if (sending) {
      try {
        c.Send(buffer, 0, 4);
        ADD_FAILURE();
      } catch (const EScAlertError&) {
        ADD_FAILURE() << "raised twice";
      } catch (const EScError& e) {
        EXPECT_EQ(e.ErrorCode(), seConnectionClosed);
      }
    } else {
      EXPECT_EQ(c.Receive(buffer, 0, 4), 0);
    }
  }
}

TEST(SecureController, ShutdownWakesAWaitingWriterAndReader) {
  TScSecurityOptions options;
    SetClient(options);
  options.AsyncReceive = true;
  options.Timeout = -1;
  ScriptedTransport t;  // outlives the controller, whose destructor closes it
  TSecureController c(&options, &TTestHandshakeLayer::Create);
  t.Attach(c);
  std::atomic<int> writerCode{-1}, readerResult{-1};
  std::thread writer([&] {
    uint8_t b = 1;
    try {
      c.Send(&b, 0, 1);
    } catch (const EScError& e) {
      writerCode = e.ErrorCode();
    }
  });
  std::thread reader([&] {
    uint8_t b[4];
    readerResult = c.Receive(b, 0, 4);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.Shutdown(nullptr);
  writer.join();
  reader.join();
  EXPECT_TRUE(writerCode == seTimeoutSession || writerCode == seConnectionClosed) << writerCode;
  EXPECT_EQ(readerResult, 0);
  EXPECT_TRUE(t.sent.empty());
}

}  // namespace
}  // namespace zbx::secure
