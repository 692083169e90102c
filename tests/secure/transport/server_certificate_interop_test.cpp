// The server's certificate as our client judges it, against openssl s_server serving each chain
// (TLS 1.3 and 1.2), with `openssl verify -purpose sslserver` on the same chain and name as the
// judge: names, validity, trust, key sizes, extended key usage, name constraints (names in forms
// DER forbids among them), repeated and unknown critical extensions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_support.h"
#include "secure/base/sc_error.h"
#include "test_paths.h"

namespace zbx::secure {
namespace {

using namespace testing;

const TScSSLProtocols k12 = ProtocolBit(spTls12);
const TScSSLProtocols k13 = ProtocolBit(spTls13);

// The chains of make_certificate_cases.py, made once beside the shared certificates.
bool CertificateCasesMade() {
  static const bool made = [] {
    int status = 0;
    const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                                                      "/peers/make_certificate_cases.py " +
                                                      keys_test::Quote(TlsCertificateFolder()) + " 2>&1",
                                                  &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
  }();
  return made;
}

struct Cell {
  const char* name;
  const char* certificate;
  const char* issuer;  // the intermediate served with it (file name)
  const char* host;    // server_name sent; an IP literal is checked without one
  TScErrorCode code;   // seSuccess: the page arrives
  bool trustSelfSigned = false;
  const char* difference = nullptr;  // why openssl accepts what the package's rules refuse
  // s_server itself finds no suite for this certificate below TLS 1.3 (it needs digitalSignature
  // and readable extensions for ECDSA suites): the client sees its handshake_failure there.
  bool serverDeclines12 = false;
  // The alert a refused certificate gets: bad_certificate, or decode_error for one whose names are
  // in a form DER forbids (which openssl reads, and refuses by the name constraints).
  int alert = 42;
};

// Whether `openssl verify` accepts the leaf for host, with the test root as the only anchor.
bool OpensslAccepts(const Cell& cell, std::string& out) {
  const bool ip = std::string(cell.host).find_first_not_of("0123456789.") == std::string::npos;
  int status = 0;
  out = keys_test::RunCommand("openssl verify -purpose sslserver " + std::string(ip ? "-verify_ip " : "-verify_hostname ") +
                                  cell.host + " -CAfile " + keys_test::Quote(TlsCertificatePath("ca.pem")) +
                                  " -untrusted " + keys_test::Quote(TlsCertificatePath(cell.issuer)) + " " +
                                  keys_test::Quote(TlsCertificatePath(std::string(cell.certificate) + ".pem")) +
                                  " 2>&1",
                              &status);
  return status == 0;
}

TEST(ClientInterop, ServerCertificateTable) {
  ASSERT_TRUE(CertificateCasesMade());
  const char* kIntermediate = "intermediate.pem";
  const std::vector<Cell> cells = {
      {"good", "localhost_p256", kIntermediate, "localhost", seSuccess},
      {"wrong name", "wrong_name", kIntermediate, "localhost", seInvalidSubjectName},
      {"expired", "expired", kIntermediate, "localhost", seCertNotValidityPeriod},
      {"self-signed", "self_signed", kIntermediate, "localhost", seCertNotTrusted},
      {"self-signed trusted", "self_signed", kIntermediate, "localhost", seSuccess, true},
      {"RSA 1023", "leaf_rsa1023", kIntermediate, "localhost", seErrorPublicKeyLength, false,
       "openssl verify sets no key size"},
      {"RSA 1024", "leaf_rsa1024", kIntermediate, "localhost", seSuccess},
      {"wildcard", "wildcard", kIntermediate, "a.example.com", seSuccess},
      {"wildcard two labels down", "wildcard", kIntermediate, "a.b.example.com", seInvalidSubjectName},
      {"127.0.0.1 with an iPAddress entry", "ip_only", kIntermediate, "127.0.0.1", seSuccess},
      {"127.0.0.1 without", "wrong_name", kIntermediate, "127.0.0.1", seInvalidSubjectName},
      {"key usage without digitalSignature", "no_usage", kIntermediate, "localhost", seCertKeyUsageNotValid, false,
       "keyEncipherment alone serves RSA key transport for openssl", true},
      {"issuer that is no authority", "issuer_not_ca", "issuer_not_ca_issuer.pem", "localhost", seCertKeyUsageNotValid},
      {"unknown critical extension", "unknown_critical", "unknown_critical_issuer.pem", "localhost",
       seUnknownCriticalExtension},
      {"alternative names twice", "dup_san", "dup_san_issuer.pem", "localhost", seInvalidSubjectName, false, nullptr,
       true},
      // Extended key usage, critical or not.
      {"serverAuth and clientAuth", "localhost_rsa", kIntermediate, "localhost", seSuccess},
      {"critical serverAuth", "eku_server_critical", kIntermediate, "localhost", seSuccess},
      {"critical clientAuth only", "eku_client_critical", kIntermediate, "localhost", seCertKeyUsageNotValid},
      {"non-critical clientAuth only", "eku_client_noncritical", kIntermediate, "localhost", seCertKeyUsageNotValid},
      {"non-critical code signing only", "eku_code_signing", kIntermediate, "localhost", seCertKeyUsageNotValid},
      // Name constraints of the intermediate, critical or not.
      {"permitted DNS elsewhere", "nc_permitted_other", "nc_permitted_other_issuer.pem", "localhost",
       seInvalidSubjectName},
      {"permitted DNS elsewhere, critical", "nc_permitted_other_critical", "nc_permitted_other_critical_issuer.pem",
       "localhost", seInvalidSubjectName},
      {"permitted DNS elsewhere, by address", "nc_permitted_other", "nc_permitted_other_issuer.pem", "127.0.0.1",
       seInvalidSubjectName},
      {"excluded localhost", "nc_excluded_localhost", "nc_excluded_localhost_issuer.pem", "localhost",
       seInvalidSubjectName},
      {"excluded loopback addresses", "nc_excluded_loopback", "nc_excluded_loopback_issuer.pem", "localhost",
       seInvalidSubjectName},
      // A name the host check matches after dropping its trailing dot is bound as that host.
      {"excluded DNS, name with a trailing dot", "nc_excluded_dot_san", "nc_excluded_dot_san_issuer.pem",
       "www.zibex.test", seInvalidSubjectName},
      {"excluded DNS, wildcard with a trailing dot", "nc_excluded_dot_wildcard",
       "nc_excluded_dot_wildcard_issuer.pem", "www.zibex.test", seInvalidSubjectName},
      {"excluded DNS, common name with a trailing dot", "nc_excluded_dot_cn", "nc_excluded_dot_cn_issuer.pem",
       "www.zibex.test", seInvalidSubjectName},
      {"permitted localhost and loopback, critical", "nc_permitted_local", "nc_permitted_local_issuer.pem",
       "localhost", seSuccess},
      {"permitted localhost and loopback, by address", "nc_permitted_local", "nc_permitted_local_issuer.pem",
       "127.0.0.1", seSuccess},
      {"permitted directory elsewhere", "nc_permitted_directory_other", "nc_permitted_directory_other_issuer.pem",
       "localhost", seInvalidSubjectName},
      {"excluded directory", "nc_excluded_directory", "nc_excluded_directory_issuer.pem", "localhost",
       seInvalidSubjectName},
      // Names in forms DER forbids under excluded subtrees: an empty RDN first in the subject or in
      // an alternative directoryName, O=Evil and an emailAddress in BER's constructed form.
      {"excluded directory, an empty RDN first in the subject", "nc_excluded_directory_empty_rdn",
       "nc_excluded_directory_empty_rdn_issuer.pem", "localhost", seInvalidMessage, false, nullptr, false, 50},
      {"excluded directory, the organisation in pieces", "nc_excluded_directory_in_pieces",
       "nc_excluded_directory_in_pieces_issuer.pem", "localhost", seInvalidMessage, false, nullptr, false, 50},
      {"excluded directory, an empty RDN first in an alternative name", "nc_excluded_directory_san_empty_rdn",
       "nc_excluded_directory_san_empty_rdn_issuer.pem", "localhost", seWrongExtensionData},
      {"excluded mailbox, the emailAddress in pieces", "nc_excluded_mailbox_in_pieces",
       "nc_excluded_mailbox_in_pieces_issuer.pem", "localhost", seInvalidMessage, false, nullptr, false, 50},
      {"excluded mailbox", "nc_excluded_mailbox", "nc_excluded_mailbox_issuer.pem", "localhost",
       seInvalidSubjectName},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    if (cell.trustSelfSigned) continue;
    std::string out;
    EXPECT_EQ(OpensslAccepts(cell, out), cell.code == seSuccess || cell.difference != nullptr) << out;
  }
  for (TScSSLProtocols protocols : {k13, k12}) {
    for (const Cell& cell : cells) {
      SCOPED_TRACE(std::string(cell.name) + (protocols == k13 ? " (TLS 1.3)" : " (TLS 1.2)"));
      TPeerProcess& server = OpensslServer(
          cell.certificate, {"-cert_chain", TlsCertificatePath(cell.issuer), "-cipher", "DEFAULT:@SECLEVEL=0"});
      ASSERT_GT(server.Port(), 0) << server.Output();
      TClientSetup setup(protocols, {caAES_128_GCM_SHA256, caECDHE_ECDSA_AES_128_GCM_SHA256,
                                     caECDHE_RSA_AES_128_GCM_SHA256});
      setup.options.TrustSelfSignedCertificate = cell.trustSelfSigned;
      const std::string host = cell.host;
      setup.clientHello.RemoveByClass<TTLSServerNameExtension>();
      if (host.find_first_not_of("0123456789.") != std::string::npos) {
        auto serverName = std::make_unique<TTLSServerNameExtension>();
        serverName->HostNames.push_back(host);
        setup.clientHello.Add(std::move(serverName));
      } else {
        setup.options.ExpectedHostName = host;
      }
      const size_t mark = server.OutputSize();
      TScErrorCode code = seSuccess;
      std::string page;
      try {
        page = FetchPage(setup, server.Port());
      } catch (const EScError& e) {
        code = e.ErrorCode();
      }
      if (protocols == k12 && cell.serverDeclines12) {
        EXPECT_EQ(code, seFailureAlert);
        continue;
      }
      EXPECT_EQ(code, cell.code);
      if (cell.code == seSuccess) {
        EXPECT_NE(page.find("Protocol  : TLSv1."), std::string::npos) << page;
      } else if (cell.code != seErrorPublicKeyLength) {
        // A refused certificate is bad_certificate for the server (insufficient_security for a key,
        // decode_error for names DER forbids).
        EXPECT_TRUE(server.WaitForOutput("SSL alert number " + std::to_string(cell.alert), mark)) << server.Output();
      }
    }
  }
}

}  // namespace
}  // namespace zbx::secure
