// TCRVioHttp: the HTTP tunnel transport, its connector and keep-alive threads.
#include "secure/transport/vio_http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <climits>

#include "foundation/errors.h"
#include "platform/thread_start.h"
#include "platform/ticks.h"
#include "secure/base/package_random.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {
namespace {

constexpr size_t kThreadStack = 4 * 1024 * 1024;
constexpr const char* kBadFlag = "Invalid script response. Failed to read success flag";
constexpr const char* kBadParameters = "Invalid HTTP script response on connection";

// A query value: every byte but RFC 3986's unreserved ones percent-encoded.
std::string PercentEncode(std::string_view text) {
  return TScHttpParser::PercentEncode(
      text, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~'; });
}

bool ParseInt(std::string_view text, int32_t& value) {
  text = TScHttpParser::Trim(text);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 9) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// A copy of a failure of the script's (its text, its kind) to report later on another thread.
std::exception_ptr CopyOf(const std::exception& failure) {
  if (dynamic_cast<const SocketException*>(&failure)) return std::make_exception_ptr(SocketException(failure.what()));
  if (dynamic_cast<const HttpException*>(&failure)) return std::make_exception_ptr(HttpException(failure.what()));
  return std::make_exception_ptr(Exception(failure.what()));
}

// Reads up to `count` body bytes.
std::string ReadBody(TScHttpWebResponse& response, int32_t count) {
  std::string text(static_cast<size_t>(count), '\0');
  int32_t total = 0;
  while (total < count) {
    const int32_t got = response.Read(reinterpret_cast<uint8_t*>(text.data()), total, count - total);
    if (got <= 0) break;
    total += got;
  }
  text.resize(static_cast<size_t>(total));
  return text;
}

}  // namespace

// The tunnel whose keep-alive this thread runs, if any.
thread_local const TCRVioHttp* keepAliveOf = nullptr;

// Calls OnTimer when the tunnel has been idle for Interval ms (LastTick: its last activity) until
// OnTimer answers false or Terminate; the destructor terminates and joins it, never on the thread.
class TTimerThread {
public:
  TTimerThread(uint32_t interval, std::atomic<uint64_t>& lastTick, std::function<bool()> onTimer)
      : interval_(interval), lastTick_(lastTick), onTimer_(std::move(onTimer)) {
    thread_ = platform::StartThread([this] { Execute(); }, kThreadStack);
  }
  ~TTimerThread() {
    Terminate();
    if (platform::IsCurrentThread(thread_))
      platform::DetachThread(thread_);
    else
      platform::JoinThread(thread_);
  }
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;
  bool OnThisThread() const { return platform::IsCurrentThread(thread_); }
  void Terminate() {
    terminated_ = true;
    wake_.SetEvent();
  }

private:
  void Execute() {
    const uint64_t step = std::max<uint64_t>(interval_ / 10, 1);
    while (!terminated_) {
      while (!terminated_ && (platform::GetTickCount64() - lastTick_) + step < interval_)
        wake_.WaitFor(static_cast<int64_t>(step));
      if (terminated_) break;
      try {
        if (!onTimer_()) break;
      } catch (...) {
        break;
      }
      lastTick_ = platform::GetTickCount64();
    }
  }
  uint64_t interval_;
  std::atomic<uint64_t>& lastTick_;
  std::function<bool()> onTimer_;
  std::atomic<bool> terminated_{false};
  platform::TEvent wake_{false};
  platform::TThreadHandle thread_{};
};

std::string TCRVioHttp::NormalizeScriptUrl(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) < 33) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) < 33) url.remove_suffix(1);
  std::string result(url);
  if (!result.ends_with('/') && !result.ends_with(".php")) result += '/';
  return result;
}

std::string TCRVioHttp::TunnelUrl(std::string_view scriptUrl, char action, std::string_view host, int32_t port,
                                  std::string_view sessionId) {
  return std::string(scriptUrl) + "?a=" + action + "&s=" + PercentEncode(host) + "&p=" + std::to_string(port) +
         "&id=" + PercentEncode(sessionId);
}

