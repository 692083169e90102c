#pragma once
// Live TLS tests over TCP: TPeerProcess runs a peer (openssl s_server, a Python script) in its own
// process group, reads its port from its ready line within a deadline, keeps what it prints and
// kills the group at teardown; TTlsSocket binds a TSecureController of a given handshake side and
// options to a connected POSIX socket whose reads and writes time out, so no test can hang.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "secure/transport/secure_controller.h"
#include "secure/transport/security_options.h"

namespace zbx::secure::testing {

// Starts argv (argv[0] searched in PATH) in a process group of its own, its standard input read
// from inputFd and its standard output and error written to outputFd; it is killed when the
// thread that started it ends (a test program that aborts leaves no peer behind). Answers the
// pid, 0 when the pipes cannot be made.
inline pid_t SpawnPeerGroup(const std::vector<std::string>& argv, int& inputFd, int& outputFd) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return 0;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return 0;
  }
  // Built before fork: the child of a threaded process may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the parent ended before the signal was asked for
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(in[0]);
  close(out[1]);
  inputFd = in[1];
  outputFd = out[0];
  return pid;
}

class TPeerProcess {
public:
  TPeerProcess() = default;
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;
  ~TPeerProcess() { Stop(); }

  // Starts argv (argv[0] searched in PATH) and waits up to deadlineMs for a line holding
  // readyPrefix followed by a port ("ACCEPT 127.0.0.1:PORT", "PORT 1234"). False when the peer
  // ends or the deadline passes first; Output() then tells why.
  bool Start(const std::vector<std::string>& argv, const std::string& readyPrefix, int deadlineMs = 20000) {
    int output = -1;
    pid_ = SpawnPeerGroup(argv, stdin_, output);
    if (pid_ <= 0) return false;
    reader_ = std::thread([this, fd = output] {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(lock_);
        output_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
      }
      close(fd);
      std::lock_guard<std::mutex> g(lock_);
      ended_ = true;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> g(lock_);
    const bool ready = changed_.wait_for(g, std::chrono::milliseconds(deadlineMs), [&] {
      size_t at = output_.find(readyPrefix);
      if (at == std::string::npos) return ended_;
      size_t eol = output_.find('\n', at);
      if (eol == std::string::npos) return ended_;
      std::string line = output_.substr(at + readyPrefix.size(), eol - at - readyPrefix.size());
      size_t colon = line.rfind(':');
      port_ = std::atoi(line.c_str() + (colon == std::string::npos ? 0 : colon + 1));
      return true;
    });
    return ready && port_ > 0;
  }

  int Port() const { return port_; }
  // Writes to the peer's standard input (s_server's commands).
  void Write(const std::string& text) {
    if (stdin_ >= 0 && write(stdin_, text.data(), text.size()) < 0) throw std::runtime_error("peer stdin closed");
  }
  std::string Output() {
    std::lock_guard<std::mutex> g(lock_);
    return output_;
  }
  // Waits until the peer's output (from `from` on) holds text; False after deadlineMs.
  bool WaitForOutput(const std::string& text, size_t from = 0, int deadlineMs = 10000) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(deadlineMs), [&] {
      return output_.size() > from && output_.find(text, from) != std::string::npos;
    });
  }
  size_t OutputSize() {
    std::lock_guard<std::mutex> g(lock_);
    return output_.size();
  }
  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (stdin_ >= 0) close(stdin_), stdin_ = -1;
    if (reader_.joinable()) reader_.join();
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

// A connected TCP socket to 127.0.0.1:port; reads and writes give up after timeoutMs.
inline int ConnectLoopback(int port, int timeoutMs = 10000) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One TLS connection of our side over a socket. The options must outlive it.
class TTlsSocket {
public:
  TTlsSocket(TScSecurityOptions& options, THandshakeLayerClass side, int fd) : fd_(fd) {
    controller_ = std::make_unique<TSecureController>(&options, side);
    controller_->OnSend = [this](const uint8_t* b, int32_t o, int32_t n) {
      while (n > 0) {
        ssize_t w = send(fd_, b + o, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (w <= 0) throw std::runtime_error("socket send failed");
        o += static_cast<int32_t>(w);
        n -= static_cast<int32_t>(w);
      }
    };
    controller_->OnReceive = [this](uint8_t* b, int32_t o, int32_t n) -> int32_t {
      ssize_t r = recv(fd_, b + o, static_cast<size_t>(n), 0);
      return r > 0 ? static_cast<int32_t>(r) : 0;
    };
    controller_->OnClose = [this](TSecureController*) {
      if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    };
  }
  ~TTlsSocket() {
    controller_.reset();
    if (fd_ >= 0) close(fd_);
  }

  TSecureController& Controller() { return *controller_; }
  THandshakeLayer& Layer() { return controller_->RecordLayer().HandshakeLayer(); }
  void Connect() { controller_->Connect(); }
  void Send(const std::string& text) {
    controller_->Send(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
  }
  // Reads until the text holds `until` or the peer closes; what was read.
  std::string ReceiveUntil(const std::string& until, size_t limit = 1 << 22) {
    std::string text;
    uint8_t buffer[16384];
    while (text.find(until) == std::string::npos && text.size() < limit) {
      int32_t n = controller_->Receive(buffer, 0, sizeof buffer);
      if (n <= 0) break;
      text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    return text;
  }
  // Reads everything until the peer closes.
  std::string ReceiveAll() { return ReceiveUntil(std::string(1, '\0') + "\x01never"); }
  void Disconnect() { controller_->Disconnect(); }

private:
  int fd_;
  std::unique_ptr<TSecureController> controller_;
};

}  // namespace zbx::secure::testing
