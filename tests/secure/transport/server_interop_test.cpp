// Their clients against our server over loopback TCP: a table of openssl s_client cells (each
// completing, echoing and closing), Python's ssl module moving 1 MiB each way with its key log
// compared with the secrets our server derived, and the renegotiation and fallback answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "client_hello_builder.h"
#include "client_test_support.h"
#include "record_test_support.h"
#include "secure/keys/certificate.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/secure_socket.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "temp_folder.h"
#include "tls_server_harness.h"
#include "test_paths.h"
#include "tls_test_certificates.h"

namespace zbx::secure {
namespace {

using testing::TClientPeer;
using testing::TPeerProcess;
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

// Echoes `lines` lines, each as "pong <line>", then closes.
std::function<void(TTlsSocket&)> EchoLines(int lines) {
  return [lines](TTlsSocket& socket) {
    std::string pending;
    for (int i = 0; i < lines; ++i) {
      while (pending.find('\n') == std::string::npos) {
        const std::string more = socket.ReceiveUntil("\n");
        if (more.empty()) return;
        pending += more;
      }
      const size_t end = pending.find('\n') + 1;
      socket.Send("pong " + pending.substr(0, end));
      pending.erase(0, end);
    }
    socket.Disconnect();
  };
}

struct Scenario {
  std::vector<std::string> args;
  std::vector<std::string> input = {"ping 1\n"};
  int lines = 1;
  int pauseMs = 0;
  // s_client reads its command letters only without -ign_eof; its input then stays open a pause
  // longer than the last line so the answer arrives before it closes.
  bool commands = false;
};

// One s_client run (no -brief) against a server of the setup; answers its output.
std::string RunScenario(TServerSetup& setup, const Scenario& scenario, std::string& serverError,
                        std::function<void(TServerHandshakeLayer&)> prepare = nullptr,
                        std::function<void(TTlsSocket&)> session = nullptr) {
  TTestAcceptor acceptor;
  if (setup.chain.empty()) setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
  TServerSession server(acceptor, setup, session ? session : EchoLines(scenario.lines), prepare);
  TClientPeer peer;
  std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(acceptor.Port())};
  if (!scenario.commands) argv.push_back("-ign_eof");
  argv.insert(argv.end(), scenario.args.begin(), scenario.args.end());
  std::vector<std::string> input = scenario.input;
  if (scenario.commands) input.push_back("");
  peer.Start(argv, input, scenario.pauseMs);
  const std::string output = peer.Finish(20000);
  serverError = server.Error();
  return output;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// s_client -groups P-256:X25519 sends a P-256 share; a server without P-256 asks for x25519.
TEST(ServerInterop, HelloRetryForAnAllowedGroup) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  TServerSetup setup;
  setup.options.AllowedGroups = 1u << kex_x25519;
  int hellos = 0;
  setup.options.OnClientHello = [&](void*, bool&) { ++hellos; };
  std::string serverError;
  const std::string output = RunScenario(setup, {{"-tls1_3", "-groups", "P-256:X25519"}}, serverError);
  EXPECT_EQ(serverError, "");
  EXPECT_EQ(hellos, 2);
  EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;
  EXPECT_NE(output.find("Server Temp Key: X25519"), std::string::npos) << output;
}

// The group s_client is given, as it reports it (Server Temp Key): a curve it offered and our
// default AllowedGroups holds, the cheapest of them; weak or unknown curves alone, or no
// supported_groups, move the choice to the DHE suite; a lone ffdhe8192 TLS 1.3 share is served,
// not refused.
TEST(ServerInterop, OpensslClientsGetAnOfferedGroup) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  const std::string tls12Suites = "ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* key;  // the Server Temp Key line
  };
  const Row rows[] = {
      {"sect163k1", {"-tls1_2", "-groups", "sect163k1", "-cipher", tls12Suites}, "DH, 2048 bits"},
      {"sect163k1 then P-256", {"-tls1_2", "-groups", "sect163k1:P-256", "-cipher", tls12Suites},
       "ECDH, prime256v1, 256 bits"},
      {"secp192r1", {"-tls1_2", "-groups", "secp192r1", "-cipher", tls12Suites}, "DH, 2048 bits"},
      {"secp224k1", {"-tls1_2", "-groups", "secp224k1", "-cipher", tls12Suites}, "DH, 2048 bits"},
      {"brainpoolP256r1", {"-tls1_2", "-groups", "brainpoolP256r1", "-cipher", tls12Suites}, "DH, 2048 bits"},
      {"X448, P-384, X25519", {"-tls1_2", "-groups", "X448:P-384:X25519", "-cipher", tls12Suites}, "X25519, 253 bits"},
      // No curve to offer: s_client sends no supported_groups at all.
      {"ffdhe groups only", {"-tls1_2", "-groups", "ffdhe8192:ffdhe3072", "-cipher", tls12Suites}, "DH, 2048 bits"},
      {"TLS 1.3 a lone ffdhe8192 share", {"-tls1_3", "-groups", "ffdhe8192:X25519"}, "DH, 8192 bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TServerSetup setup;
    std::string serverError;
    const std::string output = RunScenario(setup, {row.args}, serverError);
    EXPECT_EQ(serverError, "");
    EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("Server Temp Key: ") + row.key + "\n"), std::string::npos) << output;
  }
}

