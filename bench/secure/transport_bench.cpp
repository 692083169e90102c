// The TCP transport's cost: 64 MiB over loopback through TCRVioTcp's Read and Write in 16 KiB and
// 1 KiB pieces, beside raw send and recv on the same connected socket.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bench_size.h"
#include "secure/transport/vio_tcp.h"

namespace {

const int64_t kTransfer = zbx::bench::Size(int64_t(64) << 20, int64_t(1) << 20);

// A connected pair: the transport on one side, a raw descriptor on the other.
struct Pair {
  int listener = -1;
  int peer = -1;
  zbx::secure::TCRVioTcp vio;
  Pair() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    vio.SetHost("127.0.0.1");
    vio.SetPort(ntohs(address.sin_port));
    vio.Connect();
    peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~Pair() {
    vio.Close();
    close(peer);
    close(listener);
  }
};

void Drain(int fd, int64_t total) {
  std::vector<char> buffer(1 << 16);
  while (total > 0) {
    ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) return;
    total -= got;
  }
}

void Fill(int fd, int64_t total) {
  std::vector<char> buffer(1 << 16, 'x');
  while (total > 0) {
    ssize_t sent = send(fd, buffer.data(), std::min<int64_t>(total, static_cast<int64_t>(buffer.size())), MSG_NOSIGNAL);
    if (sent <= 0) return;
    total -= sent;
  }
}

// Pieces of 16 KiB and 1 KiB, through the transport (1) and straight on the socket (0).
void PieceSizes(benchmark::internal::Benchmark* b) {
  for (const int64_t piece : {16384, 1024})
    for (const int64_t throughVio : {1, 0}) b->Args({piece, throughVio});
  b->Iterations(zbx::bench::Size(3, 1))->UseRealTime();
}

// state.range(0): piece size; state.range(1): 1 through the transport, 0 raw on its socket.
void BM_TcpWrite(benchmark::State& state) {
  Pair pair;
  int32_t piece = static_cast<int32_t>(state.range(0));
  bool throughVio = state.range(1) != 0;
  int fd = pair.vio.GetSocket()->Handle();
  std::vector<uint8_t> data(static_cast<size_t>(piece), 'y');
  for (auto _ : state) {
    std::thread sink(Drain, pair.peer, kTransfer);
    for (int64_t done = 0; done < kTransfer; done += piece) {
      if (throughVio) {
        pair.vio.Write(data.data(), 0, piece);
      } else {
        for (int32_t sent = 0; sent < piece;) sent += static_cast<int32_t>(send(fd, data.data() + sent, piece - sent, MSG_NOSIGNAL));
      }
    }
    sink.join();
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
}
BENCHMARK(BM_TcpWrite)->Apply(PieceSizes);

void BM_TcpRead(benchmark::State& state) {
  Pair pair;
  int32_t piece = static_cast<int32_t>(state.range(0));
  bool throughVio = state.range(1) != 0;
  int fd = pair.vio.GetSocket()->Handle();
  std::vector<uint8_t> data(static_cast<size_t>(piece));
  for (auto _ : state) {
    std::thread source(Fill, pair.peer, kTransfer);
    int64_t done = 0;
    while (done < kTransfer) {
      int32_t want = static_cast<int32_t>(std::min<int64_t>(piece, kTransfer - done));
      int64_t got = 0;
      if (throughVio) {
        got = pair.vio.Read(data.data(), 0, want);
      } else {
        // Whole pieces, as the transport's Read delivers them.
        while (got < want) {
          ssize_t n = recv(fd, data.data() + got, static_cast<size_t>(want - got), 0);
          if (n <= 0) break;
          got += n;
        }
      }
      if (got <= 0) break;
      done += got;
    }
    source.join();
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
}
BENCHMARK(BM_TcpRead)->Apply(PieceSizes);

}  // namespace
