// The code of vio_tcp.h: TCRVioTcp: the TCP client transport. Used by its tests.
#include "secure/transport/vio_tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "foundation/errors.h"
#include "secure/base/sc_error.h"
#include "secure/transport/host_resolver.h"
#include "secure/transport/proxy_handshake.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {

// ---- TConnectSlot -------------------------------------------------------------------------

bool TConnectSlot::Aborted() const {
  std::lock_guard guard(lock_);
  return aborted_;
}

void TConnectSlot::Abort() {
  std::shared_ptr<platform::TSocket> socket;
  {
    std::lock_guard guard(lock_);
    aborted_ = true;
    socket.swap(socket_);
  }
  if (socket) socket->Abort();
}

bool TConnectSlot::Publish(std::shared_ptr<platform::TSocket> socket) {
  std::lock_guard guard(lock_);
  if (aborted_) {
    socket->Abort();
    return false;
  }
  socket_ = std::move(socket);
  return true;
}

std::shared_ptr<platform::TSocket> TConnectSlot::Get() const {
  std::lock_guard guard(lock_);
  return socket_;
}

std::shared_ptr<platform::TSocket> TConnectSlot::Take() {
  std::lock_guard guard(lock_);
  return std::move(socket_);
}

// ---- TConnector ---------------------------------------------------------------------------

// The time-limited connect's thread. It holds itself while it runs, so a thread detached by
// AbortConnector frees itself at its end; an attached one is joined by its owner once it has
// delivered.
class TConnector : public std::enable_shared_from_this<TConnector> {
public:
  TConnector(TCRVioTcp* owner, std::string host, int32_t port, std::shared_ptr<platform::TSocket> socket)
      : owner_(owner),
        ownerSocketLock_(owner->socketLock_),
        slot_(std::move(socket)),
        host_(std::move(host)),
        port_(port),
        ipVersion_(owner->ipVersion_),
        isClient_(owner->isClient_) {}

  void Start() {
    auto self = shared_from_this();
    thread_ = platform::StartThread([self] { self->Execute(); }, TCRVioTcp::kConnectStackSize);
  }

  void Execute() {
    std::string errorText;
    int32_t errorCode = 0;
    try {
      TCRVioTcp::ConnectSocket(host_, port_, ipVersion_, isClient_, slot_, errorText, errorCode);
    } catch (const std::exception& e) {
      errorText = e.what();
    }
    std::lock_guard socketGuard(*ownerSocketLock_);
    std::lock_guard guard(lock_);
    if (owner_) {
      owner_->socket_ = slot_.Take();
      owner_->SetLastError(errorText, errorCode);
      owner_->connectEvent_->SetEvent();
      owner_ = nullptr;
    } else {
      slot_.Abort();
    }
  }

  std::mutex lock_;
  TCRVioTcp* owner_;  // nullptr once detached
  std::shared_ptr<std::recursive_mutex> ownerSocketLock_;
  TConnectSlot slot_;
  std::string host_;
  int32_t port_;
  TIPVersion ipVersion_;
  bool isClient_;
  platform::TThreadHandle thread_{};
};

// ---- TCRVioTcp ----------------------------------------------------------------------------

TCRVioTcp::TCRVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int32_t port,
                     TIPVersion ipVersion)
    : TCRVioSocket(std::move(host), port, ipVersion),
      UserAgent(std::move(userAgent)),
      connectEvent_(std::make_unique<platform::TEvent>(false)) {
  if (proxyOptions) proxyOptions_.Assign(*proxyOptions);
}

TCRVioTcp::~TCRVioTcp() {
  AbortConnector();
  try {
    Close();
  } catch (...) {
  }
}

void TCRVioTcp::AbortConnector() {
  std::shared_ptr<TConnector> connector;
  bool detached = false;
  {
    std::lock_guard socketGuard(*socketLock_);
    if (!connector_) return;
    connector = std::move(connector_);
    std::lock_guard guard(connector->lock_);
    if (connector->owner_) {
      connector->slot_.Abort();
      connector->owner_ = nullptr;
      detached = true;
      SetLastError(SSocketAborted, LastErrorCode());
    }
  }
  connectEvent_->SetEvent();
  // Never waited for under a lock; a detached thread ends on its own (its socket is aborted).
  if (detached)
    platform::DetachThread(connector->thread_);
  else
    platform::JoinThread(connector->thread_);
}

bool TCRVioTcp::WaitForConnect(TConnector*, int32_t timeoutMs, std::string& errorText) {
  errorText.clear();
  return connectEvent_->WaitFor(timeoutMs);
}

