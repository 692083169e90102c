#pragma once
// TScSecureConnection: the byte connection under the HTTP client, a TCRWebHandler whose raw
// reads and writes go to a TCP transport (plain) or to a TLS client component (secure; plain until
// StartTLS, so a CONNECT tunnel can be opened first). TScSecureConnectionParameters describes one
// and is the pool key.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/transport_options.h"
#include "foundation/persistent.h"
#include "secure/base/cancellation_token.h"
#include "secure/base/error_codes.h"
#include "secure/transport/ssl_client_options.h"
#include "secure/transport/vio.h"
#include "secure/transport/web_handler.h"

namespace zbx::secure {

class TCRVioTcp;
class TScCertificate;
class TScConnectionPool;
class TScSSLClient;
class TScSSLSessionInfo;

// What the server certificate check of a TLS handshake saw: copies of the chain (leaf first) and
// the status before any handler changed it. A later user of the connection (a pooled one, or one
// resuming its session) runs its own handler on it, as its own handshake would have.
struct TScCertificateCheck {
  TScCertificateCheck();
  ~TScCertificateCheck();
  std::vector<std::unique_ptr<TScCertificate>> Chain;
  uint16_t Status = 0;
};

// Points of a connect where a test may hold the connecting thread, to abort from another thread
// there.
enum class TSecureConnectionPoint : uint8_t {
  Connecting,  // DoConnect begins (a TLS client has no socket yet)
  Connected,   // the transport connected; DoConnect is about to mark the connection connected
};
using TSecureConnectionPointHook = void (*)(TSecureConnectionPoint point);
// Called on the thread that reaches a point (nullptr: nothing). Answers the previous hook.
TSecureConnectionPointHook SetSecureConnectionPointHook(TSecureConnectionPointHook hook);

class TScSecureConnectionParameters : public TPersistent {
public:
  const char* ClassName() const override { return "TScSecureConnectionParameters"; }
  void Assign(const TPersistent& source) override;
  // The pool key test: every member but Timeout, the TLS settings included (their handlers
  // excepted); host, scheme and group names without regard to case, the proxy's user name and
  // password exactly (a proxy may tell users apart by case).
  bool Equals(const TScSecureConnectionParameters& other) const;

  TProxyOptions ProxyOptions;
  TScSSLClientOptions SSLOptions;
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
  // The origin the request addresses (HostName and Port may be an HTTP proxy's): its scheme
  // ("https:"), its host (the TLS server name) and its port. Part of the key, so that a tunnel or a
  // TLS session never carries a request to another origin.
  std::string Scheme;
  std::string ServerName;
  int32_t ServerPort = 0;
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
  // Switches TLS on (the handshake runs now) or off on a connected secure connection. Connect,
  // StartTLS, writes and reads fail with "Operation canceled" once Cancel was called.
  void StartTLS(bool value);
  // TLS runs on the connection.
  bool IsSecureRunning() const;
  // A copy of the TLS session in use; false without one.
  bool GetSessionInfo(TScSSLSessionInfo& session) const;
  // Nil: "Invalid input arguments"; without TLS: "Connection is not secure".
  void SetSessionInfo(const TScSSLSessionInfo* info);
  // The handlers of the request that uses the connection now, called by its handshake; a pool
  // clears them when the connection goes back.
  void SetCertificateHandlers(const TScRemoteCertificateValidationEvent& validation,
                              const TScObtainCRLEvent& obtainCRL);
  // The certificate check of the last handshake, or the one handed over with a resumed session;
  // null when none ran (a trusted server certificate, a resumption without one).
  std::shared_ptr<const TScCertificateCheck> CertificateCheck() const {
    std::lock_guard guard(checkLock_);
    return check_;
  }
  void SetCertificateCheck(std::shared_ptr<const TScCertificateCheck> check) {
    std::lock_guard guard(checkLock_);
    check_ = std::move(check);
  }
  // Whether the handshake of the last StartTLS checked the server's certificate itself.
  bool HandshakeChecked() const { return handshakeChecked_; }
  // The check of `options` (its ignore switches and its handler, run on a copy of the chain) on
  // the kept certificate check: seSuccess when it accepts the server, else the error its handshake
  // would have raised. Without a kept check, a handshake that could not resume (no session was
  // handed over) checked nothing by its own settings, shared by its pool, and seSuccess follows;
  // one offered a session may have resumed it unchecked, and only options that trust the server
  // certificate accept it (any other gets seCertificateNotValid).
  TScErrorCode PassesCertificateCheck(const TScSSLClientOptions& options);
  // TLS resumed a session the caller handed over and saw no certificate: the server was taken on
  // that caller's word, so the connection serves its request only. A pool keeps neither the
  // connection nor its session.
  void SetCallerVouched() { callerVouched_ = true; }
  bool CallerVouched() const { return callerVouched_; }
  // The connect, each read and each write of the transport (0: no limit).
  void SetTimeout(int32_t seconds);
  // The transport reached an HTTP proxy of the system settings: the caller runs CONNECT through
  // it (a SOCKS one the transport went through itself).
  bool SystemProxyUsed();
  // Still usable: not closed, the socket open and, while idle, nothing readable, neither in its
  // buffer nor with the transport (an idle connection with readable bytes was closed by the
  // server or holds stray data).
  bool CheckValid();
  // Closes; a pooled connection (a cancelled one too) raises its pool's version and is given
  // back, which discards it.
  void Close();
  // Closes the socket without touching a pool (from another thread, for an abort); a connect in
  // progress or not begun yet, reads, writes and StartTLS end with "Operation canceled", and the
  // owner's Close still gives the connection back.
  void Cancel() override;
  // Gives the connection back to its pool, if it has one.
  void ReleaseToPool();

