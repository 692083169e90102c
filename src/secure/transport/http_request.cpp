// TScHttpWebRequest: validation, the request head and body, and the exchange with its redirects,
// reconnections, authentication retries and proxy tunnel.
#include "secure/transport/http_request.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <utility>

#include "foundation/base64.h"
#include "foundation/errors.h"
#include "secure/base/exceptions.h"
#include "secure/base/http_date.h"
#include "secure/base/sc_error.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_authentication.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {
namespace {

std::atomic<uint64_t> backOffs{0};

constexpr const char* kExecuting = "The operation is not allowed when the request is executed";
constexpr const char* kNoHost = "The request address names no host";

constexpr const char* kProtectedHeaders[] = {
    "Accept", "Cache-Control", "Connection", "Content-Length", "Content-Type", "Cookie", "Date",
    "Expect", "From", "Host", "If-Modified-Since", "Port", "Pragma", "Proxy-Connection", "Range",
    "Referer", "Transfer-Encoding", "Upgrade", "User-Agent"};

struct SchemePort {
  const char* scheme;
  int32_t port;
};
constexpr SchemePort kDefaultPorts[] = {
    {"http:", 80},    {"https:", 443},  {"ws:", 80},     {"wss:", 443},   {"ftp:", 21},    {"telnet:", 23},
    {"smtp:", 25},    {"whois:", 43},   {"whois++:", 63}, {"gopher:", 70}, {"pop3:", 110},  {"nntp:", 119},
    {"news:", 119},   {"imap2:", 143},  {"irc:", 194},   {"wais:", 210},  {"imap3:", 220}, {"ldap:", 389}};

int32_t PortOf(const TScUrlParts& url) {
  if (url.Port.size() > 1) {
    const std::string digits = url.Port.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw EConvertError("'" + digits + "' is not a valid integer value");
    // Leading zeros are allowed; a port past 16 bits would wrap into another one (another origin
    // and pool), and 0 names none.
    int32_t port = 0;
    for (char c : digits) {
      port = port * 10 + (c - '0');
      if (port > 65535) throw EScError(seWrongPort);
    }
    if (port == 0) throw EScError(seWrongPort);
    return port;
  }
  for (const SchemePort& p : kDefaultPorts)
    if (TScHttpParser::SameText(url.Protocol, p.scheme)) return p.port;
  return 80;
}

bool IsSecureScheme(std::string_view protocol) {
  return TScHttpParser::SameText(protocol, "https:") || TScHttpParser::SameText(protocol, "wss:");
}

bool IsFollowedScheme(std::string_view protocol) {
  return TScHttpParser::SameText(protocol, "http:") || IsSecureScheme(protocol) ||
         TScHttpParser::SameText(protocol, "ws:");
}

bool HasContent(TScRequestMethod m) {
  using enum TScRequestMethod;
  return m == rmOPTIONS || m == rmPOST || m == rmPUT || m == rmDELETE || m == rmTRACE || m == rmPATCH;
}

std::string Base64Text(std::string_view text) {
  const auto bytes = TBase64::Encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return std::string(bytes.begin(), bytes.end());
}

// The Cookie field's value: the pairs as they are, joined by "; " (RFC 6265 section 5.4). A pair
// goes back as its Set-Cookie field gave it, quotes, spaces and commas of its value included.
std::string CookieText(const std::vector<std::string>& cookies) {
  std::string text;
  for (size_t i = 0; i < cookies.size(); ++i) text.append(i ? "; " : "").append(cookies[i]);
  return text;
}

// The name=value pair that starts each Set-Cookie field (RFC 6265 section 5.2): the attributes
// after it (Path, Expires, HttpOnly, ...) are the server's notes, never cookies to send back.
std::vector<std::string> CookiePairs(TScWebHeaderCollection& headers) {
  std::vector<std::string> pairs;
  for (int32_t i = 0; i < headers.GetCount(); ++i) {
    if (!TScHttpParser::SameText(headers.GetKey(i), "Set-Cookie")) continue;
    const std::string& value = headers.GetValue(i);
    const std::string_view pair = TScHttpParser::Trim(std::string_view(value).substr(0, value.find(';')));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && !TScHttpParser::Trim(pair.substr(0, equals)).empty())
      pairs.emplace_back(pair);
  }
  return pairs;
}

std::string UpperHex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value);
  return text;
}

}  // namespace

void CheckHeaderText(std::string_view name, std::string_view value) {
  auto bad = [](std::string_view t) { return t.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  if (bad(name) || bad(value))
    throw ArgumentException("The '" + std::string(name.substr(0, name.find_first_of(std::string_view("\r\n\0", 3)))) +
                            "' header must not hold a line break or a NUL character");
  // A field name is a token (RFC 9110 section 5.1): "Content-Length :" would be another field, or
  // none, to each server.
  auto tokenChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), tokenChar))
    throw ArgumentException("The '" + std::string(name) +
                            "' header name must be a token (letters, digits and !#$%&'*+-.^_`|~)");
}

void TScWebRequestHeaderCollection::CheckItem(std::string_view key, std::string_view value) {
  CheckHeaderText(key, value);
  if (OnCheckHeader) return OnCheckHeader(key, value);
  for (const char* name : kProtectedHeaders)
    if (TScHttpParser::SameText(key, name))
      throw Exception("The '" + std::string(key) + "' header must be modified using the appropriate property or method");
}

