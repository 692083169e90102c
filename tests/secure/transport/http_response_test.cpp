// Response heads and bodies read from scripted bytes, one table run with whole and one-byte
// reads, plus the draining of an unread body before the next response.
#include "secure/transport/http_response.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_message.h"
#include "http_test_support.h"
#include "secure/base/clone_exception.h"
#include "secure/base/exceptions.h"

namespace zbx::secure {
namespace {

struct Outcome {
  std::string error;  // empty: no failure
  int32_t status = 0;
  int ordinal = -1;
  std::string description, version, body;
  bool reusable = false;
  int64_t length = -2;  // ContentLength() after the head
  std::vector<std::string> headerNames, cookies;
};

// Reads one response from `bytes`, served at most `piece` bytes per read: the head, then the whole
// body as a string. Any std::exception is caught into `error`, and the status, header names and
// cookies are read afterwards, so they show how far the head got before the failure.
Outcome ReadAll(const std::string& bytes, int32_t piece, TScRequestMethod method = TScRequestMethod::rmGET) {
  Outcome out;
  // The test drops its own reference once the response holds the connection. From then on the
  // releaser's Release is what lets the connection go.
  auto* connection = new ScriptedWebHandler(bytes, piece);
  // Set only by the releaser and checked after the response is destroyed, so every case, failing
  // or not, must hand the connection back by then.
  bool released = false;
  {
    TScHttpWebResponse response;
    // Must be set before the head is read: after a HEAD request no body is read, whatever the
    // fields announce.
    response.Method = method;
    response.SetConnection(connection, [&](TCRWebHandler* c, bool reusable) {
      released = true;
      out.reusable = reusable;
      c->Release();
    });
    connection->Release();
    try {
      // When this throws, `length` keeps its -2 and `body` stays empty, because the next two lines
      // are skipped.
      response.ReadHeaders(nullptr);
      out.length = response.ContentLength();
      out.body = response.ReadAsString();
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    // These are read outside the try, so a read that failed still reports what was parsed. For
    // example, a bad chunk still leaves status 200 and "OK".
    out.status = response.StatusNumber();
    out.ordinal = response.StatusCode();
    out.description = response.StatusDescription();
    out.version = response.ProtocolVersion().ToString();
    // Names come back in arrival order, with duplicates and with the case they were sent in. The
    // cookie test expects both "Set-Cookie" and "set-cookie".
    for (int32_t i = 0; i < response.Headers().GetCount(); ++i) out.headerNames.push_back(response.Headers().GetKey(i));
    out.cookies = response.Cookies();
  }
  // Destruction must hand the connection back even when reading threw.
  EXPECT_TRUE(released);
  return out;
}

// 26 letters, which is the chunk size "1a" in hex that one table row announces for it.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

// Each row gives the script, the expected error text (empty means none), the status number, the
// ordinal, the description, the body (compared only when there is no error) and whether the
// connection comes back reusable.
TEST(HttpResponse, HeadAndBodyTable) {
  struct Case {
    std::string bytes;
    std::string error;
    int32_t status;
    int ordinal;
    std::string description, body;
    bool reusable;
  };
  const std::string head = "HTTP/1.1 200 OK\r\n";
  // The head comes to exactly 262144 bytes: 17 for the status line, 3 for "X: ", 2 for the field's
  // CR LF and 2 for the empty line, leaving 262120 for `big`. The row with one more byte ("y") is
  // refused as too large.
  const std::string big(262144 - head.size() - 2 - 2 - 3, 'x');  // "X: " + value, CR LF, end line
  // The rows show the framing rules. A Transfer-Encoding ending in chunked is decoded and wins
  // over Content-Length, and any other final coding reads to the connection's end with no reuse.
  // Equal duplicate lengths pass and differing ones are refused. A 1xx head other than 101 is
  // skipped. 204 and 304 bodies are empty whatever is announced.
  const Case cases[] = {
      {head + "Content-Length: 5\r\n\r\nhelloNEXT", "", 200, 34, "OK", "hello", true},
      {"HTTP/1.0 404\r\n\r\nrest", "", 404, 31, "", "rest", false},
      {"HTTP/1.1 404 Not  Found \r\nContent-Length: 0\r\n\r\n", "", 404, 31, "Not  Found ", "", true},
      {"HTTP/1.1 418 teapot\r\nContent-Length: 0\r\n\r\n", "", 418, 64, "teapot", "", true},
      {"ICY 200 OK\r\n\r\n", "Unknown protocol", 0, 64, "", "", false},
      {"HTTP/1.x 200 OK\r\n\r\n", "Invalid version format", 0, 64, "", "", false},
      {"HTTP/1.1\r\n\r\n", "Invalid version format", 0, 64, "", "", false},
      {head + "Transfer-Encoding: gzip, chunked\r\nContent-Length: 10\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", 200, 34, "OK",
       "hello", false},
      {head + "Transfer-Encoding: gzip\r\n\r\nto the end", "", 200, 34, "OK", "to the end", false},
      {head + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", 200, 34, "OK",
       "5\r\nhello\r\n0\r\n\r\n", false},
      {head + "Transfer-Encoding: CHUNKED\r\n\r\n1a;name=value\r\n" + kAlphabet + "\r\n0\r\n\r\n", "", 200, 34, "OK",
       kAlphabet, true},
      {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", "Protocol error: message is invalid", 200, 34,
       "OK", "", false},
      {head + "Transfer-Encoding: chunked\r\n\r\na\r\nhello", "Protocol error: message length is invalid", 200, 34, "OK",
       "", false},
      {head + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n0\r\n\r\n", "Protocol error: message length is invalid",
       200, 34, "OK", "", false},
      {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "Protocol error: message length is invalid", 200, 34, "OK", "",
       false},
      {head + "Content-Length: 12x\r\n\r\n", "Protocol error: message length is invalid", 200, 34, "OK", "", false},
      {head + "Content-Length: -1\r\n\r\n", "Protocol error: message length is invalid", 200, 34, "OK", "", false},
      {head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "Protocol error: message length is invalid", 200, 34,
       "OK", "", false},
      {head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabcd", "", 200, 34, "OK", "abc", true},
      {head + "Content-Length: 10\r\n\r\nabc", "Protocol error: message length is invalid", 200, 34, "OK", "", false},
      {"HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", "", 200, 34, "", "", true},
      {"HTTP/1.1 099 Low\r\n\r\n", "Protocol error: status code is invalid", 0, 64, "", "", false},
      {"HTTP/1.1 2000 Long\r\n\r\n", "Protocol error: status code is invalid", 0, 64, "", "", false},
      {"HTTP/1.1 +20 Sign\r\n\r\n", "Protocol error: status code is invalid", 0, 64, "", "", false},
      {"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nc", "", 201, 6,
       "Created", "c", true},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nnew protocol", "", 101, 53, "Switching Protocols",
       "new protocol", false},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nHTTP", "", 204, 27, "No Content", "", true},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", "", 304, 33, "Not Modified", "", true},
      {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", "", 304, 33, "Not Modified", "", true},
      {head + "Connection: close\r\nContent-Length: 1\r\n\r\nx", "", 200, 34, "OK", "x", false},
      {head + "Connection: x\r\nConnection: CLOSE\r\nContent-Length: 1\r\n\r\nx", "", 200, 34, "OK", "x", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", "", 200, 34, "OK", "x", false},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", "", 200, 34, "OK", "x", true},
      {head + "X: " + big + "\r\n\r\n", "", 200, 34, "OK", "", false},
      {head + "X: " + big + "y\r\n\r\n", "HTTP response is too large", 200, 34, "OK", "", false},
      {head + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nT: " + big.substr(40) + "\r\n\r\n", "", 200, 34, "OK", "z", true},
      {head + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nT: " + big + "\r\n\r\n", "HTTP response is too large", 200,
       34, "OK", "", false},
  };
  // Every row runs twice. A 1 MiB piece takes the whole script in one read, and a 1-byte piece
  // makes every parse step cross a read boundary.
  for (int32_t piece : {1 << 20, 1}) {
    for (const Case& c : cases) {
      // Only 80 characters of the script go into the trace, which keeps the 256 KiB rows readable.
      SCOPED_TRACE(c.bytes.substr(0, 80) + " piece " + std::to_string(piece));
      const Outcome out = ReadAll(c.bytes, piece);
      EXPECT_EQ(out.error, c.error);
      EXPECT_EQ(out.status, c.status);
      EXPECT_EQ(out.ordinal, c.ordinal);
      EXPECT_EQ(out.description, c.description);
      // After a failure the body holds whatever was read, so it is only compared on success.
      if (c.error.empty()) {
        EXPECT_EQ(out.body, c.body);
      }
      EXPECT_EQ(out.reusable, c.reusable);
    }
  }
}

// No body follows a HEAD answer, whatever its fields announce; interim answers are skipped up to
// a limit, and their bytes count against the head's.
TEST(HttpResponse, HeadAnswersAndInterimLimits) {
  // Follows each first answer on the same connection. The HEAD rows must leave these bytes unread,
  // with an empty body and a reusable connection.
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // The length a HEAD answer announces stays readable.
  const std::pair<std::string, int64_t> heads[] = {
      {"Content-Length: 5", 5}, {"Transfer-Encoding: chunked", 0}, {"X-None: 1", 0}};
  // A HEAD answer's ContentLength reports the announced 5. A chunked answer or one with no length
  // reports 0.
  for (const auto& [fields, length] : heads) {
    SCOPED_TRACE(fields);
    const Outcome out = ReadAll("HTTP/1.1 200 OK\r\n" + fields + "\r\n\r\n" + next, 1 << 20, TScRequestMethod::rmHEAD);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(out.length, length);
    EXPECT_EQ(out.reusable, true);
  }
  std::string interim;
  // 100 interim 102 answers are skipped to reach the final one. The run that follows adds a 101st
  // and is refused.
  for (int i = 0; i < 100; ++i) interim += "HTTP/1.1 102 Processing\r\n\r\n";
  EXPECT_EQ(ReadAll(interim + next, 1 << 20).body, "ok");
  EXPECT_EQ(ReadAll(interim + "HTTP/1.1 102 Processing\r\n\r\n" + next, 1 << 20).error,
            "HTTP response has too many interim responses");
  // Each 103 head holds over 200000 bytes. One stays under the 262144-byte head limit, but two
  // together pass it, so interim bytes add up against the final head's limit.
  const std::string big = "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(200000, 'l') + "\r\n\r\n";
  EXPECT_EQ(ReadAll(big + next, 1 << 20).body, "ok");
  EXPECT_EQ(ReadAll(big + big + next, 1 << 20).error, "HTTP response is too large");
  // Only the final answer's fields are kept: the skipped 103 head's Link field is gone.
  EXPECT_EQ(ReadAll(big + next, 1 << 20).headerNames, std::vector<std::string>{"Content-Length"});
}

TEST(HttpResponse, FieldsCookiesAndTrailers) {
  // 7-byte pieces split the fields and the chunk lines across reads. The trailer field after the
  // last chunk joins the header names at the end.
  const Outcome out = ReadAll(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie: b=2\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nhi\r\n0\r\nX-Trailer: t\r\n\r\n",
      7);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body, "hi");
  EXPECT_EQ(out.headerNames, (std::vector<std::string>{"Set-Cookie", "set-cookie", "Transfer-Encoding", "X-Trailer"}));
  // The cookies are the first field's value split into its parts. The lowercase "set-cookie" line
  // adds none.
  EXPECT_EQ(out.cookies, (std::vector<std::string>{"a=1", "Path=/"}));
  EXPECT_EQ(HttpStatusCodeOf(302), 11);
  EXPECT_EQ(HttpStatusCodeOf(303), 44);
  EXPECT_EQ(HttpStatusCodeOf(307), 43);
  // A number with no ordinal of its own maps to kHttpStatusOther.
  EXPECT_EQ(HttpStatusCodeOf(0), kHttpStatusOther);
}

// An unread body is drained on destruction only on a pooled connection and only when little is
// left (64 KiB at most), so the connection stands at the next head (the script holds it already;
// a new head read would drop what is buffered). Otherwise nothing more is read and the connection
// is let go as not reusable.
TEST(HttpResponse, UnreadBodyDrainsOnlyASmallPooledRest) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\nRetry-After: 7\r\nLocation: /a\r\n\r\n";
  std::string manyChunks;  // 100000 bytes in chunks of 1000
  // "3E8" is hex for 1000, so 100 chunks carry 100000 bytes.
  for (int i = 0; i < 100; ++i) manyChunks += "3E8\r\n" + std::string(1000, 'c') + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool pooled;
    bool drained;
    bool untouched;  // not drained: not a byte more was read
  };
  // The one body byte read before destruction decides the bound. 65537 leaves 65536 and is
  // drained, while 65538 leaves 65537 and is not touched. A chunked rest of unknown size starts
  // draining and stops partway.
  const Case cases[] = {
      {"chunked, pooled", chunked + "3\r\nabc\r\n4;x\r\ndefg\r\n0\r\nT: 1\r\n\r\n", true, true, false},
      {"40000 bytes, pooled", head + "Content-Length: 40000\r\n\r\n" + std::string(40000, 'q'), true, true, false},
      {"65537 bytes, pooled", head + "Content-Length: 65537\r\n\r\n" + std::string(65537, 'q'), true, true, false},
      {"65538 bytes, pooled", head + "Content-Length: 65538\r\n\r\n" + std::string(65538, 'q'), true, false, true},
      {"100000 bytes in chunks, pooled", chunked + manyChunks + "0\r\n\r\n", true, false, false},
      {"40000 bytes, a connection of its own", head + "Content-Length: 40000\r\n\r\n" + std::string(40000, 'q'), false,
       false, true},
      {"chunked, a connection of its own", chunked + "3\r\nabc\r\n0\r\n\r\n", false, false, true},
  };
  // Appended to every script, so a drained connection must stand exactly at this status line.
  const std::string next = "HTTP/1.1 204 Done\r\nContent-Length: 0\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads of at most 5000 bytes leave most of a large body on the connection after the head, so
    // Consumed shows whether the destructor read on.
    auto* connection = new ScriptedWebHandler(c.bytes + next, 5000);
    // One entry per release. Expecting exactly one entry shows the connection is handed back once.
    std::vector<bool> reuse;
    auto releaser = [&](TCRWebHandler* handler, bool reusable) {
      reuse.push_back(reusable);
      handler->Release();
    };
    size_t consumedAtHead = 0;
    {
      TScHttpWebResponse response;
      response.SetConnection(connection, releaser, c.pooled);
      response.ReadHeaders(nullptr);
      uint8_t one = 0;
      // Starts the body, so destruction finds an unread rest rather than an untouched body.
      EXPECT_EQ(response.Read(&one, 0, 1), 1);
      // Taken inside the scope, before the destructor can drain anything.
      consumedAtHead = connection->Consumed();
    }
    EXPECT_EQ(reuse, std::vector<bool>{c.drained});
    if (c.drained) {
      std::string line;
      connection->ReadLine(line, nullptr);
      EXPECT_EQ(line, "HTTP/1.1 204 Done");
    } else if (c.untouched) {
      EXPECT_EQ(connection->Consumed(), consumedAtHead);
    } else {
      // Draining started but gave up before the script ended.
      EXPECT_LT(connection->Consumed(), c.bytes.size());  // the rest was left
    }
    // The test's own reference, held through the whole case, is dropped last.
    connection->Release();
  }
}

