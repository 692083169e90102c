// Our TLS client beside OpenSSL's (libssl) against openssl s_server over loopback: a full
// handshake (connect, handshake, close) under TLS 1.3 AES-128-GCM with x25519 (an RSA-2048 and an
// ECDSA P-256 certificate) and under TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256, and a 1 MiB download in
// each. The CPU column is the client's (the server is another process). The certificates are made
// with openssl req in a temporary folder; our client trusts them without a chain check. Then the
// heap held per idle connection: 32 clients connected at once after their handshakes (TLS 1.3),
// the growth of the allocator's bytes in use divided by their number.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "startup/library_startup.h"
#include "tls_socket_harness.h"

namespace {

using namespace zbx::secure;
using zbx::secure::testing::ConnectLoopback;
using zbx::secure::testing::TPeerProcess;
using zbx::secure::testing::TTlsSocket;

constexpr size_t kDownload = size_t(1) << 20;

struct Peer {
  explicit Peer(bool ecdsa) {
    char pattern[] = "/tmp/zbx_tls_bench_XXXXXX";
    folder = mkdtemp(pattern);
    const std::string key = ecdsa ? "ec -pkeyopt ec_paramgen_curve:P-256" : "rsa:2048";
    const std::string make = "cd " + folder + " && openssl req -x509 -newkey " + key +
                             " -nodes -keyout key.pem -out cert.pem -subj /CN=localhost -days 2 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    std::ofstream(folder + "/big") << std::string(kDownload, 'b');
    server.Start({"sh", "-c", "cd " + folder + " && exec openssl s_server -accept 127.0.0.1:0 -cert cert.pem "
                                               "-key key.pem -WWW"},
                 "ACCEPT ");
  }
  ~Peer() {
    server.Stop();
    std::system(("rm -rf " + folder).c_str());
  }
  std::string folder;
  TPeerProcess server;
};

// Made on first use; destroyed at exit, which stops its s_server.
Peer& SharedPeer(bool ecdsa) {
  static std::unique_ptr<Peer> peers[2];
  std::unique_ptr<Peer>& slot = peers[ecdsa ? 1 : 0];
  if (!slot) slot = std::make_unique<Peer>(ecdsa);
  return *slot;
}

struct Row {
  TScSSLProtocol protocol;
  TScSSLCipherAlgorithm suite;
  const char* opensslCiphers;  // TLS 1.2 list or TLS 1.3 suites
  bool ecdsa;                  // the server's certificate: ECDSA P-256, else RSA-2048
  const char* label;
};
const Row kRows[] = {
    {spTls13, caAES_128_GCM_SHA256, "TLS_AES_128_GCM_SHA256", false, "TLS 1.3 AES-128-GCM x25519 RSA-2048"},
    {spTls12, caECDHE_RSA_AES_128_GCM_SHA256, "ECDHE-RSA-AES128-GCM-SHA256", false, "TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256"},
    {spTls13, caAES_128_GCM_SHA256, "TLS_AES_128_GCM_SHA256", true, "TLS 1.3 AES-128-GCM x25519 ECDSA P-256"}};

size_t RunOurs(const Row& row, int port, bool download) {
  TScSecurityOptions options;
  TTLSHelloExtensions clientHello, serverHello;
  options.Entity = ceClient;
  options.Protocols = ProtocolBit(row.protocol);
  options.CipherSuites = {row.suite};
  options.TrustServerCertificate = true;
  options.ClientHelloExtensions = &clientHello;
  options.ServerHelloExtensions = &serverHello;
  clientHello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  clientHello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  clientHello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  TTlsSocket socket(options, &CreateClientHandshakeLayer, ConnectLoopback(port));
  socket.Connect();
  size_t received = 0;
  if (download) {
    socket.Send("GET /big HTTP/1.0\r\n\r\n");
    std::vector<uint8_t> buffer(65536);
    for (int32_t n; (n = socket.Controller().Receive(buffer.data(), 0, static_cast<int32_t>(buffer.size()))) > 0;)
      received += static_cast<size_t>(n);
  }
  socket.Disconnect();
  return received;
}

// One context per row, made once as a client application would.
SSL_CTX* OpensslContext(const Row& row) {
  static SSL_CTX* contexts[std::size(kRows)] = {};
  SSL_CTX*& ctx = contexts[&row - kRows];
  if (ctx != nullptr) return ctx;
  ctx = SSL_CTX_new(TLS_client_method());
  const int version = row.protocol == spTls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  if (row.protocol == spTls13)
    SSL_CTX_set_ciphersuites(ctx, row.opensslCiphers);
  else
    SSL_CTX_set_cipher_list(ctx, row.opensslCiphers);
  // Full handshakes only, as ours.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return ctx;
}

size_t RunOpenssl(const Row& row, int port, bool download) {
  SSL_CTX* ctx = OpensslContext(row);
  SSL* ssl = SSL_new(ctx);
  const int fd = ConnectLoopback(port);
  SSL_set_fd(ssl, fd);
  size_t received = 0;
  if (SSL_connect(ssl) == 1 && download) {
    const std::string get = "GET /big HTTP/1.0\r\n\r\n";
    SSL_write(ssl, get.data(), static_cast<int>(get.size()));
    std::vector<char> buffer(65536);
    for (int n; (n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0;)
      received += static_cast<size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  return received;
}

template <bool Ours, bool Download>
void BM_Client(benchmark::State& state) {
  const Row& row = kRows[state.range(0)];
  Peer& peer = SharedPeer(row.ecdsa);
  if (peer.server.Port() <= 0) {
    state.SkipWithError("no openssl s_server");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const size_t got = Ours ? RunOurs(row, peer.server.Port(), Download) : RunOpenssl(row, peer.server.Port(), Download);
    if (Download && got < kDownload) {
      state.SkipWithError("short download");
      return;
    }
    bytes += got;
  }
  state.SetLabel(row.label);
  if (Download) state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

const int kIdleConnections = zbx::bench::Size(32, 4);

// A libssl server in a child process that holds any number of connections at once (a thread
// each), so that the clients' heap is measured alone; s_server serves one connection at a time.
class ThreadedServer {
public:
  explicit ThreadedServer(const std::string& folder) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) Serve(folder);
    port_ = ntohs(address.sin_port);
  }
  ~ThreadedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(listener_);
  }
  int Port() const { return port_; }

private:
  [[noreturn]] void Serve(const std::string& folder) {
    signal(SIGPIPE, SIG_IGN);  // a client gone before its session tickets ends that thread only
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, (folder + "/cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (folder + "/key.pem").c_str(), SSL_FILETYPE_PEM);
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([ctx, fd] {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
          char buffer[4096];
          while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
          }
        }
        SSL_free(ssl);
        close(fd);
      }).detach();
    }
  }

  int listener_ = -1;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Stopped at exit: the child would otherwise outlive the program.