void TCRVioHttp::ParseTunnelParameters(std::string_view answer, int32_t receiveTimeout, int32_t& tunnelPort,
                                       int32_t& keepAliveInterval) {
  auto fail = [] { throw HttpException(kBadParameters); };
  int32_t number = 0, limit = 0;
  answer = answer.substr(0, 64);
  if (answer.size() < 4) fail();
  const size_t first = answer.find('\n', 1);
  if (first == std::string_view::npos) fail();
  if (!ParseInt(answer.substr(0, first), number)) fail();
  const size_t second = answer.find('\n', first + 1);
  if (second == std::string_view::npos || !ParseInt(answer.substr(first + 1, second - first - 1), limit)) fail();
  const int64_t interval = receiveTimeout < 1 ? 7 : receiveTimeout;
  int64_t t = 2 * interval < limit ? limit - interval : limit / 2;
  t = std::max<int64_t>(t, 1);
  tunnelPort = number;
  keepAliveInterval = static_cast<int32_t>(std::min<int64_t>(t * 1000, INT32_MAX));
}

void TCRVioHttp::CheckScriptAnswer(TScHttpWebResponse& response) {
  const std::string flag = ReadBody(response, 3);
  if (flag.size() < 3) throw HttpException(kBadFlag);
  if (flag == "OK:") return;
  std::string message = flag == "ER:" ? std::string() : "HTTP script unknown error: " + flag;
  message += ReadBody(response, 1024);
  if (message.empty()) throw HttpException("HTTP script reported error");
  throw HttpException(message);
}

TCRVioHttp::TCRVioHttp(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions, std::string_view hostName,
                       int32_t port, TIPVersion ipVersion)
    : ipVersion_(ipVersion) {
  if (httpOptions) httpOptions_.Assign(*httpOptions);
  if (proxyOptions) proxyOptions_.Assign(*proxyOptions);
  uint8_t random[8];
  PackageRandom().GetBytes(random, sizeof random);
  uint32_t a, b;
  std::memcpy(&a, random, 4);
  std::memcpy(&b, random + 4, 4);
  const std::string sessionId = std::to_string(a % 1000000) + "_" + std::to_string(b % 1000000);
  scriptUrl_ = NormalizeScriptUrl(httpOptions_.Url);
  connectUrl_ = TunnelUrl(scriptUrl_, 'c', hostName, port, sessionId);
  statusUrl_ = TunnelUrl(scriptUrl_, 't', hostName, port, sessionId);
  connectRequest_ = BuildRequest(connectUrl_, 'c');
  connectRequest_->OnConnected = [this](TScHttpWebRequest*) { connectedEvent_.SetEvent(); };
}

TCRVioHttp::~TCRVioHttp() {
  Close();
  EndKeepAlive(true);
}

std::unique_ptr<TScHttpWebRequest> TCRVioHttp::BuildRequest(const std::string& address, char action) {
  std::string url = address;
  if (action != 'c' && action != 't') url += std::string("?a=") + action;
  url += "&port=" + std::to_string(tunnelPort_.load());
  auto request = std::make_unique<TScHttpWebRequest>(url);
  request->IPVersion = ipVersion_;
  request->ReadWriteTimeout = receiveTimeout_;
  request->ContentType = "application/octet-stream";
  request->CachePolicy = TScRequestCacheLevel::clNoCacheNoStore;
  request->Credentials.UserName = httpOptions_.Username;
  request->Credentials.Password = httpOptions_.Password;
  request->Credentials.Token = httpOptions_.Token;
  request->Credentials.AuthenticationType = httpOptions_.AuthenticationType == atBearerToken ? watBearerToken : watBasic;
  request->Proxy.Address = proxyOptions_.Hostname;
  request->Proxy.Port = proxyOptions_.Port;
  request->Proxy.Credentials().UserName = proxyOptions_.Username;
  request->Proxy.Credentials().Password = proxyOptions_.Password;
  request->Proxy.UseSystemSettings = proxyOptions_.UseSystemSettings;
  return request;
}

void TCRVioHttp::RaisePendingError(bool writing) {
  std::exception_ptr pending;
  {
    std::lock_guard guard(pendingLock_);
    if (writing && !pendingForWrites_) return;
    pending = std::exchange(pendingError_, nullptr);
  }
  if (pending) std::rethrow_exception(pending);
}