bool TCRVioTcp::ConnectSocket(const std::string& host, int32_t port, TIPVersion ipVersion, bool isClient,
                              TConnectSlot& slot, std::string& errorText, int32_t& errorCode) {
  std::vector<platform::TSocketAddress> addresses;
  ReachVioPoint(TVioPoint::ResolvingHost);
  int rc = ResolveHost(host, ipVersion, addresses);
  if (rc != 0) {
    errorCode = rc;
    errorText = FormatMessage(SUnknownHost, host.c_str(), rc, static_cast<unsigned>(rc));
    return false;
  }
  return ConnectAddresses(host, std::move(addresses), port, isClient, slot, errorText, errorCode);
}

bool TCRVioTcp::ConnectAddresses(const std::string& host, std::vector<platform::TSocketAddress> addresses,
                                 int32_t port, bool isClient, TConnectSlot& slot, std::string& errorText,
                                 int32_t& errorCode) {
  auto aborted = [&] {
    errorText = SSocketAborted;
    errorCode = 0;
    slot.Abort();
    return false;
  };
  // A socket the caller put in the slot (bound already) is kept: only its family can be tried.
  const std::shared_ptr<platform::TSocket> given = slot.Get();
  if (given) std::erase_if(addresses, [&](const platform::TSocketAddress& a) { return a.Family() != given->Family(); });
  if (!isClient && addresses.size() > 1) addresses.resize(1);
  if (addresses.empty()) {
    errorCode = EAI_NONAME;
    errorText = FormatMessage(SUnknownHost, host.c_str(), EAI_NONAME, static_cast<unsigned>(EAI_NONAME));
    return false;
  }
  int error = 0;
  for (platform::TSocketAddress& address : addresses) {
    if (slot.Aborted()) return aborted();
    std::shared_ptr<platform::TSocket> socket = slot.Get();
    if (!socket) {
      socket = platform::TSocket::Create(address.Family(), error);
      if (!socket) {
        errorCode = error;
        errorText = SocketErrorMessage(SCannotCreateSocket, error);
        continue;
      }
      socket->SetInt(SOL_SOCKET, SO_KEEPALIVE, 1);
      socket->SetInt(IPPROTO_TCP, TCP_KEEPIDLE, 15);
      socket->SetInt(IPPROTO_TCP, TCP_KEEPINTVL, 1);
      if (!slot.Publish(socket)) return aborted();
    }
    if (slot.Aborted()) return aborted();
    address.SetPort(static_cast<uint16_t>(port));
    if (!isClient) {
      socket->SetInt(SOL_SOCKET, SO_REUSEADDR, 1);
      error = socket->Bind(reinterpret_cast<const sockaddr*>(&address.storage), address.length);
      if (error) errorText = SocketErrorMessage(SCannotBind, host, error);
    } else {
      error = socket->Connect(reinterpret_cast<const sockaddr*>(&address.storage), address.length);
      if (error == ECANCELED) return aborted();
      if (error) errorText = SocketErrorMessage(SCannotConnect, host, error);
    }
    if (!error) return slot.Aborted() ? aborted() : true;
    errorCode = error;
    // A failed connect leaves a socket of our own unusable: the next address gets a new one.
    if (!given) slot.Take();
  }
  slot.Abort();
  return false;
}

