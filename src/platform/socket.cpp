// The code of socket.h: stream sockets whose waits and connects another thread can end. Used by the secure package.
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zbx::platform {
namespace {

// Polls the socket for `events` beside the wake descriptor and, unless it is -1, the interrupt
// descriptor (emptied when it ends the wait). 1 ready, 0 time-out, -1 failure, -2 aborted, -3
// interrupted.
int PollWithWake(int fd, int wakeFd, int interruptFd, short events, int timeoutMs, int& error) {
  // The socket, the wake eventfd and the interrupt eventfd are polled together. poll skips an
  // entry whose descriptor is negative, so a caller passing -1 as `interruptFd` (WaitWritable,
  // Connect) cannot be ended by Interrupt.
  pollfd fds[3] = {{fd, events, 0}, {wakeFd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
  for (;;) {
    // A signal restarts the poll with the same time-out.
    int rc = ::poll(fds, 3, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return -1;
    }
    error = 0;
    // The wake descriptor is tested first and is never read here, so once Abort has written to it
    // every later wait also answers -2, even when the socket is ready too.
    if (fds[1].revents) return -2;
    // Reading the eventfd resets its counter to zero, so two Interrupt calls made before a wait
    // (counter 2) end only that one wait. The descriptor is non-blocking, so the read cannot hang.
    if (fds[2].revents) {
      uint64_t count;
      (void)!::read(interruptFd, &count, sizeof count);
      return -3;
    }
    // Otherwise only the socket's entry is set, and POLLERR or POLLHUP on it also counts as ready
    // (1).
    if (rc == 0) return 0;
    return 1;
  }
}

}  // namespace

std::shared_ptr<TSocket> TSocket::Create(int family, int& error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // The interrupt eventfd is made only when the wake eventfd exists. That way one test covers both
  // failures, and errno still holds the code of the call that failed.
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int interruptFd = wakeFd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (interruptFd < 0) {
    error = errno;
    if (wakeFd >= 0) ::close(wakeFd);
    ::close(fd);
    return nullptr;
  }
  error = 0;
  // The constructor is private, so the object is built with new rather than make_shared.
  return std::shared_ptr<TSocket>(new TSocket(fd, wakeFd, interruptFd, family));
}

// This runs only when the last shared_ptr is released, so no thread can still be inside a call on
// these numbers.
TSocket::~TSocket() {
  ::close(fd_);
  ::close(wakeFd_);
  ::close(interruptFd_);
}

// The eventfd write ends the current and all later polls. The shutdown also wakes a recv or send
// blocked outside PollWithWake. Repeated calls only add to the counter.
void TSocket::Abort() {
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  ::shutdown(fd_, SHUT_RDWR);
}

void TSocket::Interrupt() {
  uint64_t one = 1;
  (void)!::write(interruptFd_, &one, sizeof one);
}

// The wake eventfd is readable whenever its counter is non-zero, and only Abort writes to it.
bool TSocket::IsAborted() const {
  pollfd wake{wakeFd_, POLLIN, 0};
  return ::poll(&wake, 1, 0) > 0;
}

int TSocket::WaitReadable(int timeoutMs, int& error) const {
  return PollWithWake(fd_, wakeFd_, interruptFd_, POLLIN, timeoutMs, error);
}

int TSocket::WaitWritable(int timeoutMs, int& error, bool orPeerEnd) const {
  return PollWithWake(fd_, wakeFd_, -1, static_cast<short>(POLLOUT | (orPeerEnd ? POLLRDHUP : 0)), timeoutMs, error);
}

int TSocket::Connect(const sockaddr* address, socklen_t length) {
  if (IsAborted()) return ECANCELED;
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int result = 0;
  if (::connect(fd_, address, length) < 0) {
    result = errno;
    // EINPROGRESS is the normal start of a non-blocking connect. Any other errno is answered as it
    // is.
    if (result == EINPROGRESS) {
      int error = 0;
      // No time-out is given: only the connect's outcome or an Abort ends this wait.
      int rc = PollWithWake(fd_, wakeFd_, -1, POLLOUT, -1, error);
      if (rc == -2) {
        result = ECANCELED;
      } else if (rc < 0) {
        result = error;
      } else {
        socklen_t size = sizeof result;
        // SO_ERROR holds the outcome: 0 when connected, else the connect's errno (e.g.
        // ECONNREFUSED).
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &size) < 0) result = errno;
      }
    }
  }
  // A connect that succeeded while an Abort raced it still reports the abort.
  if (result == 0 && IsAborted()) result = ECANCELED;
  ::fcntl(fd_, F_SETFL, flags);
  return result;
}

int TSocket::Bind(const sockaddr* address, socklen_t length) {
  return ::bind(fd_, address, length) < 0 ? errno : 0;
}

int64_t TSocket::Receive(void* buffer, size_t count, int& error) {
  for (;;) {
    ssize_t rc = ::recv(fd_, buffer, count, 0);
    // A result of 0 is the peer's orderly end and is passed through.
    if (rc >= 0) return rc;
    if (errno == EINTR) continue;
    error = errno;
    return -1;
  }
}

int64_t TSocket::Send(const void* buffer, size_t count, int& error, bool wait) {
  for (;;) {
    // MSG_DONTWAIT makes only this call non-blocking and leaves the descriptor's flags alone.
    ssize_t rc = ::send(fd_, buffer, count, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (rc >= 0) return rc;
    if (errno == EINTR) continue;
    error = errno;
    return -1;
  }
}

int TSocket::SetInt(int level, int option, int value) {
  return ::setsockopt(fd_, level, option, &value, sizeof value) < 0 ? errno : 0;
}

int TSocket::GetInt(int level, int option, int& value) const {
  socklen_t size = sizeof value;
  return ::getsockopt(fd_, level, option, &value, &size) < 0 ? errno : 0;
}

int TSocket::SetTimeoutMs(int option, int64_t milliseconds) {
  // For example, 2500 ms becomes 2 s and 500000 µs.
  timeval tv{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  return ::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) < 0 ? errno : 0;
}

int TSocket::GetTimeoutMs(int option, int64_t& milliseconds) const {
  timeval tv{};
  socklen_t size = sizeof tv;
  if (::getsockopt(fd_, SOL_SOCKET, option, &tv, &size) < 0) return errno;
  // Microseconds are truncated: 1999 µs reads back as 1 ms.
  milliseconds = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  return 0;
}

int TSocket::Shutdown(int how) { return ::shutdown(fd_, how) < 0 ? errno : 0; }

int64_t TSocket::Available(int& error) const {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) < 0) {
    error = errno;
    return -1;
  }
  return count;
}