// tlslite-ng refuses a curve or share it did not offer; it reports the group it was given.
TEST(ServerInterop, TlsliteClientsGetAnOfferedGroup) {
  struct Row {
    const char* name;
    std::vector<std::string> args;  // version, key exchanges, curves, ffdhe groups [, shares]
    const char* expect;
  };
  const Row rows[] = {
      {"tls12 a weak curve and ffdhe2048", {"tls1.2", "ecdhe_rsa,dhe_rsa", "secp224r1", "ffdhe2048"},
       "OK TLS 1.2 ffdhe2048"},
      {"tls12 secp192r1 before P-256", {"tls1.2", "ecdhe_rsa", "secp192r1,secp256r1", "-"}, "OK TLS 1.2 secp256r1"},
      {"tls12 P-256 before x25519", {"tls1.2", "ecdhe_rsa", "secp256r1,x25519", "-"}, "OK TLS 1.2 x25519"},
      {"tls13 shares P-256 and x25519", {"tls1.3", "ecdhe_rsa", "secp256r1,x25519", "-", "secp256r1,x25519"},
       "OK TLS 1.3 x25519"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTestAcceptor acceptor;
    TServerSetup setup;
    setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
    TServerSession server(acceptor, setup, EchoLine);
    TClientPeer peer;
    std::vector<std::string> argv = {zbx::testing::PythonInterpreter(),
                                     std::string(ZBX_TEST_DIR) + "/peers/tlslite_group_client.py",
                                     std::to_string(acceptor.Port())};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    peer.Start(argv);
    const std::string output = peer.Finish(30000);
    EXPECT_EQ(server.Error(), "");
    EXPECT_NE(output.find(std::string(row.expect) + " pong ping"), std::string::npos) << output;
  }
}

// Tickets: TLS 1.3 issues TicketCount tickets after the client Finished and one resumes, also
// through a HelloRetryRequest (s_client offers the PSK again in its second hello); TLS 1.2 resumes
// a ticket under the extended master secret, not with mode 0, and with TicketCount 0 answers
// without a NewSessionTicket.
TEST(ServerInterop, TicketsResume) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  struct Row {
    const char* name;
    const char* version;
    int32_t firstTickets, secondTickets;
    uint8_t secondMode;
    bool reused;
    size_t ticketsSecondTime;  // NewSessionTicket messages of the second connection
    bool retry = false;        // the second server asks for another group first
    const char* firstSuite = "TLS_AES_128_GCM_SHA256";
    const char* secondSuite = "TLS_AES_128_GCM_SHA256";
  };
  const Row rows[] = {
      {"tls13 two tickets", "-tls1_3", 2, 2, 1, true, 2},
      {"tls13 resumed through a retry", "-tls1_3", 1, 1, 1, true, 1, true},
      // The ticket's suite is not offered again: a full handshake without the PSK.
      {"tls13 suite withdraws the PSK", "-tls1_3", 1, 1, 1, false, 1, false, "TLS_AES_128_GCM_SHA256",
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"tls12 extended master secret", "-tls1_2", 1, 1, 1, true, 1},
      {"tls12 mode 0 ignores the ticket", "-tls1_2", 1, 1, 0, false, 1},
      {"tls12 resumed without a new ticket", "-tls1_2", 1, 0, 1, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string session = ::testing::TempDir() + "server_session_" + std::to_string(getpid()) + ".pem";
    std::remove(session.c_str());
    std::string serverError;
    TServerSetup first;
    first.options.TicketCount = row.firstTickets;
    std::string output =
        RunScenario(first, {{row.version, "-msg", "-cipher", "AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256", "-ciphersuites",
                             row.firstSuite, "-sess_out", session}},
                    serverError);
    EXPECT_EQ(serverError, "");
    EXPECT_NE(output.find("\nNew, "), std::string::npos) << output;
    if (std::string(row.version) == "-tls1_3") {
      EXPECT_EQ(Count(output, ", NewSessionTicket"), static_cast<size_t>(row.firstTickets)) << output;
    }

    TServerSetup second;
    second.options.TicketCount = row.secondTickets;
    second.options.ExtendedMasterSecretMode = row.secondMode;
    std::vector<std::string> args = {row.version, "-msg", "-cipher", "AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256",
                                     "-ciphersuites", row.secondSuite, "-sess_in", session};
    if (row.retry) {
      second.options.AllowedGroups = 1u << kex_x25519;
      args.insert(args.end(), {"-groups", "P-256:X25519"});
    }
    output = RunScenario(second, {args}, serverError);
    std::remove(session.c_str());
    EXPECT_EQ(serverError, "");
    EXPECT_NE(output.find(row.reused ? "\nReused, " : "\nNew, "), std::string::npos) << output;
    EXPECT_EQ(Count(output, ", NewSessionTicket"), row.ticketsSecondTime) << output;
    EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;
  }
}

// Tickets sealed with the application's keys (OnGetSessionTicketKeys) are issued only where the
// server can find those keys again (OnFindSessionTicketKey): with the first handler alone it
// issues none (s_client has no session to keep), rather than tickets every later connection would
// offer in vain; with both, and with the package's own keys, s_client's second connection resumes.
TEST(ServerInterop, TicketsOnlyWhereTheServerCanOpenThem) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  enum class Keys { kPackage, kBothHandlers, kGetAlone };
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    for (Keys keys : {Keys::kPackage, Keys::kBothHandlers, Keys::kGetAlone}) {
      SCOPED_TRACE(std::string(version) + (keys == Keys::kPackage        ? ", the package's keys"
                                           : keys == Keys::kBothHandlers ? ", both key handlers"
                                                                         : ", OnGetSessionTicketKeys alone"));
      const TBytes keyName(16, 0x4B), key(16, 0x6B);
      int gets = 0;
      auto configure = [&](TServerSetup& setup) {
        setup.options.TicketCount = 1;
        if (keys == Keys::kPackage) return;
        setup.options.OnGetSessionTicketKeys = [&](void*, TBytes& name, TBytes& value) {
          ++gets;
          name = keyName;
          value = key;
        };
        if (keys == Keys::kBothHandlers)
          setup.options.OnFindSessionTicketKey = [&](void*, const TBytes& ticket, TBytes& value) {
            if (ticket.size() >= keyName.size() && std::equal(keyName.begin(), keyName.end(), ticket.begin()))
              value = key;
          };
      };
      const std::string session = ::testing::TempDir() + "server_session_" + std::to_string(getpid()) + ".pem";
      std::remove(session.c_str());
      std::string serverError;
      TServerSetup first, second;
      configure(first);
      configure(second);
      const std::string made = RunScenario(first, {{version, "-msg", "-sess_out", session}}, serverError);
      EXPECT_EQ(serverError, "");
      EXPECT_NE(made.find("pong ping 1"), std::string::npos) << made;
      const bool issues = keys != Keys::kGetAlone;
      EXPECT_EQ(Count(made, ", NewSessionTicket"), issues ? 1u : 0u) << made;
      // Without a ticket (and with no session cache here) s_client keeps no session to offer.
      ASSERT_EQ(std::filesystem::exists(session), issues);
      if (issues) {
        const std::string resumed = RunScenario(second, {{version, "-msg", "-sess_in", session}}, serverError);
        std::remove(session.c_str());
        EXPECT_EQ(serverError, "");
        EXPECT_NE(resumed.find("\nReused, "), std::string::npos) << resumed;
      }
      EXPECT_EQ(gets, keys == Keys::kBothHandlers ? 2 : 0);
    }
  }
}