void TScWebRequestHeaderCollection::SetValueByKey(std::string_view key, std::string_view value) {
  CheckHeaderText(key, value);
  TScWebHeaderCollection::SetValueByKey(key, value);
}

// Construction and properties

TScHttpWebRequest::TScHttpWebRequest() = default;

TScHttpWebRequest::TScHttpWebRequest(std::string_view url) {
  SetRequestUri(url);
  asyncReceive_ = true;
}

TScHttpWebRequest::~TScHttpWebRequest() {
  if (connection_) connection_->Release();
}

void TScHttpWebRequest::CheckIdle() const {
  if (connection_ || busy_) throw HttpException(kExecuting);
}

void TScHttpWebRequest::SetRequestUri(std::string_view value) {
  CheckIdle();
  requestUri_ = std::string(TScHttpParser::Trim(value));
  currentUri_ = requestUri_;
}

void TScHttpWebRequest::SetKeepAlive(bool value) {
  CheckIdle();
  if (value == keepAlive_) return;
  keepAlive_ = value;
  connectionHeader_ = value ? TScHttpParser::SetToken(TScHttpParser::SetToken(connectionHeader_, "close", ""), "keep-alive", "keep-alive")
                            : TScHttpParser::SetToken(TScHttpParser::SetToken(connectionHeader_, "keep-alive", ""), "close", "close");
}

void TScHttpWebRequest::SetTransferEncoding(std::string_view value) {
  CheckIdle();
  if (sendChunked_ && TScHttpParser::SameText(value, "binary"))
    throw ArgumentException("TransferEncoding can not be 'binary' when SendChunked is set");
  transferEncoding_ = std::string(value);
}

void TScHttpWebRequest::SetSendChunked(bool value) {
  CheckIdle();
  sendChunked_ = value;
  if (value && TScHttpParser::SameText(transferEncoding_, "binary")) transferEncoding_ = "chunked";
}

void TScHttpWebRequest::SetConnection(std::string_view value) {
  CheckIdle();
  connectionHeader_ = std::string(value);
}

void TScHttpWebRequest::WriteBuffer(const uint8_t* data, int32_t offset, int32_t count) {
  // A handler's write would move the body while it is sent.
  if (busy_) throw HttpException(kExecuting);
  if (sendChunked_) throw HttpException("You can not write buffered data when SendChunked is set");
  if (count < 1) return;
  body_.insert(body_.end(), data + offset, data + offset + count);
}

int32_t TScHttpWebRequest::Write(const void* data, uint32_t count, uint32_t* written) {
  WriteBuffer(static_cast<const uint8_t*>(data), 0, static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX)));
  if (written) *written = count;
  return 0;
}

int32_t TScHttpWebRequest::Read(void* data, uint32_t count, uint32_t* read) {
  uint64_t n = std::min<uint64_t>(count, body_.size());
  if (ContentLength != -1) n = std::min<uint64_t>(n, static_cast<uint64_t>(std::max<int64_t>(ContentLength, 0)));
  std::copy_n(body_.begin(), n, static_cast<uint8_t*>(data));
  if (read) *read = static_cast<uint32_t>(n);
  return 0;
}

void TScHttpWebRequest::Abort() {
  std::shared_ptr<TAbortLink> link;
  {
    std::lock_guard guard(lock_);
    if (connection_) connection_->Cancel();
    if (slotWait_) slotWait_->Cancel();
    canceled_ = true;
    link = abortLink_;
    wake_.notify_all();
  }
  // A pooled connection handed to the response: cancelled while the response holds it.
  if (link) {
    std::lock_guard guard(link->lock);
    if (link->connection) link->connection->Cancel();
  }
}

void TScHttpWebRequest::Disconnect() {
  if (busy_) {
    // From a handler: the connection and the body are still in use by the call, which ends at
    // its next step (or I/O on the cancelled connection) and drops them on its way out.
    std::lock_guard guard(lock_);
    disconnecting_ = true;
    if (connection_) connection_->Cancel();
    if (slotWait_) slotWait_->Cancel();
    wake_.notify_all();
    return;
  }
  DropConnection();
  body_.clear();
}

void TScHttpWebRequest::DropConnection() {
  TScSecureConnection* connection;
  {
    std::lock_guard guard(lock_);
    connection = connection_;
    connection_ = nullptr;
  }
  if (!connection) return;
  connection->Close();
  connection->Release();
}

void TScHttpWebRequest::CheckCanceled() {
  std::lock_guard guard(lock_);
  if (canceled_ || disconnecting_) throw OperationCanceledException(kOperationCanceled);
}

