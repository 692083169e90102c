// The code of vio_socket.h: TCRVioSocket: the transport bound to one socket. Used by transport_startup.cpp and
// vio_tcp.h.
#include "secure/transport/vio_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {
namespace {

// Null until InitSocketLibrary runs and again after FiniSocketLibrary, so SocketLibraryLock may
// only be called between the two.
std::recursive_mutex* socketLibraryLock = nullptr;
std::atomic<bool> socketUnitClosing{false};

// A zero result returns quietly; any other code raises EOSError carrying the platform's text for
// that code.
void Check(int error) {
  if (error) EOSError::Raise(error, platform::SocketErrorText(error));
}

}  // namespace

void InitSocketLibrary() {
  socketLibraryLock = new std::recursive_mutex();
  socketUnitClosing = false;
}

void FiniSocketLibrary() {
  // The flag is raised before the lock is deleted, so code that checks SocketUnitClosing first can
  // stop recording failures before the lock goes away.
  socketUnitClosing = true;
  delete socketLibraryLock;
  socketLibraryLock = nullptr;
}

std::recursive_mutex& SocketLibraryLock() { return *socketLibraryLock; }

bool SocketUnitClosing() { return socketUnitClosing.load(); }

void SetSocketSendTimeout(platform::TSocket& socket, int32_t seconds) {
  // Seconds are widened to 64 bits before the multiply: 3,000,000 s gives 3,000,000,000 ms, which
  // would overflow int32.
  Check(socket.SetTimeoutMs(SO_SNDTIMEO, static_cast<int64_t>(seconds) * 1000));
}

void SetSocketReceiveTimeout(platform::TSocket& socket, int32_t seconds) {
  Check(socket.SetTimeoutMs(SO_RCVTIMEO, static_cast<int64_t>(seconds) * 1000));
}

void SetSocketSendBuffer(platform::TSocket& socket, int32_t bytes) { Check(socket.SetInt(SOL_SOCKET, SO_SNDBUF, bytes)); }

void SetSocketReceiveBuffer(platform::TSocket& socket, int32_t bytes) {
  Check(socket.SetInt(SOL_SOCKET, SO_RCVBUF, bytes));
}

TCRVioSocket::TCRVioSocket(std::string host, int32_t port, TIPVersion ipVersion)
    : host_(std::move(host)), port_(port), ipVersion_(ipVersion) {}

TCRVioSocket::~TCRVioSocket() {
  // Exceptions from Close are swallowed because a destructor must not throw.
  try {
    Close();
  } catch (...) {
  }
}

std::shared_ptr<platform::TSocket> TCRVioSocket::GetSocket() {
  // The copy is taken under the lock; the caller's shared_ptr keeps the socket alive even if
  // CloseSocket swaps it out meanwhile.
  std::lock_guard guard(*socketLock_);
  return socket_;
}

bool TCRVioSocket::GetConnected() { return GetSocket() != nullptr; }

void TCRVioSocket::SetSendTimeout(int32_t seconds) {
  // The value is stored even with no socket, so ApplyOptions can apply it to the next one; a
  // non-positive send time-out is only stored, while the receive setter applies 0 too.
  if (seconds == sendTimeout_) return;
  sendTimeout_ = seconds;
  if (auto socket = GetSocket(); socket && seconds > 0) SetSocketSendTimeout(*socket, seconds);
}

void TCRVioSocket::SetReceiveTimeout(int32_t seconds) {
  if (seconds == receiveTimeout_) return;
  receiveTimeout_ = seconds;
  if (auto socket = GetSocket()) SetSocketReceiveTimeout(*socket, seconds);
}

void TCRVioSocket::SetSendBufferSize(int32_t bytes) {
  if (bytes == sendBufferSize_) return;
  sendBufferSize_ = bytes;
  if (auto socket = GetSocket(); socket && bytes > 0) SetSocketSendBuffer(*socket, bytes);
}

void TCRVioSocket::SetReceiveBufferSize(int32_t bytes) {
  if (bytes == receiveBufferSize_) return;
  receiveBufferSize_ = bytes;
  if (auto socket = GetSocket()) SetSocketReceiveBuffer(*socket, bytes);
}

void TCRVioSocket::ApplyOptions(platform::TSocket& socket, bool client) {
  if (client) socket.SetInt(IPPROTO_TCP, TCP_NODELAY, 1);
  // A send time-out of 0 is skipped, but the receive time-out (30 by default) is always set.
  if (sendTimeout_ != 0) SetSocketSendTimeout(socket, sendTimeout_);
  SetSocketReceiveTimeout(socket, receiveTimeout_);
  // Buffer sizes still at 8192 are left to the system.
  if (sendBufferSize_ != kDefaultBufferSize) SetSocketSendBuffer(socket, sendBufferSize_);
  if (receiveBufferSize_ != kDefaultBufferSize) SetSocketReceiveBuffer(socket, receiveBufferSize_);
}

void TCRVioSocket::Shutdown() {
  // SHUT_WR ends only the sending side; reads can still drain what the peer sends.
  if (auto socket = GetSocket()) socket->Shutdown(SHUT_WR);
}

void TCRVioSocket::CloseSocket() {
  std::shared_ptr<platform::TSocket> old;
  {
    std::lock_guard guard(*socketLock_);
    // aborted_ is set under the same lock that TryConnect checks before starting a connector.
    aborted_ = true;
    old.swap(socket_);
  }
  // Ends every wait on it; the descriptor closes when the last call on it returns.
  if (old) old->Abort();
}

void TCRVioSocket::InterruptWait() {
  if (auto socket = GetSocket()) socket->Interrupt();
}

void TCRVioSocket::SetBindAddress(std::string address) {
  if (GetConnected()) {
    SetLastError(SCannotChangeHost, 0);
    throw SocketException(SCannotChangeHost, 0);
  }
  bindAddress_ = std::move(address);
}

bool TCRVioSocket::InputEnded() {
  auto socket = GetSocket();
  return socket && socket->InputEnded();
}

bool TCRVioSocket::WaitForData(int32_t timeoutMs) {
  auto socket = GetSocket();
  if (!socket) throw SocketException(SSocketNotConnected, 0);
  // The message is cleared but the previous code kept; after the wait, the wait's own error code
  // is stored with an empty message.
  SetReadError(std::string(), ReadErrorCode());
  int error = 0;
  int rc = socket->WaitReadable(timeoutMs, error);
  SetReadError(std::string(), error);
  if (rc == -2 || rc == -3) return false;  // closed meanwhile, or interrupted
  if (rc == -1) {
    // A failure after the socket was closed under the wait counts as no data rather than an error.
    if (!GetConnected()) return false;
    std::string message = SocketErrorMessage(SErrorOnDataWaiting, error);
    SetReadError(message, error);
    throw SocketException(message, error);
  }
  // 1 means readable; 0 means the time-out passed.
  return rc == 1;
}

}  // namespace zbx::secure