// What the server gave a second s_client connection that offered the first one's session.
enum TResumption { kReused, kNew, kRefused };

// Checks the second connection's s_client output and the server's error against the outcome.
void ExpectResumption(TResumption outcome, const std::string& output, const std::string& serverError) {
  if (outcome == kRefused) {
    EXPECT_NE(serverError, "");
    EXPECT_EQ(output.find("pong ping 1"), std::string::npos) << output;
    return;
  }
  EXPECT_EQ(serverError, "");
  EXPECT_NE(output.find(outcome == kReused ? "\nReused, " : "\nNew, "), std::string::npos) << output;
  EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;
}

// A ticket resumes only on the server set-up that issued it: the same own chain, the same answer
// to whether client certificates are asked for, and a client chain (or none) that passes the
// resuming server's check again; a resumed connection shows the client's certificate.
// s_client keeps the session of a connection to the first server and offers it to the second.
TEST(ServerInterop, TicketsResumeOnlyOnTheirSetup) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  enum Setup { kPlain, kOtherChain, kAsks, kAsksNoTickets, kAsksRefusingAll };
  auto configure = [](TServerSetup& setup, Setup which) {
    setup.options.TicketCount = which == kAsksNoTickets ? 0 : 1;
    setup.chain = {CertificateWithKey(which == kOtherChain ? "localhost_p256" : "localhost_rsa"),
                   Certificates()["intermediate"]};
    if (which == kPlain || which == kOtherChain) return;
    setup.options.RequestClientCertificate = true;
    setup.options.CACertificate = Certificates()["ca"];
    // A missing certificate is refused; the last set-up refuses every one.
    const bool refuseAll = which == kAsksRefusingAll;
    setup.options.OnServerCertificateValidation = [refuseAll](void*, TScCertificate* leaf, TScCertificateList*,
                                                              TScCertificateStatusSet& status) {
      if (leaf == nullptr || refuseAll) status.Include(csOtherError);
    };
  };
  struct Row {
    const char* name;
    Setup first, second;
    bool clientCertificate;
    TResumption outcome;
  };
  const Row rows[] = {
      {"same set-up", kPlain, kPlain, false, kReused},
      {"another own chain", kPlain, kOtherChain, false, kNew},
      {"to one that asks, without a certificate", kPlain, kAsksNoTickets, false, kRefused},
      {"with the client's certificate", kAsks, kAsks, true, kReused},
      {"to one that does not ask", kAsks, kPlain, true, kNew},
      {"to one refusing the certificate now", kAsks, kAsksRefusingAll, true, kRefused},
  };
  const std::string session = ::testing::TempDir() + "setup_session_" + std::to_string(getpid()) + ".pem";
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(version) + " " + row.name);
      std::remove(session.c_str());
      std::vector<std::string> args = {version, "-servername", "localhost"};
      if (row.clientCertificate)
        args.insert(args.end(), {"-cert", testing::TlsCertificatePath("client.pem"), "-key",
                                 testing::TlsCertificatePath("client.key"), "-cert_chain",
                                 testing::TlsCertificatePath("intermediate.pem")});
      // The subject of the client certificate each connection's session shows.
      std::string subjects[2];
      std::string output, serverError;
      for (int i = 0; i < 2; ++i) {
        TServerSetup setup;
        configure(setup, i == 0 ? row.first : row.second);
        std::vector<std::string> connection = args;
        connection.insert(connection.end(), {i == 0 ? "-sess_out" : "-sess_in", session});
        output = RunScenario(setup, {connection}, serverError, nullptr, [&subjects, i](TTlsSocket& socket) {
          if (TScCertificate* peer = socket.Layer().SessionInfo.PeerCertificate)
            subjects[i] = TScCertificate::GetNameText(*peer->GetSubjectName());
          EchoLines(1)(socket);
        });
        if (i == 0) ASSERT_EQ(serverError, "") << output;
      }
      std::remove(session.c_str());
      if (row.clientCertificate) EXPECT_NE(subjects[0].find("Zibex Test Client"), std::string::npos) << subjects[0];
      ExpectResumption(row.outcome, output, serverError);
      // A resumed connection knows the client as the first one did; a refused one knows none.
      if (row.outcome == kReused) {
        EXPECT_EQ(subjects[1], subjects[0]);
      } else if (row.outcome == kRefused) {
        EXPECT_EQ(subjects[1], "");
      }
    }
  }
}

