#pragma once
// TScHttpWebResponse: reads an HTTP/1.1 response head from a connection (skipping interim 1xx
// answers) and hands out the body by length, chunk by chunk or until the connection ends; a
// framed body that ends early is an error, and so is a connection that fails or is aborted. Shares
// the request's connection by reference count; on destruction drains a small rest of a framed body
// from a pooled connection (otherwise leaves it unread) and gives the connection back through the
// releaser, saying whether it may carry another response.
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "secure/base/cancellation_token.h"
#include "secure/transport/http_exception.h"
#include "secure/transport/http_headers.h"
#include "secure/transport/http_types.h"
#include "secure/transport/web_handler.h"

namespace zbx::secure {

// A small sequential stream: Read and Write answer 0 for success, 1 for the "false" success.
class IScSequentialStream {
public:
  virtual int32_t Read(void* data, uint32_t count, uint32_t* read) = 0;
  virtual int32_t Write(const void* data, uint32_t count, uint32_t* written) = 0;

protected:
  ~IScSequentialStream() = default;
};

class TScHttpWebResponse;
using TScReadDataEvent = std::function<void(TScHttpWebResponse* sender, int64_t contentLength, int64_t position, bool& cancel)>;
// Receives the connection when the response lets it go; reusable says whether the connection
// stands at the start of a next response.
using TScConnectionReleaser = std::function<void(TCRWebHandler* connection, bool reusable)>;

class TScHttpWebResponse : public TPersistent, public IScSequentialStream {
public:
  // The status line, header and trailer fields of one response together.
  static constexpr int64_t kMaxHeadBytes = 262144;
  // Chunk sizes above this are refused.
  static constexpr int64_t kMaxChunkSize = int64_t{1} << 60;
  // Interim (1xx) answers skipped before the final one; one more is refused.
  static constexpr int32_t kMaxInterimResponses = 100;

  TScHttpWebResponse();
  ~TScHttpWebResponse() override;

  const char* ClassName() const override { return "TScHttpWebResponse"; }

  // Destroying a response drains an unread rest of its body only from a pooled connection, and only
  // when at most this many bytes are left that arrive within kDrainTimeMs; otherwise the rest stays
  // unread and the connection is closed. The drain never lasts longer than kDrainTimeMs, whatever
  // its reads wait for.
  static constexpr int64_t kDrainLimit = 65536;
  static constexpr int32_t kDrainTimeMs = 500;
  // The longest body ReadAsString returns by default (2 GiB less one byte).
  static constexpr int64_t kMaxStringLength = INT32_MAX;

  // Takes one reference of `connection`; `releaser` (may be empty: Release) receives it back.
  // `pooled`: the connection may carry a next response. The status starts again at 0.
  void SetConnection(TCRWebHandler* connection, TScConnectionReleaser releaser, bool pooled = false);
  TCRWebHandler* Connection() const { return connection_; }

  void ReadHeaders(const CancellationToken* token);
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  // The rest of the body; one longer than maxLength bytes is refused with HttpException "The
  // response body is too large to read as a string" (ReadToStream takes any length).
  std::string ReadAsString(int64_t maxLength = kMaxStringLength);
  int64_t ReadToStream(std::ostream& stream);
  bool WaitForData(int32_t timeoutMs);

  int32_t Read(void* data, uint32_t count, uint32_t* read) override;
  int32_t Write(const void* data, uint32_t count, uint32_t* written) override;

  const std::vector<std::string>& Cookies() const { return cookies_; }
  TScWebResponseHeaderCollection& Headers() { return headers_; }
  TScRequestMethod Method = TScRequestMethod::rmGET;
  const TScVersion& ProtocolVersion() const { return version_; }
  const std::string& Location() const { return location_; }
  const std::string& WWWAuthenticate() const { return wwwAuthenticate_; }
  int32_t StatusNumber() const { return status_; }
  TScHttpStatusCode StatusCode() const { return HttpStatusCodeOf(status_); }
  const std::string& StatusDescription() const { return statusDescription_; }
  std::string ResponseUri;
  int32_t RetryAfter() const { return retryAfter_; }
  // -1 for a body that ends with the connection; the position where the current chunk ends for a
  // chunked one; for an answer without body (HEAD, 204, 304) the Content-Length it announced (0
  // without one).
  int64_t ContentLength() const { return announcedLength_ >= 0 ? announcedLength_ : contentLength_; }
  int64_t Position() const { return position_; }
  bool Chunked() const { return chunked_; }
  // Whether the connection may carry another response once this body is read: not after a
  // body read to the connection's end, a head with both Transfer-Encoding and Content-Length, a
  // "Connection: close" or an HTTP/1.0 answer without keep-alive.
  bool Reusable() const { return reusable_; }
  // Whether any byte of an answer arrived for the last head read (a failed read included).
  bool AnswerBegun() const { return headBytes_ > 0 || (connection_ && connection_->Buffered() > 0); }
  // Whether the last head was read whole and accepted (its status line, fields and framing).
  bool HeadAccepted() const { return headAccepted_; }
  // Whether a framed body was read to its end (its length, or its last chunk and trailer); a body
  // that ends with the connection never answers true: a read answering 0 tells its end.
  bool BodyEnded() const;
  TScReadDataEvent OnReadData;

private:
  friend class TScHttpWebRequest;  // reads an error answer's first bytes with ReadUpTo
  // The next bytes of the body, at most `most` of them; the rest stays unread.
  std::string ReadUpTo(size_t most);
  // One line of the head or trailer, counted against kMaxHeadBytes; a line holding a CR or NUL
  // raises HttpException `invalid`.
  void ReadHeadLine(std::string& line, const char* invalid, const CancellationToken* token);
  // The status line: "HTTP/", the version, a space, a code of three digits from 100 to 599.
  void ReadStatusLine(const CancellationToken* token);
  void ReadFields(const CancellationToken* token);
  void ApplyFraming();
  // A framed body that ended before its length: the connection's failure, else a length error.
  [[noreturn]] void RaiseCutShort();
  int32_t RawRead(uint8_t* buffer, int32_t offset, int32_t count);
  void StartChunk();
  // Reads the rest of the body away within the bounds above; false when it did not.
  bool DrainRest();

  TCRWebHandler* connection_ = nullptr;
  TScConnectionReleaser releaser_;
  TScWebResponseHeaderCollection headers_;
  std::vector<std::string> cookies_;
  TScVersion version_;
  std::string location_, wwwAuthenticate_, statusDescription_;
  int32_t status_ = 0;
  int32_t retryAfter_ = 0;
  int64_t contentLength_ = -1;
  int64_t announcedLength_ = -1;  // answers without body: their Content-Length
  int64_t position_ = 0;
  int64_t headBytes_ = 0;
  bool chunked_ = false;
  bool reusable_ = true;
  bool pooled_ = false;
  bool headAccepted_ = false;
  // The failure of a body read that still handed over bytes: the next read raises it.
  std::exception_ptr readFailure_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace zbx::secure
