#pragma once
// What the client tests share: security options of a client with the usual ClientHello list
// (extended master secret, secure renegotiation, signature algorithms, server_name "localhost")
// trusting the test root, the openssl s_server peers (one process per configuration, kept for the
// whole run) and a fetch of s_server's -www page.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/security_options.h"
#include "tls_socket_harness.h"
#include "tls_test_certificates.h"

namespace zbx::secure::testing {

inline TlsCertificates& SharedTlsCertificates() {
  static TlsCertificates* certificates = new TlsCertificates();  // lives until exit
  return *certificates;
}

struct TClientSetup {
  TClientSetup(TScSSLProtocols protocols, std::vector<TScSSLCipherAlgorithm> suites) {
    options.Entity = ceClient;
    options.Protocols = protocols;
    options.CipherSuites = std::move(suites);
    options.ClientHelloExtensions = &clientHello;
    options.ServerHelloExtensions = &serverHello;
    options.CACertificate = SharedTlsCertificates()["ca"];
    options.Timeout = 20000;
    clientHello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    clientHello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    clientHello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    auto serverName = std::make_unique<TTLSServerNameExtension>();
    serverName->HostNames.push_back("localhost");
    clientHello.Add(std::move(serverName));
  }
  TScSecurityOptions options;
  TTLSHelloExtensions clientHello;
  TTLSHelloExtensions serverHello;
};

// s_server serving <certificate> (with the test intermediate) and its -www page; started once per
// argument list and kept until the test program ends.
inline TPeerProcess& OpensslServer(const std::string& certificate, const std::vector<std::string>& extra,
                                   bool www = true) {
  static auto* servers = new std::map<std::string, std::unique_ptr<TPeerProcess>>();
  // Line-buffered, so that what it prints reaches the test at once.
  std::vector<std::string> argv = {"stdbuf", "-oL", "openssl",
                                   "s_server",
                                   "-accept",
                                   "127.0.0.1:0",
                                   "-cert",
                                   TlsCertificatePath(certificate + ".pem"),
                                   "-key",
                                   TlsCertificatePath(certificate + ".key"),
                                   "-cert_chain",
                                   TlsCertificatePath("intermediate.pem")};
  if (www) argv.push_back("-www");
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::string key;
  for (const std::string& a : argv) key += a + " ";
  auto& slot = (*servers)[key];
  if (!slot) {
    slot = std::make_unique<TPeerProcess>();
    slot->Start(argv, "ACCEPT ");
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit([] {
        for (auto& entry : *servers) entry.second->Stop();
      });
    }
  }
  return *slot;
}

// Connects, sends a GET, answers the page the server sent until it closed.
inline std::string FetchPage(TClientSetup& setup, int port, THandshakeLayerClass side = &CreateClientHandshakeLayer) {
  TTlsSocket socket(setup.options, side, ConnectLoopback(port));
  socket.Connect();
  socket.Send("GET / HTTP/1.0\r\n\r\n");
  std::string page = socket.ReceiveAll();
  socket.Disconnect();
  return page;
}

}  // namespace zbx::secure::testing