void TScHttpWebRequest::Validate() const {
  const char* name = RequestMethodName(Method);
  if ((Method == TScRequestMethod::rmGET || Method == TScRequestMethod::rmHEAD) && (ContentLength >= 0 || sendChunked_))
    throw HttpException(std::string("Cannot send a content-body with the ") + name + " verb-type");
  if ((Method == TScRequestMethod::rmPOST || Method == TScRequestMethod::rmPUT) && ContentLength == -1 && !sendChunked_)
    throw HttpException("ContentLength must be set for POST or PUT requests");
  if (sendChunked_) {
    if (!RequestStream && !OnGetNextChunk) throw HttpException("RequestStream must be assigned when SendChunked is set");
    if (!body_.empty()) throw HttpException("Buffered data should not be wrote when SendChunked is set");
    return;
  }
  if (RequestStream) throw HttpException("RequestStream should not be assigned when SendChunked is set");
  if (ContentLength > 0 && static_cast<int64_t>(body_.size()) < ContentLength)
    throw HttpException("You must write ContentLength bytes to the request buffer before calling GetResponse");
  // Any coding list that ends in chunked needs SendChunked.
  const auto codings = TScHttpParser::Split(transferEncoding_, ',');
  if (!codings.empty() && TScHttpParser::SameText(codings.back(), "chunked"))
    throw HttpException("SendChunked must be set when TransferEncoding is set");
}

bool TScHttpWebRequest::SameOrigin(const TScUrlParts& url, int32_t port) const {
  return TScHttpParser::SameText(url.Protocol, originProtocol_) && TScHttpParser::SameText(url.Host, originHost_) &&
         port == originPort_;
}

void TScHttpWebRequest::KeepForOrigin(bool cookies) {
  if (cookies)
    keptCookies_ = Cookies;
  else
    keptAuthorization_ = Headers.GetValueByKey("Authorization");
  keptProtocol_ = originProtocol_;
  keptHost_ = originHost_;
  keptPort_ = originPort_;
}

void TScHttpWebRequest::DropOtherOrigins() {
  if (keptProtocol_.empty() || (TScHttpParser::SameText(keptProtocol_, originProtocol_) &&
                                TScHttpParser::SameText(keptHost_, originHost_) && keptPort_ == originPort_))
    return;
  // What the caller set since stays: it chose it for this request.
  if (!keptCookies_.empty() && Cookies == keptCookies_) Cookies.clear();
  if (!keptAuthorization_.empty())
    if (const int32_t index = Headers.IndexOf("Authorization");
        index >= 0 && Headers.GetValue(index) == keptAuthorization_)
      Headers.Delete(index);
  keptCookies_.clear();
  keptAuthorization_.clear();
  keptProtocol_.clear();
}

std::string TScHttpWebRequest::RequestTarget() const {
  // The fragment stays with the client (RFC 9110 section 4.2.5): it may carry what the page's
  // address keeps from the server, and servers refuse a "#" in the target. Spaces, TABs, other
  // control characters and bytes above 127 are percent-encoded (RFC 3986 section 2.1), but line
  // breaks and NUL, which SendHead refuses.
  return TScHttpParser::PercentEncode(url_.Path + url_.Document + url_.Params + url_.Query, [](unsigned char c) {
    return (c > ' ' && c < 0x7F) || c == '\r' || c == '\n' || c == '\0';
  });
}

std::string TScHttpWebRequest::CurrentAddress() const {
  return url_.Protocol + "//" + url_.Host + url_.Port + url_.Path + url_.Document + url_.Params + url_.Query +
         url_.Fragment;
}

uint64_t TScHttpWebRequest::BackOffCount() { return backOffs.load(); }

void TScHttpWebRequest::WaitMs(int64_t ms, const CancellationToken* token) {
  ++backOffs;
  std::unique_lock guard(lock_);
  if (wake_.wait_for(guard, std::chrono::milliseconds(ms),
                     [&] { return canceled_ || disconnecting_ || (token && token->IsCancellationRequested()); }))
    throw OperationCanceledException(kOperationCanceled);
}

void TScHttpWebRequest::TokenCanceled() {
  std::lock_guard guard(lock_);
  if (connection_) connection_->Cancel();
  if (slotWait_) slotWait_->Cancel();
  wake_.notify_all();
}

// The exchange

