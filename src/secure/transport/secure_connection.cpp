// TScSecureConnection and its parameters: the HTTP client's byte connection over TCP or TLS.
#include "secure/transport/secure_connection.h"

#include <algorithm>

#include "platform/ticks.h"
#include "secure/base/exceptions.h"
#include "secure/base/method.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_parser.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/ssl_client.h"
#include "secure/transport/tls_certificate_chain.h"
#include "secure/transport/transport_messages.h"
#include "secure/transport/vio_tcp.h"

namespace zbx::secure {
namespace {

// The server ended the connection in order (no failure of the transport) where an answer was due,
// or before the request was written.
constexpr const char* kClosedWithoutAnswer = "The server closed the connection without a complete answer";
constexpr const char* kClosedBeforeWrite = "The server closed the connection before the request was written";

std::atomic<TSecureConnectionPointHook> pointHook{nullptr};

void Reached(TSecureConnectionPoint point) {
  if (TSecureConnectionPointHook hook = pointHook.load()) hook(point);
}

// The address inside the brackets of an IPv6 literal.
std::string ConnectHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

TSecureConnectionPointHook SetSecureConnectionPointHook(TSecureConnectionPointHook hook) {
  return pointHook.exchange(hook);
}

void TScSecureConnectionParameters::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TScSecureConnectionParameters*>(&source);
  if (!other) return TPersistent::Assign(source);
  ProxyOptions.Assign(other->ProxyOptions);
  MinPoolSize = other->MinPoolSize;
  MaxPoolSize = other->MaxPoolSize;
  ConnectionLifeTime = other->ConnectionLifeTime;
  ConnectionGroupName = other->ConnectionGroupName;
  UserAgent = other->UserAgent;
  BindAddress = other->BindAddress;
  HostName = other->HostName;
  Port = other->Port;
  IPVersion = other->IPVersion;
  Timeout = other->Timeout;
  IsSecure = other->IsSecure;
  AsyncReceive = other->AsyncReceive;
  SSLOptions.Assign(other->SSLOptions);
  Scheme = other->Scheme;
  ServerName = other->ServerName;
  ServerPort = other->ServerPort;
}

bool TScSecureConnectionParameters::Equals(const TScSecureConnectionParameters& o) const {
  auto same = TScHttpParser::SameText;
  const TProxyOptions& p = ProxyOptions;
  const TProxyOptions& q = o.ProxyOptions;
  return MinPoolSize == o.MinPoolSize && MaxPoolSize == o.MaxPoolSize && ConnectionLifeTime == o.ConnectionLifeTime &&
         Port == o.Port && IPVersion == o.IPVersion && AsyncReceive == o.AsyncReceive && IsSecure == o.IsSecure &&
         same(ConnectionGroupName, o.ConnectionGroupName) && same(BindAddress, o.BindAddress) &&
         same(HostName, o.HostName) && same(UserAgent, o.UserAgent) && same(p.Hostname, q.Hostname) &&
         p.Port == q.Port && p.Username == q.Username && p.Password == q.Password &&
         p.SocksVersion == q.SocksVersion && p.UseSystemSettings == q.UseSystemSettings &&
         same(Scheme, o.Scheme) && same(ServerName, o.ServerName) && ServerPort == o.ServerPort &&
         SSLOptions.SameSettings(o.SSLOptions);
}

TScCertificateCheck::TScCertificateCheck() = default;
TScCertificateCheck::~TScCertificateCheck() = default;

TScSecureConnection::TScSecureConnection() = default;

TScSecureConnection::~TScSecureConnection() {
  pool_ = nullptr;
  Close();
}

void TScSecureConnection::Open(const TScSecureConnectionParameters& parameters) {
  if (tcp_ || tls_) throw Exception("Secure connection is already created");
  closed_ = false;
  std::lock_guard guard(lock_);
  isSecure_ = parameters.IsSecure;
  if (isSecure_) {
    tls_ = std::make_unique<TScSSLClient>();
    tls_->SetHostName(ConnectHost(parameters.HostName));
    tls_->SetPort(parameters.Port);
    tls_->SetIPVersion(parameters.IPVersion);
    tls_->SetEventsCallMode(ecDirectly);
    tls_->SetAsyncMode(parameters.AsyncReceive);
    tls_->SetDisableCloseSocketOnShutdownAlert(false);
    tls_->SetProxyOptions(parameters.ProxyOptions);
    tls_->AssignSSLOptions(parameters.SSLOptions);
    tls_->ServerHostName = ConnectHost(parameters.ServerName);
    // The check is kept for later users of the connection; the current user's handler (set by
    // AssignSSLOptions) runs after it. Kept by an observer, not a handler: a chain without an anchor
    // is then checked only when the user's handler could still accept it.
    tls_->OnServerCertificateChecked = [this](const std::vector<TScCertificate*>& chain, uint16_t status) {
      auto check = std::make_shared<TScCertificateCheck>();
      check->Status = status;
      for (TScCertificate* certificate : chain) {
        check->Chain.push_back(std::make_unique<TScCertificate>(nullptr));
        check->Chain.back()->Assign(*certificate);
      }
      SetCertificateCheck(std::move(check));
      handshakeChecked_ = true;
    };
  } else {
    tcp_ = std::make_unique<TCRVioTcp>(&parameters.ProxyOptions, parameters.UserAgent,
                                       ConnectHost(parameters.HostName), parameters.Port, parameters.IPVersion);
  }
  SetTimeout(parameters.Timeout);
  if (!parameters.BindAddress.empty()) {
    if (tls_) {
      tls_->SetBindAddress(parameters.BindAddress);
    } else {
      tcp_->SetBindAddress(parameters.BindAddress);
      tcp_->Bind();
    }
  }
}

TCRVioTcp* TScSecureConnection::Transport() const {
  if (tcp_) return tcp_.get();
  if (tls_ && tls_->Socket()) return dynamic_cast<TCRVioTcp*>(tls_->Socket()->Transport());
  return nullptr;
}

void TScSecureConnection::CloseTransport() {
  // Abrupt on purpose (an abort from another thread): no close_notify.
  if (TCRVioTcp* tcp = Transport()) tcp->Close();
}

TCRVioTcp& TScSecureConnection::RequireTransport() {
  ZBX_ASSERT(tcp_ != nullptr, "CRSecureConnection");
  return *tcp_;
}

void TScSecureConnection::RaiseCanceledOr(std::exception_ptr failure) {
  if (canceled_) throw OperationCanceledException(kOperationCanceled);
  std::rethrow_exception(failure);
}

void TScSecureConnection::Connect(const CancellationToken* token) {
  try {
    DoConnect(token);
  } catch (...) {
    RaiseCanceledOr(std::current_exception());
  }
}

void TScSecureConnection::DoConnect(const CancellationToken* token) {
  connectTick_ = platform::GetTickCount64();
  Reached(TSecureConnectionPoint::Connecting);
  if (tls_) {
    tls_->Connect(token);
  } else if (token) {
    TCRVioTcp& tcp = RequireTransport();
    auto* t = const_cast<CancellationToken*>(token);
    const TMethod close = MakeMethod<&TScSecureConnection::CloseTransport>(this);
    t->Register(close);
    try {
      tcp.Connect();
    } catch (...) {
      t->Unregister(close);
      throw;
    }
    t->Unregister(close);
  } else {
    RequireTransport().Connect();
  }
  Reached(TSecureConnectionPoint::Connected);
  // An HTTP server that answered and ended its side reads no more of the request.
  if (TCRVioTcp* tcp = Transport()) tcp->SetWriteEndsAtPeerEnd(true);
  std::lock_guard guard(lock_);
  // An abort that came as the connect finished closed the transport all the same.
  if (canceled_) throw OperationCanceledException(kOperationCanceled);
  closed_ = false;
  connected_ = true;
}

void TScSecureConnection::StartTLS(bool value) {
  ZBX_ASSERT(tls_ != nullptr, "CRSecureConnection");
  if (value) handshakeChecked_ = false;
  try {
    tls_->SetIsSecure(value);
  } catch (...) {
    RaiseCanceledOr(std::current_exception());
  }
}

void TScSecureConnection::SetCertificateHandlers(const TScRemoteCertificateValidationEvent& validation,
                                                 const TScObtainCRLEvent& obtainCRL) {
  if (!tls_) return;
  tls_->OnServerCertificateValidation = validation;
  tls_->OnObtainCRL = obtainCRL;
}

TScErrorCode TScSecureConnection::PassesCertificateCheck(const TScSSLClientOptions& options) {
  const std::shared_ptr<const TScCertificateCheck> check = CertificateCheck();
  // A session resumed without a kept check: nothing vouches for the server.
  if (!check) return !sessionOffered_ || options.TrustServerCertificate ? seSuccess : seCertificateNotValid;
  TScCertificateStatusSet status = TScCertificateStatusSet::FromBits(check->Status);
  if (options.OnServerCertificateValidation) {
    // As the handshake calls it, with copies: the kept check is shared with other connections.
    std::vector<TScCertificate*> chain;
    for (const auto& certificate : check->Chain) chain.push_back(certificate.get());
    TScCertificate leaf(nullptr);
    if (!chain.empty()) leaf.Assign(*chain.front());
    TScTLSCertificateChain::NotifyValidation(options.OnServerCertificateValidation, tls_.get(),
                                             chain.empty() ? nullptr : &leaf, chain, status);
  }
  return TScTLSCertificateChain::StatusError(
      status.Bits() & ~TScTLSCertificateChain::ExcusedBits(options.IgnoreServerCertificateValidity,
                                                           options.IgnoreServerCertificateConstraints,
                                                           options.IgnoreServerCertificateInsecurity));
}

bool TScSecureConnection::IsSecureRunning() const { return tls_ && tls_->GetIsSecure(); }

bool TScSecureConnection::GetSessionInfo(TScSSLSessionInfo& session) const {
  if (!IsSecureRunning()) return false;
  tls_->GetSessionInfo()->AssignTo(session);
  return !session.GetMasterSecret().empty();
}

void TScSecureConnection::SetSessionInfo(const TScSSLSessionInfo* info) {
  if (!info) throw EScError(seInvalidInputArgs);
  if (!tls_) throw EScError(seConnectionNotSecure);
  tls_->SetSessionInfo(info);
  sessionOffered_ = true;
}

void TScSecureConnection::SetTimeout(int32_t seconds) {
  if (tls_)
    tls_->SetTimeout(seconds);
  else if (tcp_) {
    tcp_->SetTimeout(seconds);
    tcp_->SetSendTimeout(seconds);
  }
}

bool TScSecureConnection::SystemProxyUsed() {
  TCRVioTcp* tcp = Transport();
  return tcp && tcp->ProxyOptions().SystemProxyFound && tcp->ProxyOptions().SystemSocksVersion == svNoSocks;
}

bool TScSecureConnection::CheckValid() {
  bool valid = !closed_ && (tls_ ? tls_->GetConnected() : tcp_ && tcp_->GetConnected());
  // An idle connection with bytes to read was closed by the server or holds stray data, whether
  // they are in its own buffer already or still with the transport; under TLS that is decrypted
  // data waiting, or (reading on demand) records not read yet. Its next answer would not be the
  // next request's.
  if (valid && Buffered() > 0) valid = false;
  if (valid) {
    if (tls_) {
      TSecureSocket* socket = tls_->Socket();
      if (socket->GetAvailable() > 0 || (!tls_->GetAsyncMode() && socket->Transport()->WaitForData(0))) valid = false;
    } else if (tcp_->WaitForData(0)) {
      valid = false;
    }
  }
  connected_ = valid;
  return valid;
}

void TScSecureConnection::Close() {
  TScConnectionPool* pool;
  bool wasClosed;
  {
    std::lock_guard guard(lock_);
    pool = pool_;
    wasClosed = closed_;
    // A cancelled connection is closed already but still holds its pool slot.
    if (wasClosed && !pool) return;
    closed_ = true;
    connected_ = false;
  }
  if (pool && TScConnectionPoolManager::RegistryExists()) {
    pool->RaiseVersion();
    pool->PutConnection(this);
  } else if (wasClosed) {
    return;
  } else if (tls_ && !writeFailed_) {
    try {
      tls_->Disconnect();
    } catch (...) {
      // The close_notify of a broken connection cannot go out; the transport is closed anyway.
      CloseTransport();
    }
  } else {
    CloseTransport();
  }
}

void TScSecureConnection::Cancel() {
  {
    std::lock_guard guard(lock_);
    canceled_ = true;
    closed_ = true;
    connected_ = false;
  }
  // The TLS client may be creating its socket on the connecting thread: it hands the transport
  // over under its own lock. Either transport stays cancelled for any connect still to come.
  if (tls_)
    tls_->Abort();
  else if (tcp_)
    tcp_->Cancel();
}

void TScSecureConnection::ReleaseToPool() {
  if (pool_ && TScConnectionPoolManager::RegistryExists()) pool_->PutConnection(this);
}

int32_t TScSecureConnection::DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) {
  try {
    if (tls_) {
      if (tls_->WriteBuffer(buffer + offset, count) == 0 && count > 0) throw SocketException(kClosedBeforeWrite);
      return count;
    }
    TCRVioTcp& tcp = RequireTransport();
    const int32_t written = tcp.Write(buffer, offset, count);
    if (tcp.LastErrorCode() != 0) throw SocketException(tcp.LastErrorMessage(), tcp.LastErrorCode());
    return written;
  } catch (...) {
    writeFailed_ = true;
    RaiseCanceledOr(std::current_exception());
  }
}

