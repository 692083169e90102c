// The HTTP client's cost over loopback against a small in-process keep-alive server: 1,000 GETs
// of a 1 KiB body through a pooled request, and a 64 MiB download; each beside curl fetching the
// same addresses in the same run (one curl process per iteration, reusing its connection).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "secure/transport/http_request.h"
#include "startup/library_startup.h"

namespace {

constexpr int64_t kLarge = int64_t(64) << 20;
constexpr int kGets = 1000;

// Answers "/1k" with 1 KiB and "/64m" with 64 MiB, keep-alive, one thread per connection.
class BenchServer {
public:
  BenchServer() {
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
      std::thread([fd] { Serve(fd); }).detach();
    }
  }
  static void Serve(int fd) {
    std::string pending;
    std::vector<char> buffer(65536);
    const std::string large(1 << 20, 'L');
    const std::string small(1024, 's');
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
          close(fd);
          return;
        }
        pending.append(buffer.data(), static_cast<size_t>(got));
      }
      const bool big = pending.compare(0, 9, "GET /64m ") == 0;
      pending.erase(0, end + 4);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big ? kLarge : 1024) + "\r\n\r\n";
      std::string out = head + (big ? std::string() : small);
      if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
      for (int64_t left = big ? kLarge : 0; left > 0; left -= static_cast<int64_t>(large.size()))
        if (send(fd, large.data(), large.size(), MSG_NOSIGNAL) < 0) break;
    }
    close(fd);
  }
  int listener_ = -1;
  int port_ = 0;
};

BenchServer& Server() {
  static BenchServer server;
  return server;
}

std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(Server().Port()) + path; }

void BM_PooledGets1KiB(benchmark::State& state) {
  zbx::StartLibrary();
  std::vector<uint8_t> body(2048);
  for (auto _ : state) {
    for (int i = 0; i < kGets; ++i) {
      zbx::secure::TScHttpWebRequest request(Url("/1k"));
      request.ConnectionGroupName = "bench";
      auto response = request.GetResponse();
      while (response->Read(body.data(), 0, static_cast<int32_t>(body.size())) > 0) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_PooledGets1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download64MiB(benchmark::State& state) {
  zbx::StartLibrary();
  std::vector<uint8_t> body(1 << 16);
  for (auto _ : state) {
    zbx::secure::TScHttpWebRequest request(Url("/64m"));
    auto response = request.GetResponse();
    int64_t total = 0;
    for (int32_t got; (got = response->Read(body.data(), 0, static_cast<int32_t>(body.size()))) > 0;) total += got;
    if (total != kLarge) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
}
BENCHMARK(BM_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl with the same addresses; a missing curl skips the row.
void RunCurl(benchmark::State& state, const std::string& arguments) {
  if (std::system("command -v curl > /dev/null 2>&1") != 0) {
    state.SkipWithError("curl is not installed");
    return;
  }
  const std::string command = "curl -s -o /dev/null " + arguments;
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
}

void BM_CurlGets1KiB(benchmark::State& state) {
  const std::string config = "/tmp/zbx_http_bench_urls.txt";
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

}  // namespace