// ReadAsString builds no string longer than its limit (by default 2 GiB less one byte): a longer
// body, whatever its framing, is refused, and the connection is not used again. A Content-Length
// over the limit is refused before anything more is read (3,000,000,000 announced, by default).
TEST(HttpResponse, ReadAsStringRefusesABodyOverItsLimit) {
  // The default limit is INT32_MAX, which is 2147483647.
  EXPECT_EQ(TScHttpWebResponse::kMaxStringLength, int64_t{INT32_MAX});
  const std::string body(100000, 'b');
  std::string chunks;
  // Cuts 100000 bytes into chunks of 30000, 30000, 30000 and 10000, announced in hex as 7530 and
  // 2710.
  for (size_t at = 0; at < body.size(); at += 30000) {
    const std::string piece = body.substr(at, 30000);
    std::ostringstream size;
    size << std::hex << piece.size();
    chunks += size.str() + "\r\n" + piece + "\r\n";
  }
  // The same body framed by length, by chunks, and by the connection's end.
  const std::string framings[] = {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body,
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body};
  struct Case {
    int64_t limit;
    bool refused;
  };
  for (const std::string& bytes : framings) {
    // 99999 is refused and 100000 passes, so a body exactly at the limit is accepted.
    for (const Case c : {Case{65536, true}, Case{99999, true}, Case{100000, false}, Case{1 << 20, false}}) {
      SCOPED_TRACE(bytes.substr(0, 40) + " limit " + std::to_string(c.limit));
      auto* connection = new ScriptedWebHandler(bytes, 7000);
      // Starts true, so only a releaser that reports false can satisfy the refused rows.
      bool reusable = true;
      {
        TScHttpWebResponse response;
        response.SetConnection(connection, [&](TCRWebHandler* handler, bool again) {
          reusable = again;
          handler->Release();
        });
        connection->Release();
        response.ReadHeaders(nullptr);
        // Kept so that a refusal of an announced length can be shown to happen before any further
        // read.
        const int32_t readsAfterTheHead = connection->reads;
        // A plain length that is known before the body is read. Only then can the refusal come
        // without reading.
        const bool announced = !response.Chunked() && response.ContentLength() >= 0;
        std::string text;
        try {
          text = response.ReadAsString(c.limit);
          EXPECT_FALSE(c.refused);
          EXPECT_EQ(text, body);
        } catch (const HttpException& e) {
          EXPECT_TRUE(c.refused);
          EXPECT_STREQ(e.what(), "The response body is too large to read as a string");
          if (announced) EXPECT_EQ(connection->reads, readsAfterTheHead);
        }
      }
      if (c.refused) {
        EXPECT_FALSE(reusable);
      }
    }
  }
  // 3000000000 is above INT32_MAX, and ReadAll uses the default limit.
  const Outcome announced = ReadAll("HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nabc", 1000);
  EXPECT_EQ(announced.error, "The response body is too large to read as a string");
  EXPECT_FALSE(announced.reusable);
}