bool TCRVioTcp::TryConnect() {
  TCRVio::TryConnect();
  AbortConnector();
  aborted_ = false;
  ClearLastError();
  if (host_.empty()) host_ = "localhost";
  if (proxyOptions_.SocksVersion == svNoSocks && proxyOptions_.ExternalHttpConnect) proxyOptions_.Hostname.clear();

  std::string targetHost;
  int32_t targetPort = 0;
  std::string systemHost;
  int32_t systemPort = 0;
  bool proxied = true;
  if (!isClient_) {
    targetHost = bindAddress_;
  } else if (proxyOptions_.UseSystemSettings && proxyOptions_.GetSystemProxy(systemHost, systemPort)) {
    targetHost = systemHost;
    targetPort = systemPort;
  } else if (!proxyOptions_.Hostname.empty()) {
    targetHost = proxyOptions_.Hostname;
    targetPort = proxyOptions_.Port;
  } else {
    targetHost = host_;
    targetPort = port_;
    proxied = false;
  }
  if (!proxyOptions_.UseSystemSettings) proxyOptions_.SystemProxyFound = false;
  // A port outside 1-65535 names none, or would wrap into another one on the socket or in a
  // proxy's request.
  auto portNumber = [](int32_t port) { return port >= 1 && port <= 65535; };
  if (isClient_ && (!portNumber(targetPort) || (proxied && !portNumber(port_)))) throw EScError(seWrongPort);

  bool result = false;
  try {
    // The lookup and the connect run on a connect thread in every case, so that a Close or Cancel
    // from another thread ends them at once (getaddrinfo listens to nothing); without a time-out
    // the wait has no limit.
    connectEvent_->ResetEvent();
    TConnector* connector = nullptr;
    {
      // A close from another thread since this connect began, or a cancel, ends it here.
      std::lock_guard socketGuard(*socketLock_);
      if (!aborted_ && !canceled_) {
        auto created = std::make_shared<TConnector>(this, targetHost, targetPort, socket_);
        created->Start();
        connector_ = created;
        connector = created.get();
      }
    }
    const int64_t limit =
        connectionTimeout_ > 0 ? std::min<int64_t>(static_cast<int64_t>(connectionTimeout_) * 1000, INT_MAX) : -1;
    std::string errorText;
    if (!connector) {
      SetLastError(SSocketAborted, 0);
    } else if (!WaitForConnect(connector, static_cast<int32_t>(limit), errorText)) {
      AbortConnector();
      if (errorText.empty()) errorText = FormatMessage(SConnectionTimedOut, targetHost.c_str());
      SetLastError(errorText, LastErrorCode());
    } else {
      {
        std::lock_guard socketGuard(*socketLock_);
        result = LastErrorMessage().empty() && socket_ != nullptr;
      }
      // The thread has delivered: joined now rather than when the transport closes, which for a
      // pooled connection may be much later.
      AbortConnector();
    }
    if (result) {
      if (auto socket = GetSocket()) ApplyOptions(*socket, isClient_);
      else result = false;
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
  if (!result) CloseSocket();
  return result;
}

void TCRVioTcp::RaiseLastError() {
  std::string message = LastErrorMessage();
  if (message.empty()) throw SocketException(SUnknownSocketError, 0);
  throw SocketException(message, LastErrorCode());
}

void TCRVioTcp::Connect() {
  isClient_ = true;
  if (!TryConnect()) RaiseLastError();
  try {
    if (proxyOptions_.SystemProxyFound) {
      // The system proxy is spoken to as its entry says; an HTTP one is left to a caller that runs
      // CONNECT itself, as an explicit HTTP proxy is.
      if (proxyOptions_.SystemSocksVersion == svNoSocks && proxyOptions_.ExternalHttpConnect) return;
      TProxyOptions system;
      system.Assign(proxyOptions_);
      system.SocksVersion = proxyOptions_.SystemSocksVersion;
      if (proxyOptions_.SystemProxyResolvesNames) system.ResolveDNS = false;
      ProxyHandshake(*this, system, host_, port_, ipVersion_, UserAgent);
    } else if (!proxyOptions_.Hostname.empty()) {
      ProxyHandshake(*this, proxyOptions_, host_, port_, ipVersion_, UserAgent);
    }
  } catch (...) {
    // Closed from another thread meanwhile (an abort): whatever the handshake met then (a reply
    // cut short, a socket gone) is no failure of the proxy's.
    const bool aborted = Closed();
    CloseSocket();
    if (aborted) {
      SetLastError(SSocketAborted, 0);
      throw SocketException(SSocketAborted, 0);
    }
    throw;
  }
}

bool TCRVioTcp::TryBind() {
  if (GetConnected()) throw SocketException(SSocketError, 0);
  if (bindAddress_.empty()) bindAddress_ = ipVersion_ == ivIPv4 ? "0.0.0.0" : "::";
  isClient_ = false;
  bool result = false;
  try {
    result = TryConnect();
  } catch (...) {
    isClient_ = true;
    throw;
  }
  isClient_ = true;
  return result;
}

void TCRVioTcp::Bind() {
  if (!TryBind()) RaiseLastError();
}

void TCRVioTcp::Close() {
  AbortConnector();
  TCRVio::Close();
}

void TCRVioTcp::Cancel() {
  {
    std::lock_guard socketGuard(*socketLock_);
    canceled_ = true;
  }
  Close();
}

void TCRVioTcp::CloseSocket() {
  std::lock_guard socketGuard(*socketLock_);
  TCRVioSocket::CloseSocket();
}

void TCRVioTcp::ShutdownConnection(int how) {
  if (auto socket = GetSocket()) socket->Shutdown(how);
}

int32_t TCRVioTcp::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  auto socket = GetSocket();
  if (!socket) throw SocketException(SSocketNotConnected, 0);
  SetReadError(std::string(), 0);
  int error = 0;
  int64_t got = socket->Receive(buffer + offset, static_cast<size_t>(count), error);
  if (got < 0) {
    if (SocketUnitClosing()) return 0;
    // A blocking socket answers EAGAIN once its receive time-out passed.
    const auto timeoutMs = static_cast<int>(std::min<int64_t>(int64_t{receiveTimeout_} * 1000, INT32_MAX));
    if (error == EAGAIN || error == EWOULDBLOCK)
      SetReadError(FormatMessage(SReadTimedOut, timeoutMs), error);
    else
      SetReadError(SocketErrorMessage(SErrorOnDataReading, error), error);
    return 0;
  }
  return static_cast<int32_t>(got);
}

int32_t TCRVioTcp::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  auto socket = GetSocket();
  if (!socket) throw SocketException(SSocketNotConnected, 0);
  SetWriteError(std::string(), 0);
  int error = 0;
  int64_t sent = socket->Send(buffer + offset, static_cast<size_t>(count), error);
  if (sent < 0) {
    if (!SocketUnitClosing()) SetWriteError(SocketErrorMessage(SErrorOnDataWriting, error), error);
    return 0;
  }
  return static_cast<int32_t>(sent);
}

