// TScHttpWebResponse: head parsing, body framing (length, chunks, to the end) and draining.
#include "secure/transport/http_response.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <optional>

#include "foundation/errors.h"
#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"
#include "secure/transport/deadline_watch.h"
#include "secure/transport/http_parser.h"

namespace zbx::secure {
namespace {

constexpr const char* kLengthInvalid = "Protocol error: message length is invalid";
constexpr const char* kMessageInvalid = "Protocol error: message is invalid";
constexpr const char* kStatusInvalid = "Protocol error: status code is invalid";
constexpr const char* kFieldInvalid = "Protocol error: header field is invalid";
constexpr const char* kTooManyInterim = "HTTP response has too many interim responses";
constexpr const char* kTooLargeForString = "The response body is too large to read as a string";
constexpr int32_t kStringStep = 32768;

// Decimal digits only, at most 18 of them (below 2^63); -1 otherwise.
int64_t ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An optionally signed decimal integer in 32 bits, else `fallback`.
int32_t IntegerOr(std::string_view text, int32_t fallback) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const int64_t value = text.size() > 10 ? -1 : ParseDecimal(text);
  if (value < 0 || value > (negative ? int64_t{INT32_MAX} + 1 : INT32_MAX)) return fallback;
  return static_cast<int32_t>(negative ? -value : value);
}

// Hexadecimal digits only, the value at most `limit`; -1 otherwise.
int64_t ParseHexSize(std::string_view text, int64_t limit) {
  if (text.empty()) return -1;
  int64_t value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return -1;
    if (value > (limit - digit) / 16) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

TScHttpWebResponse::TScHttpWebResponse() = default;

TScHttpWebResponse::~TScHttpWebResponse() {
  if (!connection_) return;
  try {
    if (!BodyEnded() && !DrainRest()) reusable_ = false;
  } catch (...) {
    reusable_ = false;
  }
  TCRWebHandler* connection = connection_;
  connection_ = nullptr;
  if (releaser_)
    releaser_(connection, reusable_);
  else
    connection->Release();
}

void TScHttpWebResponse::SetConnection(TCRWebHandler* connection, TScConnectionReleaser releaser, bool pooled) {
  if (connection) connection->AddRef();
  if (connection_) {
    if (releaser_)
      releaser_(connection_, false);
    else
      connection_->Release();
  }
  connection_ = connection;
  releaser_ = std::move(releaser);
  pooled_ = pooled;
  status_ = 0;
  headAccepted_ = false;
  readFailure_ = nullptr;
}

void TScHttpWebResponse::ReadHeadLine(std::string& line, const char* invalid, const CancellationToken* token) {
  // A connection that is no longer open and has no line left is no end of the head.
  if (!connection_->ReadLine(line, token)) {
    reusable_ = false;
    connection_->RaiseReadError();
  }
  headBytes_ += static_cast<int64_t>(line.size()) + 2;
  if (headBytes_ > kMaxHeadBytes) {
    reusable_ = false;
    throw HttpException("HTTP response is too large");
  }
  // Lines end at LF (a CR before it included); a CR elsewhere, or a NUL, is refused (RFC 9112
  // section 2.2, RFC 9110 section 5.5) rather than kept in a value or read as a line's end.
  if (line.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
    reusable_ = false;
    throw HttpException(invalid);
  }
}

void TScHttpWebResponse::ReadFields(const CancellationToken* token) {
  // Only an empty line ends the fields. A line that begins with white space continues the field
  // before it (obs-fold, RFC 9112 section 5.2): its text joins that value after one space, so a
  // folded "Location:" is no field of its own. Such a line with no field before it, and white
  // space between a name and its colon (RFC 9112 section 5.1), make the message invalid.
  std::string line, name, value;
  bool pending = false;
  auto invalid = [this] {
    reusable_ = false;
    throw HttpException(kFieldInvalid);
  };
  for (;;) {
    ReadHeadLine(line, kFieldInvalid, token);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!pending) invalid();
      const std::string_view more = TScHttpParser::Trim(line);
      if (!more.empty()) value.append(value.empty() ? "" : " ").append(more);
      continue;
    }
    if (pending) headers_.Add(name, value);
    pending = false;
    if (line.empty()) return;
    TScHttpParser::ParseHeader(line, name, value);
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) invalid();
    pending = true;
  }
}

