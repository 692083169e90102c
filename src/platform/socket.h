#pragma once
// Stream sockets whose waits and connects another thread can end. Each socket carries a wake
// descriptor (an eventfd) that every wait polls beside it; Abort signals it and shuts the socket
// down, so a thread blocked in a wait, a connect or a recv returns at once. A second eventfd ends
// one wait for data (Interrupt) without ending the socket. The descriptors are closed when the
// last holder of the shared handle lets go, so a thread still inside a call never sees a number
// reused by another open.
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zbx::platform {

class TSocket {
public:
  // A new TCP socket of the family; nullptr with `error` set (errno) when the system refuses.
  static std::shared_ptr<TSocket> Create(int family, int& error);
  ~TSocket();
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  int Handle() const { return fd_; }
  int Family() const { return family_; }

  // Ends every wait on this socket, now and later, and shuts the connection down. The
  // descriptor stays open until the last holder releases the handle.
  void Abort();
  bool IsAborted() const;
  // Ends the WaitReadable running now, or else the next one (-3).
  void Interrupt();

  // 1 readable (data, or a closed or reset connection), 0 time-out, -1 failure (`error` set), -2
  // aborted, -3 interrupted. A negative time-out waits without limit.
  int WaitReadable(int timeoutMs, int& error) const;
  // The same for room to write: 1 writable (or failed: the next send tells), 0, -1, -2 as above;
  // with `orPeerEnd`, also 1 once the peer ended its side of the stream (PeerEnded tells).
  int WaitWritable(int timeoutMs, int& error, bool orPeerEnd = false) const;
  // A non-blocking connect whose wait ends at the connect's outcome or an abort. Answers 0, an
  // errno value, or ECANCELED when aborted.
  int Connect(const sockaddr* address, socklen_t length);
  // bind; 0 or errno.
  int Bind(const sockaddr* address, socklen_t length);
  // One recv / send (MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE); -1 with `error` set.
  // A send that must not wait answers EAGAIN when the send buffer is full.
  int64_t Receive(void* buffer, size_t count, int& error);
  int64_t Send(const void* buffer, size_t count, int& error, bool wait = true);

  // setsockopt / getsockopt wrappers answering 0 or errno.
  int SetInt(int level, int option, int value);
  int GetInt(int level, int option, int& value) const;
  int SetTimeoutMs(int option, int64_t milliseconds);
  int GetTimeoutMs(int option, int64_t& milliseconds) const;
  int Shutdown(int how);
  // Bytes waiting to be read (FIONREAD); -1 with `error` set on failure.
  int64_t Available(int& error) const;
  // Without waiting: the peer ended the stream (its close, or a reset the next recv reports) and no
  // byte is left to read. Reads nothing, so a pending reset stays for the next recv.
  bool InputEnded() const;
  // Without waiting: the peer ended its side of the stream (its FIN, or a reset), whatever is left
  // to read.
  bool PeerEnded() const;

private:
  TSocket(int fd, int wakeFd, int interruptFd, int family)
      : fd_(fd), wakeFd_(wakeFd), interruptFd_(interruptFd), family_(family) {}
  int fd_;
  int wakeFd_;
  int interruptFd_;
  int family_;
};

// One resolved address.
struct TSocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int Family() const { return storage.ss_family; }
  void SetPort(uint16_t port);
};

// getaddrinfo for a stream socket of the family (AF_UNSPEC for any). Answers 0 and the addresses
// in the resolver's order, or the resolver's code.
int ResolveAddresses(const std::string& host, int family, std::vector<TSocketAddress>& out);
// The text of a resolver code.
std::string ResolveErrorText(int code);
// The system's text of an errno value.
std::string SocketErrorText(int code);

}  // namespace zbx::platform