std::unique_ptr<TScHttpWebResponse> TScHttpWebRequest::GetResponse(const CancellationToken* token) {
  // A handler's GetResponse would replace the state of the call that runs it.
  if (busy_.exchange(true)) throw HttpException(kExecuting);
  struct TBusy {
    TScHttpWebRequest& request;
    ~TBusy() {
      // A handler's Disconnect: the call dropped the connection on its way out, the body goes too.
      bool disconnected;
      {
        std::lock_guard guard(request.lock_);
        disconnected = std::exchange(request.disconnecting_, false);
      }
      if (disconnected) request.body_.clear();
      request.busy_ = false;
    }
  } busy{*this};
  auto response = std::make_unique<TScHttpWebResponse>();
  // A 303 turns the method into GET for this exchange only.
  const TScRequestMethod callerMethod = Method;
  // The token's callback is bound to this request: unregistered (which waits for a callback
  // running on the cancelling thread) before GetResponse returns.
  struct TTokenRegistration {
    CancellationToken* token = nullptr;
    TMethod callback;
    ~TTokenRegistration() { Drop(); }
    void Drop() {
      if (token) std::exchange(token, nullptr)->Unregister(callback);
    }
  } registration;
  // The response is the caller's: a pooled connection belongs to it from here (it goes back to its
  // pool when the response is destroyed), and the request is free for the next GetResponse.
  auto handOver = [&] {
    response->ResponseUri = currentUri_;
    if (!pooledConnection_) return;
    std::lock_guard guard(lock_);
    if (connection_) std::exchange(connection_, nullptr)->Release();
  };
  try {
    CheckCanceled();
    if (connection_) throw HttpException(kExecuting);  // a response still reads from it
    if (token) {
      // Register calls the callback at once on a cancelled token: nothing is connected yet.
      registration.callback = MakeMethod<&TScHttpWebRequest::TokenCanceled>(this);
      registration.token = const_cast<CancellationToken*>(token);
      registration.token->Register(registration.callback);
      token->ThrowIfCancellationRequested();
    }
    Validate();
    statusNumber_ = 0;
    statusDescription_.clear();
    errorText_.clear();
    reconnections_ = redirections_ = authRetries_ = 0;
    digestTried_ = crossOrigin_ = staleRetried_ = bodyDropped_ = proxyRefused_ = streamRead_ = false;
    streamStart_ = RequestStream ? RequestStream->tellg() : std::istream::pos_type(-1);
    currentUri_ = requestUri_;
    {
      TScUrlParts origin;
      TScHttpParser::ParseURL(requestUri_, origin);
      if (origin.Protocol.empty()) origin.Protocol = "http:";
      originProtocol_ = origin.Protocol;
      originHost_ = origin.Host;
      originPort_ = PortOf(origin);
      // The user and password of the caller's address (percent-decoded) replace the credentials;
      // those of a redirect's Location are not taken.
      if (!origin.User.empty() || !origin.Password.empty()) {
        Credentials.UserName = TScHttpParser::PercentDecode(origin.User);
        Credentials.Password = TScHttpParser::PercentDecode(origin.Password);
      }
    }
    DropOtherOrigins();
    try {
      while (Attempt(*response, token)) {
        DropConnection();
        response->SetConnection(nullptr, nullptr);
        CheckCanceled();
        if (token) token->ThrowIfCancellationRequested();
      }
    } catch (...) {
      if (OnConnected) OnConnected(this);
      throw;
    }
    if (OnConnected) OnConnected(this);
    // A token cancelled until here may have cancelled the connection, and so may a handler's
    // Abort or Disconnect: the call reports it.
    registration.Drop();
    if (token) token->ThrowIfCancellationRequested();
    CheckCanceled();
    Method = callerMethod;
    handOver();
    return response;
  } catch (const std::exception& e) {
    Method = callerMethod;
    // Only a head read whole and accepted is an answer: a status line followed by a head that was
    // refused or cut short is none.
    statusNumber_ = response->HeadAccepted() ? response->StatusNumber() : 0;
    statusDescription_ = statusNumber_ ? response->StatusDescription() : std::string(e.what());
    const bool cancellation = dynamic_cast<const OperationCanceledException*>(&e) != nullptr;
    bool aborted;
    {
      std::lock_guard guard(lock_);
      aborted = canceled_ || disconnecting_ || (token && token->IsCancellationRequested()) || cancellation;
    }
    // A status the caller allowed is an answer as a 200 is; a failure without an answer has none
    // (status 0 shares the ordinal of any code outside the table).
    if (!aborted && !proxyRefused_ && statusNumber_ != 0 && AllowedStatusCodes.test(HttpStatusCodeOf(statusNumber_))) {
      handOver();
      return response;
    }
    DropConnection();
    // An abort or a cancelled token ends every stage with its own message, whatever failure it
    // caused on the way (a handshake or a write on the closed socket), also in a back-off after a
    // gateway's status.
    if (aborted) {
      if (!cancellation) throw OperationCanceledException(kOperationCanceled);
      throw;
    }
    if (statusNumber_ != 0 && statusNumber_ != 200 && !dynamic_cast<const HttpException*>(&e))
      throw HttpException(statusNumber_, statusDescription_, errorText_);
    throw;
  }
}

