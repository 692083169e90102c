#pragma once
// TCRVioTcp: the TCP client transport. Resolves for IPv4, IPv6 or both and connects on a
// TConnector thread (within the connection time-out, or without limit when it is 0), so that a
// Close or Cancel from another thread ends the name lookup too; can bind first, and reaches the
// target through a SOCKS4, SOCKS5 or HTTP CONNECT proxy from its TProxyOptions or the system
// settings.
//
// Locks: the transport's socket lock, then the connect thread's lock, on every path.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/transport_options.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread_start.h"
#include "secure/transport/vio_socket.h"

namespace zbx::secure {

// A socket being connected and its abort flag, shared by the connect and whoever may end it.
class TConnectSlot {
public:
  explicit TConnectSlot(std::shared_ptr<platform::TSocket> socket = nullptr) : socket_(std::move(socket)) {}
  bool Aborted() const;
  // Sets the flag and aborts the socket held (its connect ends at once); the slot lets it go.
  void Abort();
  // Holds a new socket; false (and the socket aborted) when the slot was aborted meanwhile.
  bool Publish(std::shared_ptr<platform::TSocket> socket);
  std::shared_ptr<platform::TSocket> Get() const;
  std::shared_ptr<platform::TSocket> Take();

private:
  mutable std::mutex lock_;
  bool aborted_ = false;
  std::shared_ptr<platform::TSocket> socket_;
};

class TConnector;

class TCRVioTcp : public TCRVioSocket {
public:
  static constexpr size_t kConnectStackSize = 4 * 1024 * 1024;

  TCRVioTcp() : TCRVioTcp(nullptr, std::string(), std::string(), 0, ivIPv4) {}
  TCRVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int32_t port,
            TIPVersion ipVersion);
  ~TCRVioTcp() override;

  const char* ClassName() const override { return "TCRVioTcp"; }

  int32_t GetAvailable() override;
  bool TryConnect() override;
  // TryConnect (raising its failure), then the proxy handshake when a proxy is in use.
  void Connect() override;
  void Bind();
  bool TryBind();
  void Close() override;
  // From another thread, for good: closes, ends a connect in progress and fails every later one
  // with "Socket was aborted", also one that had not begun yet (a plain Close before a connect
  // leaves the next connect free to run).
  void Cancel();
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // All of it, or what went out before a failure (the write error set): "The writing timed out
  // after N milliseconds" once the send time-out passed since the call began (0: no limit).
  // With WriteEndsAtPeerEnd, a write waiting for room ends once the peer has ended its side of
  // the stream (its FIN or a reset) with "The peer ended the connection before the writing was
  // complete" (EPIPE), where it would wait out its time-out.
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // For a stream whose peer answers only after it has read all it is sent (an HTTP request): its
  // end while a write waits means the rest will never be read.
  void SetWriteEndsAtPeerEnd(bool value) { writeEndsAtPeerEnd_ = value; }
  void CloseSocket() override;
  void ShutdownConnection(int how);
  virtual bool WaitForConnect(TConnector* connector, int32_t timeoutMs, std::string& errorText);
  void AbortConnector();

  // One connect or bind of a socket in `slot` (a socket already there is used as it is) to the
  // addresses `host` resolves to.
  static bool ConnectSocket(const std::string& host, int32_t port, TIPVersion ipVersion, bool isClient,
                            TConnectSlot& slot, std::string& errorText, int32_t& errorCode);
  // The same over resolved addresses: a client tries each in turn (a new socket for each; a socket
  // already in the slot only for addresses of its family) until one connects, and reports the
  // last failure; a bind takes the first address.
  static bool ConnectAddresses(const std::string& host, std::vector<platform::TSocketAddress> addresses, int32_t port,
                               bool isClient, TConnectSlot& slot, std::string& errorText, int32_t& errorCode);

  TProxyOptions& ProxyOptions() { return proxyOptions_; }
  std::string UserAgent;

private:
  friend class TConnector;
  [[noreturn]] void RaiseLastError();
  // A write that finds the socket closed under it: when a read met the connection's reset (a
  // background reader, which then closed it), that is the write's failure too; false otherwise.
  bool TakeReadersEnd();

  TProxyOptions proxyOptions_;
  std::shared_ptr<TConnector> connector_;  // guarded by the socket lock
  std::unique_ptr<platform::TEvent> connectEvent_;
  bool canceled_ = false;  // guarded by the socket lock
  bool isClient_ = true;
  std::atomic<bool> writeEndsAtPeerEnd_{false};
};

}  // namespace zbx::secure
