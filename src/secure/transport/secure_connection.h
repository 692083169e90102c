#pragma once
// TScSecureConnection: the byte connection under the HTTP client, a TCRWebHandler whose raw
// reads and writes go to a TCP transport (TLS connections wait for the TLS client component and
// are refused for now). TScSecureConnectionParameters describes one and is the pool key.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "access/transport_options.h"
#include "foundation/persistent.h"
#include "secure/base/cancellation_token.h"
#include "secure/transport/vio.h"
#include "secure/transport/web_handler.h"

namespace zbx::secure {

class TCRVioTcp;
class TScConnectionPool;
struct TScSSLSessionInfo;

// The message of a TLS connection asked for before the TLS client exists.
inline constexpr const char* kTlsNotAvailable = "TLS is not available yet: https and wss addresses cannot be opened";

class TScSecureConnectionParameters : public TPersistent {
public:
  const char* ClassName() const override { return "TScSecureConnectionParameters"; }
  void Assign(const TPersistent& source) override;
  // The pool key test: every member but Timeout; names without regard to case, the proxy
  // password exactly.
  bool Equals(const TScSecureConnectionParameters& other) const;

  TProxyOptions ProxyOptions;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  int32_t ConnectionLifeTime = 0;  // ms; 0: no limit
  std::string ConnectionGroupName;
  std::string UserAgent;
  std::string BindAddress;
  std::string HostName;
  int32_t Port = 0;
  TIPVersion IPVersion = ivIPv4;
  int32_t Timeout = 0;  // seconds
  bool IsSecure = false;
  bool AsyncReceive = true;
};

class TScSecureConnection : public TCRWebHandler {
public:
  TScSecureConnection();
  ~TScSecureConnection() override;

  const char* ClassName() const override { return "TScSecureConnection"; }

  // Prepares the transport without connecting. "Secure connection is already created" for a
  // second Open.
  void Open(const TScSecureConnectionParameters& parameters);
  // A cancelled token closes the socket.
  void Connect(const CancellationToken* token);
  // Nil: "Invalid input arguments"; without TLS: "Connection is not secure".
  void SetSessionInfo(const TScSSLSessionInfo* info);
  void SetTimeout(int32_t seconds);
  bool SystemProxyUsed();
  // Still usable: not closed, the socket open and, while idle, nothing readable (an idle
  // connection with readable bytes was closed by the server or holds stray data).
  bool CheckValid();
  // Closes; a pooled connection raises its pool's version and is given back, which discards it.
  void Close();
  // Closes the socket without touching a pool (from another thread, for an abort).
  void Cancel();
  // Gives the connection back to its pool, if it has one.
  void ReleaseToPool();

  int32_t DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool GetConnected() override;
  [[noreturn]] void RaiseReadError() override;
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForData(int32_t timeoutMs) override;

  bool IsSecure() const { return isSecure_; }
  bool Connected() const { return connected_; }
  bool IsClosed() const { return closed_; }
  uint64_t ConnectTick() const { return connectTick_; }
  TScConnectionPool* Pool() const { return pool_; }
  TCRVioTcp* Transport() const { return tcp_.get(); }

private:
  friend class TScConnectionPool;
  void CloseTransport();
  TCRVioTcp& RequireTransport();

  std::recursive_mutex lock_;
  std::unique_ptr<TCRVioTcp> tcp_;
  bool isSecure_ = false;
  uint64_t connectTick_ = 0;
  int32_t version_ = 0;
  TScConnectionPool* pool_ = nullptr;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace zbx::secure