void TCRVioHttp::CheckScriptResponse(TScHttpWebResponse& response, bool keepForReads) {
  try {
    CheckScriptAnswer(response);
  } catch (const std::exception& failure) {
    if (keepForReads) {
      EndKeepingFailure(failure, false);
    } else {
      try {
        EndTunnel(false);
      } catch (...) {
      }
    }
    throw;
  }
}

void TCRVioHttp::EndKeepingFailure(const std::exception& failure, bool forWrites) {
  bool kept = false;
  {
    std::lock_guard guard(pendingLock_);
    // Closed meanwhile by another thread: that close is the tunnel's end, not this failure.
    if (!disconnected_ && !pendingError_) {
      pendingError_ = CopyOf(failure);
      pendingForWrites_ = forWrites;
      kept = true;
    }
  }
  try {
    EndTunnel(kept);
  } catch (...) {
  }
}

void TCRVioHttp::EndTunnel(bool keepFailure) {
  if (!GetNotifyOnData()) {
    CloseTunnel(keepFailure);
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (disconnected_) return;
    ended_ = true;
  }
  // The receive thread's wait ends at once (it then finds the end), and so does a keep-alive.
  {
    std::lock_guard guard(requestLock_);
    for (TScHttpWebRequest* request : requestsInFlight_) request->Abort();
  }
  closedEvent_.SetEvent();
}

bool TCRVioHttp::InputEnded() {
  if (!ended_) return false;
  std::lock_guard guard(heldLock_);
  return heldResponse_ == nullptr;
}

std::unique_ptr<TScHttpWebResponse> TCRVioHttp::Ask(const std::string& address, char action, int32_t timeout) {
  auto request = BuildRequest(address, action);
  if (timeout >= 0) request->ReadWriteTimeout = timeout;
  request->Method = TScRequestMethod::rmGET;
  return request->GetResponse();
}

std::unique_ptr<TScHttpWebResponse> TCRVioHttp::AskDuringConnect(const std::string& address, char action,
                                                                 int32_t timeout) {
  auto request = BuildRequest(address, action);
  request->ReadWriteTimeout = timeout;
  request->Method = TScRequestMethod::rmGET;
  if (!Register(request.get())) throw HttpException(SSocketAborted);
  try {
    auto response = request->GetResponse();
    Unregister(request.get());
    return response;
  } catch (...) {
    Unregister(request.get());
    throw;
  }
}

std::unique_ptr<TScHttpWebResponse> TCRVioHttp::SendRequest(const std::string& address, char action,
                                                            bool checkPending, int32_t timeout) {
  if (checkPending) RaisePendingError(false);
  auto response = Ask(address, action, timeout);
  CheckScriptResponse(*response);
  return response;
}

void TCRVioHttp::UpdateActivity() { lastActivity_ = platform::GetTickCount64(); }

bool TCRVioHttp::Register(TScHttpWebRequest* request) {
  std::lock_guard guard(requestLock_);
  if (ended_ || (disconnected_ && (!connecting_ || connectEnded_))) return false;
  requestsInFlight_.push_back(request);
  return true;
}

void TCRVioHttp::Unregister(TScHttpWebRequest* request) {
  std::lock_guard guard(requestLock_);
  std::erase(requestsInFlight_, request);
}

std::unique_ptr<TScHttpWebResponse> TCRVioHttp::TakeHeldAnswer() {
  std::lock_guard guard(heldLock_);
  return std::move(heldResponse_);
}

void TCRVioHttp::Hold(std::unique_ptr<TScHttpWebResponse> response) {
  std::lock_guard guard(heldLock_);
  // A close meanwhile has let the answers go: this one goes too (after the lock).
  if (!disconnected_) heldResponse_ = std::move(response);
}

bool TCRVioHttp::OnKeepAliveThread() const { return keepAliveOf == this; }

void TCRVioHttp::EndKeepAlive(bool force) {
  std::unique_ptr<TTimerThread> timer;
  {
    std::lock_guard guard(timerLock_);
    if (!keepAliveTimer_) return;
    if (keepAliveTimer_->OnThisThread() || (!force && ReceiveThreadWaitsOnThisThread())) {
      keepAliveTimer_->Terminate();
      return;
    }
    timer = std::move(keepAliveTimer_);
  }
  timer.reset();  // joins: a close it runs ends first
}

