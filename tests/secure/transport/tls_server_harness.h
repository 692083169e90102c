#pragma once
// Live tests of our TLS server: TTestAcceptor listens on 127.0.0.1 port 0 and hands out accepted
// sockets whose reads and writes time out; TClientPeer runs a client process (openssl s_client, a
// Python script) in its own process group with its standard input given, collects what it prints
// and kills the group when its deadline passes or at teardown; RunServerSession runs our server
// over one accepted socket on a thread of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "secure/transport/server_handshake_layer.h"
#include "tls_socket_harness.h"

namespace zbx::secure::testing {

class TTestAcceptor {
public:
  TTestAcceptor() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~TTestAcceptor() {
    if (fd_ >= 0) close(fd_);
  }
  TTestAcceptor(const TTestAcceptor&) = delete;
  TTestAcceptor& operator=(const TTestAcceptor&) = delete;

  int Port() const { return port_; }
  // The next connection within timeoutMs, or -1; its reads and writes give up after ioTimeoutMs.
  int Accept(int timeoutMs = 15000, int ioTimeoutMs = 15000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    timeval tv{ioTimeoutMs / 1000, (ioTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

class TClientPeer {
public:
  TClientPeer() = default;
  TClientPeer(const TClientPeer&) = delete;
  TClientPeer& operator=(const TClientPeer&) = delete;
  ~TClientPeer() { Kill(); }

  // Starts argv (argv[0] searched in PATH); input is written to its standard input, which is
  // then closed.
  bool Start(const std::vector<std::string>& argv, const std::string& input = "") {
    return Start(argv, std::vector<std::string>{input}, 0);
  }
  // The chunks are written one by one with a pause between them (s_client reads a command letter
  // only at the start of what one read gives it).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& chunks, int pauseMs) {
    // A peer that ends early must not take the test program down with its closed input.
    signal(SIGPIPE, SIG_IGN);
    int input = -1;
    pid_ = SpawnPeerGroup(argv, input, out_);
    if (pid_ <= 0) return false;
    writer_ = std::thread([fd = input, chunks, pauseMs] {
      for (const std::string& input : chunks) {
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        size_t at = 0;
        while (at < input.size()) {
          ssize_t n = write(fd, input.data() + at, input.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
      }
      close(fd);
    });
    return pid_ > 0;
  }

  // Reads the output until the process closes it or deadlineMs passes (then it is killed);
  // answers the output. ExitStatus() holds the exit code (-1 when killed).
  std::string Finish(int deadlineMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    char buffer[65536];
    while (out_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    Kill();
    return output_;
  }
  int ExitStatus() const { return status_; }

private:
  void Kill() {
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status_ = -1;
      } else {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      pid_ = -1;
    }
    if (writer_.joinable()) writer_.join();
    if (out_ >= 0) close(out_), out_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::thread writer_;
  std::string output_;
};

// Options of a server: every version and suite, the two extension lists of its own.
struct TServerSetup {
  TServerSetup() {
    options.Entity = ceServer;
    options.Protocols = ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) | ProtocolBit(spTls13);
    for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i)
      options.CipherSuites.push_back(static_cast<TScSSLCipherAlgorithm>(i));
    options.ClientHelloExtensions = &clientList;
    options.ServerHelloExtensions = &serverList;
    // The chain is set on the layer; the handler adds nothing.
    options.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList*) {};
  }
  TScSecurityOptions options;
  TTLSHelloExtensions clientList, serverList;
  std::vector<TScCertificate*> chain;
};

// One server connection on its own thread: accepts, handshakes, then runs session.
// Failures are kept as text in Error().
class TServerSession {
public:
  // prepare runs on the server thread before the handshake.
  TServerSession(TTestAcceptor& acceptor, TServerSetup& setup, std::function<void(TTlsSocket&)> session,
                 std::function<void(TServerHandshakeLayer&)> prepare = nullptr)
      : thread_([this, &acceptor, &setup, session, prepare] {
          const int fd = acceptor.Accept();
          if (fd < 0) {
            error_ = "no connection";
            return;
          }
          try {
            TTlsSocket socket(setup.options, &CreateServerHandshakeLayer, fd);
            socket.Layer().OwnCertificates = setup.chain;
            if (prepare) prepare(static_cast<TServerHandshakeLayer&>(socket.Layer()));
            socket.Connect();
            session(socket);
          } catch (const std::exception& e) {
            error_ = e.what();
          }
        }) {}
  ~TServerSession() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Error() {
    Join();
    return error_;
  }

private:
  std::string error_;
  std::thread thread_;
};

}  // namespace zbx::secure::testing