void TScHttpWebResponse::ReadStatusLine(const CancellationToken* token) {
  std::string line;
  ReadHeadLine(line, kMessageInvalid, token);
  std::string prefix = line.substr(0, 5);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (prefix != "HTTP/") {
    reusable_ = false;
    throw HttpException("Unknown protocol");
  }
  const size_t a = line.find(' ');
  if (a == std::string::npos) throw EConvertError("Invalid version format");
  version_.Parse(TScHttpParser::Trim(std::string_view(line).substr(5, a - 5)));
  // Three digits, then a space and the reason (which may be empty or missing).
  const std::string_view rest = std::string_view(line).substr(a + 1);
  const size_t b = rest.find(' ');
  const std::string_view code = rest.substr(0, b);
  const int64_t number = code.size() == 3 ? ParseDecimal(code) : -1;
  if (number < 100 || number > 599) {
    reusable_ = false;
    throw HttpException(kStatusInvalid);
  }
  status_ = static_cast<int32_t>(number);
  statusDescription_ = b == std::string_view::npos ? std::string() : std::string(rest.substr(b + 1));
}

void TScHttpWebResponse::ReadHeaders(const CancellationToken* token) {
  if (!connection_) throw HttpException("Unknown protocol");
  connection_->ResetReadBuffer();
  status_ = 0;
  statusDescription_.clear();
  retryAfter_ = 0;
  contentLength_ = -1;
  announcedLength_ = -1;
  position_ = 0;
  chunked_ = false;
  reusable_ = false;
  headBytes_ = 0;
  headAccepted_ = false;
  readFailure_ = nullptr;

  // Interim answers (1xx but 101, which switches protocols) come before the final one and carry
  // nothing for it; their bytes count against the head's limit.
  for (int32_t interim = 0;;) {
    headers_.Clear();
    status_ = 0;
    statusDescription_.clear();
    ReadStatusLine(token);
    ReadFields(token);
    if (status_ >= 200 || status_ == 101) break;
    if (++interim > kMaxInterimResponses) {
      reusable_ = false;
      throw HttpException(kTooManyInterim);
    }
  }

  cookies_.clear();
  const int32_t cookie = headers_.IndexOf("Set-Cookie");
  if (cookie >= 0 && !headers_.GetValue(cookie).empty()) cookies_ = TScHttpParser::Split(headers_.GetValue(cookie), ';');
  if (int32_t i = headers_.IndexOf("Location"); i >= 0) location_ = headers_.GetValue(i);
  if (int32_t i = headers_.IndexOf("WWW-Authenticate"); i >= 0) wwwAuthenticate_ = headers_.GetValue(i);
  if (int32_t i = headers_.IndexOf("Retry-After"); i >= 0) retryAfter_ = IntegerOr(headers_.GetValue(i), 0);
  ApplyFraming();
  headAccepted_ = true;
}

void TScHttpWebResponse::ApplyFraming() {
  reusable_ = true;
  bool hasEncoding = false, hasLength = false, closes = false, keepAlive = false;
  std::string lastCoding;
  int64_t length = -1;
  for (int32_t i = 0; i < headers_.GetCount(); ++i) {
    const std::string& name = headers_.GetKey(i);
    if (TScHttpParser::SameText(name, "Transfer-Encoding")) {
      hasEncoding = true;
      for (std::string& coding : TScHttpParser::Split(headers_.GetValue(i), ','))
        if (!coding.empty()) lastCoding = std::move(coding);
    } else if (TScHttpParser::SameText(name, "Content-Length")) {
      const int64_t value = ParseDecimal(headers_.GetValue(i));
      if (value < 0 || (hasLength && value != length)) {
        reusable_ = false;
        throw HttpException(kLengthInvalid);
      }
      hasLength = true;
      length = value;
    } else if (TScHttpParser::SameText(name, "Connection")) {
      closes = closes || TScHttpParser::ContainsToken("close", headers_.GetValue(i));
      keepAlive = keepAlive || TScHttpParser::ContainsToken("keep-alive", headers_.GetValue(i));
    }
  }
  // No body follows a HEAD answer, 204, 304, or a CONNECT answer that opens the tunnel, whatever
  // their fields announce.
  if (Method == TScRequestMethod::rmHEAD || status_ == 204 || status_ == 304 ||
      (Method == TScRequestMethod::rmCONNECT && status_ >= 200 && status_ <= 299)) {
    contentLength_ = 0;
    announcedLength_ = hasLength ? length : 0;
  } else if (hasEncoding) {
    if (hasLength) reusable_ = false;
    if (TScHttpParser::SameText(lastCoding, "chunked")) {
      chunked_ = true;
      contentLength_ = 0;
    }
  } else if (hasLength) {
    contentLength_ = length;
  }
  if (contentLength_ == -1) reusable_ = false;
  // The server ends the connection after this response: on request, or as HTTP/1.0 does unless
  // asked to keep it.
  const bool before11 = version_.Major < 1 || (version_.Major == 1 && version_.Minor == 0);
  if (closes || (before11 && !keepAlive)) reusable_ = false;
}