// A TLS 1.2 session offered to a server whose extended master secret differs from the session's
// (one without it to a server with it, and the reverse) is declined, and the full handshake that
// follows completes with the server's answer, for s_client and for our client alike: the
// session's extended master secret binds an abbreviated handshake only (RFC 7627, 5.3).
TEST(ServerInterop, DeclinedResumptionTakesTheServersExtendedMasterSecret) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  for (const auto [firstMode, secondMode] : {std::pair<uint8_t, uint8_t>{0, 1}, std::pair<uint8_t, uint8_t>{1, 0}}) {
    SCOPED_TRACE("from mode " + std::to_string(firstMode) + " to mode " + std::to_string(secondMode));
    auto configure = [](TServerSetup& setup, uint8_t mode) {
      setup.options.TicketCount = 1;
      setup.options.ExtendedMasterSecretMode = mode;
      setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
    };
    const std::string file = ::testing::TempDir() + "ems_session_" + std::to_string(getpid()) + ".pem";
    std::string serverError;
    TServerSetup first, second;
    configure(first, firstMode);
    configure(second, secondMode);
    RunScenario(first, {{"-tls1_2", "-sess_out", file}}, serverError);
    ASSERT_EQ(serverError, "");
    const std::string output = RunScenario(second, {{"-tls1_2", "-sess_in", file}}, serverError);
    std::remove(file.c_str());
    EXPECT_EQ(serverError, "");
    EXPECT_NE(output.find("\nNew, "), std::string::npos) << output;
    EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;

    TScSSLSessionInfo session;
    for (int i = 0; i < 2; ++i) {
      TTestAcceptor acceptor;
      TServerSession server(acceptor, i == 0 ? first : second, EchoLines(1));
      testing::TClientSetup client(ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
      auto ticket = std::make_unique<TTLSSessionTicketExtension>();
      if (i == 1) {
        ASSERT_EQ(session.Tickets.Count(), 1);
        session.SetResumable(true);
        client.options.SessionToResume = &session;
        ticket->Ticket = session.Tickets.Items(0)->Ticket;
      }
      client.clientHello.Add(std::move(ticket));
      std::string echoed, clientError;
      bool resumed = true;
      try {
        TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
        socket.Connect();
        socket.Send("ping 1\n");
        echoed = socket.ReceiveUntil("\n");
        resumed = socket.Layer().Resumed;
        if (i == 0) socket.Layer().SessionInfo.AssignTo(session);
      } catch (const std::exception& e) {
        clientError = e.what();
      }
      EXPECT_EQ(clientError, "");
      EXPECT_EQ(echoed, "pong ping 1\n");
      EXPECT_FALSE(resumed);
      EXPECT_EQ(server.Error(), "");
    }
  }
}

// A ticket resumes only under the server name it was issued under (RFC 6066, 3), names compared
// ignoring case, and only under the policy OnClientHello sets for the hello: a server that asks
// for client certificates for one of its names (secure.test) refuses a client without one that
// offers a ticket of another name, or one issued under that name before the policy was set; the
// full handshake each gets asks for the certificate. s_client keeps the first session.
TEST(ServerInterop, TicketsResumeOnlyUnderTheirNameAndPolicy) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  struct Row {
    const char* name;
    const char* firstName;
    const char* secondName;
    bool policyFromTheStart;
    TResumption outcome;
  };
  const Row rows[] = {
      {"same name", "open.test", "open.test", true, kReused},
      {"same name in capitals", "open.test", "OPEN.Test", true, kReused},
      {"another name", "open.test", "other.test", true, kNew},
      {"the name that asks for certificates", "open.test", "secure.test", true, kRefused},
      {"a policy set since the ticket", "secure.test", "secure.test", false, kRefused},
  };
  const std::string session = ::testing::TempDir() + "name_session_" + std::to_string(getpid()) + ".pem";
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(version) + " " + row.name);
      std::remove(session.c_str());
      std::string output, serverError;
      for (int i = 0; i < 2; ++i) {
        TServerSetup setup;
        setup.options.TicketCount = 1;
        setup.options.CACertificate = Certificates()["ca"];
        // A missing certificate is refused where one is asked for.
        setup.options.OnServerCertificateValidation = [](void*, TScCertificate* leaf, TScCertificateList*,
                                                         TScCertificateStatusSet& status) {
          if (leaf == nullptr) status.Include(csOtherError);
        };
        const bool policy = i == 1 || row.policyFromTheStart;
        setup.options.OnClientHello = [policy](void* sender, bool&) {
          auto* layer = static_cast<TServerHandshakeLayer*>(sender);
          const auto* name = layer->Options->ClientHelloExtensions->FindByClass<TTLSServerNameExtension>();
          if (policy && name != nullptr && name->HostNames.front() == "secure.test")
            layer->Options->RequestClientCertificate = true;
        };
        output = RunScenario(setup, {{version, "-servername", i == 0 ? row.firstName : row.secondName,
                                      i == 0 ? "-sess_out" : "-sess_in", session}},
                             serverError);
        if (i == 0) ASSERT_EQ(serverError, "") << output;
      }
      std::remove(session.c_str());
      ExpectResumption(row.outcome, output, serverError);
    }
  }
}

