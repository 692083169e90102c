#pragma once
// TScSSLClient: the TLS client component. It opens a TCP connection (directly, through a proxy or
// the HTTP tunnel), switches it to TLS on demand with the security options built from its
// properties, supplies the client certificate from a storage, forwards the certificate and CRL
// events and delivers asynchronous-receive notifications in the chosen thread mode. The secure
// HTTP connection uses it for https. TScSSLSecurityOptions groups its certificate-check switches
// and the extension switches kept in its ClientHello list.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "access/transport_options.h"
#include "foundation/class_info.h"
#include "platform/exception.h"
#include "secure/base/cancellation_token.h"
#include "secure/base/guarded_event.h"
#include "secure/base/shared_types.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/secure_socket.h"
#include "secure/transport/security_options.h"
#include "secure/transport/session_types.h"
#include "secure/transport/ssl_client_options.h"

namespace zbx::secure {

class TScSSLClient;
class TScStorage;

class TScSSLSecurityOptions {
public:
  // The extension switches read and write the client's ClientHello list (seInvalidInputArgs
  // without one).
  explicit TScSSLSecurityOptions(TTLSHelloExtensions* clientHelloExtensions);

  // The nine switches and the server name (the extension switches live in the list).
  void Assign(const TScSSLSecurityOptions& source);

  bool GetUseExtendedMasterSecret() const;
  void SetUseExtendedMasterSecret(bool value);
  bool GetUseSecureSessionResumption() const;
  void SetUseSecureSessionResumption(bool value);
  bool GetUseSecureRenegotiation() const;
  void SetUseSecureRenegotiation(bool value);
  bool GetUseSignatureAlgorithmsExtension() const;
  void SetUseSignatureAlgorithmsExtension(bool value);

  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  // The name to announce in server_name; empty: HostName when it is a DNS name.
  std::string ServerNameIndication;

private:
  TTLSHelloExtensions* list_;
};

class TScSSLClient : public IClassTyped {
public:
  static const TClassInfo ClassInfo;

  using TNotifyEvent = std::function<void(TScSSLClient* sender)>;
  using TErrorEvent = std::function<void(TScSSLClient* sender, const Exception& error)>;

  TScSSLClient();
  TScSSLClient(const TScSSLClient&) = delete;
  TScSSLClient& operator=(const TScSSLClient&) = delete;
  // Disconnects, withdraws queued notifications and frees the socket.
  virtual ~TScSSLClient();

  const TClassInfo& ClassType() const override { return ClassInfo; }

  // The TCP connection (proxy or tunnel included); TLS starts with IsSecure. The handlers run on
  // the thread of the call that fires them: one may Disconnect or Abort the client (a connect or a
  // handshake in progress then raises: "Connection is closed", "Socket was aborted"), but not
  // destroy it; Connect and SetIsSecure from within one of the client's own handlers raise
  // InvalidOperationException.
  void Connect(const CancellationToken* token = nullptr);
  void Disconnect();
  // From another thread, for good: closes the transport abruptly (no close_notify), ending a
  // connect in progress; a connect that had not reached its transport yet, and every later one,
  // fails ("Socket was aborted").
  void Abort();
  bool GetConnected();
  void SetConnected(bool value) { value ? Connect() : Disconnect(); }
  bool GetIsSecure();
  // Builds the security options and starts TLS on the socket (seClientClosed without one).
  void SetIsSecure(bool value);

  // 0 when the connection counts as closed. After a close without close_notify, once every byte
  // was read, raises EScError seConnectionClosed ("Connection is closed"), reading on demand or
  // in the background (there once); after a failure that ended the connection (a reset, a
  // renegotiation refused by either side, a raising OnAsyncReceive, the tunnel's refused
  // keep-alive) raises that failure once, past the last byte.
  int32_t ReadBuffer(uint8_t* buffer, int32_t count);
  // 0 when the connection counts as closed; after a failure that ended it, raises that failure
  // (once), then under TLS "Connection is closed".
  int32_t WriteBuffer(const uint8_t* buffer, int32_t count);
  bool WaitForData(int32_t timeoutMs);
  // The socket's remembered failure, or null.
  std::exception_ptr GetLastException();

  // Copies the connection and TLS settings into another client through its setters.
  void AssignTo(TScSSLClient& dest);
  // Takes the TLS settings of an options object (refused while TLS runs).
  void AssignSSLOptions(const TScSSLClientOptions& options);
  // A session to resume (seInvalidInputArgs for null).
  void SetSessionInfo(const TScSSLSessionInfo* session);
  // The client's session information (created on first use); while TLS runs, a copy of the
  // session the handshake made, with the tickets received so far.
  TScSSLSessionInfo* GetSessionInfo();