void TCRVioHttp::Connect() {
  // What the last connection left: its keep-alive and receive threads (ended already, or ending
  // in a close that runs on them), its answers.
  if (disconnected_) {
    EndKeepAlive(true);
    StopReceiveThread();
    TakeHeldAnswer().reset();
  }
  if (canceled_) {
    SetLastError(SSocketAborted, 0);
    throw SocketException(SSocketAborted, 0);
  }
  closedEvent_.ResetEvent();
  {
    // From here a close on another thread ends this connect.
    std::lock_guard guard(lock_);
    connecting_ = true;
    connectEnded_ = canceled_.load();
  }
  try {
    OpenTunnel();
  } catch (...) {
    std::lock_guard guard(lock_);
    connecting_ = false;
    throw;
  }
}

void TCRVioHttp::OpenTunnel() {
  TryConnect();
  ClearLastError();
  dataAnnounced_ = false;
  ended_ = false;
  {
    // A refusal of the last connection is no failure of this one.
    std::lock_guard guard(pendingLock_);
    pendingError_ = nullptr;
    pendingForWrites_ = true;
  }
  const int64_t limit = std::min<int64_t>(int64_t{connectionTimeout_} * 1000, INT32_MAX);
  bool connected = false;
  connectRequest_->IPVersion = ipVersion_;
  for (int attempt = 0; !connected && !connectEnded_ && attempt < 3; ++attempt) {
    connectedEvent_.ResetEvent();
    const uint64_t start = platform::GetTickCount64();
    std::atomic<bool> finished{false};
    TScHttpWebRequest* request = connectRequest_.get();
    const int32_t timeout = connectionTimeout_;
    platform::TThreadHandle connector = platform::StartThread(
        [request, timeout, &finished] {
          try {
            if (timeout >= 1)
              request->ReadWriteTimeout = timeout;
            else if (request->ReadWriteTimeout == 0)
              request->ReadWriteTimeout = 30;
            request->Method = TScRequestMethod::rmGET;
            request->GetResponse();
          } catch (...) {
          }
          try {
            request->Disconnect();
          } catch (...) {
          }
          finished = true;
        },
        kThreadStack);
    // Signalled once the connect request is sent; a request that fails before sending ends the
    // thread instead.
    while (!connectedEvent_.WaitFor(50) && !finished && !connectEnded_) {
    }
    while (!connectEnded_ && (limit == 0 || static_cast<int64_t>(platform::GetTickCount64() - start) < limit)) {
      try {
        // A check the script refuses (the connect request not registered yet) is asked again: no
        // close, which would spend the close handler of the connection being made. A close from
        // another thread aborts it.
        auto response = AskDuringConnect(statusUrl_, 't', std::max(connectionTimeout_, 1));
        CheckScriptAnswer(*response);
        int32_t port = 0, interval = 0;
        ParseTunnelParameters(ReadBody(*response, 64), receiveTimeout_, port, interval);
        tunnelPort_ = port;
        keepAliveInterval_ = interval;
        connected = true;
        break;
      } catch (...) {
      }
      if (finished) {
        SetLastError(request->StatusNumber() == 200 ? std::string() : request->StatusDescription(), 0);
        break;
      }
    }
    request->Abort();
    platform::JoinThread(connector);
    // An aborted request cannot run again: the next attempt gets a fresh one.
    connectRequest_ = BuildRequest(connectUrl_, 'c');
    connectRequest_->OnConnected = [this](TScHttpWebRequest*) { connectedEvent_.SetEvent(); };
  }
  bool ended = false;
  if (connected) UpdateActivity();
  {
    // The tunnel opens, or a close has ended the connect, in one step with that close's test.
    std::lock_guard timerGuard(timerLock_);
    std::lock_guard guard(lock_);
    connecting_ = false;
    ended = connectEnded_;
    if (connected && !ended) {
      ZBX_ASSERT(keepAliveTimer_ == nullptr, "CRVioHttp");
      disconnected_ = false;
      keepAliveTimer_ = std::make_unique<TTimerThread>(static_cast<uint32_t>(keepAliveInterval_.load()),
                                                       lastActivity_, [this] {
                                                         keepAliveOf = this;
                                                         return KeepAlive();
                                                       });
      return;
    }
  }
  if (ended) {
    SetLastError(SSocketAborted, 0);
    throw SocketException(SSocketAborted, 0);
  }
  const std::string previous = LastErrorMessage();
  std::string message = "Cannot establish HTTP connection";
  if (!previous.empty()) message += ": " + previous;
  SetLastError(message, 0);
  throw HttpException(message);
}