bool TCRVioTcp::TakeReadersEnd() {
  const int32_t code = ReadErrorCode();
  if (code != ECONNRESET && code != ECONNABORTED && code != EPIPE) return false;
  SetWriteError(SocketErrorMessage(SErrorOnDataWriting, code), code);
  return true;
}

int32_t TCRVioTcp::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  auto socket = GetSocket();
  if (!socket) {
    if (!TakeReadersEnd()) SetWriteError(SInvalidSocketWrite, 0);
    return 0;
  }
  SetWriteError(std::string(), 0);
  // The whole write ends within the send time-out (0: no limit), however much of it went out: a
  // peer that stops reading fails it then rather than holding it for ever.
  const int64_t limitMs = sendTimeout_ > 0 ? int64_t{sendTimeout_} * 1000 : -1;
  const auto start = std::chrono::steady_clock::now();
  auto timedOut = [&] {
    SetWriteError(FormatMessage(SWriteTimedOut, static_cast<int>(std::min<int64_t>(limitMs, INT32_MAX))), ETIMEDOUT);
  };
  int32_t done = 0;
  while (done < count) {
    int error = 0;
    const int64_t sent = socket->Send(buffer + offset + done, static_cast<size_t>(count - done), error, false);
    if (sent > 0) {
      done += static_cast<int32_t>(sent);
      continue;
    }
    if (sent == 0) break;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      if (!SocketUnitClosing()) SetWriteError(SocketErrorMessage(SErrorOnDataWriting, error), error);
      break;
    }
    int wait = -1;
    if (limitMs >= 0) {
      const int64_t left =
          limitMs -
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (left <= 0) {
        timedOut();
        break;
      }
      wait = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    const bool watchEnd = writeEndsAtPeerEnd_.load();
    const int rc = socket->WaitWritable(wait, error, watchEnd);
    if (rc == 1 && watchEnd && socket->PeerEnded()) {
      // Room may have come with the end: only a write that still cannot go on fails.
      const int64_t sent = socket->Send(buffer + offset + done, static_cast<size_t>(count - done), error, false);
      if (sent > 0) {
        done += static_cast<int32_t>(sent);
        continue;
      }
      const bool failed = sent < 0 && error != EAGAIN && error != EWOULDBLOCK;  // a reset
      if (!SocketUnitClosing())
        SetWriteError(failed ? SocketErrorMessage(SErrorOnDataWriting, error) : std::string(SWritePeerEnded),
                      failed ? error : EPIPE);
      break;
    }
    if (rc == 0) {
      timedOut();
      break;
    }
    if (rc == -2) {
      // Closed from another thread: an abort, or a reader that met the connection's end.
      if (!SocketUnitClosing() && !TakeReadersEnd())
        SetWriteError(SocketErrorMessage(SErrorOnDataWriting, ECANCELED), ECANCELED);
      break;
    }
    if (rc < 0) {
      if (!SocketUnitClosing()) SetWriteError(SocketErrorMessage(SErrorOnDataWriting, error), error);
      break;
    }
  }
  return done;
}

int32_t TCRVioTcp::GetAvailable() {
  auto socket = GetSocket();
  if (!socket) throw SocketException(SSocketNotConnected, 0);
  int error = 0;
  int64_t available = socket->Available(error);
  if (available < 0) {
    std::string message = SocketErrorMessage(SErrorOnRetrievingOptions, error);
    SetLastError(message, error);
    throw SocketException(message, error);
  }
  return static_cast<int32_t>(available);
}

}  // namespace zbx::secure
