// A TLS server for protocol test suites: listens on 127.0.0.1, prints "PORT <n>" once it accepts,
// and serves each connection on a thread of its own with TLS 1.0 to 1.3 and the client's default
// suites. Every request that ends with an empty line (or any 4 KiB without one) is answered with
// a short HTTP response; with --echo every piece of data read is sent back as it came. A client's
// record_size_limit is answered with the most a record holds (16385, 16384 below TLS 1.3). The peer's
// close_notify is answered and the connection closed. Socket reads and writes give up after the
// time-out, so no connection outlives its peer. --renegotiation lets a TLS 1.0-1.2 client
// renegotiate. --client-ca FILE asks every client for its certificate and checks a certificate sent
// against that root (a client that sends none is served too). --verbose prints why each failed
// connection ended.
//
//   tls_test_server [--port N] [--timeout-ms N] [--tickets N] [--verbose] [--echo] [--renegotiation]
//                   [--client-ca FILE] KEY CERTIFICATE [CHAIN...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/secure_controller.h"
#include "secure/transport/security_options.h"
#include "secure/transport/server_handshake_layer.h"
#include "secure/transport/ssl_client_options.h"
#include "startup/library_startup.h"

namespace {

using namespace zbx::secure;

struct TServerConfig {
  int Port = 0;
  int TimeoutMs = 10000;
  int Tickets = 1;
  bool Verbose = false;
  bool Echo = false;
  bool Renegotiation = false;
  std::vector<std::unique_ptr<TScCertificate>> Chain;
  // The root of client certificates; none: no certificate is asked for.
  std::unique_ptr<TScCertificate> ClientCA;
};

// Connections being served at once; more wait in the listen queue.
constexpr int kMaxConnections = 64;
std::atomic<int> activeConnections{0};

std::unique_ptr<TScCertificate> LoadCertificate(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path);
  auto certificate = std::make_unique<TScCertificate>(nullptr);
  certificate->ImportFromStream(stream);
  return certificate;
}

void Serve(const TServerConfig& config, int fd) {
  TScSecurityOptions options;
  TTLSHelloExtensions clientList, serverList;
  options.Entity = ceServer;
  options.Protocols = ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) | ProtocolBit(spTls13);
  options.CipherSuites = DefaultClientCipherSuites();
  options.ClientHelloExtensions = &clientList;
  options.ServerHelloExtensions = &serverList;
  options.TicketCount = config.Tickets;
  options.RecordSizeLimit = TTLSRecordSizeLimitExtension::kMaxLimit;
  options.AllowRenegotiation = config.Renegotiation;
  options.Timeout = config.TimeoutMs;
  options.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList*) {};
  if (config.ClientCA) {
    options.RequestClientCertificate = true;
    options.CACertificate = config.ClientCA.get();
  }
  TSecureController controller(&options, &CreateServerHandshakeLayer);
  controller.OnSend = [fd](const uint8_t* b, int32_t o, int32_t n) {
    while (n > 0) {
      ssize_t w = send(fd, b + o, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) throw std::runtime_error("send failed");
      o += static_cast<int32_t>(w);
      n -= static_cast<int32_t>(w);
    }
  };
  controller.OnReceive = [fd](uint8_t* b, int32_t o, int32_t n) -> int32_t {
    ssize_t r = recv(fd, b + o, static_cast<size_t>(n), 0);
    return r > 0 ? static_cast<int32_t>(r) : 0;
  };
  controller.OnClose = [fd](TSecureController*) { shutdown(fd, SHUT_RDWR); };
  THandshakeLayer& layer = controller.RecordLayer().HandshakeLayer();
  for (const auto& certificate : config.Chain) layer.OwnCertificates.push_back(certificate.get());
  controller.Connect();
  static const std::string body = "<html><body>zibex test server</body></html>\n";
  static const std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string pending;
  uint8_t buffer[16384];
  for (;;) {
    const int32_t n = controller.Receive(buffer, 0, sizeof buffer);
    if (n <= 0) break;
    if (config.Echo) {
      controller.Send(buffer, 0, n);
      continue;
    }
    pending.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    // A request ends with an empty line, "\r\n" or "\n" terminated.
    for (;;) {
      const size_t crlf = pending.find("\n\r\n"), lf = pending.find("\n\n");
      const size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 3, lf == std::string::npos ? lf : lf + 2);
      if (end == std::string::npos && pending.size() < 4096) break;
      pending.erase(0, end == std::string::npos ? pending.size() : end);
      controller.Send(reinterpret_cast<const uint8_t*>(response.data()), 0, static_cast<int32_t>(response.size()));
    }
  }
}

void Tune(int fd, int timeoutMs) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int Usage() {
  std::fprintf(stderr,
               "usage: tls_test_server [--port N] [--timeout-ms N] [--tickets N] [--verbose] [--echo]\n"
               "                       [--renegotiation] [--client-ca FILE] KEY CERTIFICATE [CHAIN...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  TServerConfig config;
  std::vector<std::string> files;
  std::string clientCA;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--timeout-ms" || arg == "--tickets") && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      (arg == "--port" ? config.Port : arg == "--timeout-ms" ? config.TimeoutMs : config.Tickets) = value;
    } else if (arg == "--verbose") {
      config.Verbose = true;
    } else if (arg == "--echo") {
      config.Echo = true;
    } else if (arg == "--renegotiation") {
      config.Renegotiation = true;
    } else if (arg == "--client-ca" && i + 1 < argc) {
      clientCA = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() < 2) return Usage();
  zbx::StartLibrary();
  try {
    config.Chain.push_back(LoadCertificate(files[1]));
    std::ifstream key(files[0]);
    if (!key) throw std::runtime_error("cannot read " + files[0]);
    config.Chain.front()->GetKey()->ImportFrom(key, "");
    for (size_t i = 2; i < files.size(); ++i) config.Chain.push_back(LoadCertificate(files[i]));
    if (!clientCA.empty()) config.ClientCA = LoadCertificate(clientCA);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tls_test_server: %s\n", e.what());
    return 1;
  }

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(config.Port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("tls_test_server: listen");
    return 1;
  }
  std::printf("PORT %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  // Serves until killed.
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    while (activeConnections.load() >= kMaxConnections) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tune(fd, config.TimeoutMs);
    ++activeConnections;
    std::thread([&config, fd] {
      try {
        Serve(config, fd);
      } catch (const std::exception& e) {
        // The failure ended this connection only; its alert went to the peer.
        if (config.Verbose) std::fprintf(stderr, "connection: %s\n", e.what());
      }
      close(fd);
      --activeConnections;
    }).detach();
  }
}
