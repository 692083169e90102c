// TScSecureConnection and its parameters: the HTTP client's byte connection over TCP.
#include "secure/transport/secure_connection.h"

#include "platform/ticks.h"
#include "secure/base/method.h"
#include "secure/base/sc_error.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_parser.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/vio_tcp.h"

namespace zbx::secure {
namespace {

constexpr const char* kForciblyClosed =
    "Error on data reading from the connection: \r\nAn existing connection was forcibly closed";

// The address inside the brackets of an IPv6 literal.
std::string ConnectHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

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
}

bool TScSecureConnectionParameters::Equals(const TScSecureConnectionParameters& o) const {
  auto same = TScHttpParser::SameText;
  const TProxyOptions& p = ProxyOptions;
  const TProxyOptions& q = o.ProxyOptions;
  return MinPoolSize == o.MinPoolSize && MaxPoolSize == o.MaxPoolSize && ConnectionLifeTime == o.ConnectionLifeTime &&
         Port == o.Port && IPVersion == o.IPVersion && AsyncReceive == o.AsyncReceive && IsSecure == o.IsSecure &&
         same(ConnectionGroupName, o.ConnectionGroupName) && same(BindAddress, o.BindAddress) &&
         same(HostName, o.HostName) && same(UserAgent, o.UserAgent) && same(p.Hostname, q.Hostname) &&
         p.Port == q.Port && same(p.Username, q.Username) && p.Password == q.Password &&
         p.SocksVersion == q.SocksVersion && p.UseSystemSettings == q.UseSystemSettings;
}

TScSecureConnection::TScSecureConnection() = default;

TScSecureConnection::~TScSecureConnection() {
  pool_ = nullptr;
  Close();
}

void TScSecureConnection::Open(const TScSecureConnectionParameters& parameters) {
  if (tcp_) throw Exception("Secure connection is already created");
  closed_ = false;
  std::lock_guard guard(lock_);
  isSecure_ = parameters.IsSecure;
  if (isSecure_) throw SocketException(kTlsNotAvailable);
  tcp_ = std::make_unique<TCRVioTcp>(&parameters.ProxyOptions, parameters.UserAgent, ConnectHost(parameters.HostName),
                                     parameters.Port, parameters.IPVersion);
  SetTimeout(parameters.Timeout);
  if (!parameters.BindAddress.empty()) {
    tcp_->SetBindAddress(parameters.BindAddress);
    tcp_->Bind();
  }
}

void TScSecureConnection::CloseTransport() {
  if (tcp_) tcp_->Close();
}

TCRVioTcp& TScSecureConnection::RequireTransport() {
  ZBX_ASSERT(tcp_ != nullptr, "CRSecureConnection");
  return *tcp_;
}

void TScSecureConnection::Connect(const CancellationToken* token) {
  connectTick_ = platform::GetTickCount64();
  TCRVioTcp& tcp = RequireTransport();
  if (token) {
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
    tcp.Connect();
  }
  closed_ = false;
  connected_ = true;
}

void TScSecureConnection::SetSessionInfo(const TScSSLSessionInfo* info) {
  if (!info) throw EScError(seInvalidInputArgs);
  throw EScError(seConnectionNotSecure);
}

void TScSecureConnection::SetTimeout(int32_t seconds) {
  if (tcp_) tcp_->SetTimeout(seconds);
}

bool TScSecureConnection::SystemProxyUsed() { return tcp_ && tcp_->ProxyOptions().SystemProxyFound; }

bool TScSecureConnection::CheckValid() {
  bool valid = !closed_ && tcp_ && tcp_->GetConnected();
  if (valid && Buffered() == 0 && tcp_->WaitForData(0)) valid = false;
  connected_ = valid;
  return valid;
}

void TScSecureConnection::Close() {
  TScConnectionPool* pool;
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    connected_ = false;
    pool = pool_;
  }
  if (pool && TScConnectionPoolManager::RegistryExists()) {
    pool->RaiseVersion();
    pool->PutConnection(this);
  } else {
    CloseTransport();
  }
}

void TScSecureConnection::Cancel() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    connected_ = false;
  }
  CloseTransport();
}

void TScSecureConnection::ReleaseToPool() {
  if (pool_ && TScConnectionPoolManager::RegistryExists()) pool_->PutConnection(this);
}

int32_t TScSecureConnection::DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) {
  TCRVioTcp& tcp = RequireTransport();
  const int32_t written = tcp.Write(buffer, offset, count);
  if (tcp.LastErrorCode() != 0) throw SocketException(tcp.LastErrorMessage(), tcp.LastErrorCode());
  return written;
}

bool TScSecureConnection::GetConnected() { return !closed_ && tcp_ != nullptr; }

void TScSecureConnection::RaiseReadError() {
  if (tcp_ && !tcp_->LastErrorMessage().empty()) throw SocketException(tcp_->LastErrorMessage(), tcp_->LastErrorCode());
  throw SocketException(kForciblyClosed);
}

int32_t TScSecureConnection::DoRead(uint8_t* buffer, int32_t offset, int32_t count) {
  return RequireTransport().ReadNoWait(buffer, offset, count);
}

bool TScSecureConnection::WaitForData(int32_t timeoutMs) {
  if (Buffered() > 0) return true;
  return tcp_ && tcp_->GetConnected() && tcp_->WaitForData(timeoutMs);
}

}  // namespace zbx::secure