// Client certificates: RSA and ECDSA under TLS 1.2 and 1.3 are read and checked against the test
// root; the ECDSA one has a critical clientAuth usage and the client sends server_name. Without a
// certificate, a validation handler that refuses gives bad_certificate.
TEST(ServerInterop, ClientCertificates) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  struct Row {
    const char* name;
    const char* version;
    const char* certificate;  // empty: none sent
    bool refuse;
  };
  const Row rows[] = {
      {"tls12 rsa", "-tls1_2", "localhost_rsa", false},
      {"tls12 ecdsa", "-tls1_2", "client", false},
      {"tls13 rsa", "-tls1_3", "localhost_rsa", false},
      {"tls13 ecdsa", "-tls1_3", "client", false},
      {"tls13 none, handler refuses", "-tls1_3", "", true},
      {"tls12 none, handler refuses", "-tls1_2", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TServerSetup setup;
    setup.options.RequestClientCertificate = true;
    setup.options.CACertificate = Certificates()["ca"];
    if (row.refuse)
      setup.options.OnServerCertificateValidation = [](void*, TScCertificate*, TScCertificateList*,
                                                        TScCertificateStatusSet& status) { status.Include(csOtherError); };
    std::vector<std::string> args = {row.version, "-servername", "localhost"};
    if (*row.certificate) {
      for (const char* a : {"-cert", "-key", "-cert_chain"}) args.push_back(a);
      args.insert(args.end() - 2, testing::TlsCertificatePath(std::string(row.certificate) + ".pem"));
      args.insert(args.end() - 1, testing::TlsCertificatePath(std::string(row.certificate) + ".key"));
      args.push_back(testing::TlsCertificatePath("intermediate.pem"));
    }
    std::string serverError, subject;
    const std::string output = RunScenario(setup, {args}, serverError, nullptr, [&](TTlsSocket& socket) {
      if (socket.Layer().PeerCertificate) subject = "received";
      EchoLines(1)(socket);
    });
    if (row.refuse) {
      EXPECT_NE(serverError, "");
      EXPECT_NE(output.find("alert bad certificate"), std::string::npos) << output;
    } else {
      EXPECT_EQ(serverError, "");
      EXPECT_EQ(subject, "received");
      EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;
    }
  }
}

// A client chain of 60 intermediates that reaches no anchor, every link's signature valid, under a
// handler that accepts it (as one accepting pinned client certificates does): the server checks one
// signature for it, the leaf's link, and hands the handler the whole chain with the links above
// marked unverified (with keys of 10,000 bits each link would cost some 20 ms).
TEST(ServerInterop, UnanchoredClientChainUnderAHandlerChecksOneLink) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  constexpr int kIntermediates = 60;
  TempFolder folder;
  const std::string make = zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                           "/peers/make_unanchored_chain.py " + folder.Path() + " " + std::to_string(kIntermediates);
  ASSERT_EQ(std::system(make.c_str()), 0);
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    TServerSetup setup;
    setup.options.RequestClientCertificate = true;
    int32_t handed = 0;
    TScCertificateStatusSet seen;
    setup.options.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList* list,
                                                      TScCertificateStatusSet& status) {
      handed = list->GetCount();
      seen = status;
      status = {};
    };
    const uint64_t before = TScCertificate::SignatureCheckCount();
    std::string serverError;
    const std::string output =
        RunScenario(setup,
                    {{version, "-cert", folder.Path() + "/unanchored_leaf.pem", "-key",
                      folder.Path() + "/unanchored_leaf.key", "-cert_chain", folder.Path() + "/unanchored_chain.pem"}},
                    serverError);
    EXPECT_EQ(serverError, "");
    EXPECT_NE(output.find("pong ping 1"), std::string::npos) << output;
    EXPECT_EQ(handed, kIntermediates + 1);
    EXPECT_EQ(seen.Bits(), TScCertificateStatusSet({csUntrustedRoot, csOtherError}).Bits());
    EXPECT_EQ(TScCertificate::SignatureCheckCount() - before, 1u);
  }
}

// The first record a server answers a raw TLS 1.2 ClientHello with: its content type and the first
// two bytes of its body (an alert's level and description).
std::pair<int, TBytes> FirstAnswer(int port, const TBytes& hello) {
  const int fd = testing::ConnectLoopback(port);
  if (fd < 0) return {-1, {}};
  TBytes record = {22, 3, 1, static_cast<uint8_t>(hello.size() >> 8), static_cast<uint8_t>(hello.size())};
  record.insert(record.end(), hello.begin(), hello.end());
  std::pair<int, TBytes> answer{0, {}};
  uint8_t head[7];
  size_t got = 0;
  if (write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size())) {
    for (ssize_t n; got < sizeof head && (n = read(fd, head + got, sizeof head - got)) > 0;) got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == sizeof head) answer = {head[0], TBytes{head[5], head[6]}};
  return answer;
}

// Sends one raw ClientHello to the peer's port and to our server (localhost_rsa with its
// intermediate): both answer with a record of `type`, a fatal alert of `description` when the type
// is 21.
void ExpectFirstAnswers(int peerPort, const TBytes& hello, int type, uint8_t description) {
  const std::pair<int, TBytes> theirs = FirstAnswer(peerPort, hello);
  TTestAcceptor acceptor;
  TServerSetup setup;
  setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
  TServerSession server(acceptor, setup, [](TTlsSocket&) {});
  const std::pair<int, TBytes> ours = FirstAnswer(acceptor.Port(), hello);
  server.Join();
  EXPECT_EQ(theirs.first, type);
  EXPECT_EQ(ours.first, type);
  if (type == 21) {
    EXPECT_EQ(theirs.second, (TBytes{2, description}));
    EXPECT_EQ(ours.second, (TBytes{2, description}));
  }
}

