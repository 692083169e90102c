// Our client against live servers: openssl s_server (one process per configuration, serving every
// cell of it) and a Python ssl server, over TCP on 127.0.0.1. Each cell connects, asks s_server's
// -www page (which reports the protocol, the suite and session reuse as the server saw them),
// reads it and closes.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secure/keys/certificate.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "client_test_support.h"

namespace zbx::secure {
namespace {

using namespace testing;

struct Cell {
  const char* name;
  std::vector<std::string> server;  // s_server arguments after the certificate
  const char* certificate;          // leaf served (with intermediate)
  TScSSLProtocols protocols;
  std::vector<TScSSLCipherAlgorithm> suites;
  const char* protocolSeen;  // "Protocol  : ..." of the page
  const char* cipherSeen;    // "Cipher    : ..." of the page
};

std::vector<std::string> Legacy(const char* version) {
  return {version, "-cipher", "DEFAULT:@SECLEVEL=0"};
}

const TScSSLProtocols k12 = ProtocolBit(spTls12);
const TScSSLProtocols k13 = ProtocolBit(spTls13);

TEST(ClientInterop, OpensslServerMatrix) {
  const std::vector<Cell> cells = {
      // TLS 1.3: suites, groups and certificate kinds.
      {"tls13 aes128", {"-ciphersuites", "TLS_AES_128_GCM_SHA256"}, "localhost_rsa", k13 | k12,
       {caAES_128_GCM_SHA256}, "TLSv1.3", "TLS_AES_128_GCM_SHA256"},
      {"tls13 aes256", {"-ciphersuites", "TLS_AES_256_GCM_SHA384"}, "localhost_rsa", k13 | k12,
       {caAES_256_GCM_SHA384, caAES_128_GCM_SHA256}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13 chacha", {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "localhost_rsa", k13,
       {caCHACHA20_POLY1305_SHA256, caAES_128_GCM_SHA256}, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"},
      {"tls13 p256", {"-groups", "P-256"}, "localhost_p256", k13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13 p384", {"-groups", "P-384"}, "localhost_p384", k13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13 p521", {"-groups", "P-521"}, "localhost_rsa", k13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13 ffdhe2048", {"-groups", "ffdhe2048"}, "localhost_rsa", k13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      // TLS 1.2: the key exchanges with CBC, GCM and ChaCha20 suites.
      {"tls12 rsa cbc", {"-no_tls1_3"}, "localhost_rsa", k12, {caRSA_AES_128_CBC_SHA}, "TLSv1.2", "AES128-SHA"},
      {"tls12 rsa cbc256", {"-no_tls1_3"}, "localhost_rsa", k12, {caRSA_AES_256_CBC_SHA256}, "TLSv1.2",
       "AES256-SHA256"},
      {"tls12 rsa gcm", {"-no_tls1_3"}, "localhost_rsa", k12, {caRSA_AES_256_GCM_SHA384}, "TLSv1.2",
       "AES256-GCM-SHA384"},
      {"tls12 dhe cbc", {"-no_tls1_3"}, "localhost_rsa", k12, {caDHE_RSA_AES_128_CBC_SHA}, "TLSv1.2",
       "DHE-RSA-AES128-SHA"},
      {"tls12 dhe gcm", {"-no_tls1_3"}, "localhost_rsa", k12, {caDHE_RSA_AES_256_GCM_SHA384}, "TLSv1.2",
       "DHE-RSA-AES256-GCM-SHA384"},
      {"tls12 dhe chacha", {"-no_tls1_3"}, "localhost_rsa", k12, {caDHE_RSA_CHACHA20_POLY1305_SHA256}, "TLSv1.2",
       "DHE-RSA-CHACHA20-POLY1305"},
      {"tls12 ecdhe rsa sha384", {"-no_tls1_3"}, "localhost_rsa", k12, {caECDHE_RSA_AES_256_CBC_SHA384}, "TLSv1.2",
       "ECDHE-RSA-AES256-SHA384"},
      {"tls12 ecdhe rsa gcm", {"-no_tls1_3"}, "localhost_rsa", k12, {caECDHE_RSA_AES_128_GCM_SHA256}, "TLSv1.2",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"tls12 ecdhe ecdsa cbc", {"-no_tls1_3"}, "localhost_p256", k12, {caECDHE_ECDSA_AES_128_CBC_SHA}, "TLSv1.2",
       "ECDHE-ECDSA-AES128-SHA"},
      {"tls12 ecdhe ecdsa sha256", {"-no_tls1_3"}, "localhost_p256", k12, {caECDHE_ECDSA_AES_128_CBC_SHA256},
       "TLSv1.2", "ECDHE-ECDSA-AES128-SHA256"},
      {"tls12 ecdhe ecdsa chacha", {"-no_tls1_3"}, "localhost_p256", k12,
       {caECDHE_ECDSA_CHACHA20_POLY1305_SHA256}, "TLSv1.2", "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"tls12 anonymous dh", {"-no_tls1_3", "-cipher", "ADH-AES128-SHA:@SECLEVEL=0"}, "localhost_rsa", k12,
       {caAnon_AES_128_CBC_SHA}, "TLSv1.2", "ADH-AES128-SHA"},
      // TLS 1.0 and 1.1 (the empty record after a CBC Finished goes first).
      {"tls10 rsa", Legacy("-tls1"), "localhost_rsa", ProtocolBit(spTls1), {caRSA_AES_128_CBC_SHA}, "TLSv1",
       "AES128-SHA"},
      {"tls10 dhe", Legacy("-tls1"), "localhost_rsa", ProtocolBit(spTls1), {caDHE_RSA_AES_256_CBC_SHA}, "TLSv1",
       "DHE-RSA-AES256-SHA"},
      {"tls10 ecdhe", Legacy("-tls1"), "localhost_rsa", ProtocolBit(spTls1), {caECDHE_RSA_AES_128_CBC_SHA}, "TLSv1",
       "ECDHE-RSA-AES128-SHA"},
      {"tls11 rsa", Legacy("-tls1_1"), "localhost_rsa", ProtocolBit(spTls11), {caRSA_AES_256_CBC_SHA}, "TLSv1.1",
       "AES256-SHA"},
      {"tls11 ecdhe", Legacy("-tls1_1"), "localhost_p256", ProtocolBit(spTls11), {caECDHE_ECDSA_AES_256_CBC_SHA},
       "TLSv1.1", "ECDHE-ECDSA-AES256-SHA"},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    TPeerProcess& server = OpensslServer(cell.certificate, cell.server);
    ASSERT_GT(server.Port(), 0) << server.Output();
    TClientSetup setup(cell.protocols, cell.suites);
    std::string page;
    try {
      page = FetchPage(setup, server.Port());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << server.Output();
      continue;
    }
    EXPECT_NE(page.find(std::string("Protocol  : ") + cell.protocolSeen + "\n"), std::string::npos) << page;
    EXPECT_NE(page.find(std::string("Cipher    : ") + cell.cipherSeen + "\n"), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace zbx::secure