bool TCRVioHttp::KeepAlive() {
  auto request = BuildRequest(scriptUrl_, 'l');
  request->ReadWriteTimeout = 30;
  request->Method = TScRequestMethod::rmGET;
  // A close ends the request at once (Abort): it waits for no answer.
  if (!Register(request.get())) return false;
  bool refused = false;
  std::exception_ptr failure;
  try {
    auto response = request->GetResponse();
    refused = true;  // unless the answer says OK
    CheckScriptAnswer(*response);
  } catch (const SocketException& e) {
    failure = std::make_exception_ptr(SocketException(e.what()));
  } catch (const HttpException& e) {
    failure = std::make_exception_ptr(HttpException(e.what()));
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(Exception(e.what()));
  }
  Unregister(request.get());
  if (!failure) return true;
  {
    std::lock_guard guard(pendingLock_);
    // Closed meanwhile: the close ended the request, no failure of the tunnel's.
    if (disconnected_) return false;
    // Moved, not copied: this thread keeps no hold on the failure a reader takes and frees.
    pendingError_ = std::move(failure);
  }
  if (!refused) return true;
  // The script's refusal closes the tunnel (or ends its stream, for the receive thread to close) once
  // the failure is kept: whoever the close tells (the TLS connection above) finds it, and the next
  // read or write reports it.
  try {
    EndTunnel(true);
  } catch (...) {
  }
  return false;
}

std::exception_ptr TCRVioHttp::EndingFailure(bool forWriter) {
  if (!disconnected_ && !ended_) return nullptr;
  std::lock_guard guard(pendingLock_);
  return forWriter && !pendingForWrites_ ? nullptr : pendingError_;
}

void TCRVioHttp::Cancel() {
  canceled_ = true;
  Close();
}

void TCRVioHttp::Close() { CloseTunnel(OnKeepAliveThread()); }

void TCRVioHttp::CloseTunnel(bool keepFailure) {
  bool first;
  {
    std::lock_guard guard(lock_);
    first = !disconnected_.exchange(true);
    // A connect under way ends: its requests in flight are aborted below, no new one starts.
    if (connecting_) connectEnded_ = true;
  }
  {
    // A wait or keep-alive in flight ends at once, and so do the pauses between waits.
    std::lock_guard guard(requestLock_);
    for (TScHttpWebRequest* request : requestsInFlight_) request->Abort();
  }
  closedEvent_.SetEvent();
  if (first) {
    try {
      auto response = Ask(scriptUrl_, 'x', 1);
      CheckScriptAnswer(*response);
    } catch (...) {
    }
  }
  // Once per connection (a later call only stops the receive thread), on whichever thread.
  TCRVio::Close();
  EndKeepAlive();
  if (!first) return;
  TakeHeldAnswer().reset();
  dataAnnounced_ = false;
  // A refusal no read or write reported is forgotten by a close of the owner's; the close the
  // refusal makes (on the keep-alive thread, or a refused write's) keeps it for the next read, and
  // so does every close once the refusal ended the stream (the receive thread's at its end).
  if (!keepFailure && !ended_) {
    std::lock_guard guard(pendingLock_);
    pendingError_ = nullptr;
  }
}

void TCRVioHttp::ReportPendingError(bool reading) {
  try {
    RaisePendingError(!reading);
  } catch (const std::exception& e) {
    if (reading)
      SetReadError(e.what(), 0);
    else
      SetWriteError(e.what(), 0);
  }
}