bool TScSecureConnection::GetConnected() { return !closed_ && (tcp_ != nullptr || tls_ != nullptr); }

std::exception_ptr TScSecureConnection::ReadFailure() {
  if (canceled_) return std::make_exception_ptr(OperationCanceledException(kOperationCanceled));
  if (tls_) {
    if (std::exception_ptr failure = tls_->GetLastException()) {
      // A TLS end without close_notify is the plain end of the stream here (see DoRead).
      try {
        std::rethrow_exception(failure);
      } catch (const EScError& e) {
        if (e.ErrorCode() == seConnectionClosed) return nullptr;
      } catch (...) {
      }
      return failure;
    }
  }
  if (tcp_ && !tcp_->LastErrorMessage().empty())
    return std::make_exception_ptr(SocketException(tcp_->LastErrorMessage(), tcp_->LastErrorCode()));
  return nullptr;
}

void TScSecureConnection::RaiseReadError() {
  if (std::exception_ptr failure = ReadFailure()) std::rethrow_exception(failure);
  throw SocketException(kClosedWithoutAnswer);
}

void TScSecureConnection::LimitReads(int32_t ms) {
  readDeadline_ = platform::GetTickCount64() + static_cast<uint64_t>(std::max(ms, 1));
  // A TLS read on demand may wait in the socket for records after the ones at hand (session
  // tickets): the socket's own wait is bounded too.
  if (tls_ && !tls_->GetAsyncMode())
    if (TCRVioTcp* tcp = Transport())
      if (auto socket = tcp->GetSocket()) socket->SetTimeoutMs(SO_RCVTIMEO, std::max(ms, 1));
}