// A status_request whose responder id is not the DER of a ResponderID is a decode_error, from
// openssl s_server as from our server; well-formed ids are passed over.
TEST(ServerInterop, StatusRequestResponderIds) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  TBytes byKey = {0xA2, 0x16, 0x04, 0x14};
  byKey.insert(byKey.end(), 20, 0x11);
  struct Row {
    const char* name;
    TBytes id;
    int answer;  // the content type of the first record: 22 a ServerHello, 21 an alert
  };
  const Row rows[] = {
      {"by key", byKey, 22},
      {"text", {'a', 'b'}, 21},
      {"by name", {0xA1, 0x11, 0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x04, 'r', 'e',
                   's', 'p'}, 22},
      {"by key without a hash", {0xA2, 0x02, 0x05, 0x00}, 21},
      {"a byte after it", {0xA2, 0x02, 0x04, 0x00, 0x00}, 21},
      {"another tag", {0xA3, 0x02, 0x04, 0x00}, 21},
  };
  TPeerProcess& openssl = testing::OpensslServer("localhost_rsa", {"-tls1_2"});
  ASSERT_GT(openssl.Port(), 0) << openssl.Output();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TClientHello hello;
    hello.suites = {0xC02F};
    hello.Groups({testing::kGroupP256}).Schemes().Ext(testing::kExtRenegotiationInfo, {0});
    TBytes request = {1, 0, static_cast<uint8_t>(row.id.size() + 2), 0, static_cast<uint8_t>(row.id.size())};
    request.insert(request.end(), row.id.begin(), row.id.end());
    request.insert(request.end(), {0, 0});
    hello.Ext(5, request);
    ExpectFirstAnswers(openssl.Port(), hello.Message(), row.answer, 50);
  }
}

// A TLS 1.3 ClientHello offering pre_shared_key without psk_key_exchange_modes ends in
// missing_extension (RFC 8446, 4.2.9), from tlslite-ng's server as from ours; with the modes, the
// unknown ticket makes a full handshake at both.
TEST(ServerInterop, PskWithoutKeyExchangeModesAsTlslite) {
  TPeerProcess tlslite;
  ASSERT_TRUE(tlslite.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tlslite_server.py",
                             testing::TlsCertificatePath("localhost_rsa_chain.pem"),
                             testing::TlsCertificatePath("localhost_rsa.key"), R"({"min":[3,4]})"},
                            "PORT "))
      << tlslite.Output();
  for (const bool modes : {false, true}) {
    SCOPED_TRACE(modes ? "with psk_dhe_ke" : "without modes");
    testing::TClientHello hello;
    hello.suites = {0x1301};
    hello.Tls13({{testing::kGroupX25519, testing::FreshPublicValue(x25519)}});
    if (modes) hello.Ext(testing::kExtPskModes, {1, 1});
    // One identity of four bytes nobody issued, its binder of 32 bytes.
    TBytes psk = {0, 10, 0, 4, 't', 'i', 'c', 'k', 0, 0, 0, 0, 0, 33, 32};
    psk.insert(psk.end(), 32, 0);
    hello.Ext(testing::kExtPreSharedKey, psk);
    ExpectFirstAnswers(tlslite.Port(), hello.Message(), modes ? 22 : 21, 109);
  }
}

// Renegotiation and key updates driven by s_client's commands: R renegotiates under TLS 1.2 when
// the server allows it; k and K update keys under TLS 1.3. Data flows before and after.
TEST(ServerInterop, RenegotiationAndKeyUpdates) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  {
    TServerSetup setup;
    setup.options.AllowRenegotiation = true;
    int hellos = 0;
    setup.options.OnClientHello = [&](void*, bool&) { ++hellos; };
    std::string serverError;
    const std::string output = RunScenario(
        setup, {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, {"ping 1\n", "R\n", "ping 2\n"}, 2, 400, true},
        serverError);
    EXPECT_EQ(serverError, "");
    EXPECT_EQ(hellos, 2);
    EXPECT_NE(output.find("RENEGOTIATING"), std::string::npos) << output;
    EXPECT_NE(output.find("pong ping 2"), std::string::npos) << output;
  }
  {
    TServerSetup setup;
    std::string serverError;
    // The server's own traffic secret moves once: it answers k (update requested), not K.
    TBytes before, after;
    auto ownSecret = [](TTlsSocket& socket) {
      return dynamic_cast<TTls13HandshakeProtocol&>(socket.Layer().ProtocolService()).Schedule().ServerTrafficSecret;
    };
    const std::string output = RunScenario(
        setup, {{"-tls1_3"}, {"ping 1\n", "k\n", "K\n", "ping 2\n"}, 2, 400, true}, serverError, nullptr,
        [&](TTlsSocket& socket) {
          before = ownSecret(socket);
          EchoLines(2)(socket);
          after = ownSecret(socket);
        });
    EXPECT_EQ(serverError, "");
    EXPECT_FALSE(before.empty());
    EXPECT_NE(before, after);
    EXPECT_EQ(Count(output, "KEYUPDATE"), 2u) << output;
    EXPECT_NE(output.find("pong ping 2"), std::string::npos) << output;
  }
}

// -maxfraglen 512: the server's records carry at most 512 bytes, and a long answer arrives whole.
TEST(ServerInterop, MaxFragmentLength) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
  TServerSetup setup;
  int32_t limit = 0;
  std::string serverError;
  const std::string output = RunScenario(setup, {{"-tls1_2", "-maxfraglen", "512"}}, serverError, nullptr,
                                         [&](TTlsSocket& socket) {
                                           limit = socket.Controller().RecordLayer().OutgoingFragmentLimit();
                                           socket.ReceiveUntil("\n");
                                           socket.Send(std::string(3000, 'x') + "end\n");
                                           socket.Disconnect();
                                         });
  EXPECT_EQ(serverError, "");
  EXPECT_EQ(limit, 512);
  EXPECT_NE(output.find(std::string(3000, 'x') + "end"), std::string::npos) << output;
}