// A connection that ends midway (an abort from another thread closes it) is never the end of a
// head or of a body: the read fails with the connection's failure.
TEST(HttpResponse, ConnectionEndedMidwayEndsNothing) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    size_t closeAfter;
  };
  const std::string open = status + "X-A: 1\r\n\r\n";
  const std::string chunked = status + "Transfer-Encoding: chunked\r\n\r\n";
  // The cut points are counted from the status line's 17 bytes. "X-A: 1\r\n" is 8 bytes.
  // "Content-Length: 4\r\n\r\n" is 21 bytes, plus 2 body bytes gives 23. "2\r\nab\r\n" is 7 bytes,
  // the first chunk.
  const Case cases[] = {
      {"after the status line", status + "X-A: 1\r\nContent-Length: 2\r\n\r\nok", status.size()},
      {"after a field", status + "X-A: 1\r\nX-B: 2\r\n\r\n", status.size() + 8},
      {"before an open body", open + "body", open.size()},
      {"inside an open body", open + "body", open.size() + 2},
      {"inside a framed body", status + "Content-Length: 4\r\n\r\nbody", status.size() + 23},
      {"between chunks", chunked + "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n", chunked.size() + 7},
  };
  for (int32_t piece : {1 << 20, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      auto* connection = new ScriptedWebHandler(c.bytes, piece);
      connection->CloseAfter(c.closeAfter);
      TScHttpWebResponse response;
      // No releaser is given here.
      response.SetConnection(connection, nullptr);
      connection->Release();
      std::string error = "<no exception>";
      try {
        response.ReadHeaders(nullptr);
        response.ReadAsString();
      } catch (const std::exception& e) {
        error = e.what();
      }
      // The script's ended connection reports OperationCanceledException, and RaiseReadError
      // rethrows it. Both piece sizes must surface that failure instead of taking the end as a
      // complete head or body.
      EXPECT_EQ(error, "Operation canceled");
    }
  }
}

