#pragma once
// TCRVioSocket: the transport bound to one socket. Owns the handle and its options, waits for
// data with poll, and closes safely from any thread: CloseSocket empties the handle first and
// aborts the socket (every wait on it ends); the descriptor closes when the last call on it
// returns. Connecting and binding are the TCP client's (vio_tcp.h).
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

// The module's process-wide state: the socket library lock and the closing flag (set at unload:
// read and write failures are then no longer recorded).
void InitSocketLibrary();
void FiniSocketLibrary();
std::recursive_mutex& SocketLibraryLock();
bool SocketUnitClosing();

class TCRVioSocket : public TCRVio {
public:
  static constexpr int32_t kDefaultBufferSize = 8192;

  TCRVioSocket() : TCRVioSocket(std::string(), 0, ivIPv4) {}
  TCRVioSocket(std::string host, int32_t port, TIPVersion ipVersion);
  ~TCRVioSocket() override;

  const char* ClassName() const override { return "TCRVioSocket"; }

  int32_t GetConnectionTimeout() override { return connectionTimeout_; }
  void SetConnectionTimeout(int32_t seconds) override { connectionTimeout_ = seconds; }
  int32_t GetSendTimeout() override { return sendTimeout_; }
  void SetSendTimeout(int32_t seconds) override;
  int32_t GetReceiveTimeout() override { return receiveTimeout_; }
  void SetReceiveTimeout(int32_t seconds) override;
  int32_t GetSendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int32_t bytes);
  int32_t GetReceiveBufferSize() const { return receiveBufferSize_; }
  void SetReceiveBufferSize(int32_t bytes);
  bool GetConnected() override;
  void Shutdown() override;
  void CloseConnection() override { CloseSocket(); }
  bool WaitForData(int32_t timeoutMs) override;
  bool InputEnded() override;

  virtual void CloseSocket();
  // The socket for one call, or nullptr; holding it keeps the descriptor open.
  std::shared_ptr<platform::TSocket> GetSocket();

  const std::string& GetHost() const { return host_; }
  void SetHost(std::string host) { host_ = std::move(host); }
  int32_t GetPort() const { return port_; }
  void SetPort(int32_t port) { port_ = port; }
  TIPVersion GetIPVersion() const { return ipVersion_; }
  void SetIPVersion(TIPVersion version) { ipVersion_ = version; }
  const std::string& GetBindAddress() const { return bindAddress_; }
  // "Cannot change host for the active connection" while connected.
  void SetBindAddress(std::string address);

protected:
  void InterruptWait() override;
  // The options stored so far, applied to a new socket.
  void ApplyOptions(platform::TSocket& socket, bool client);

  std::string host_;
  int32_t port_;
  TIPVersion ipVersion_;
  std::string bindAddress_;
  int32_t connectionTimeout_ = 0;
  int32_t sendTimeout_ = 0;
  int32_t receiveTimeout_ = 30;
  int32_t sendBufferSize_ = kDefaultBufferSize;
  int32_t receiveBufferSize_ = kDefaultBufferSize;
  // Shared with a connect thread, which takes it before its own lock to deliver its socket.
  std::shared_ptr<std::recursive_mutex> socketLock_ = std::make_shared<std::recursive_mutex>();
  std::shared_ptr<platform::TSocket> socket_;  // guarded by socketLock_
  std::atomic<bool> aborted_{false};
};

// The option functions over a socket; a failed setsockopt raises EOSError.
void SetSocketSendTimeout(platform::TSocket& socket, int32_t seconds);
void SetSocketReceiveTimeout(platform::TSocket& socket, int32_t seconds);
void SetSocketSendBuffer(platform::TSocket& socket, int32_t bytes);
void SetSocketReceiveBuffer(platform::TSocket& socket, int32_t bytes);

}  // namespace zbx::secure