// Echoes `size` bytes back in three writes (three records at least: the last two of 500 bytes at
// most, the first the rest), then waits for the client to close.
std::function<void(TTlsSocket&)> EchoBytes(size_t size, int32_t* limit = nullptr) {
  return [size, limit](TTlsSocket& socket) {
    if (limit != nullptr) *limit = socket.Controller().RecordLayer().OutgoingFragmentLimit();
    std::string data;
    uint8_t buffer[16384];
    while (data.size() < size) {
      const int32_t n = socket.Controller().Receive(buffer, 0, sizeof buffer);
      if (n <= 0) break;
      data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    const size_t tail = std::min<size_t>(data.size() / 3, 500);
    socket.Send(data.substr(0, data.size() - 2 * tail));
    socket.Send(data.substr(data.size() - 2 * tail, tail));
    socket.Send(data.substr(data.size() - tail));
    try {
      socket.ReceiveAll();
    } catch (const Exception&) {
    }
  };
}

// tlslite-ng for what Debian's OpenSSL does not speak: SSL 3.0, RC4 and triple DES; and a client
// record_size_limit of 4096: our records keep to it (the client refuses larger ones) while its
// full-size records are accepted. Each side writes its bytes in three records at least. tlslite's
// ciphers are pure Python, its triple DES a few KB a second on a busy machine: those rows move
// 600 bytes, the others 40,000.
TEST(ServerInterop, TlsliteClients) {
  struct Row {
    const char* name;
    std::vector<std::string> args;  // version, cipher, key exchange [, record size limit]
    const char* expect;
    int32_t limit;  // our outgoing fragment limit, 0: not checked
    size_t size = 40000;
  };
  const Row rows[] = {
      {"ssl3 rc4", {"ssl3", "rc4", "rsa"}, "OK SSL 3.0 rc4", 0},
      {"ssl3 3des", {"ssl3", "3des", "rsa"}, "OK SSL 3.0 3des", 0, 600},
      {"ssl3 dhe aes", {"ssl3", "aes128", "dhe_rsa"}, "OK SSL 3.0 aes128", 0},
      {"tls10 ecdhe rc4", {"tls1.0", "rc4", "ecdhe_rsa"}, "OK TLS 1.0 rc4", 0},
      {"tls12 3des", {"tls1.2", "3des", "rsa"}, "OK TLS 1.2 3des", 0, 600},
      {"tls12 record size limit", {"tls1.2", "aes128gcm", "ecdhe_rsa", "4096"}, "OK TLS 1.2 aes128gcm", 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTestAcceptor acceptor;
    TServerSetup setup;
    setup.options.Protocols |= ProtocolBit(spSsl3);
    setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
    int32_t limit = 0;
    TServerSession server(acceptor, setup, EchoBytes(row.size, &limit));
    TClientPeer peer;
    std::vector<std::string> argv = {zbx::testing::PythonInterpreter(),
                                     std::string(ZBX_TEST_DIR) + "/peers/tlslite_echo_client.py",
                                     std::to_string(acceptor.Port())};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.insert(argv.begin() + 6, std::to_string(row.size));
    peer.Start(argv);
    const std::string output = peer.Finish(30000);
    EXPECT_EQ(server.Error(), "");
    EXPECT_NE(output.find(row.expect), std::string::npos) << output;
    if (row.limit != 0) {
      EXPECT_EQ(limit, row.limit);
    }
  }
}

// A TLS 1.3 client that sends its compatibility ChangeCipherSpec in its second flight, as tlslite-ng
// does (just before its Finished: after its CertificateVerify, or after an empty Certificate), to a
// server that asks for its certificate: the record is dropped and the handshake completes, as
// openssl s_server -verify 1 completes it.
TEST(ServerInterop, ClientChangeCipherSpecLateInItsFlight) {
  for (const bool withCertificate : {true, false}) {
    SCOPED_TRACE(withCertificate ? "with a certificate" : "without one");
    TTestAcceptor acceptor;
    TServerSetup setup;
    setup.options.Protocols = ProtocolBit(spTls13);
    setup.options.RequestClientCertificate = true;
    setup.options.CACertificate = Certificates()["ca"];
    setup.chain = {Certificates().WithKey("localhost_rsa"), Certificates()["intermediate"]};
    bool certificateReceived = false;
    TServerSession server(acceptor, setup, [&certificateReceived](TTlsSocket& socket) {
      certificateReceived = socket.Layer().PeerCertificate != nullptr;
      EchoBytes(5)(socket);
    });
    std::vector<std::string> argv = {zbx::testing::PythonInterpreter(),
                                     std::string(ZBX_TEST_DIR) + "/peers/tlslite_certificate_client.py",
                                     std::to_string(acceptor.Port())};
    if (withCertificate) argv.insert(argv.end(), {testing::TlsCertificatePath("client_chain.pem"),
                                                  testing::TlsCertificatePath("client.key")});
    TClientPeer peer;
    peer.Start(argv);
    const std::string output = peer.Finish(30000);
    EXPECT_EQ(server.Error(), "");
    EXPECT_NE(output.find("OK TLS 1.3 ping"), std::string::npos) << output;
    EXPECT_EQ(certificateReceived, withCertificate);
  }
}

// TSecureSocket as a server in asynchronous mode: it connects out to a Python client that listens,
// the handshake runs from the records as they arrive on the receive thread, and it echoes.
TEST(ServerInterop, SecureSocketServerConnectsOut) {
  TPeerProcess peer;
  constexpr int32_t kSize = 100000;
  ASSERT_TRUE(peer.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tls_listening_client.py",
                          std::to_string(kSize)},
                         "PORT "))
      << peer.Output();
  TTLSHelloExtensions clientList, serverList;
  TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", peer.Port(), ivIPv4, true);
  socket.SetTimeout(20);
  TScSecurityOptions& options = socket.Options();
  options.Entity = ceServer;
  options.Protocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
  for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i) options.CipherSuites.push_back(static_cast<TScSSLCipherAlgorithm>(i));
  options.ClientHelloExtensions = &clientList;
  options.ServerHelloExtensions = &serverList;
  options.AsyncReceive = options.StartAsyncReceive = true;
  options.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList* list) {
    int index = 0;
    for (auto [name, withKey] : {std::pair{"localhost_rsa", true}, std::pair{"intermediate", false}}) {
      TScCertificate* certificate = testing::LoadTlsCertificate(name, withKey).release();
      certificate->SetItemName(std::to_string(index++));
      list->Add(certificate);
    }
  };
  socket.SetIsSecure(true);
  socket.Connect(nullptr);
  std::string data;
  uint8_t buffer[16384];
  while (data.size() < kSize) {
    const int32_t n = socket.Read(buffer, 0, sizeof buffer);
    if (n <= 0) break;
    data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  ASSERT_EQ(data.size(), static_cast<size_t>(kSize));
  socket.Write(reinterpret_cast<const uint8_t*>(data.data()), 0, static_cast<int32_t>(data.size()));
  EXPECT_TRUE(peer.WaitForOutput("OK TLSv1.3", 0, 20000)) << peer.Output();
  socket.Disconnect();
}