void TScHttpWebRequest::OpenConnection(TScHttpWebResponse& response, const TScUrlParts& url, int32_t port,
                                       const CancellationToken* token) {
  const bool httpProxy = !Proxy.Address.empty() && Proxy.SocksVersion == svNoSocks;
  TScSecureConnectionParameters params;
  params.ConnectionGroupName = ConnectionGroupName;
  params.HostName = httpProxy ? Proxy.Address : url.Host;
  params.Port = httpProxy ? Proxy.Port : port;
  params.IPVersion = IPVersion;
  params.Timeout = ReadWriteTimeout;
  params.IsSecure = IsSecureScheme(url.Protocol);
  params.AsyncReceive = asyncReceive_;
  params.Scheme = url.Protocol;
  params.ServerName = url.Host;
  params.ServerPort = port;
  params.SSLOptions.Assign(SSLOptions);
  params.ProxyOptions.Hostname = Proxy.Address;
  params.ProxyOptions.Port = Proxy.Port;
  params.ProxyOptions.Username = Proxy.GetCredentials().UserName;
  params.ProxyOptions.Password = Proxy.GetCredentials().Password;
  params.ProxyOptions.SocksVersion = Proxy.SocksVersion;
  params.ProxyOptions.UseSystemSettings = Proxy.UseSystemSettings;
  params.ProxyOptions.ExternalHttpConnect = true;
  // The system settings' proxy for the request's scheme (else all_proxy's).
  const TCRProxyType schemeProxy = params.IsSecure ? ptHttps : ptHttp;
  params.ProxyOptions.OnGetProxyType = [schemeProxy](TCRProxyType& type) { type = schemeProxy; };

  CheckCanceled();
  pooledConnection_ = !ConnectionGroupName.empty() && keepAlive_;
  TScSecureConnection* connection;
  if (pooledConnection_) {
    // The wait for a free slot ends at an Abort, a Disconnect from a handler or the token.
    auto slotWait = std::make_shared<TScSlotWaitCancel>();
    {
      std::lock_guard guard(lock_);
      slotWait_ = slotWait;
      if (canceled_ || disconnecting_ || (token && token->IsCancellationRequested())) slotWait->Cancel();
    }
    struct TSlotWaitEnd {
      TScHttpWebRequest& request;
      ~TSlotWaitEnd() {
        std::lock_guard guard(request.lock_);
        request.slotWait_.reset();
      }
    } slotWaitEnd{*this};
    connection = TScConnectionPoolManager::GetConnection(params, slotWait.get());
    connection->AddRef();
    connection->SetTimeout(ReadWriteTimeout);
  } else {
    auto fresh = std::make_unique<TScSecureConnection>();
    fresh->Open(params);
    connection = fresh.release();
  }
  auto link = std::make_shared<TAbortLink>();
  link->connection = connection;
  {
    std::lock_guard guard(lock_);
    connection_ = connection;
    abortLink_ = link;
  }
  response.SetConnection(
      connection,
      [link](TCRWebHandler* handler, bool reusable) {
        {
          std::lock_guard guard(link->lock);
          link->connection = nullptr;
        }
        // A connection that stands inside a body it left unread carries nothing more: closed, also
        // when the request still holds it.
        auto* c = static_cast<TScSecureConnection*>(handler);
        if (c->Pool() && reusable)
          c->ReleaseToPool();
        else if (!reusable)
          c->Close();
        handler->Release();
      },
      pooledConnection_);
  if (token) token->ThrowIfCancellationRequested();
  CheckCanceled();
}

namespace {

// A read or a write that ran out of its time-out (a plain read's EAGAIN, a TLS read's own code, a
// write's ETIMEDOUT).
bool IsTimeOut(const SocketException& e) {
  const int32_t code = e.ErrorCode();
  return code == ETIMEDOUT || code == EAGAIN || code == EWOULDBLOCK || code == kReadTimedOutCode;
}

// Methods a server must be able to receive twice (RFC 9110 section 9.2.2).
bool IsIdempotent(TScRequestMethod m) {
  using enum TScRequestMethod;
  return m == rmGET || m == rmHEAD || m == rmOPTIONS || m == rmPUT || m == rmDELETE || m == rmTRACE;
}

}  // namespace