  const std::string& GetBindAddress() const { return bindAddress_; }
  void SetBindAddress(const std::string& value);
  const std::string& GetHostName() const { return hostName_; }
  void SetHostName(const std::string& value);
  int32_t GetPort() const { return port_; }
  void SetPort(int32_t value);
  int32_t GetTimeout() const { return timeout_; }
  void SetTimeout(int32_t seconds);
  TIPVersion GetIPVersion() const { return ipVersion_; }
  void SetIPVersion(TIPVersion value);
  THttpOptions& HttpOptions() { return httpOptions_; }
  void SetHttpOptions(const THttpOptions& value);
  TProxyOptions& ProxyOptions() { return proxyOptions_; }
  void SetProxyOptions(const TProxyOptions& value);
  // Changing the switches through the reference is the caller's business while TLS runs.
  TScSSLSecurityOptions& SecurityOptions() { return securityOptions_; }
  void SetSecurityOptions(const TScSSLSecurityOptions& value);
  // Changes are refused (after the fact) while TLS runs.
  TScSSLCipherSuites& CipherSuites() { return cipherSuites_; }
  void SetCipherSuites(const TScSSLCipherSuites& value);
  TScCompression GetCompression() const { return compression_; }
  void SetCompression(TScCompression value);
  TScSSLProtocols GetProtocols() const { return protocols_; }
  void SetProtocols(TScSSLProtocols value);
  bool GetDisableInsertEmptyFragment() const { return disableInsertEmptyFragment_; }
  void SetDisableInsertEmptyFragment(bool value);
  bool GetDisableCloseSocketOnShutdownAlert() const { return disableCloseSocketOnShutdownAlert_; }
  void SetDisableCloseSocketOnShutdownAlert(bool value);
  TScStorage* GetStorage() const { return storage_.load(); }
  // A change disconnects; the storage's destruction clears it.
  void SetStorage(TScStorage* storage);
  const std::string& GetCertName() const { return certName_; }
  void SetCertName(const std::string& value);
  const std::string& GetCACertName() const { return caCertName_; }
  void SetCACertName(const std::string& value);
  TScEventCallMode GetEventsCallMode() const { return eventsCallMode_; }
  void SetEventsCallMode(TScEventCallMode value);
  bool GetAsyncMode() const { return asyncMode_; }
  void SetAsyncMode(bool value);
  int32_t GetMinDHKeySize() const { return minDHKeySize_; }
  void SetMinDHKeySize(int32_t bits);
  TNotifyEvent GetOnAsyncReceive() const { return onAsyncReceive_.Get(); }
  // May be replaced or cleared at any time, from any thread (also from within the handler) while
  // data arrives: a notification on its way calls the handler set when it is delivered, and a
  // handler set while data waits is called for it. An exception leaving the handler ends the
  // connection with it (AfterDisconnect), reported through OnAsyncError; it is not called again.
  void SetOnAsyncReceive(TNotifyEvent handler);

  TTLSHelloExtensions& ClientHelloExtensions() { return clientHelloExtensions_; }
  TTLSHelloExtensions& ServerHelloExtensions() { return serverHelloExtensions_; }
  TSecureSocket* Socket() const { return socket_.get(); }

  // The handlers are guarded events: each may be set at any time from any thread, also while it
  // runs; a call runs on a copy of the handler set when it begins. AfterDisconnect runs on the
  // thread that closes the transport (the receive thread when the server ends the connection);
  // the others run on the thread of the call that fires them (the handshake's for the certificate
  // handlers), OnAsyncError and OnAsyncReceive as EventsCallMode says.
  TGuardedEvent<TNotifyEvent> BeforeConnect;
  TGuardedEvent<TNotifyEvent> AfterConnect;
  TGuardedEvent<TNotifyEvent> BeforeDisconnect;
  TGuardedEvent<TNotifyEvent> AfterDisconnect;
  TGuardedEvent<TScRemoteCertificateValidationEvent> OnServerCertificateValidation;
  // Sees each check of the server's chain before OnServerCertificateValidation, changing nothing
  // (TScSecurityOptions::OnCertificateChecked).
  TGuardedEvent<TScCertificateCheckedEvent> OnServerCertificateChecked;
  TGuardedEvent<TScObtainCRLEvent> OnObtainCRL;
  // Once per connection, with a copy of the failure that ended asynchronous reading (also a plain
  // stream's reset, or what OnAsyncReceive raised), in the EventsCallMode.
  TGuardedEvent<TErrorEvent> OnAsyncError;

