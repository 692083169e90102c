// The HTTP client's cost over loopback against a small in-process keep-alive server: 1,000 GETs
// of a 1 KiB body through a pooled request, and a 64 MiB download, over http and over https (the
// server speaks TLS 1.3 with AES-128-GCM through libssl, with a self-signed P-256 certificate made
// at start); each beside curl fetching the same addresses in the same run (one curl process per
// iteration, reusing its connection). The downloads also report the client's processor time:
// the process's less the in-process server's for ours, the child processes' for curl.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.h"
#include "secure/transport/http_request.h"
#include "startup/library_startup.h"

namespace {

const int64_t kLarge = zbx::bench::Size(int64_t(64) << 20, int64_t(2) << 20);
const int kGets = zbx::bench::Size(1000, 10);

// Processor time the server's threads spent serving, summed after each answer.
std::atomic<int64_t> serverCpuNs{0};

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// User and system time of this process (RUSAGE_SELF) or of its waited-for children.
int64_t UsageCpuNs(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ns = [](const timeval& v) { return int64_t{v.tv_sec} * 1000000000 + int64_t{v.tv_usec} * 1000; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

// The byte stream of one served connection: plain TCP or TLS through libssl.
struct PlainStream {
  int fd;
  ssize_t Read(char* data, size_t size) { return recv(fd, data, size, 0); }
  bool Write(const char* data, size_t size) { return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size); }
};

struct TlsStream {
  SSL* ssl;
  ssize_t Read(char* data, size_t size) { return SSL_read(ssl, data, static_cast<int>(size)); }
  bool Write(const char* data, size_t size) { return SSL_write(ssl, data, static_cast<int>(size)) == static_cast<int>(size); }
};

// This run's folder for the certificate and curl's address lists, made once and removed at exit:
// runs side by side keep their own files. Empty when it cannot be made.
const std::string& RunFolder() {
  // The name outlives the string (a trivial static), so that the exit step can still read it.
  static char name[] = "/tmp/zbx_http_bench_XXXXXX";
  static const std::string folder = [] {
    if (mkdtemp(name) == nullptr) return std::string();
    std::atexit([] { std::system((std::string("rm -rf ") + name).c_str()); });
    return std::string(name);
  }();
  return folder;
}

// A server context for TLS 1.3 with AES-128-GCM and a self-signed P-256 certificate for
// "localhost" made by the openssl command; null when that fails.
SSL_CTX* MakeTlsContext() {
  const std::string& folder = RunFolder();
  if (folder.empty()) return nullptr;
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " + folder + "/key.pem -out " + folder + "/cert.pem > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256");
  if (SSL_CTX_use_certificate_file(context, (folder + "/cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, (folder + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// Answers "/1k" with 1 KiB and "/64m" with 64 MiB, keep-alive, one thread per connection; with a
// TLS context every connection runs TLS.
class BenchServer {
public:
  explicit BenchServer(SSL_CTX* tls = nullptr) : tls_(tls) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 64);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { Accept(); }).detach();
  }
  int Port() const { return port_; }

private:
  void Accept() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread([this, fd] {
        if (tls_ == nullptr) {
          PlainStream stream{fd};
          Serve(stream);
        } else if (SSL* ssl = SSL_new(tls_)) {
          SSL_set_fd(ssl, fd);
          TlsStream stream{ssl};
          if (SSL_accept(ssl) == 1) Serve(stream);
          SSL_free(ssl);
        }
        close(fd);
      }).detach();
    }
  }
  template <class Stream>
  static void Serve(Stream& stream) {
    std::string pending;
    std::vector<char> buffer(65536);
    const std::string large(1 << 20, 'L');
    const std::string small(1024, 's');
    for (;;) {
      size_t end;
      const int64_t started = ThreadCpuNs();
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = stream.Read(buffer.data(), buffer.size());
        if (got <= 0) return;
        pending.append(buffer.data(), static_cast<size_t>(got));
      }
      const bool big = pending.compare(0, 9, "GET /64m ") == 0;
      pending.erase(0, end + 4);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big ? kLarge : 1024) + "\r\n\r\n";
      const std::string out = head + (big ? std::string() : small);
      if (!stream.Write(out.data(), out.size())) return;
      for (int64_t left = big ? kLarge : 0; left > 0; left -= static_cast<int64_t>(large.size()))
        if (!stream.Write(large.data(), large.size())) return;
      serverCpuNs += ThreadCpuNs() - started;
    }
  }
  SSL_CTX* tls_;
  int listener_ = -1;
  int port_ = 0;
};

BenchServer& Server() {
  static BenchServer server;
  return server;
}

// The https server; null when no certificate could be made.
BenchServer* TlsServer() {
  static SSL_CTX* context = MakeTlsContext();
  static BenchServer* server = context != nullptr ? new BenchServer(context) : nullptr;
  return server;
}