bool TScHttpWebRequest::Attempt(TScHttpWebResponse& response, const CancellationToken* token) {
  if (BeforeSendRequest) BeforeSendRequest(this);
  TScHttpParser::ParseURL(currentUri_, url_);
  if (url_.Protocol.empty()) url_.Protocol = "http:";
  // "http:///path" would go to the transport's default host, and so would the empty IPv6 literal
  // of "http://[]/".
  if (url_.Host.empty() || url_.Host == "[]") throw HttpException(kNoHost);
  port_ = PortOf(url_);
  if (!SameOrigin(url_, port_)) crossOrigin_ = true;

  OpenConnection(response, url_, port_, token);
  TScSecureConnection* connection = connection_;
  // An idle connection from a pool: the server may have closed it meanwhile.
  const bool reused = connection->Connected();
  if (!reused) {
    connection->Connect(token);
    Proxy.SystemProxyInUse = connection->SystemProxyUsed();
    if (ThroughHttpProxy() && Method != TScRequestMethod::rmCONNECT) {
      savedMethod_ = Method;
      CheckCanceled();
      Method = TScRequestMethod::rmCONNECT;
      try {
        SendHead(token);
        response.Method = TScRequestMethod::rmCONNECT;
        CheckCanceled();
        response.ReadHeaders(token);
      } catch (...) {
        Method = savedMethod_;
        throw;
      }
      Method = savedMethod_;
      // The proxy's own answer: any 2xx opens the tunnel (RFC 9110 section 9.3.6); anything else
      // is the proxy's refusal, never the origin's answer (no redirect, cookie, authentication
      // or retry comes of it).
      const int32_t answer = response.StatusNumber();
      if (answer < 200 || answer > 299) {
        proxyRefused_ = true;
        throw HttpException(answer, "HTTP proxy error: " + std::to_string(answer) + " " + response.StatusDescription());
      }
      // Nor is the proxy's 2xx an answer of the origin: a failure before the origin's head (TLS
      // through the tunnel) got none.
      response.headAccepted_ = false;
    }
  }

  {  // The exchange with the origin, directly or through the open tunnel.
    if (IsSecureScheme(url_.Protocol)) {
      connection->SetCertificateHandlers(SSLOptions.OnServerCertificateValidation, SSLOptions.OnObtainCRL);
      // A pooled connection already runs TLS; a new one starts it here (after any tunnel).
      TScErrorCode refused = seSuccess;
      if (!connection->IsSecureRunning()) {
        // The request's own session, offered only to the origin it was given for; else (a new
        // pooled connection) the session its pool kept from an earlier connection, with the
        // certificate check of that connection.
        const bool ownSession = SessionInfo && SameOrigin(url_, port_);
        TScSSLSessionInfo pooled;
        std::shared_ptr<const TScCertificateCheck> pooledCheck;
        if (ownSession) {
          connection->SetSessionInfo(SessionInfo.get());
        } else if (connection->Pool() != nullptr && connection->Pool()->CopySession(pooled, pooledCheck)) {
          connection->SetSessionInfo(&pooled);
          connection->SetCertificateCheck(pooledCheck);
        }
        CheckCanceled();
        connection->StartTLS(true);
        // A resumed session shows no certificate: this request's check runs on the kept one. The
        // caller's own session, resumed without one, is taken on the caller's word for this
        // request alone.
        if (!connection->HandshakeChecked()) {
          if (ownSession && !connection->CertificateCheck())
            connection->SetCallerVouched();
          else
            refused = connection->PassesCertificateCheck(SSLOptions);
        }
      } else {
        // The handshake checked the certificate for an earlier request, maybe with another
        // handler: this request's check runs on what it saw.
        refused = connection->PassesCertificateCheck(SSLOptions);
      }
      if (refused != seSuccess) throw EScError(refused);
    }
    bool headWritten = false;
    try {
      savedMethod_ = Method;
      CheckCanceled();
      if (HasContent(Method)) RewindRequestStream();
      bool answeredEarly = false;
      writeFailed_ = writeTimedOut_ = false;
      try {
        SendHead(token);
        headWritten = true;
        if (HasContent(Method)) SendBody(token);
      } catch (...) {
        // A server may answer before it has read the whole request and stop reading (an early
        // 413 with Connection: close, RFC 9112 section 9.5): the answer that came is the
        // request's outcome, not the write's failure.
        if (!writeFailed_ || !headWritten || !ReadEarlyAnswer(response, token)) throw;
        answeredEarly = true;
      }
      if (!answeredEarly) {
        if (AfterSendRequest) AfterSendRequest(this);
        if (OnConnected) OnConnected(this);
        CheckCanceled();
        response.Method = Method;
        response.ReadHeaders(token);
      }
      if (AfterRetrieveHeaders) AfterRetrieveHeaders(this);
    } catch (const SocketException& e) {
      // A reused connection the server had closed: sent again, at once and once, only when the
      // server cannot have acted on the request (the head could not be written, or an idempotent
      // request got no byte of an answer). A time-out is no such close: the server may be acting
      // on the request, and the call has had its time.
      const bool unanswered = !headWritten || (IsIdempotent(Method) && !response.AnswerBegun());
      if (!reused || staleRetried_ || MaximumAutomaticReconnections < 1 || !unanswered || !BodyCanBeSentAgain() ||
          IsTimeOut(e))
        throw;
      staleRetried_ = true;
      return true;
    }
  }
  const int32_t status = response.StatusNumber();

  // A gateway's failure is retried for an idempotent request only (RFC 9110 section 9.2.2): a
  // POST may have reached the origin before the gateway failed.
  if ((status == 502 || status == 503 || status == 504) && IsIdempotent(Method) && BodyCanBeSentAgain()) {
    if (++reconnections_ > MaximumAutomaticReconnections) throw HttpException(status, response.StatusDescription());
    if (status == 503) {
      const int32_t after = response.RetryAfter();
      // Within the time-out, any wait where it is 0 (no limit).
      if (after < 1 || (ReadWriteTimeout > 0 && after > ReadWriteTimeout))
        throw HttpException(status, response.StatusDescription());
      WaitMs(int64_t{after} * 1000, token);
    } else {
      WaitMs(int64_t{reconnections_} * 1000, token);
    }
    return true;
  }
  // 305 (a proxy named by the server) is never followed: the caller gets it as the response. Nor
  // is 304 (not modified), whatever Location it carries: it fails as a redirect without one does.
  if (status >= 300 && status <= 308 && status != 305) {
    const std::string location = response.Location();
    if (status == 304 || ++redirections_ > MaximumAutomaticRedirections || location.empty())
      throw HttpException(status, response.StatusDescription());
    const std::string here = CurrentAddress();
    const std::string target = TScHttpParser::ResolveReference(here, location);
    TScUrlParts next;
    TScHttpParser::ParseURL(target, next);
    if (target == here || target == currentUri_ || !IsFollowedScheme(next.Protocol) ||
        (OnRedirect && !OnRedirect(target)))
      throw HttpException(status, response.StatusDescription());
    // A redirect that wants the body again, which a stream that cannot seek no longer holds: the
    // caller gets the redirect.
    const bool dropsBody = status == 303 && Method != TScRequestMethod::rmHEAD;
    if (!dropsBody && !BodyCanBeSentAgain()) return false;
    // Cookies come only from the origin's own answers, without their attributes.
    if (!crossOrigin_) {
      std::vector<std::string> cookies = CookiePairs(response.Headers());
      if (!cookies.empty()) {
        Cookies = std::move(cookies);
        KeepForOrigin(true);
      }
    }
    if (Method == TScRequestMethod::rmCONNECT) Method = TScRequestMethod::rmGET;
    if (status == 303 && Method != TScRequestMethod::rmHEAD) {
      Method = TScRequestMethod::rmGET;
      bodyDropped_ = true;
    }
    currentUri_ = target;
    return true;
  }
  if (status >= 400) {
    CheckCanceled();
    if ((response.ContentLength() >= 1 || response.Chunked()) && !AllowedStatusCodes.test(HttpStatusCodeOf(status)))
      errorText_ = response.ReadUpTo(kMaxErrorText);  // the rest stays unread: the connection is closed
    if (status == 401) {
      const std::string target = Method == TScRequestMethod::rmCONNECT
                                     ? url_.Host + ":" + std::to_string(port_)
                                     : RequestTarget();
      if (!BodyCanBeSentAgain()) throw HttpException(status, response.StatusDescription(), errorText_);
      if (!digestTried_ && !crossOrigin_ &&
          TScHttpAuthentication::AnswerDigest(Credentials, RequestMethodName(Method), target, Headers,
                                              response.WWWAuthenticate())) {
        digestTried_ = true;
        KeepForOrigin(false);
        return true;
      }
      if (OnAuthenticationNeeded && ++authRetries_ <= MaximumAutomaticRedirections) {
        OnAuthenticationNeeded(this);
        return true;
      }
    }
    throw HttpException(status, response.StatusDescription(), errorText_);
  }
  return false;
}