  int32_t DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool GetConnected() override;
  [[noreturn]] void RaiseReadError() override;
  // TLS that ended without close_notify reads as the end of the stream: whether that cut a body
  // short is the response's question.
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForData(int32_t timeoutMs) override;
  std::exception_ptr ReadFailure() override;
  // Until EndReadLimit, reads wait at most `ms` for their bytes and then fail as a read that timed
  // out: the early answer read after a failed write stays within the request's time-out.
  void LimitReads(int32_t ms);
  void EndReadLimit();

  bool IsSecure() const { return isSecure_; }
  bool Connected() const { return connected_; }
  bool IsClosed() const { return closed_; }
  uint64_t ConnectTick() const { return connectTick_; }
  TScConnectionPool* Pool() const { return pool_; }
  // The TCP transport of a plain connection, or the one under the TLS client.
  TCRVioTcp* Transport() const;
  TScSSLClient* TlsClient() const { return tls_.get(); }

private:
  friend class TScConnectionPool;
  void DoConnect(const CancellationToken* token);
  // WaitForData past what the handler's own buffer holds.
  bool WaitForTransport(int32_t timeoutMs);
  // After an abort every failure is "Operation canceled"; otherwise `failure` goes on.
  [[noreturn]] void RaiseCanceledOr(std::exception_ptr failure);
  void CloseTransport();
  TCRVioTcp& RequireTransport();

  std::recursive_mutex lock_;
  std::unique_ptr<TCRVioTcp> tcp_;
  std::unique_ptr<TScSSLClient> tls_;
  bool isSecure_ = false;
  uint64_t connectTick_ = 0;
  int32_t version_ = 0;
  TScConnectionPool* pool_ = nullptr;
  // Written under lock_; read without it by the thread that uses the connection while Cancel
  // comes from another.
  std::atomic<bool> connected_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> canceled_{false};
  // Set by a handshake: the holder's, or a renegotiation's on the receive thread while the holder
  // reads the check (handing the connection back to its pool).
  mutable std::mutex checkLock_;
  std::shared_ptr<const TScCertificateCheck> check_;
  std::atomic<bool> handshakeChecked_{false};
  bool sessionOffered_ = false;
  bool callerVouched_ = false;
  // A write failed: the stream may stand within a record and its send buffer be full, so the close
  // sends no close_notify (which would wait out the time-out for room).
  std::atomic<bool> writeFailed_{false};
  uint64_t readDeadline_ = 0;  // LimitReads: the tick reads end at, 0 for none
};

}  // namespace zbx::secure
