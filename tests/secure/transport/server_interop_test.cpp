// Their clients against our server over loopback TCP: a table of openssl s_client cells (each
// completing, echoing and closing), Python's ssl module moving 1 MiB each way with its key log
// compared with the secrets our server derived, and the renegotiation and fallback answers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "record_test_support.h"
#include "secure/transport/hello_extensions.h"
#include "tls_server_harness.h"
#include "test_paths.h"
#include "tls_test_certificates.h"

namespace zbx::secure {
namespace {

using testing::TClientPeer;
using testing::TServerSession;
using testing::TServerSetup;
using testing::TTestAcceptor;
using testing::TTlsSocket;

bool HaveOpenssl() { return system("openssl version >/dev/null 2>&1") == 0; }

testing::TlsCertificates& Certificates() {
  static auto* certificates = new testing::TlsCertificates();
  return *certificates;
}

// The certificate with its private key. The key layer does not import a PKCS#8 RSASSA-PSS private
// key, so that one comes through openssl as PKCS#1 numbers.
TScCertificate* CertificateWithKey(const std::string& name) {
  if (name != "leaf_rsa_pss") return Certificates().WithKey(name);
  static std::unique_ptr<TScCertificate> pss;
  if (!pss) {
    pss = testing::LoadTlsCertificate(name);
    FILE* pipe = popen(("openssl rsa -traditional -in " + testing::TlsCertificatePath(name + ".key") + " 2>/dev/null").c_str(), "r");
    std::string pem;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) pem.append(chunk, n);
    pclose(pipe);
    for (size_t at; (at = pem.find("RSA-PSS PRIVATE")) != std::string::npos;) pem.replace(at, 15, "RSA PRIVATE");
    std::istringstream stream(pem);
    pss->GetKey()->ImportFrom(stream, "");
  }
  return pss.get();
}

// Reads one line and answers "pong <line>", then closes.
void EchoLine(TTlsSocket& socket) {
  const std::string line = socket.ReceiveUntil("\n");
  socket.Send("pong " + line);
  socket.Disconnect();
}

struct OpensslCell {
  const char* name;
  const char* certificate;
  std::vector<std::string> args;
  const char* protocol;  // as -brief prints it
  const char* suite;
};

std::string RunOpenssl(const OpensslCell& cell, TServerSetup& setup, std::string& serverError,
                       std::function<void(TTlsSocket&)> session = EchoLine) {
  TTestAcceptor acceptor;
  setup.chain = {CertificateWithKey(cell.certificate), Certificates()["intermediate"]};
  TServerSession server(acceptor, setup, session);
  TClientPeer peer;
  std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(acceptor.Port()),
                                   "-brief", "-ign_eof"};
  argv.insert(argv.end(), cell.args.begin(), cell.args.end());
  peer.Start(argv, std::string("ping ") + cell.name + "\n");
  const std::string output = peer.Finish(20000);
  serverError = server.Error();
  return output;
}