void TScHttpWebResponse::RaiseCutShort() {
  reusable_ = false;
  if (std::exception_ptr failure = connection_->ReadFailure()) std::rethrow_exception(failure);
  throw HttpException(kLengthInvalid);
}

int32_t TScHttpWebResponse::RawRead(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!connection_ || count < 1) return 0;
  int32_t wanted = count;
  if (contentLength_ != -1) {
    if (position_ >= contentLength_) return 0;
    wanted = static_cast<int32_t>(std::min<int64_t>(wanted, contentLength_ - position_));
  }
  // A connection closed by its owner still hands over what had arrived; one that failed or was
  // aborted reports that at once, and so does a read that failed after handing over bytes (a
  // time-out): the next read neither waits again nor takes what comes late for the body.
  if (readFailure_) {
    reusable_ = false;
    std::rethrow_exception(readFailure_);
  }
  bool ended = !connection_->GetConnected();
  if (ended) {
    if (std::exception_ptr failure = connection_->ReadFailure()) {
      reusable_ = false;
      std::rethrow_exception(failure);
    }
  }
  int32_t done = 0;
  const int32_t buffered = std::min(connection_->Buffered(), wanted);
  if (buffered > 0) done = connection_->Read(buffer, offset, buffered);
  if (!ended) {
    while (done < wanted) {
      if (done > 0 && contentLength_ == -1 && !connection_->WaitForData(0)) break;
      const int32_t got = connection_->Read(buffer, buffer ? offset + done : 0, wanted - done);
      if (got < 1) {
        ended = true;
        readFailure_ = connection_->ReadFailure();
        break;
      }
      done += got;
    }
  }
  // Once every byte that came is handed over, a connection that failed or was aborted ends no body,
  // and a framed body that ends early is an error; an open one ends with the connection.
  if (done == 0 && ended) {
    if (std::exception_ptr failure = connection_->ReadFailure()) {
      reusable_ = false;
      std::rethrow_exception(failure);
    }
    if (contentLength_ != -1) RaiseCutShort();
  }
  position_ += done;
  if (OnReadData) {
    bool cancel = false;
    OnReadData(this, contentLength_, position_, cancel);
    if (cancel) throw OperationCanceledException("Data reading canceled");
  }
  return done;
}

void TScHttpWebResponse::StartChunk() {
  std::string line;
  // An empty size line is no size (a framing error); a connection gone without one cut the body.
  if (!connection_->ReadLine(line, nullptr)) {
    chunked_ = false;
    reusable_ = false;
    RaiseCutShort();
  }
  const int64_t size = ParseHexSize(TScHttpParser::Trim(std::string_view(line).substr(0, line.find(';'))), kMaxChunkSize);
  if (size < 0) {
    chunked_ = false;
    reusable_ = false;
    throw HttpException(kLengthInvalid);
  }
  if (size > 0) {
    contentLength_ += size;
    return;
  }
  chunked_ = false;
  ReadFields(nullptr);
}

int32_t TScHttpWebResponse::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!chunked_) return RawRead(buffer, offset, count);
  if (!connection_ || count < 1) return 0;
  if (position_ == contentLength_) {
    StartChunk();
    if (!chunked_) return 0;
  }
  const auto want = static_cast<int32_t>(std::min<int64_t>(count, contentLength_ - position_));
  int32_t got = 0;
  try {
    while (got < want) {
      const int32_t n = RawRead(buffer, buffer ? offset + got : 0, want - got);
      if (n < 1) RaiseCutShort();
      got += n;
    }
  } catch (...) {
    chunked_ = false;
    throw;
  }
  if (position_ == contentLength_) {
    while (connection_->Buffered() < 2) {
      const int32_t before = connection_->Buffered();
      if (connection_->EnsureData(2, -1) == before) break;
    }
    uint8_t end[2] = {0, 0};
    if (connection_->Buffered() < 2 || connection_->Read(end, 0, 2) != 2 || end[0] != '\r' || end[1] != '\n') {
      chunked_ = false;
      reusable_ = false;
      // A read that failed (a time-out) says so; bytes that are no CR LF, or a close, are invalid.
      if (connection_->Buffered() < 2)
        if (std::exception_ptr failure = connection_->ReadFailure()) std::rethrow_exception(failure);
      throw HttpException(kMessageInvalid);
    }
  }
  return got;
}

