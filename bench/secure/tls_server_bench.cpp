// The TLS server over loopback TCP: handshakes per second of OpenSSL's client (libssl in this
// process, full and resumed from the session the first handshake left) against our server and
// against `openssl s_server` on the same certificate
// (RSA-2048, or ECDSA P-256 for the third configuration), for TLS 1.3 AES-128-GCM and TLS 1.2
// ECDHE-RSA-AES128-GCM-SHA256, with the server's CPU time per handshake (our server's thread, the
// s_server process); then our client
// against our server: handshakes and 64 MiB from server to client (beside s_server's 64 MiB to
// the same s_client); and signatures per second from
// threads sharing the server's key, beside `openssl speed -multi`. The certificate is made by the
// openssl command line into a temporary folder. Rows skip when openssl is missing.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/secure_controller.h"
#include "secure/transport/security_options.h"
#include "secure/transport/server_handshake_layer.h"

namespace {

using namespace zbx::secure;
using zbx::TBytes;

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// cert.pem and key.pem (RSA-2048, CN localhost) in a folder made once.
const std::string& CertificateFolder() {
  // The name outlives the string (a trivial static), so that the exit step can still read it.
  static char name[] = "/tmp/zbx_tls_bench_XXXXXX";
  static std::string folder = [] {
    if (mkdtemp(name) == nullptr) return std::string();
    const std::string dir = name;
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir +
               "/cert.pem -subj /CN=localhost -days 2 2>/dev/null");
    RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir +
               "/eckey.pem -out " + dir + "/eccert.pem -subj /CN=localhost -days 2 2>/dev/null");
    // Only this process's folder: other runs (and the client rows' s_server) keep theirs.
    std::atexit([] { RunCommand(std::string("rm -rf ") + name); });
    return dir;
  }();
  return folder;
}

// The certificate and key files' prefix: "" for RSA-2048, "ec" for ECDSA P-256.
const char* CertificatePrefix(bool ecdsa) { return ecdsa ? "ec" : ""; }

TScCertificate* LoadCertificate(bool ecdsa) {
  auto* made = new TScCertificate(nullptr);
  const std::string prefix = CertificateFolder() + "/" + CertificatePrefix(ecdsa);
  std::ifstream pem(prefix + "cert.pem");
  made->ImportFromStream(pem);
  std::ifstream key(prefix + "key.pem");
  made->GetKey()->ImportFrom(key, "");
  return made;
}

TScCertificate* ServerCertificate(bool ecdsa) {
  static TScCertificate* rsa = LoadCertificate(false);
  static TScCertificate* ec = LoadCertificate(true);
  return ecdsa ? ec : rsa;
}

bool HaveOpenssl() { return system("openssl version >/dev/null 2>&1") == 0 && !CertificateFolder().empty(); }

int Listen(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 64);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

void Tune(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Options of one side with every suite of its versions and its own extension lists.
struct Side {
  Side(TScSSLEntity entity, TScSSLProtocols protocols, std::vector<TScSSLCipherAlgorithm> suites) {
    options.Entity = entity;
    options.Protocols = protocols;
    options.CipherSuites = std::move(suites);
    options.ClientHelloExtensions = &clientList;
    options.ServerHelloExtensions = &serverList;
    options.TicketCount = entity == ceServer ? 1 : 0;
    if (entity == ceServer) {
      options.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList*) {};
    } else {
      options.TrustServerCertificate = true;
      clientList.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
      clientList.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
      clientList.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    }
  }
  TScSecurityOptions options;
  TTLSHelloExtensions clientList, serverList;
};

// A controller of the side over a socket.
std::unique_ptr<TSecureController> Bind(TScSecurityOptions& options, THandshakeLayerClass side, int fd,
                                        bool ecdsa = false) {
  auto controller = std::make_unique<TSecureController>(&options, side);
  controller->OnSend = [fd](const uint8_t* b, int32_t o, int32_t n) {
    while (n > 0) {
      ssize_t w = send(fd, b + o, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) throw std::runtime_error("send failed");
      o += static_cast<int32_t>(w);
      n -= static_cast<int32_t>(w);
    }
  };
  controller->OnReceive = [fd](uint8_t* b, int32_t o, int32_t n) -> int32_t {
    ssize_t r = recv(fd, b + o, static_cast<size_t>(n), 0);
    return r > 0 ? static_cast<int32_t>(r) : 0;
  };
  controller->OnClose = [fd](TSecureController*) { shutdown(fd, SHUT_RDWR); };
  if (options.Entity == ceServer)
    static_cast<TServerHandshakeLayer&>(controller->RecordLayer().HandshakeLayer()).OwnCertificates = {
        ServerCertificate(ecdsa)};
  return controller;
}