std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(Server().Port()) + path; }

std::string TlsUrl(const char* path) {
  return TlsServer() == nullptr ? std::string() : "https://localhost:" + std::to_string(TlsServer()->Port()) + path;
}

// Our request for one address; the self-signed certificate is trusted as such (its chain is still
// checked), so the rows include the certificate check.
void Prepare(zbx::secure::TScHttpWebRequest& request) {
  request.SSLOptions.TrustSelfSignedCertificate = true;
  request.SSLOptions.Protocols = zbx::secure::ProtocolBit(zbx::secure::spTls13);
}

void PooledGets(benchmark::State& state, const std::string& url) {
  zbx::StartLibrary();
  if (url.empty()) return state.SkipWithError("no TLS server");
  std::vector<uint8_t> body(2048);
  for (auto _ : state) {
    for (int i = 0; i < kGets; ++i) {
      zbx::secure::TScHttpWebRequest request(url);
      request.ConnectionGroupName = "bench";
      Prepare(request);
      auto response = request.GetResponse();
      while (response->Read(body.data(), 0, static_cast<int32_t>(body.size())) > 0) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kGets);
}

void Download(benchmark::State& state, const std::string& url) {
  zbx::StartLibrary();
  if (url.empty()) return state.SkipWithError("no TLS server");
  std::vector<uint8_t> body(1 << 16);
  const int64_t cpu = UsageCpuNs(RUSAGE_SELF), served = serverCpuNs;
  for (auto _ : state) {
    zbx::secure::TScHttpWebRequest request(url);
    Prepare(request);
    auto response = request.GetResponse();
    int64_t total = 0;
    for (int32_t got; (got = response->Read(body.data(), 0, static_cast<int32_t>(body.size()))) > 0;) total += got;
    if (total != kLarge) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  const int64_t client = UsageCpuNs(RUSAGE_SELF) - cpu - (serverCpuNs - served);
  state.counters["client_cpu_ms"] = static_cast<double>(client) / 1e6 / static_cast<double>(state.iterations());
}

void BM_PooledGets1KiB(benchmark::State& state) { PooledGets(state, Url("/1k")); }
BENCHMARK(BM_PooledGets1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download64MiB(benchmark::State& state) { Download(state, Url("/64m")); }
BENCHMARK(BM_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpsPooledGets1KiB(benchmark::State& state) { PooledGets(state, TlsUrl("/1k")); }
BENCHMARK(BM_HttpsPooledGets1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpsDownload64MiB(benchmark::State& state) { Download(state, TlsUrl("/64m")); }
BENCHMARK(BM_HttpsDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl with the same addresses; a missing curl skips the row.
void RunCurl(benchmark::State& state, const std::string& arguments) {
  if (std::system("command -v curl > /dev/null 2>&1") != 0) {
    state.SkipWithError("curl is not installed");
    return;
  }
  const std::string command = "curl -s -o /dev/null " + arguments;
  const int64_t cpu = UsageCpuNs(RUSAGE_CHILDREN);
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.counters["client_cpu_ms"] =
      static_cast<double>(UsageCpuNs(RUSAGE_CHILDREN) - cpu) / 1e6 / static_cast<double>(state.iterations());
}

void BM_CurlGets1KiB(benchmark::State& state) {
  const std::string config = RunFolder() + "/urls.txt";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    for (int i = 0; i < kGets; ++i) std::fprintf(f, "url = \"%s\"\noutput = \"/dev/null\"\n", Url("/1k").c_str());
    std::fclose(f);
  }
  RunCurl(state, "-K " + config);
  state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_CurlGets1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload64MiB(benchmark::State& state) {
  RunCurl(state, Url("/64m"));
  state.SetBytesProcessed(state.iterations() * kLarge);
}
BENCHMARK(BM_CurlDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl over https with the same certificate as its CA and TLS 1.3.
void BM_CurlHttpsGets1KiB(benchmark::State& state) {
  if (TlsServer() == nullptr) return state.SkipWithError("no TLS server");
  const std::string config = RunFolder() + "/https_urls.txt";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    for (int i = 0; i < kGets; ++i) std::fprintf(f, "url = \"%s\"\noutput = \"/dev/null\"\n", TlsUrl("/1k").c_str());
    std::fclose(f);
  }
  RunCurl(state, "--tlsv1.3 --cacert " + RunFolder() + "/cert.pem -K " + config);
  state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_CurlHttpsGets1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlHttpsDownload64MiB(benchmark::State& state) {
  if (TlsServer() == nullptr) return state.SkipWithError("no TLS server");
  RunCurl(state, "--tlsv1.3 --cacert " + RunFolder() + "/cert.pem " + TlsUrl("/64m"));
  state.SetBytesProcessed(state.iterations() * kLarge);
}
BENCHMARK(BM_CurlHttpsDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