ThreadedServer& SharedThreadedServer() {
  static ThreadedServer server(SharedPeer(false).folder);
  return server;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Our clients as TLS 1.3 handshakes leave them, with the options the row uses.
void IdleOurs(const Row& row, int port, std::vector<std::unique_ptr<TTlsSocket>>& sockets,
              std::vector<std::unique_ptr<TScSecurityOptions>>& options,
              std::vector<std::unique_ptr<TTLSHelloExtensions>>& hellos) {
  for (int i = 0; i < kIdleConnections; ++i) {
    auto o = std::make_unique<TScSecurityOptions>();
    auto clientHello = std::make_unique<TTLSHelloExtensions>(), serverHello = std::make_unique<TTLSHelloExtensions>();
    o->Entity = ceClient;
    o->Protocols = ProtocolBit(row.protocol);
    o->CipherSuites = {row.suite};
    o->TrustServerCertificate = true;
    o->ClientHelloExtensions = clientHello.get();
    o->ServerHelloExtensions = serverHello.get();
    clientHello->Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    clientHello->Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    clientHello->Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    sockets.push_back(std::make_unique<TTlsSocket>(*o, &CreateClientHandshakeLayer, ConnectLoopback(port)));
    sockets.back()->Connect();
    options.push_back(std::move(o));
    hellos.push_back(std::move(clientHello));
    hellos.push_back(std::move(serverHello));
  }
}

void BM_IdleMemoryOurs(benchmark::State& state) {
  ThreadedServer& peer = SharedThreadedServer();
  if (peer.Port() <= 0) {
    state.SkipWithError("no server");
    return;
  }
  double perConnection = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TTlsSocket>> sockets;
    std::vector<std::unique_ptr<TScSecurityOptions>> options;
    std::vector<std::unique_ptr<TTLSHelloExtensions>> hellos;
    sockets.reserve(kIdleConnections);
    options.reserve(kIdleConnections);
    hellos.reserve(2 * kIdleConnections);
    // One connection first, so that what the library keeps once per process is not counted.
    {
      std::vector<std::unique_ptr<TTlsSocket>> s;
      std::vector<std::unique_ptr<TScSecurityOptions>> o;
      std::vector<std::unique_ptr<TTLSHelloExtensions>> h;
      IdleOurs(kRows[0], peer.Port(), s, o, h);
    }
    const size_t before = HeapInUse();
    IdleOurs(kRows[0], peer.Port(), sockets, options, hellos);
    perConnection = static_cast<double>(HeapInUse() - before) / kIdleConnections;
  }
  state.counters["bytes_per_connection"] = perConnection;
  state.SetLabel("TLS 1.3 AES-128-GCM x25519, idle after the handshake");
}

// libssl's clients with one shared context, as a program holding many connections has.
void BM_IdleMemoryOpenssl(benchmark::State& state) {
  ThreadedServer& peer = SharedThreadedServer();
  if (peer.Port() <= 0) {
    state.SkipWithError("no server");
    return;
  }
  double perConnection = 0;
  for (auto _ : state) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, kRows[0].opensslCiphers);
    auto open = [&](std::vector<std::pair<SSL*, int>>& out) {
      for (int i = 0; i < kIdleConnections; ++i) {
        SSL* ssl = SSL_new(ctx);
        const int fd = ConnectLoopback(peer.Port());
        SSL_set_fd(ssl, fd);
        SSL_connect(ssl);
        out.emplace_back(ssl, fd);
      }
    };
    auto closeAll = [](std::vector<std::pair<SSL*, int>>& all) {
      for (auto& [ssl, fd] : all) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
      }
    };
    std::vector<std::pair<SSL*, int>> warm, connections;
    warm.reserve(kIdleConnections);
    connections.reserve(kIdleConnections);
    open(warm);
    closeAll(warm);
    const size_t before = HeapInUse();
    open(connections);
    perConnection = static_cast<double>(HeapInUse() - before) / kIdleConnections;
    closeAll(connections);
    SSL_CTX_free(ctx);
  }
  state.counters["bytes_per_connection"] = perConnection;
  state.SetLabel("TLS 1.3 AES-128-GCM x25519, idle after the handshake");
}

BENCHMARK(BM_IdleMemoryOurs)->Name("TlsIdleMemory/ours")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemoryOpenssl)->Name("TlsIdleMemory/openssl")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_Client, true, false)->Name("TlsHandshake/ours")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Client, false, false)->Name("TlsHandshake/openssl")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Client, true, true)->Name("TlsDownload1MiB/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Client, false, true)->Name("TlsDownload1MiB/openssl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