bool TScHttpWebRequest::ThroughHttpProxy() const {
  return Proxy.SystemProxyInUse || (!Proxy.Address.empty() && Proxy.SocksVersion == svNoSocks);
}

bool TScHttpWebRequest::BodyCanBeSentAgain() const {
  return !HasContent(Method) || !RequestStream || !streamRead_ || streamStart_ != std::istream::pos_type(-1);
}

void TScHttpWebRequest::RewindRequestStream() {
  if (!RequestStream || !sendChunked_ || !streamRead_) return;
  RequestStream->clear();
  if (streamStart_ == std::istream::pos_type(-1) || !RequestStream->seekg(streamStart_))
    throw HttpException("The request body cannot be sent again: its stream cannot seek");
}

void TScHttpWebRequest::WriteRaw(const std::string& text) {
  WriteOut(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

void TScHttpWebRequest::WriteOut(const uint8_t* data, int32_t count) {
  try {
    connection_->Write(data, 0, count);
  } catch (const OperationCanceledException&) {
    throw;
  } catch (const SocketException& e) {
    writeFailed_ = true;
    writeTimedOut_ = e.ErrorCode() == ETIMEDOUT;
    throw;
  } catch (...) {
    writeFailed_ = true;
    throw;
  }
}

bool TScHttpWebRequest::ReadEarlyAnswer(TScHttpWebResponse& response, const CancellationToken* token) {
  {
    std::lock_guard guard(lock_);
    if (canceled_ || disconnecting_) return false;
  }
  if (token && token->IsCancellationRequested()) return false;
  // Only an answer that came before the failure is read, whole within the wait: interim answers,
  // half a head or TLS session tickets that came and nothing more are no answer. A connection that
  // failed otherwise than by the time-out has ended: what it brought is there at once (a TLS reader
  // may still be decrypting it), and the wait ends with the connection. After a time-out the
  // answer must be at hand already.
  const int32_t waitMs = writeTimedOut_ ? kEarlyAnswerAfterTimeOutMs : kEarlyAnswerWaitMs;
  connection_->LimitReads(waitMs);
  struct TLimitEnd {
    TScSecureConnection* connection;
    ~TLimitEnd() { connection->EndReadLimit(); }
  } limitEnd{connection_};
  try {
    if (!connection_->WaitForData(waitMs)) return false;
    response.Method = Method;
    response.ReadHeaders(token);
  } catch (const OperationCanceledException&) {
    throw;
  } catch (...) {
    return false;
  }
  // The rest of the request never went out: the connection carries nothing more.
  response.reusable_ = false;
  return true;
}

void TScHttpWebRequest::SendHead(const CancellationToken* token) {
  if (sendChunked_ && transferEncoding_.empty()) transferEncoding_ = "chunked";
  const std::string target = Method == TScRequestMethod::rmCONNECT ? url_.Host + ":" + std::to_string(port_)
                                                                  : RequestTarget();
  if (target.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw ArgumentException("The request target must not hold a line break or a NUL character");
  // A CONNECT target is the host as written: a space or control character there breaks the line.
  if (Method == TScRequestMethod::rmCONNECT &&
      std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }))
    throw ArgumentException("The host must not hold a space or a control character");

  std::string head = std::string(RequestMethodName(Method)) + " " + target + " HTTP/" + ProtocolVersion.ToString() + "\r\n";
  auto line = [&head](std::string_view name, std::string_view value) {
    CheckHeaderText(name, value);
    head.append(name).append(": ").append(value).append("\r\n");
  };
  // A CONNECT names its target; the caller's Host goes only to the origin.
  if (Method == TScRequestMethod::rmCONNECT)
    line("Host", target);
  else
    line("Host", Host.empty() || crossOrigin_ ? url_.Host + url_.Port : Host);
  // The proxy's lines belong to the CONNECT request it answers, never to what goes through the
  // tunnel.
  if (ThroughHttpProxy() && Method == TScRequestMethod::rmCONNECT) {
    if (keepAlive_) line("Proxy-Connection", "keep-alive");
    const TScNetworkCredential& pc = Proxy.GetCredentials();
    if (!pc.UserName.empty() && !pc.Password.empty()) line("Proxy-Authorization", "Basic " + Base64Text(pc.UserName + ":" + pc.Password));
  }
  if (Method != TScRequestMethod::rmCONNECT || savedMethod_ == TScRequestMethod::rmCONNECT) {
    if (CachePolicy == TScRequestCacheLevel::clNoCacheNoStore) {
      line("Cache-Control", "no-store,no-cache");
      line("Pragma", "no-cache");
    } else if (CachePolicy == TScRequestCacheLevel::clReload) {
      line("Cache-Control", "no-cache");
      line("Pragma", "no-cache");
    }
    if (!crossOrigin_) {
      const std::string authorization = TScHttpAuthentication::CredentialsAuthorization(Credentials);
      if (!authorization.empty()) line("Authorization", authorization);
    }
    if (!Upgrade.empty()) line("Upgrade", Upgrade);
    connectionHeader_ = keepAlive_ ? TScHttpParser::SetToken(TScHttpParser::SetToken(connectionHeader_, "close", ""), "keep-alive", "keep-alive")
                                   : TScHttpParser::SetToken(TScHttpParser::SetToken(connectionHeader_, "keep-alive", ""), "close", "close");
    if (!connectionHeader_.empty()) line("Connection", connectionHeader_);
    if (Date != 0) line("Date", FormatHttpDate(Date));
    if (!transferEncoding_.empty() && !bodyDropped_) line("Transfer-Encoding", transferEncoding_);
    if (!Accept.empty()) line("Accept", Accept);
    if (!Expect.empty()) line("Expect", Expect);
    if (!From.empty()) line("From", From);
    if (IfModifiedSince != 0) line("If-Modified-Since", FormatHttpDate(IfModifiedSince));
    if (!Range.empty()) line("Range", Range);
    if (!Referer.empty()) line("Referer", Referer);
    if (!Cookies.empty() && !crossOrigin_) line("Cookie", CookieText(Cookies));
    if (HasContent(Method)) {
      if (!ContentType.empty()) line("Content-Type", ContentType);
      if (ContentLength >= 0 && !sendChunked_) line("Content-Length", std::to_string(ContentLength));
    }
    for (int32_t i = 0; i < Headers.GetCount(); ++i) {
      if (crossOrigin_ && TScHttpParser::SameText(Headers.GetKey(i), "Authorization")) continue;
      line(Headers.GetKey(i), Headers.GetValue(i));
    }
  }
  if (!UserAgent.empty()) line("User-Agent", UserAgent);
  head += "\r\n";
  WriteRaw(head);
  if (token) token->ThrowIfCancellationRequested();
}

void TScHttpWebRequest::SendBlock(const uint8_t* data, int32_t count, const CancellationToken* token) {
  if (BeforeSendData) {
    bool cancel = false;
    BeforeSendData(this, sent_, ContentLength, cancel);
    if (cancel) throw OperationCanceledException("Data sending canceled");
    CheckCanceled();
  }
  WriteOut(data, count);
  sent_ += count;
  if (token) token->ThrowIfCancellationRequested();
}

void TScHttpWebRequest::SendBody(const CancellationToken* token) {
  sent_ = 0;
  if (!sendChunked_) {
    while (sent_ < ContentLength) {
      int64_t n = ContentLength - sent_;
      if (SendBlockSize > 0) n = std::min<int64_t>(n, SendBlockSize);
      SendBlock(body_.data() + sent_, static_cast<int32_t>(n), token);
    }
    return;
  }
  std::vector<uint8_t> block(SendBlockSize > 0 ? static_cast<size_t>(SendBlockSize)
                             : ContentLength > 0 ? static_cast<size_t>(std::min<int64_t>(ContentLength, INT32_MAX))
                                                 : static_cast<size_t>(kDefaultBlockSize));
  while (ContentLength == -1 || sent_ < ContentLength) {
    int32_t count = 0;
    std::vector<uint8_t> supplied;
    const uint8_t* data = block.data();
    if (RequestStream) {
      streamRead_ = true;
      int64_t want = static_cast<int64_t>(block.size());
      if (ContentLength != -1) want = std::min<int64_t>(want, ContentLength - sent_);
      RequestStream->read(reinterpret_cast<char*>(block.data()), want);
      count = static_cast<int32_t>(RequestStream->gcount());
      // A stream that failed (its buffer's error turned into badbit, or a stream that could not
      // be read at all) is no end of the body: the last chunk would announce it complete. The
      // connection is dropped on the way out.
      if (RequestStream->bad() || (RequestStream->fail() && !RequestStream->eof()))
        throw EScError(seFileUploadInterrupted,
                       "File upload interrupted: the request body's stream failed after " + std::to_string(sent_) +
                           " bytes");
    } else {
      OnGetNextChunk(this, supplied, count);
      CheckCanceled();
      count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(supplied.size()));
      data = supplied.data();
    }
    if (count <= 0) break;
    WriteRaw(UpperHex(static_cast<uint64_t>(count)) + "\r\n");
    SendBlock(data, count, token);
    WriteRaw("\r\n");
  }
  WriteRaw("0\r\n\r\n");
}

}  // namespace zbx::secure