// Our server accepting until stopped: one thread, one connection at a time; each gets a
// handshake and, when bulk is set, that many bytes, then close_notify. It counts the connections
// it handshakes on and the thread's CPU time.
class OurServer {
public:
  OurServer(TScSSLProtocols protocols, std::vector<TScSSLCipherAlgorithm> suites, int64_t bulk = 0, bool ecdsa = false)
      : protocols_(protocols), suites_(std::move(suites)), bulk_(bulk), ecdsa_(ecdsa) {
    listener_ = Listen(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~OurServer() {
    Stop();
    close(listener_);
  }
  int Port() const { return port_; }
  // Stops the thread; then the counts hold.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  int64_t Handshakes() const { return handshakes_; }
  double CpuSeconds() const { return cpuSeconds_; }

private:
  static double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  void Run() {
    const TBytes block(16384, 0x5A);
    const double start = ThreadCpu();
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Tune(fd);
      try {
        Side side(ceServer, protocols_, suites_);
        auto controller = Bind(side.options, &CreateServerHandshakeLayer, fd, ecdsa_);
        // s_time may close as soon as its side is done, before ours has read its Finished.
        ++handshakes_;
        controller->Connect();
        for (int64_t sent = 0; sent < bulk_; sent += static_cast<int64_t>(block.size()))
          controller->Send(block.data(), 0, static_cast<int32_t>(block.size()));
        controller->Disconnect();
      } catch (const std::exception&) {
        // A client that leaves early (s_time closes at once) ends this connection only.
      }
      close(fd);
    }
    cpuSeconds_ = ThreadCpu() - start;
  }

  TScSSLProtocols protocols_;
  std::vector<TScSSLCipherAlgorithm> suites_;
  int64_t bulk_;
  bool ecdsa_;
  std::atomic<int64_t> handshakes_{0};
  std::atomic<double> cpuSeconds_{0};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// s_server on the same certificate; its port from its ACCEPT line.
class OpensslServer {
public:
  explicit OpensslServer(const std::string& extra, bool ecdsa = false) {
    int out[2];
    if (pipe(out) != 0 || pipe(in_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(in_[0], 0);  // an input that stays open: s_server stops at its end
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (chdir(CertificateFolder().c_str()) != 0) _exit(127);  // -WWW serves files from here
      const std::string prefix = CertificateFolder() + "/" + CertificatePrefix(ecdsa);
      const std::string command = "exec openssl s_server -accept 127.0.0.1:0 -naccept 100000 -cert " + prefix +
                                  "cert.pem -key " + prefix + "key.pem " + extra;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(in_[0]);
    std::string text;
    char c;
    while (read(out[0], &c, 1) == 1) {
      text.push_back(c);
      if (c == '\n' && text.find("ACCEPT") != std::string::npos) break;
    }
    out_ = out[0];
    // s_server reports every connection; its output is read away so it never blocks.
    drainer_ = std::thread([fd = out_] {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
    const size_t colon = text.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (drainer_.joinable()) drainer_.join();
    if (out_ >= 0) close(out_);
    if (in_[1] >= 0) close(in_[1]);
  }
  int Port() const { return port_; }
  // The process's user and system CPU seconds so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

private:
  int in_[2] = {-1, -1};
  std::thread drainer_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

struct HandshakesResult {
  double count = 0, real = 0, resumed = 0;  // resumed: the share of connections the server resumed
  double Rate() const { return real > 0 ? count / real : 0; }
};

// Connections of a libssl client over `seconds`: each connects, completes the handshake and
// closes. With `resume` every connection offers the session of a first full handshake (for TLS 1.3
// the ticket read after it; `openssl s_time -reuse` never reads one).
HandshakesResult LibsslHandshakes(int port, bool tls13, const char* ciphers, bool resume, double seconds) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const int version = tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  if (tls13)
    SSL_CTX_set_ciphersuites(ctx, ciphers);
  else
    SSL_CTX_set_cipher_list(ctx, ciphers);
  SSL_SESSION* session = nullptr;
  auto connectOnce = [&](bool keepSession) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool reused = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      Tune(fd);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (session != nullptr) SSL_set_session(ssl, session);
      if (SSL_connect(ssl) == 1) {
        reused = SSL_session_reused(ssl) == 1;
        if (keepSession) {
          // A TLS 1.3 ticket comes after the handshake: read, without blocking, until one is
          // there (or 1 s passes).
          fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
          for (int i = 0; i < 100 && !SSL_SESSION_is_resumable(SSL_get0_session(ssl)); ++i) {
            pollfd p{fd, POLLIN, 0};
            char byte;
            if (poll(&p, 1, 10) != 1) continue;
            const int got = SSL_read(ssl, &byte, 1);
            if (got <= 0 && SSL_get_error(ssl, got) != SSL_ERROR_WANT_READ) break;
          }
          session = SSL_get1_session(ssl);
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
    close(fd);
    return reused;
  };
  if (resume) connectOnce(true);
  int64_t count = 0, reusedCount = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    reusedCount += connectOnce(false) ? 1 : 0;
    ++count;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (session != nullptr) SSL_SESSION_free(session);
  SSL_CTX_free(ctx);
  return {static_cast<double>(count), elapsed,
          count > 0 ? static_cast<double>(reusedCount) / static_cast<double>(count) : 0};
}

struct Config {
  const char* name;
  TScSSLProtocols protocols;
  std::vector<TScSSLCipherAlgorithm> suites;
  const char* stimeArgs;
  const char* opensslCiphers;  // the TLS 1.3 suites or the TLS 1.2 list
  bool ecdsa = false;
};

const Config kConfigs[] = {
    {"tls13-aes128gcm", ProtocolBit(spTls13), {caAES_128_GCM_SHA256}, "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256",
     "TLS_AES_128_GCM_SHA256"},
    {"tls12-ecdhe-rsa-aes128gcm", ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256},
     "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"tls13-aes128gcm-ecdsa-p256", ProtocolBit(spTls13), {caAES_128_GCM_SHA256},
     "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
};

// How long each side of a comparison runs: handshakes, signatures.
const double kHandshakeSeconds = zbx::bench::Size(2.0, 0.05);

// Arguments: configuration, 0 ours / 1 OpenSSL's server, 0 full / 1 resumed.
void BM_OpensslClientHandshakes(benchmark::State& state) {
  if (!HaveOpenssl()) return state.SkipWithError("openssl missing");
  const Config& config = kConfigs[state.range(0)];
  const bool openssl = state.range(1) == 1;
  const bool resume = state.range(2) == 1;
  const bool tls13 = config.protocols == ProtocolBit(spTls13);
  state.SetLabel(std::string(config.name) + (openssl ? " openssl-server" : " our-server") +
                 (resume ? " resumed" : " full"));
  HandshakesResult result;
  double serverCpu = 0, handshakes = 0;
  for (auto _ : state) {
    if (openssl) {
      OpensslServer server("", config.ecdsa);
      const double before = server.CpuSeconds();
      result = LibsslHandshakes(server.Port(), tls13, config.opensslCiphers, resume, kHandshakeSeconds);
      serverCpu = server.CpuSeconds() - before;
      handshakes = result.count + (resume ? 1 : 0);  // the first, full one included
    } else {
      OurServer server(config.protocols, config.suites, 0, config.ecdsa);
      result = LibsslHandshakes(server.Port(), tls13, config.opensslCiphers, resume, kHandshakeSeconds);
      server.Stop();
      serverCpu = server.CpuSeconds();
      handshakes = static_cast<double>(server.Handshakes());
    }
  }
  if (resume && result.resumed < 0.99) state.SkipWithError("the server did not resume the sessions");
  state.counters["handshakes_per_s"] = result.Rate();
  state.counters["server_cpu_us_per_handshake"] = handshakes > 0 ? 1e6 * serverCpu / handshakes : 0;
  state.counters["resumed_share"] = result.resumed;
}
BENCHMARK(BM_OpensslClientHandshakes)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

const int64_t kBulk = zbx::bench::Size(int64_t{64} << 20, int64_t{64} << 10);

// 64 MiB from our server to s_client, received into /dev/null; seconds per run.
void BM_BulkToOpensslClient(benchmark::State& state) {
  if (!HaveOpenssl()) return state.SkipWithError("openssl missing");
  const Config& config = kConfigs[state.range(0)];
  state.SetLabel(config.name);
  OurServer server(config.protocols, config.suites, kBulk);
  for (auto _ : state)
    RunCommand("openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server.Port()) + " " + config.stimeArgs +
               " </dev/null >/dev/null 2>&1");
  state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_BulkToOpensslClient)
    ->DenseRange(0, 1)
    ->Iterations(zbx::bench::Size(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The reference: the same 64 MiB from s_server (-WWW, a file of that size) to the same s_client,
// which asks for it (s_client's request is the only difference, a few bytes).
void BM_BulkOpensslServerToOpensslClient(benchmark::State& state) {
  if (!HaveOpenssl()) return state.SkipWithError("openssl missing");
  const Config& config = kConfigs[state.range(0)];
  state.SetLabel(config.name);
  const std::string file = CertificateFolder() + "/bulk";
  if (std::ifstream(file).peek() == std::ifstream::traits_type::eof())
    std::ofstream(file, std::ios::binary) << std::string(static_cast<size_t>(kBulk), 'Z');
  OpensslServer server("-WWW");
  for (auto _ : state)
    RunCommand("printf 'GET /bulk HTTP/1.0\\r\\n\\r\\n' | openssl s_client -quiet -connect 127.0.0.1:" +
               std::to_string(server.Port()) + " " + config.stimeArgs + " >/dev/null 2>&1");
  state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_BulkOpensslServerToOpensslClient)
    ->DenseRange(0, 1)
    ->Iterations(zbx::bench::Size(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Our client against our server: one handshake per iteration.
void BM_OwnClientHandshake(benchmark::State& state) {
  if (!HaveOpenssl()) return state.SkipWithError("openssl missing");
  const Config& config = kConfigs[state.range(0)];
  state.SetLabel(config.name);
  OurServer server(config.protocols, config.suites, 0, config.ecdsa);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    Tune(fd);
    Side side(ceClient, config.protocols, config.suites);
    auto controller = Bind(side.options, &CreateClientHandshakeLayer, fd);
    controller->Connect();
    controller.reset();
    close(fd);
  }
}
BENCHMARK(BM_OwnClientHandshake)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

// RSA-2048 PKCS#1 SHA-256 signatures per second from 1 or 4 threads sharing the server's key, as
// concurrent handshakes sign; beside it `openssl speed -multi` (its sign/s, each process its own
// key). Arguments: threads, 0 ours / 1 OpenSSL.
void BM_SharedKeySignatures(benchmark::State& state) {
  if (!HaveOpenssl()) return state.SkipWithError("openssl missing");
  const int threads = static_cast<int>(state.range(0));
  const bool openssl = state.range(1) == 1;
  state.SetLabel(std::to_string(threads) + (threads == 1 ? " thread " : " threads ") + (openssl ? "openssl" : "ours"));
  double rate = 0;
  for (auto _ : state) {
    if (openssl) {
      const std::string seconds = std::to_string(std::max(1, static_cast<int>(kHandshakeSeconds)));
      const std::string text = RunCommand("openssl speed -seconds " + seconds + " -multi " + std::to_string(threads) +
                                          " rsa2048 2>/dev/null");
      // "rsa 2048 bits 0.000588s 0.000017s   1700.3  58823.5": the fifth number is sign/s.
      const size_t at = text.rfind("rsa 2048 bits");
      if (at != std::string::npos) {
        std::istringstream line(text.substr(at + 13));
        std::string signTime, verifyTime;
        line >> signTime >> verifyTime >> rate;
      }
      continue;
    }
    const TBytes data(48, 0x42);
    std::atomic<int64_t> made{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> signers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
      signers.emplace_back([&] {
        while (!stop) {
          SignWithScheme(*ServerCertificate(false), ssRSA_PKCS1_SHA256, data);
          ++made;
        }
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(kHandshakeSeconds));
    stop = true;
    for (std::thread& signer : signers) signer.join();
    rate = static_cast<double>(made) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["signatures_per_s"] = rate;
}
BENCHMARK(BM_SharedKeySignatures)->ArgsProduct({{1, 4}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