TEST(HttpResponse, StreamInterfaceAndReadEvent) {
  // 2-byte pieces, so the 4-byte read below needs two connection reads.
  auto* connection = new ScriptedWebHandler("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", 2);
  TScHttpWebResponse response;
  response.SetConnection(connection, nullptr);
  connection->Release();
  response.ReadHeaders(nullptr);
  std::vector<int64_t> positions;
  // Receives the announced length (6) and the position reached. It cancels only once the position
  // passes 4.
  response.OnReadData = [&](TScHttpWebResponse*, int64_t length, int64_t position, bool& cancel) {
    EXPECT_EQ(length, 6);
    positions.push_back(position);
    cancel = position > 4;
  };
  char data[4];
  uint32_t count = 0;
  IScSequentialStream& stream = response;
  // 0 is the success result. The pieces are joined into "abcd", and the event fires once for the
  // call, at position 4, which does not cancel.
  EXPECT_EQ(stream.Read(data, 4, &count), 0);
  EXPECT_EQ(std::string(data, count), "abcd");
  // Writing to a response is refused with result 1, and no bytes are taken.
  EXPECT_EQ(stream.Write(data, 4, &count), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(positions, std::vector<int64_t>{4});
  // A handler that always cancels makes the next Read throw instead of returning data.
  response.OnReadData = [](TScHttpWebResponse*, int64_t, int64_t, bool& cancel) { cancel = true; };
  try {
    response.Read(reinterpret_cast<uint8_t*>(data), 0, 2);
    ADD_FAILURE() << "no cancel";
  } catch (const OperationCanceledException& e) {
    EXPECT_STREQ(e.what(), "Data reading canceled");
  }
}

// ReadToStream stops at the first write its stream refuses (a full disk): it raises, and reads no
// more of the body than the block that failed, framed or ending with the connection. A failure
// that shows only when the stream is flushed at the end (a small body into /dev/full) raises too.
TEST(HttpResponse, ReadToStreamStopsAtAFailingStream) {
  // Takes `room` bytes, then refuses every write.
  class TFullDisk : public std::streambuf {
  public:
    // `room` is the number of bytes still accepted before every write falls short.
    explicit TFullDisk(std::streamsize room) : room_(room) {}

  protected:
    std::streamsize xsputn(const char*, std::streamsize count) override {
      // Takes what fits and reports fewer bytes than asked. std::ostream then marks the stream
      // bad.
      const std::streamsize take = std::min(count, room_);
      room_ -= take;
      return take;
    }
    // Single-character writes draw on the same room, and eof reports the failure.
    int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? traits_type::not_eof(c) : traits_type::eof(); }

  private:
    std::streamsize room_;
  };
  constexpr size_t kBody = 5000000;
  const std::string body(kBody, 'b');
  for (const char* framing : {"Content-Length: 5000000\r\n", ""}) {
    SCOPED_TRACE(*framing ? "framed" : "ending with the connection");
    // 64 KiB pieces. With no framing line the body runs to the connection's end.
    auto* connection = new ScriptedWebHandler("HTTP/1.1 200 OK\r\n" + std::string(framing) + "\r\n" + body, 65536);
    TScHttpWebResponse response;
    response.SetConnection(connection, nullptr);
    response.ReadHeaders(nullptr);
    // 100000 bytes of room hold three 32768-byte blocks (98304 bytes). The fourth block gets only
    // 1696 bytes and fails, and the message counts the 98304.
    TFullDisk disk(100000);
    std::ostream stream(&disk);
    // Blocks of 32 KiB: the fourth fills the disk.
    EXPECT_EQ(MessageOf([&] { response.ReadToStream(stream); }),
              "File download interrupted: the stream failed after 98304 bytes of the body");
    // Out of a 5000000-byte body, reading stopped well short.
    EXPECT_LT(connection->Consumed(), 200000u);
    connection->Release();
  }
  // On Linux, writes to /dev/full fail with no space. The 5 bytes sit in the ofstream's buffer
  // until the final flush, so the failure only shows there.
  std::ofstream full("/dev/full", std::ios::binary);
  if (!full) GTEST_SKIP() << "no /dev/full";
  auto* connection = new ScriptedWebHandler("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsmall", 100);
  TScHttpWebResponse response;
  response.SetConnection(connection, nullptr);
  connection->Release();
  response.ReadHeaders(nullptr);
  EXPECT_EQ(MessageOf([&] { response.ReadToStream(full); }),
            "File download interrupted: the stream failed after 5 bytes of the body");
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

TEST(HttpResponse, ExceptionClonesWithStatusAndText) {
  // 404 is expected to map to ordinal 31, as in the table test.
  const HttpException source(404, "Not Found", "body text");
  try {
    // The catch(...) below only falls through to the failure, so a clone of any other type fails
    // the test.
    std::rethrow_exception(CloneException(&source));
  } catch (const HttpException& e) {
    EXPECT_STREQ(e.what(), "Not Found");
    EXPECT_EQ(e.StatusNumber(), 404);
    EXPECT_EQ(e.StatusCode(), 31);
    EXPECT_EQ(e.ResponseText(), "body text");
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "not cloned as HttpException";
}

}  // namespace
}  // namespace zbx::secure