TEST(ServerInterop, OpensslClientCells) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  const std::vector<OpensslCell> cells = {
      {"tls13-aes128", "localhost_rsa", {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13-aes256", "localhost_rsa", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, "TLSv1.3",
       "TLS_AES_256_GCM_SHA384"},
      {"tls13-chacha", "localhost_rsa", {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "TLSv1.3",
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"tls13-x25519", "localhost_rsa", {"-tls1_3", "-groups", "X25519"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13-p256", "localhost_rsa", {"-tls1_3", "-groups", "P-256"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13-p384", "localhost_rsa", {"-tls1_3", "-groups", "P-384"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13-ffdhe2048", "localhost_rsa", {"-tls1_3", "-groups", "ffdhe2048"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13-rsa-pss", "leaf_rsa_pss", {"-tls1_3"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13-ecdsa-p256", "localhost_p256", {"-tls1_3"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13-ecdsa-p384", "localhost_p384", {"-tls1_3"}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls12-rsa-cbc", "localhost_rsa", {"-tls1_2", "-cipher", "AES128-SHA"}, "TLSv1.2", "AES128-SHA"},
      {"tls12-rsa-gcm", "localhost_rsa", {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, "TLSv1.2", "AES256-GCM-SHA384"},
      {"tls12-dhe-cbc", "localhost_rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES256-SHA256"}, "TLSv1.2",
       "DHE-RSA-AES256-SHA256"},
      {"tls12-dhe-gcm", "localhost_rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "TLSv1.2",
       "DHE-RSA-AES128-GCM-SHA256"},
      {"tls12-dhe-chacha", "localhost_rsa", {"-tls1_2", "-cipher", "DHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2",
       "DHE-RSA-CHACHA20-POLY1305"},
      {"tls12-ecdhe-cbc", "localhost_rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, "TLSv1.2",
       "ECDHE-RSA-AES128-SHA"},
      {"tls12-ecdhe-gcm", "localhost_rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, "TLSv1.2",
       "ECDHE-RSA-AES256-GCM-SHA384"},
      {"tls12-ecdhe-chacha", "localhost_rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2",
       "ECDHE-RSA-CHACHA20-POLY1305"},
      {"tls12-ecdsa-gcm", "localhost_p256", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"tls11-ecdhe", "localhost_rsa", {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, "TLSv1.1",
       "ECDHE-RSA-AES128-SHA"},
      {"tls10-rsa", "localhost_rsa", {"-tls1", "-cipher", "AES256-SHA:@SECLEVEL=0"}, "TLSv1", "AES256-SHA"},
      {"tls10-dhe", "localhost_rsa", {"-tls1", "-cipher", "DHE-RSA-AES128-SHA:@SECLEVEL=0"}, "TLSv1",
       "DHE-RSA-AES128-SHA"},
  };
  const char* only = std::getenv("ZBX_SERVER_CELL");
  for (const OpensslCell& cell : cells) {
    if (only != nullptr && std::string(only) != cell.name) continue;
    SCOPED_TRACE(cell.name);
    TServerSetup setup;
    std::string serverError;
    const std::string output = RunOpenssl(cell, setup, serverError);
    EXPECT_EQ(serverError, "");
    EXPECT_NE(output.find(std::string("Protocol version: ") + cell.protocol + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("Ciphersuite: ") + cell.suite + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("pong ping ") + cell.name), std::string::npos) << output;
  }
}

// Without -brief s_client reports secure renegotiation: the 0x00FF suite it sends counts as the
// extension, and our ServerHello answers with renegotiation_info.
TEST(ServerInterop, OpensslSeesSecureRenegotiation) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  TTestAcceptor acceptor;
  TServerSetup setup;
  setup.chain = {Certificates().WithKey("localhost_rsa")};
  TServerSession server(acceptor, setup, EchoLine);
  TClientPeer peer;
  peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(acceptor.Port()), "-ign_eof",
              "-tls1_2", "-cipher", "AES128-SHA"},
             "ping reneg\n");
  const std::string output = peer.Finish(20000);
  EXPECT_EQ(server.Error(), "");
  EXPECT_NE(output.find("Secure Renegotiation IS supported"), std::string::npos) << output;
}

// -fallback_scsv with TLS 1.2 against a server that enables TLS 1.3: inappropriate_fallback;
// against a TLS 1.2-only server the handshake completes.
TEST(ServerInterop, FallbackSignal) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  for (bool serverHas13 : {true, false}) {
    SCOPED_TRACE(serverHas13);
    TServerSetup setup;
    if (!serverHas13) setup.options.Protocols = ProtocolBit(spTls12);
    std::string serverError;
    const OpensslCell cell{"fallback", "localhost_rsa", {"-tls1_2", "-fallback_scsv", "-cipher", "AES128-SHA"},
                           "TLSv1.2", "AES128-SHA"};
    const std::string output = RunOpenssl(cell, setup, serverError);
    if (serverHas13) {
      EXPECT_NE(output.find("inappropriate fallback"), std::string::npos) << output;
      EXPECT_NE(serverError.find("could not agree on the protocol version"), std::string::npos) << serverError;
    } else {
      EXPECT_EQ(serverError, "");
      EXPECT_NE(output.find("pong ping fallback"), std::string::npos) << output;
    }
  }
}

// Python's ssl client: 1 MiB each way byte-exact, and every secret our server derived appears in
// the client's key log under the same label and client random.
TEST(ServerInterop, PythonClientBulkAndKeyLog) {
  constexpr int32_t kSize = 1 << 20;
  for (const char* version : {"1.2", "1.3"}) {
    SCOPED_TRACE(version);
    TTestAcceptor acceptor;
    TServerSetup setup;
    setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
    std::set<std::string> ours;
    TServerSession server(
        acceptor, setup,
        [&](TTlsSocket& socket) {
          std::string data;
          uint8_t buffer[16384];
          while (data.size() < kSize) {
            const int32_t n = socket.Controller().Receive(buffer, 0, sizeof buffer);
            if (n <= 0) break;
            data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
          }
          socket.Send(data);
          // The client closes without close_notify once it has everything.
          try {
            socket.ReceiveAll();
          } catch (const Exception&) {
          }
        },
        [&](TServerHandshakeLayer& layer) {
          layer.OnSecret = [&](const std::string& label, const TBytes& random, const TBytes& secret) {
            ours.insert(label + " " + testing::ToHex(random) + " " + testing::ToHex(secret));
          };
        });
    const std::string keylog = ::testing::TempDir() + "server_keylog_" + std::to_string(getpid()) + version;
    std::remove(keylog.c_str());
    TClientPeer peer;
    peer.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tls_echo_client.py",
                std::to_string(acceptor.Port()), version, std::to_string(kSize), keylog});
    const std::string output = peer.Finish(60000);
    EXPECT_EQ(server.Error(), "");
    EXPECT_NE(output.find(std::string("OK TLSv") + version), std::string::npos) << output;
    std::ifstream file(keylog);
    std::set<std::string> theirs;
    for (std::string line; std::getline(file, line);) theirs.insert(line);
    std::remove(keylog.c_str());
    EXPECT_EQ(ours.size(), std::string(version) == "1.3" ? 4u : 1u);
    for (const std::string& line : ours) EXPECT_TRUE(theirs.count(line)) << line;
  }
}

}  // namespace
}  // namespace zbx::secure