  // The host the certificate must name when it is not HostName (a connection through an HTTP
  // proxy): the server name derives from it instead.
  std::string ServerHostName;

  // Test hook: the security options last handed to a socket (null before the first).
  const TScSecurityOptions* LastBuiltOptions() const { return lastBuiltOptions_.get(); }

private:
  void DoConnect(const CancellationToken* token);
  void DoDisconnect();
  // seClientOpened while connected.
  void CheckDisconnected();
  // seClientOpened while TLS runs.
  void CheckNotSecure();
  void BuildSecurityOptions(TScSecurityOptions& options);
  // The name the ClientHello announces (empty: none).
  std::string ServerNameToSend() const;
  void DoSelectCertificates(const TScDistinguishedNameList* acceptableIssuers, TScCertificateList* certificates);
  void DoAsyncReceive();
  void DoAsyncFailure(const Exception& failure);
  // Runs OnAsyncReceive; a failure leaving it goes to ReceiveHandlerFailed.
  void FireAsyncReceive();
  void ReceiveHandlerFailed(const Exception& failure);
  void FireAsyncError();
  // Delivers a method of this object in the EventsCallMode; false when it was not posted (the
  // client withdrew its notifications, or no worker runs).
  bool Deliver(const TMethod& method);
  // From here on Deliver posts nothing to the event worker; the methods queued are dropped and a
  // running one is waited for (unless this is its thread).
  void WithdrawNotifications();
  // Closes the socket, waits for its receive thread, then frees it.
  void FreeSocket();
  // InvalidOperationException when this thread runs one of this client's handlers.
  void RefuseInHandler() const;
  // A connect or a handshake on the socket: a Disconnect or Abort meanwhile (from a handler or
  // another thread) makes it raise, also when the socket's own call came through.
  void RunSocketCall(const std::function<void()>& call);

  std::string bindAddress_;
  std::string hostName_;
  int32_t port_ = 0;
  int32_t timeout_ = 30;
  TIPVersion ipVersion_ = ivIPv4;
  THttpOptions httpOptions_;
  TProxyOptions proxyOptions_;
  TTLSHelloExtensions clientHelloExtensions_;
  TTLSHelloExtensions serverHelloExtensions_;
  TScSSLSecurityOptions securityOptions_{&clientHelloExtensions_};
  TScSSLCipherSuites cipherSuites_{this};
  TScCompression compression_ = csNone;
  TScSSLProtocols protocols_ = kDefaultClientProtocols;
  bool disableInsertEmptyFragment_ = false;
  bool disableCloseSocketOnShutdownAlert_ = false;
  std::atomic<TScStorage*> storage_{nullptr};  // its free notification clears it on the freeing thread
  std::string certName_;
  std::string caCertName_;
  TScEventCallMode eventsCallMode_ = ecAsynchronous;
  bool asyncMode_ = true;
  int32_t minDHKeySize_ = 1024;
  TGuardedEvent<TNotifyEvent> onAsyncReceive_;
  // Held while the handler is stored and the socket armed for it.
  std::mutex onAsyncReceiveLock_;
  std::mutex deliveryLock_;
  bool withdrawn_ = false;  // under deliveryLock_
  // FireAsyncReceive calls begun and ended: the receive thread waits for the one it posted last.
  std::mutex receiveCallsLock_;
  std::condition_variable receiveCallEnded_;
  uint64_t receiveCallsStarted_ = 0, receiveCallsEnded_ = 0;
  std::unique_ptr<TScSSLSessionInfo> sessionInfo_;
  // Replaced by the owner's thread only under socketLock_, which Abort holds while it closes the
  // transport; the owner reads it without the lock.
  std::unique_ptr<TSecureSocket> socket_;
  // Recursive: a handler that the abort's close fires may abort again.
  std::recursive_mutex socketLock_;
  bool aborted_ = false;  // under socketLock_
  std::atomic<int32_t> socketCalls_{0};
  std::atomic<bool> closedInCall_{false};
  std::unique_ptr<TScSecurityOptions> lastBuiltOptions_;
  // The server name this client put into its ClientHello list for the last handshake.
  std::string addedServerName_;
  std::mutex asyncErrorLock_;
  std::exception_ptr asyncError_;
  bool asyncErrorReported_ = false;
};

}  // namespace zbx::secure