void TScSecureConnection::EndReadLimit() {
  readDeadline_ = 0;
  if (tls_ && !tls_->GetAsyncMode())
    if (TCRVioTcp* tcp = Transport())
      if (auto socket = tcp->GetSocket()) SetSocketReceiveTimeout(*socket, tcp->GetReceiveTimeout());
}

int32_t TScSecureConnection::DoRead(uint8_t* buffer, int32_t offset, int32_t count) {
  if (readDeadline_ != 0) {
    const uint64_t now = platform::GetTickCount64();
    const auto left = static_cast<int32_t>(readDeadline_ > now ? readDeadline_ - now : 0);
    if (!WaitForTransport(left) && GetConnected() && !canceled_)
      throw SocketException(FormatMessage(SReadTimedOut, left), kReadTimedOutCode);
  }
  try {
    if (tls_) return tls_->ReadBuffer(buffer + offset, count);
    return RequireTransport().ReadNoWait(buffer, offset, count);
  } catch (const EScError& e) {
    // A TLS end without close_notify is the plain end of the stream here.
    if (!canceled_ && e.ErrorCode() == seConnectionClosed) return 0;
    RaiseCanceledOr(std::current_exception());
  } catch (const Exception&) {
    RaiseCanceledOr(std::current_exception());
  }
}

bool TScSecureConnection::WaitForData(int32_t timeoutMs) {
  if (Buffered() > 0) return true;
  return WaitForTransport(timeoutMs);
}

bool TScSecureConnection::WaitForTransport(int32_t timeoutMs) {
  if (tls_) {
    try {
      return tls_->WaitForData(timeoutMs);
    } catch (const Exception&) {
      return false;  // the socket failed meanwhile: the next read reports why
    }
  }
  return tcp_ && tcp_->GetConnected() && tcp_->WaitForData(timeoutMs);
}

}  // namespace zbx::secure