// The server's handlers (the ClientHello's, the certificate selection, the session ticket keys) run
// the caller's code within the handshake, on the receive thread in asynchronous mode. One that
// closes the socket (Disconnect, or its transport's Close) ends the handshake: the client gets no
// connection, the server's next read ends, and nothing is used after its free (the sanitizers
// watch).
TEST(ServerInterop, HandlersThatCloseTheServerSocket) {
  enum class Close { kDisconnect, kTransport };
  const char* handlers[] = {"OnClientHello", "OnSelectCertificates", "OnGetSessionTicketKeys"};
  for (bool async : {false, true}) {
    for (const char* handler : handlers) {
      for (Close close : {Close::kDisconnect, Close::kTransport}) {
        SCOPED_TRACE(std::string(handler) + (async ? ", asynchronous" : ", blocking") +
                     (close == Close::kDisconnect ? ", Disconnect" : ", the transport's Close"));
        TPeerProcess peer;
        ASSERT_TRUE(peer.Start({zbx::testing::PythonInterpreter(),
                                std::string(ZBX_TEST_DIR) + "/peers/tls_listening_client.py", "1000"},
                               "PORT "))
            << peer.Output();
        // What the handlers use outlives the socket, whose receive thread may still run them.
        const std::string name = handler;
        std::atomic<bool> closed{false};
        TSecureSocket* target = nullptr;
        auto closeSocket = [&] {
          if (closed.exchange(true)) return;
          if (close == Close::kDisconnect)
            target->Disconnect();
          else
            target->Transport()->Close();
        };
        TTLSHelloExtensions clientList, serverList;
        TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", peer.Port(), ivIPv4, async);
        target = &socket;
        socket.SetTimeout(20);
        TScSecurityOptions& options = socket.Options();
        options.Entity = ceServer;
        options.Protocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
        for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i)
          options.CipherSuites.push_back(static_cast<TScSSLCipherAlgorithm>(i));
        options.ClientHelloExtensions = &clientList;
        options.ServerHelloExtensions = &serverList;
        options.AsyncReceive = options.StartAsyncReceive = async;
        options.TicketCount = 1;
        options.OnClientHello = [&](void*, bool&) {
          if (name == "OnClientHello") closeSocket();
        };
        options.OnSelectCertificates = [&](const TScDistinguishedNameList*, TScCertificateList* list) {
          int index = 0;
          for (auto [certificate, withKey] : {std::pair{"localhost_rsa", true}, std::pair{"intermediate", false}}) {
            TScCertificate* loaded = testing::LoadTlsCertificate(certificate, withKey).release();
            loaded->SetItemName(std::to_string(index++));
            list->Add(loaded);
          }
          if (name == "OnSelectCertificates") closeSocket();
        };
        options.OnGetSessionTicketKeys = [&](void*, TBytes& keyName, TBytes& key) {
          keyName.assign(16, 1);
          key.assign(32, 2);
          if (name == "OnGetSessionTicketKeys") closeSocket();
        };
        options.OnFindSessionTicketKey = [](void*, const TBytes&, TBytes&) {};  // with it, tickets are issued
        std::string outcome = "no failure";
        try {
          socket.SetIsSecure(true);
          socket.Connect(nullptr);
          uint8_t buffer[2048];
          int32_t total = 0;
          for (int32_t n; total < 1000 && (n = socket.Read(buffer, 0, sizeof buffer)) > 0;) total += n;
          if (total < 1000) outcome = "the read ended";
        } catch (const std::exception& e) {
          outcome = e.what();
        }
        EXPECT_TRUE(closed);
        EXPECT_NE(outcome, "no failure");
        // The client saw the connection go (its failure, or fewer bytes back) instead of a
        // completed exchange.
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i)
          ended = peer.WaitForOutput("Error", 0, 100) || peer.WaitForOutput("MISMATCH", 0, 0);
        EXPECT_TRUE(ended) << peer.Output();
        EXPECT_EQ(peer.Output().find("OK"), std::string::npos) << peer.Output();
        socket.Disconnect();
      }
    }
  }
}

}  // namespace
}  // namespace zbx::secure
