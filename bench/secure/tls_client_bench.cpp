// Our TLS client beside OpenSSL's (libssl) against one openssl s_server over loopback: a full
// handshake (connect, handshake, close) under TLS 1.3 AES-128-GCM with x25519 and under TLS 1.2
// ECDHE-RSA-AES128-GCM-SHA256, and a 1 MiB download in each. The server's certificate is made
// with openssl req in a temporary folder; our client trusts it without a chain check.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
  Peer() {
    char pattern[] = "/tmp/zbx_tls_bench_XXXXXX";
    folder = mkdtemp(pattern);
    const std::string make = "cd " + folder +
                             " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                             "-subj /CN=localhost -days 2 >/dev/null 2>&1";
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

Peer& SharedPeer() {
  static Peer* peer = new Peer();
  return *peer;
}

struct Row {
  TScSSLProtocol protocol;
  TScSSLCipherAlgorithm suite;
  const char* opensslCiphers;  // TLS 1.2 list or TLS 1.3 suites
};
const Row kRows[] = {{spTls13, caAES_128_GCM_SHA256, "TLS_AES_128_GCM_SHA256"},
                     {spTls12, caECDHE_RSA_AES_128_GCM_SHA256, "ECDHE-RSA-AES128-GCM-SHA256"}};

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

size_t RunOpenssl(const Row& row, int port, bool download) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const int version = row.protocol == spTls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  if (row.protocol == spTls13)
    SSL_CTX_set_ciphersuites(ctx, row.opensslCiphers);
  else
    SSL_CTX_set_cipher_list(ctx, row.opensslCiphers);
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
  SSL_CTX_free(ctx);
  return received;
}

template <bool Ours, bool Download>
void BM_Client(benchmark::State& state) {
  Peer& peer = SharedPeer();
  if (peer.server.Port() <= 0) {
    state.SkipWithError("no openssl s_server");
    return;
  }
  const Row& row = kRows[state.range(0)];
  size_t bytes = 0;
  for (auto _ : state) {
    const size_t got = Ours ? RunOurs(row, peer.server.Port(), Download) : RunOpenssl(row, peer.server.Port(), Download);
    if (Download && got < kDownload) {
      state.SkipWithError("short download");
      return;
    }
    bytes += got;
  }
  state.SetLabel(row.protocol == spTls13 ? "TLS 1.3 AES-128-GCM x25519" : "TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256");
  if (Download) state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_TEMPLATE(BM_Client, true, false)->Name("TlsHandshake/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Client, false, false)->Name("TlsHandshake/openssl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Client, true, true)->Name("TlsDownload1MiB/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Client, false, true)->Name("TlsDownload1MiB/openssl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