bool TSocket::InputEnded() const {
  pollfd state{fd_, POLLIN | POLLRDHUP, 0};
  int rc;
  do {
    rc = ::poll(&state, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // Both a hang-up or error flag and an empty receive buffer are needed. POLLRDHUP with 3 unread
  // bytes answers false.
  if (rc != 1 || (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  int count = 0;
  return ::ioctl(fd_, FIONREAD, &count) == 0 && count == 0;
}

bool TSocket::PeerEnded() const {
  pollfd state{fd_, POLLRDHUP, 0};
  int rc;
  do {
    rc = ::poll(&state, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // Unread data does not matter here, unlike in InputEnded.
  return rc == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TSocketAddress::SetPort(uint16_t port) {
  // Every family other than AF_INET6 is written as sockaddr_in. htons gives the port in network
  // byte order.
  if (storage.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
}

int ResolveAddresses(const std::string& host, int family, std::vector<TSocketAddress>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return rc;
  for (addrinfo* entry = result; entry; entry = entry->ai_next) {
    // An entry larger than sockaddr_storage cannot be copied and is skipped.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TSocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(result);
  return 0;
}

std::string ResolveErrorText(int code) { return ::gai_strerror(code); }

std::string SocketErrorText(int code) {
  char text[256];
  // This is the GNU strerror_r, which returns a pointer either into `text` or to a static string.
  // Building the std::string copies it in both cases.
  return strerror_r(code, text, sizeof text);
}

}  // namespace zbx::platform