int32_t TCRVioHttp::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  // An answer held when the stream ended is read first.
  const bool over = disconnected_ || InputEnded();
  if (over || count == 0) {
    SetReadError(std::string(), 0);
    if (over) ReportPendingError(true);
    return 0;
  }
  SetReadError(std::string(), 0);
  int32_t done = 0;
  try {
    // An answer is let go only once its body has ended (a body that ends with its connection: once
    // a read found that end); one that filled the count is kept for the next read, whether or not
    // more of it has arrived yet.
    std::unique_ptr<TScHttpWebResponse> response = TakeHeldAnswer();
    for (bool held = response != nullptr;; held = false) {
      if (!response) {
        if (ended_) break;  // the script refused already: nothing more comes
        // The answer carries what a wait announced.
        dataAnnounced_ = false;
        response = SendRequest(scriptUrl_, 'r', true, -1);
        UpdateActivity();
      }
      try {
        for (int32_t got = 0; done < count && (got = response->Read(buffer, offset + done, count - done)) > 0;)
          done += got;
      } catch (const std::exception& failure) {
        // The body failed after its flag (it ended short of its length, its connection failed):
        // bytes the script took from the stream are lost, and a later answer would follow a gap.
        // The read fails, and the stream with it: later reads and writes report the failure.
        done = 0;
        EndKeepingFailure(failure, true);
        throw;
      }
      if (done == count) {
        if (!response->BodyEnded()) Hold(std::move(response));
        break;
      }
      // A kept answer that had ended gave nothing: the script is asked.
      if (done > 0 || !held) break;
      response.reset();
    }
  } catch (const std::exception& e) {
    SetReadError(e.what(), 0);
  }
  return done;
}

void TCRVioHttp::PostData(const uint8_t* buffer, int32_t offset, int32_t count) {
  RaisePendingError(true);
  auto request = BuildRequest(scriptUrl_, 'w');
  request->Method = TScRequestMethod::rmPOST;
  request->ContentLength = count;
  request->WriteBuffer(buffer, offset, count);
  auto response = request->GetResponse();
  CheckScriptResponse(*response, true);
  UpdateActivity();
}

int32_t TCRVioHttp::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (disconnected_ || ended_) {
    ReportPendingError(false);
    return 0;
  }
  int32_t total = 0;
  try {
    while (total < count) {
      SetWriteError(std::string(), 0);
      const int32_t piece = std::min(kMaxPost, count - total);
      PostData(buffer, offset + total, piece);
      total += piece;
    }
  } catch (const std::exception& e) {
    SetWriteError(e.what(), 0);
  }
  return total;
}

bool TCRVioHttp::WaitForData(int32_t timeoutMs) {
  {
    std::lock_guard guard(heldLock_);
    if (heldResponse_) return true;
  }
  // Announced to a wait (the receive thread's, say) and not read since: a handler's poll finds it.
  // At the stream's end the next read reports it.
  if ((dataAnnounced_ && !disconnected_) || ended_) return true;
  if (timeoutMs == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  bool result = false;
  for (bool pause = false; !disconnected_ && !ended_; pause = true) {
    // Rounds after a failed request or an answer of no data come 100 ms apart: a script that
    // answers at once is not asked without pause. A close ends the pause.
    if (pause) closedEvent_.WaitFor(timeoutMs > 0 ? std::clamp<int64_t>(left(), 0, 100) : 100);
    int32_t seconds = kWaitRequestSeconds;
    if (timeoutMs > 0) {
      if (left() <= 0) break;
      seconds = static_cast<int32_t>(std::clamp<int64_t>((left() + 999) / 1000, 1, kWaitRequestSeconds));
    }
    if (disconnected_ || ended_) break;
    auto request = BuildRequest(scriptUrl_, 's');
    request->ReadWriteTimeout = seconds;
    request->Method = TScRequestMethod::rmGET;
    if (!Register(request.get())) break;
    std::unique_ptr<TScHttpWebResponse> response;
    std::string flag;
    try {
      response = request->GetResponse();
      flag = ReadBody(*response, 3);
    } catch (...) {
      response.reset();
    }
    Unregister(request.get());
    if (!response) continue;
    if (flag.size() < 3) throw HttpException(kBadFlag);
    if (flag == "OK:") {
      dataAnnounced_ = true;
      result = true;
      break;
    }
  }
  if (disconnected_ || ended_) return true;
  if (result) UpdateActivity();
  return result;
}

}  // namespace zbx::secure