bool TScHttpWebResponse::WaitForData(int32_t timeoutMs) {
  if (!connection_) return false;
  if (chunked_ || connection_->Buffered() > 0) return true;
  if (contentLength_ != -1) return position_ < contentLength_;
  return connection_->WaitForData(timeoutMs);
}

std::string TScHttpWebResponse::ReadUpTo(size_t most) {
  // The bytes go straight into the text, which grows in 32 KiB steps up to `most`.
  std::string text;
  size_t total = 0;
  while (total < most) {
    if (text.size() - total < 1024) text.resize(std::min(text.size() + kStringStep, most));
    const auto room = static_cast<int32_t>(std::min<size_t>(text.size() - total, INT32_MAX));
    const int32_t got = Read(reinterpret_cast<uint8_t*>(text.data() + total), 0, room);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  text.resize(total);
  return text;
}

std::string TScHttpWebResponse::ReadAsString(int64_t maxLength) {
  // A body that fills one byte past the limit is longer than allowed.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(maxLength, 0));
  // A length announced over the limit is refused before anything more is read.
  const bool announcedOver = !chunked_ && contentLength_ != -1 && contentLength_ - position_ > maxLength;
  std::string text = announcedOver ? std::string() : ReadUpTo(limit + 1);
  if (announcedOver || text.size() > limit) {
    reusable_ = false;
    throw HttpException(kTooLargeForString);
  }
  return text;
}

int64_t TScHttpWebResponse::ReadToStream(std::ostream& stream) {
  if (readBuffer_.size() < static_cast<size_t>(kStringStep)) readBuffer_.resize(kStringStep);
  // A stream that fails (a full disk) ends the copy: the rest of the body is not read into it.
  auto checkStream = [&stream](int64_t written) {
    if (!stream)
      throw EScError(seFileDownloadInterrupted, "File download interrupted: the stream failed after " +
                                                    std::to_string(written) + " bytes of the body");
  };
  int64_t total = 0;
  checkStream(total);
  for (;;) {
    const int32_t got = Read(readBuffer_.data(), 0, static_cast<int32_t>(readBuffer_.size()));
    if (got <= 0) break;
    stream.write(reinterpret_cast<const char*>(readBuffer_.data()), got);
    checkStream(total);
    total += got;
  }
  // What the stream still buffers may fail too.
  stream.flush();
  checkStream(total);
  return total;
}

int32_t TScHttpWebResponse::Read(void* data, uint32_t count, uint32_t* read) {
  const int32_t got = Read(static_cast<uint8_t*>(data), 0, static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX)));
  if (read) *read = static_cast<uint32_t>(got);
  return 0;
}

int32_t TScHttpWebResponse::Write(const void*, uint32_t, uint32_t* written) {
  if (written) *written = 0;
  return 1;
}

bool TScHttpWebResponse::BodyEnded() const { return !chunked_ && contentLength_ != -1 && position_ >= contentLength_; }

bool TScHttpWebResponse::DrainRest() {
  // A body that ends with the connection: only what is buffered goes.
  if (contentLength_ == -1 && !chunked_) {
    connection_->ResetReadBuffer();
    return false;
  }
  if (!pooled_ || !reusable_ || (!chunked_ && contentLength_ - position_ > kDrainLimit)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeMs);
  // Reads that wait within a step (a chunk's size line, the CR LF after it, a trailer line, the
  // rest of a TLS record) end at the deadline too: the connection is cancelled then. A rest of
  // known length that is here already needs no network.
  std::optional<TDeadlineWatch> watchdog;
  if (chunked_ || connection_->Buffered() < contentLength_ - position_)
    watchdog.emplace(deadline, [connection = connection_] { connection->Cancel(); });
  int64_t drained = 0;
  while (!BodyEnded()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (drained > kDrainLimit || left <= 0 || !connection_->WaitForData(static_cast<int32_t>(left))) return false;
    // What is here already, or the first byte of what comes: a read never waits for more.
    const int32_t got = Read(nullptr, 0, std::max(connection_->Buffered(), 1));
    if (got < 1 && !BodyEnded()) return false;
    drained += got;
  }
  // A body that ended just as the deadline passed: its connection is cancelled all the same.
  return !(watchdog && watchdog->Stop()) && reusable_;
}

}  // namespace zbx::secure
