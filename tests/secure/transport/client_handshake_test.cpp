// The client handshake against a scripted server: the ClientHello as bytes, then a table of what a
// server sends wrong and the alert and error our client answers with, and the HelloRetryRequest
// exchange.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "fake_server.h"
#include "secure/transport/tls_prf.h"
#include "secure/base/hmac.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/storage_list.h"
#include "record_test_support.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {
namespace {

using namespace testing;

// Single-version masks, combined with | to choose which versions a client set-up allows.
const TScSSLProtocols k11 = ProtocolBit(spTls11);
const TScSSLProtocols k12 = ProtocolBit(spTls12);
const TScSSLProtocols k13 = ProtocolBit(spTls13);

// Reads a whole file as bytes. A file that cannot be opened gives an empty result.
TBytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// A TLS 1.0-1.2 Certificate message of one certificate of the test folder.
TBytes CertificateMessage(const std::string& name) {
  // Handshake type 11. The outer 24-bit vector is the certificate_list and the inner one is the
  // single certificate's own length prefix.
  return Message(11, Vec24(Vec24(FileBytes(TlsCertificatePath(name + ".der")))));
}

// Returns the prime at index 0 plus delta, padded to 256 bytes (2048 bits). Delta 0 gives p and -1
// gives p - 1, the edge values the key-share checks must refuse.
TBytes Ffdhe2048(int delta) {
  const TBigInteger& p = GetFFDHEPrime(0);
  return p.AddInt64(delta)->GetBytesPadded(256);
}

// The fixed ServerHello random that marks a ServerHello as a HelloRetryRequest in TLS 1.3.
const TBytes kHelloRetryRandom = FromHex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c");

// Builds 32 bytes of 0x55 whose last eight bytes come from tail8. The eighth byte is taken
// separately, so it may be a zero byte, as in "DOWNGRD\x00".
TBytes RandomEnding(const char* tail8) {
  TBytes r(32, 0x55);
  std::copy(tail8, tail8 + 7, r.begin() + 24);
  r[31] = static_cast<uint8_t>(tail8[7]);
  return r;
}

// A TLS 1.3 ServerHello (or HelloRetryRequest) echoing the hello's session id.
TBytes Tls13ServerHello(const THello& hello, const TBytes& keyShare, const TBytes& more = {},
                        const TBytes& random = TBytes(32, 0x42)) {
  // Cipher suite 0x1301 with supported_versions {3, 4} and the given key_share body. With
  // kHelloRetryRandom the same bytes form a HelloRetryRequest, where keyShare holds only the asked
  // group's two bytes.
  TServerHelloSpec s;
  s.random = random;
  s.sessionId = hello.sessionId;
  s.suite = 0x1301;
  s.extensions = Cat({Ext(43, {3, 4}), Ext(51, keyShare), more});
  return ServerHello(s);
}

// Group x25519 (0x001D), a 2-byte length of 32, then 32 bytes of fill. A fill of 0 gives the
// all-zero share the client must refuse.
TBytes X25519Share(uint8_t fill) { return Cat({{0x00, 0x1D}, Vec16(TBytes(32, fill))}); }

// A GREASE value has 0xA as the low nibble of both bytes, and both high nibbles are equal. For
// 0x3A3A: masked it is 0x0A0A, and v >> 12 = 3 equals (v >> 4) & 0xF = 3. For 0x3A4A the second
// nibble is 4, so the check fails.
bool IsGrease(uint16_t v) { return (v & 0x0F0F) == 0x0A0A && (v >> 12) == ((v >> 4) & 0xF); }

TEST(ClientHello, WrittenForTheVersionsAndSuites) {
  {
    SCOPED_TRACE("TLS 1.2 and 1.3");
    TClientSetup setup(k12 | k13, {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256});
    TFakeServer server(setup);
    server.StartClient();
    const THello h = server.ReadClientHello();
    // A fatal handshake_failure alert (level 2, description 40) ends the client, so Finish returns
    // once only the hello matters.
    server.Send(21, {2, 40});
    server.Finish();
    EXPECT_EQ(h.version[0], 3);
    EXPECT_EQ(h.version[1], 3);
    // With TLS 1.3 allowed, the hello carries a 32-byte legacy session id. The TLS 1.0-1.2 case
    // below sends none.
    EXPECT_EQ(h.sessionId.size(), 32u);
    // Suites appear in the order they were configured: TLS_AES_128_GCM_SHA256, then the ECDHE
    // suite.
    EXPECT_EQ(h.suites, (std::vector<uint16_t>{0x1301, 0xC02F}));
    EXPECT_EQ(h.compressions, TBytes{0});
    ASSERT_FALSE(h.extensions.empty());
    EXPECT_TRUE(IsGrease(h.extensions.front().first));
    ASSERT_NE(h.Extension(43), nullptr);
    // TLS 1.3 (and its last draft code), then TLS 1.2.
    EXPECT_EQ(*h.Extension(43), (TBytes{6, 3, 4, 0x7F, 0x1C, 3, 3}));
    ASSERT_NE(h.Extension(10), nullptr);
    const TBytes& groups = *h.Extension(10);
    std::vector<uint16_t> codes;
    // Skips the 2-byte list length and reads the group codes as big-endian pairs.
    for (size_t i = 2; i + 1 < groups.size(); i += 2) codes.push_back(Be16(&groups[i]));
    ASSERT_FALSE(codes.empty());
    EXPECT_TRUE(IsGrease(codes.front()));
    EXPECT_EQ(std::vector<uint16_t>(codes.begin() + 1, codes.end()),
              (std::vector<uint16_t>{0x001D, 0x0018, 0x0017, 0x0019, 0x000E, 0x000D, 0x000C, 0x000B, 0x000A, 0x0009,
                                     0x0016, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104}));
    ASSERT_NE(h.Extension(51), nullptr);
    const TBytes& share = *h.Extension(51);
    // GREASE entry (group, length 1, one byte), then one x25519 key.
    ASSERT_EQ(share.size(), 2u + 5u + 4u + 32u);
    // The GREASE key share uses the same GREASE group that leads supported_groups. The x25519
    // entry follows at offset 7 and its key length at offset 9.
    EXPECT_EQ(Be16(&share[2]), codes.front());
    EXPECT_EQ(Be16(&share[7]), 0x001D);
    EXPECT_EQ(Be16(&share[9]), 32);
    EXPECT_NE(h.Extension(11), nullptr);
    // Without a session to resume there are no psk_key_exchange_modes (45) and no pre_shared_key
    // (41).
    EXPECT_EQ(h.Extension(45), nullptr);
    EXPECT_EQ(h.Extension(41), nullptr);
  }
  {
    SCOPED_TRACE("TLS 1.0 to 1.2 with RSA suites");
    TClientSetup setup(ProtocolBit(spTls1) | k11 | k12, {caRSA_AES_128_CBC_SHA, caRSA_AES_256_GCM_SHA384});
    TFakeServer server(setup);
    server.StartClient();
    const THello h = server.ReadClientHello();
    server.Send(21, {2, 40});
    server.Finish();
    EXPECT_EQ(h.version[1], 3);
    EXPECT_TRUE(h.sessionId.empty());
    EXPECT_EQ(h.suites, (std::vector<uint16_t>{0x002F, 0x009D}));
    // A hello limited to TLS 1.0-1.2 sends no supported_groups, ec_point_formats,
    // supported_versions, psk modes or key_share.
    for (uint16_t absent : {10, 11, 43, 45, 51}) EXPECT_EQ(h.Extension(absent), nullptr) << absent;
    EXPECT_NE(h.Extension(23), nullptr);     // extended_master_secret
    EXPECT_NE(h.Extension(0xFF01), nullptr);  // renegotiation_info
  }
  {
    SCOPED_TRACE("only TLS 1.3 suites for TLS 1.1 and 1.2");
    TClientSetup setup(k11 | k12, {caAES_128_GCM_SHA256});
    TFakeServer server(setup);
    server.StartClient();
    // TLS 1.3 suites give nothing to offer for TLS 1.1 and 1.2. The client fails with
    // seInvalidCipherAlgorithm, and the server receives no alert.
    EXPECT_TRUE(server.Finish().empty());
    EXPECT_EQ(server.ErrorCode(), seInvalidCipherAlgorithm);
  }
}

// One scripted failure: the allowed versions and client suites, what the server sends after
// reading the hello, and the alert and error the client must end with.
struct BadCase {
  const char* name;
  TScSSLProtocols protocols;
  std::vector<TScSSLCipherAlgorithm> suites;
  std::function<void(TFakeServer&, const THello&)> script;
  int alert;  // level * 1000 + description; 1: one under record keys; -1: none
  TScErrorCode code;
  const char* text = nullptr;
  // Runs on the set-up before the server starts, for example to add extensions to the client
  // hello.
  std::function<void(TClientSetup&)> configure = nullptr;
};

// A TLS 1.2 ServerHello spec with the given suite and a 32-byte session id of sevens, so the
// handshake is not read as a resumption of an offered id.
TServerHelloSpec Tls12Hello(uint16_t suite, TBytes extensions = {}) {
  TServerHelloSpec s;
  s.suite = suite;
  s.sessionId = TBytes(32, 7);
  s.extensions = std::move(extensions);
  return s;
}

TBytes DheKeyExchange(const TBytes& p, const TBytes& g, const TBytes& ys) {
  // ServerKeyExchange (type 12): p, g and Ys, each behind a 2-byte length, then signature scheme
  // {4, 1} and a 256-byte signature of ones.
  return Message(12, Cat({Vec16(p), Vec16(g), Vec16(ys), {4, 1}, Vec16(TBytes(256, 1))}));
}

TEST(ClientHandshake, BadServerMessages) {
  // Accepts the server certificate without checking it, so the cases reach the messages after the
  // Certificate.
  auto trust = [](TClientSetup& s) { s.options.TrustServerCertificate = true; };
  const std::vector<BadCase> cases = {
      {"suite not offered", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) { s.SendHandshake(ServerHello(Tls12Hello(0x0035))); }, 2047,
       seVerifyEncAlgFailed},
      {"a TLS 1.3 suite under TLS 1.2", k12 | k13, {caAES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) { s.SendHandshake(ServerHello(Tls12Hello(0x1301))); }, 2047,
       seInvalidCipherAlgorithm},
      {"signature_algorithms in the ServerHello", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // signature_algorithms (13) is answered with unsupported_extension (2110) because the
         // client does not accept it in a ServerHello.
         s.SendHandshake(ServerHello(Tls12Hello(0x002F, Ext(13, {0, 2, 4, 1}))));
       },
       2110, seUnsupportedExtension, "Unsupported extension: TTLSSignatureAlgorithmsExtension"},
      {"unknown extension in the ServerHello", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) { s.SendHandshake(ServerHello(Tls12Hello(0x002F, Ext(0x1234, {})))); },
       2110, seUnknownExtensionClass, "Unknown extension class type: 4660"},
      {"ServerHello second in its record", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         const TBytes hello = ServerHello(Tls12Hello(0x002F));
         // Two ServerHellos in one record: the second one is refused as unexpected_message (2010).
         s.SendHandshake(Cat({hello, hello}));
       },
       2010, seUnexpectedPacketType},
      {"ChangeCipherSpec after the ServerHello of a full handshake", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         s.SendHandshake(ServerHello(Tls12Hello(0x002F)));
         // A ChangeCipherSpec record (type 20, value 1) right after a ServerHello that starts a
         // full handshake.
         s.Send(20, {1});
       },
       2010, seUnexpectedPacketType},
      // A HelloRequest inside the first handshake is ignored: the ServerHello after it decides.
      {"HelloRequest before a ServerHello of a suite not offered", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // HelloRequest (type 0, empty body). The ServerHello that follows it carries suite
         // 0x0035, which the client did not offer.
         s.SendHandshake(Message(0, {}));
         s.SendHandshake(ServerHello(Tls12Hello(0x0035)));
       },
       2047, seVerifyEncAlgFailed},
      {"ServerKeyExchange of an RSA suite", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // An RSA key-exchange suite (0x002F) takes no ServerKeyExchange, so this message is
         // unexpected.
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0x002F)), CertificateMessage("localhost_rsa"),
                              DheKeyExchange(Ffdhe2048(0), {2}, {5})}));
       },
       2010, seErrorServerKeyExchangeNonExportable, nullptr, trust},
      {"x25519 zeros in a ServerKeyExchange", k12, {caECDHE_RSA_AES_128_GCM_SHA256},
       [](TFakeServer& s, const THello&) {
         const TBytes exchange =
             Message(12, Cat({{3, 0x00, 0x1D}, Vec8(TBytes(32, 0)), {4, 1}, Vec16(TBytes(256, 1))}));
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0xC02F)), CertificateMessage("localhost_rsa"), exchange}));
       },
       2047, seIllegalKeyShareParameters, nullptr, trust},
      {"P-256 point one byte long", k12, {caECDHE_RSA_AES_128_GCM_SHA256},
       [](TFakeServer& s, const THello&) {
         // The point field holds 64 bytes, one fewer than the 65 of an uncompressed P-256 point,
         // followed by a one-byte signature. The client answers decode_error (2050).
         const TBytes exchange = Message(12, Cat({{3, 0x00, 0x17}, Vec8(TBytes(64, 4)), {4, 1}, Vec16({1})}));
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0xC02F)), CertificateMessage("localhost_rsa"), exchange}));
       },
       2050, seInvalidMessage, nullptr, trust},
      {"dh_Ys of 0 at full length", k12, {caDHE_RSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // Ys values of 0 and 1 padded to the full 256 bytes, and p - 1, are each refused as
         // illegal_parameter (2047).
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0x0033)), CertificateMessage("localhost_rsa"),
                              DheKeyExchange(Ffdhe2048(0), {2}, TBytes(256, 0))}));
       },
       2047, seIllegalKeyShareParameters, nullptr, trust},
      {"dh_Ys of 1 at full length", k12, {caDHE_RSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         TBytes one(256, 0);
         one.back() = 1;
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0x0033)), CertificateMessage("localhost_rsa"),
                              DheKeyExchange(Ffdhe2048(0), {2}, one)}));
       },
       2047, seIllegalKeyShareParameters, nullptr, trust},
      {"dh_Ys of p - 1", k12, {caDHE_RSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0x0033)), CertificateMessage("localhost_rsa"),
                              DheKeyExchange(Ffdhe2048(0), {2}, Ffdhe2048(-1))}));
       },
       2047, seIllegalKeyShareParameters, nullptr, trust},
      {"a 768-bit prime", k12, {caDHE_RSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // 96 bytes give a 768-bit p, below the 1024-bit minimum named in the error text.
         TBytes p(96, 0xFF);
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0x0033)), CertificateMessage("localhost_rsa"),
                              DheKeyExchange(p, {2}, {5})}));
       },
       2047, seErrorDiffieHelmanKeyLength, "at least 1024 bits", trust},
      {"ServerHelloDone right after the Certificate of an ECDHE suite", k12, {caECDHE_RSA_AES_128_GCM_SHA256},
       [](TFakeServer& s, const THello&) {
         // An ECDHE or DHE suite needs a ServerKeyExchange before ServerHelloDone (14).
         s.SendHandshake(
             Cat({ServerHello(Tls12Hello(0xC02F)), CertificateMessage("localhost_rsa"), Message(14, {})}));
       },
       2010, seUnexpectedPacketType, nullptr, trust},
      {"ServerHelloDone right after the Certificate of a DHE suite", k12, {caDHE_RSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         s.SendHandshake(
             Cat({ServerHello(Tls12Hello(0x0033)), CertificateMessage("localhost_rsa"), Message(14, {})}));
       },
       2010, seUnexpectedPacketType, nullptr, trust},
      {"a DSA server certificate", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // A certificate with a DSA key cannot serve an RSA suite, so the client sends
         // handshake_failure (2040).
         s.SendHandshake(Cat({ServerHello(Tls12Hello(0x002F)), CertificateMessage("leaf_dsa")}));
       },
       2040, seInvalidPublicKeyAlgorithm},
      {"max_fragment_length and record_size_limit together", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // max_fragment_length (1) and record_size_limit (28) are both answered. The configure
         // hook makes the client offer both, so neither is unsolicited, and only the pair together
         // is refused.
         s.SendHandshake(ServerHello(Tls12Hello(0x002F, Cat({Ext(1, {2}), Ext(28, {0x10, 0x00})}))));
       },
       2047, seWrongExtensionData, nullptr,
       [](TClientSetup& s) {
         auto mfl = std::make_unique<TTLSMaxFragmentLengthExtension>();
         mfl->FragmentLengthCode = 2;
         s.clientHello.Add(std::move(mfl));
         s.clientHello.Add(std::make_unique<TTLSRecordSizeLimitExtension>());
       }},
      {"NewSessionTicket without session_ticket", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         s.SendHandshake(
             Cat({ServerHello(Tls12Hello(0x002F)), CertificateMessage("localhost_rsa"), Message(14, {})}));
         // ClientKeyExchange, ChangeCipherSpec, Finished, then the empty record after a CBC Finished.
         std::vector<int> types;
         // Four records arrive after the flight: ClientKeyExchange, ChangeCipherSpec, Finished,
         // then the empty application-data record the client sends after a CBC Finished.
         for (int i = 0; i < 4; ++i) types.push_back(s.ReadRecord(2000).type);
         EXPECT_EQ(types, (std::vector<int>{22, 20, 22, 23}));
         // NewSessionTicket (type 4) with a lifetime of 60 and ticket {1, 2, 3}, sent though the
         // client offered no session_ticket. The one alert goes under record keys.
         s.SendHandshake(Message(4, Cat({{0, 0, 0, 60}, Vec16({1, 2, 3})})));
       },
       1, seSessionTicketDenied, "Session Ticket extension is denied", trust},
      {"a warning alert 42 is ignored", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         // A warning-level (1) bad_certificate alert does not end the handshake. The failure comes
         // from the ServerHello's suite that was not offered.
         s.Send(21, {1, 42});
         s.SendHandshake(ServerHello(Tls12Hello(0x0035)));
       },
       2047, seVerifyEncAlgFailed},
      {"a fatal alert", k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) { s.Send(21, {2, 40}); }, -1, seFailureAlert,
       "The other side has sent a failure alert: [40]"},
      {"TLS 1.2 with the TLS 1.3 sentinel", k12 | k13, {caAES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         TServerHelloSpec h = Tls12Hello(0x002F);
         // A TLS 1.2 ServerHello whose random ends in the TLS 1.3 downgrade marker, sent while the
         // client allows TLS 1.3.
         h.random = RandomEnding("DOWNGRD\x01");
         s.SendHandshake(ServerHello(h));
       },
       2047, seIllegalRandomParameter},
      {"TLS 1.1 with the TLS 1.2 sentinel", k11 | k12, {caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello&) {
         TServerHelloSpec h = Tls12Hello(0x002F);
         // Version 3.2 (TLS 1.1) with the marker that signals a downgrade from TLS 1.2.
         h.version[1] = 2;
         h.random = RandomEnding("DOWNGRD\x00");
         s.SendHandshake(ServerHello(h));
       },
       2047, seIllegalRandomParameter},
      {"TLS 1.3 echoing another session id", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         THello other = h;
         // Flips the low bit of the first byte, so the echoed session id differs from the one the
         // client sent.
         other.sessionId[0] ^= 1;
         s.SendHandshake(Tls13ServerHello(other, X25519Share(9)));
       },
       2047, seIllegalSessionIDParameter},
      {"TLS 1.3 x25519 share of zeros", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) { s.SendHandshake(Tls13ServerHello(h, X25519Share(0))); }, 2047,
       seIllegalKeyShareParameters},
      {"TLS 1.3 ffdhe2048 share of 1", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         TBytes one(256, 0);
         one.back() = 1;
         // Group 0x0100 (ffdhe2048) with a share of 1. The cases below use p - 1 and p. All three
         // fail as seWrongExtensionData.
         s.SendHandshake(Tls13ServerHello(h, Cat({{0x01, 0x00}, Vec16(one)})));
       },
       2047, seWrongExtensionData},
      {"TLS 1.3 ffdhe2048 share of p - 1", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         s.SendHandshake(Tls13ServerHello(h, Cat({{0x01, 0x00}, Vec16(Ffdhe2048(-1))})));
       },
       2047, seWrongExtensionData},
      {"TLS 1.3 ffdhe2048 share of p", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         s.SendHandshake(Tls13ServerHello(h, Cat({{0x01, 0x00}, Vec16(Ffdhe2048(0))})));
       },
       2047, seWrongExtensionData},
      {"TLS 1.3 with renegotiation_info", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         // renegotiation_info (0xFF01) has no place in a TLS 1.3 ServerHello.
         s.SendHandshake(Tls13ServerHello(h, X25519Share(9), Ext(0xFF01, {0})));
       },
       2047, seRenegotiationDenied},
      {"a second HelloRetryRequest", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         // The first HelloRetryRequest asks for secp256r1 (0x0017). A second retry after the
         // client's new hello is unexpected_message.
         s.SendHandshake(Tls13ServerHello(h, {0x00, 0x17}, {}, kHelloRetryRandom));
         const THello second = s.ReadClientHello();
         s.SendHandshake(Tls13ServerHello(second, {0x00, 0x18}, {}, kHelloRetryRandom));
       },
       2010, seUnexpectedPacketType},
      {"a HelloRetryRequest for the group already shared", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         // A retry that asks for x25519, the group the client already sent a share for, changes
         // nothing about the key exchange.
         s.SendHandshake(Tls13ServerHello(h, {0x00, 0x1D}, {}, kHelloRetryRandom));
       },
       2047, seVerifyKeyExAlgFailed},
      {"a HelloRetryRequest for a group not offered", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         // Asks for group 0x0015, which the client did not list.
         s.SendHandshake(Tls13ServerHello(h, {0x00, 0x15}, {}, kHelloRetryRandom));
       },
       2047, seVerifyKeyExAlgFailed},
      {"a HelloRetryRequest that changes nothing", k13, {caAES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         // A retry with only supported_versions: no key_share and no cookie, so the client would
         // have nothing to change.
         TServerHelloSpec retry;
         retry.random = kHelloRetryRandom;
         retry.sessionId = h.sessionId;
         retry.suite = 0x1301;
         retry.extensions = Ext(43, {3, 4});
         s.SendHandshake(ServerHello(retry));
       },
       2047, seVerifyKeyExAlgFailed},
      {"a HelloRetryRequest for a suite not offered", k12 | k13, {caAES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA},
       [](TFakeServer& s, const THello& h) {
         TServerHelloSpec retry;
         retry.random = kHelloRetryRandom;
         retry.sessionId = h.sessionId;
         // 0x1302 is not among the offered suites, since only TLS_AES_128_GCM_SHA256 is offered
         // for TLS 1.3.
         retry.suite = 0x1302;
         retry.extensions = Cat({Ext(43, {3, 4}), Ext(51, {0x00, 0x17})});
         s.SendHandshake(ServerHello(retry));
       },
       2047, seVerifyEncAlgFailed},
      {"a ServerHello after a retry with another suite than the retry's", k12 | k13,
       {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384},
       [](TFakeServer& s, const THello& h) {
         s.SendHandshake(Tls13ServerHello(h, {0x00, 0x17}, {}, kHelloRetryRandom));
         const THello second = s.ReadClientHello();
         TServerHelloSpec next;
         next.sessionId = second.sessionId;
         next.suite = 0x1302;
         // The ServerHello picks 0x1302, which the client offered but which differs from the
         // retry's 0x1301. The share is a 65-byte uncompressed P-256 point.
         next.extensions = Cat({Ext(43, {3, 4}), Ext(51, Cat({{0x00, 0x17}, Vec16(TBytes(65, 4))}))});
         s.SendHandshake(ServerHello(next));
       },
       2047, seVerifyEncAlgFailed},
      {"TLS 1.2 chosen after a retry", k12 | k13, {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256},
       [](TFakeServer& s, const THello& h) {
         s.SendHandshake(Tls13ServerHello(h, {0x00, 0x17}, {}, kHelloRetryRandom));
         s.ReadClientHello();
         // After a HelloRetryRequest has fixed TLS 1.3, a TLS 1.2 ServerHello is refused.
         s.SendHandshake(ServerHello(Tls12Hello(0xC02F)));
       },
       2047, seVerifyEncAlgFailed},
  };
  // Each case gets a fresh set-up and server, so no state carries over from one case to the next.
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TClientSetup setup(c.protocols, c.suites);
    if (c.configure) c.configure(setup);
    TFakeServer server(setup);
    server.StartClient();
    const THello hello = server.ReadClientHello();
    ASSERT_FALSE(hello.raw.empty());
    c.script(server, hello);
    // Finish returns the alerts the client sent, in the level * 1000 + description form of
    // BadCase::alert.
    const std::vector<int> alerts = server.Finish();
    EXPECT_FALSE(server.Connected());
    if (c.alert < 0) {
      EXPECT_TRUE(alerts.empty());
    } else {
      EXPECT_EQ(alerts, std::vector<int>{c.alert});
      EXPECT_TRUE(server.AlertRaised());
    }
    EXPECT_EQ(server.ErrorCode(), c.code) << server.Error();
    // The optional text only has to appear inside the error message, not equal it.
    if (c.text != nullptr) EXPECT_NE(server.Error().find(c.text), std::string::npos) << server.Error();
  }
}

// A TLS 1.3 session with a live ticket, which a hello offers.
void MakeTls13Session(TScSSLSessionInfo& session) {
  // The master secret of 32 nines and the ticket nonce {0} are the values the binder checks below
  // recompute with.
  session.ProtocolVersion = spTls13;
  session.CipherAlgorithm = caAES_128_GCM_SHA256;
  session.SetMasterSecret(TBytes(32, 9));
  auto ticket = std::make_unique<TScNewSessionTicket>();
  ticket->CreationTime = SessionTicketNow();
  ticket->Lifetime = 3600;
  ticket->Nonce = {0};
  ticket->Ticket = {1, 2, 3};
  session.Tickets.Add(std::move(ticket));
  session.SetResumable(true);
}

TEST(ClientHandshake, HelloRetryRequestKeepsTheHelloAndEchoesTheCookie) {
  TScSSLSessionInfo session;
  MakeTls13Session(session);
  TClientSetup setup(k13, {caAES_128_GCM_SHA256});
  setup.options.SessionToResume = &session;
  TFakeServer server(setup);
  server.StartClient();
  const THello first = server.ReadClientHello();
  ASSERT_NE(first.Extension(45), nullptr);
  ASSERT_NE(first.Extension(41), nullptr);
  // The client must place pre_shared_key last, because the binders cover everything before them.
  EXPECT_EQ(first.extensions.back().first, 41);
  // A cookie extension body: a 2-byte length of 5 followed by the cookie bytes.
  const TBytes cookie = {0, 5, 'c', 'o', 'o', 'k', 'y'};
  const TBytes retry = Tls13ServerHello(first, {0x00, 0x17}, Ext(44, cookie), kHelloRetryRandom);
  server.SendHandshake(retry);
  const THello second = server.ReadClientHello();
  server.Send(21, {2, 40});
  server.Finish();
  EXPECT_EQ(second.random, first.random);
  EXPECT_EQ(second.sessionId, first.sessionId);
  EXPECT_EQ(second.suites, std::vector<uint16_t>{0x1301});
  ASSERT_NE(second.Extension(44), nullptr);
  EXPECT_EQ(*second.Extension(44), cookie);
  // The PSK is offered again, last, with its binder over the first hello's hash, the retry and
  // the second hello up to its binders.
  ASSERT_NE(second.Extension(45), nullptr);
  EXPECT_EQ(*second.Extension(45), *first.Extension(45));
  ASSERT_EQ(second.extensions.back().first, 41);
  TTls13KeySchedule schedule(shSHA256);
  // The first hello is replaced by a message_hash message (type 254, length 32, then its hash),
  // followed by the retry and the second hello. The second hello is cut 35 bytes short: 2 for the
  // binders list length, 1 for the binder length and 32 for the binder itself.
  TBytes covered = Cat({{254, 0, 0, 32}, schedule.Hash(first.raw), retry});
  covered.insert(covered.end(), second.raw.begin(), second.raw.end() - 35);
  EXPECT_EQ(TBytes(second.raw.end() - 32, second.raw.end()), schedule.ComputeBinder(covered, TBytes(32, 9), {0}));
  ASSERT_NE(second.Extension(51), nullptr);
  const TBytes& share = *second.Extension(51);
  // 2 bytes of list length, 2 of group and 2 of key length, then the 65-byte uncompressed P-256
  // key.
  ASSERT_EQ(share.size(), 2u + 4u + 65u);
  EXPECT_EQ(Be16(&share[2]), 0x0017);
  ASSERT_NE(second.Extension(10), nullptr);
  EXPECT_EQ(*second.Extension(10), *first.Extension(10));
  // A hello that allows TLS 1.3 alone lists TLS 1.3 and the draft code, without 3,3.
  EXPECT_EQ(*second.Extension(43), (TBytes{4, 3, 4, 0x7F, 0x1C}));
  // The server's cookie does not stay in the list for a later connection.
  TFakeServer again(setup);
  again.StartClient();
  const THello third = again.ReadClientHello();
  again.Send(21, {2, 40});
  again.Finish();
  EXPECT_FALSE(third.raw.empty());
}

// A TLS 1.3 session offered while TLS 1.2 is allowed too: the hello offers TLS 1.3 alone, and so
// none of the groups TLS 1.3 does not define (the binary curves, secp256k1; RFC 8446, B.3.1.4),
// which strict servers refuse there (tlslite-ng: illegal_parameter). A first hello of both
// versions lists them, and the list itself keeps them for later hellos.
TEST(ClientHello, Tls13AloneOffersTls13GroupsOnly) {
  TScSSLSessionInfo session;
  MakeTls13Session(session);
  TClientSetup setup(k12 | k13, {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256});
  // The same set-up serves both passes, and only SessionToResume changes between them.
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "first");
    setup.options.SessionToResume = resume ? &session : nullptr;
    TFakeServer server(setup);
    server.StartClient();
    const THello h = server.ReadClientHello();
    server.Send(21, {2, 40});
    server.Finish();
    ASSERT_NE(h.Extension(43), nullptr);
    // A resumed TLS 1.3 session offers TLS 1.3 alone. The first hello also lists TLS 1.2 (3,3).
    EXPECT_EQ(*h.Extension(43), resume ? TBytes({4, 3, 4, 0x7F, 0x1C}) : TBytes({6, 3, 4, 0x7F, 0x1C, 3, 3}));
    ASSERT_NE(h.Extension(10), nullptr);
    const TBytes& list = *h.Extension(10);
    bool older = false;
    for (size_t i = 2; i + 1 < list.size(); i += 2) {
      const uint16_t code = Be16(&list[i]);
      older = older || (code >= 0x0001 && code <= 0x0016);  // sect163k1 .. secp256k1
    }
    EXPECT_EQ(older, !resume);
  }
}

// The hello after a HelloRetryRequest is the first one but for what the retry changes (RFC 8446,
// 4.1.2): the key share (one of the asked group, or as it was for a retry with only a cookie), the
// cookie, the PSK's binder and the padding. The same version, suites (TLS 1.2 ones too),
// compressions and every other extension byte for byte, as servers that compare the two hellos
// check. For each set-up (TLS 1.3 alone, TLS 1.2 and 1.3 with suites of both, a resumption) and
// each kind of retry (another group, another group and a cookie, a cookie only).
TEST(ClientHandshake, HelloAfterARetryIsTheFirstOneAgain) {
  struct Setup {
    const char* name;
    TScSSLProtocols protocols;
    std::vector<TScSSLCipherAlgorithm> suites;
    bool resume = false;
  };
  struct Retry {
    const char* name;
    TBytes keyShare;  // empty: none asked for
    bool cookie;
  };
  const Setup setups[] = {
      {"TLS 1.3", k13, {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384, caCHACHA20_POLY1305_SHA256}},
      {"TLS 1.2 and 1.3", k12 | k13,
       {caAES_256_GCM_SHA384, caECDHE_RSA_AES_128_GCM_SHA256, caAES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA}},
      {"TLS 1.3 resumed", k13, {caAES_128_GCM_SHA256}, true},
  };
  const Retry retries[] = {
      {"secp256r1", {0x00, 0x17}, false},
      {"ffdhe2048 with a cookie", {0x01, 0x00}, true},
      {"a cookie only", {}, true},
  };
  const TBytes cookie = {0, 5, 'c', 'o', 'o', 'k', 'y'};
  // Types whose bytes may change: padding, pre_shared_key, cookie, key_share.
  auto kept = [](const THello& h) {
    std::vector<std::pair<uint16_t, TBytes>> out;
    for (const auto& e : h.extensions)
      if (e.first != 21 && e.first != 41 && e.first != 44 && e.first != 51) out.push_back(e);
    return out;
  };
  for (const Setup& setup : setups) {
    for (const Retry& retry : retries) {
      SCOPED_TRACE(std::string(setup.name) + ", " + retry.name);
      TScSSLSessionInfo session;
      TClientSetup client(setup.protocols, setup.suites);
      if (setup.resume) {
        MakeTls13Session(session);
        client.options.SessionToResume = &session;
      }
      TFakeServer server(client);
      server.StartClient();
      const THello first = server.ReadClientHello();
      ASSERT_NE(first.Extension(51), nullptr);
      TBytes more;
      if (!retry.keyShare.empty()) more = Ext(51, retry.keyShare);
      if (retry.cookie) more = Cat({more, Ext(44, cookie)});
      TServerHelloSpec h;
      h.random = kHelloRetryRandom;
      h.sessionId = first.sessionId;
      // A resumption takes 0x1301, the session's suite. Otherwise the client's first suite is
      // used, which for the TLS 1.2 and 1.3 set-up is TLS_AES_256_GCM_SHA384 (0x1302).
      h.suite = setup.resume ? 0x1301 : first.suites.front();
      h.extensions = Cat({Ext(43, {3, 4}), more});
      server.SendHandshake(ServerHello(h));
      const TBytes raw = server.ReadHandshake();
      if (!raw.empty()) server.Send(21, {2, 40});  // a client that refused the retry has gone
      server.Finish();
      ASSERT_FALSE(raw.empty()) << server.Error();
      const THello second = ParseClientHello(raw);
      EXPECT_EQ(TBytes(second.version, second.version + 2), TBytes(first.version, first.version + 2));
      EXPECT_EQ(second.random, first.random);
      EXPECT_EQ(second.sessionId, first.sessionId);
      EXPECT_EQ(second.suites, first.suites);
      EXPECT_EQ(second.compressions, first.compressions);
      // The other extensions must match in order as well as in bytes, since whole pairs are
      // compared.
      EXPECT_EQ(kept(second), kept(first));
      // pre_shared_key appears in the second hello only when resuming.
      EXPECT_EQ(second.Extension(41) != nullptr, setup.resume);
      if (retry.cookie) {
        ASSERT_NE(second.Extension(44), nullptr);
        EXPECT_EQ(*second.Extension(44), cookie);
      } else {
        EXPECT_EQ(second.Extension(44), nullptr);
      }
      ASSERT_NE(second.Extension(51), nullptr);
      const TBytes& share = *second.Extension(51);
      if (retry.keyShare.empty()) {
        // A retry with only a cookie leaves the key_share bytes exactly as they were.
        EXPECT_EQ(share, *first.Extension(51));
      } else {
        ASSERT_GE(share.size(), 4u);
        EXPECT_EQ(TBytes(share.begin() + 2, share.begin() + 4), retry.keyShare);
        // A single entry means the list length plus 2 is the whole body, and the key length plus 6
        // is too. For secp256r1: list 69, key 65, body 71.
        EXPECT_EQ(Be16(&share[0]) + 2u, share.size());  // a single entry
        EXPECT_EQ(Be16(&share[4]) + 6u, share.size());
      }
    }
  }
}

// The client reads the clock once for a ticket: one it found alive is offered with the age of that
// reading, though the clock steps past the ticket's lifetime before the hello is written (the
// ticket is not refused then, nor the handshake failed).
TEST(ClientHandshake, TicketIsOfferedWithTheAgeItWasJudgedBy) {
  TScSSLSessionInfo session;
  MakeTls13Session(session);
  TScNewSessionTicket& ticket = *session.Tickets.Items(0);
  // The ticket was made at 1000000 with a lifetime of 100 and an age_add of 7.
  ticket.CreationTime = 1000000;
  ticket.Lifetime = 100;
  ticket.AgeAdd = 7;
  static std::atomic<int> reads;
  reads = 0;
  // The first reading, 1000099, finds the ticket 99 s old and alive. Any later reading, 1000200,
  // is past its lifetime, so a second read would drop the ticket.
  SetSessionTicketClock([]() -> uint32_t { return ++reads == 1 ? 1000099 : 1000200; });
  // Restores the real clock when the test leaves scope, also on an early return from a failed
  // assertion.
  struct TClockBack {
    ~TClockBack() { SetSessionTicketClock(nullptr); }
  } clockBack;
  TClientSetup setup(k13, {caAES_128_GCM_SHA256});
  setup.options.SessionToResume = &session;
  TFakeServer server(setup);
  server.StartClient();
  const TBytes message = server.ReadHandshake();
  if (!message.empty()) server.Send(21, {2, 40});  // a client that failed has closed the socket
  server.Finish();
  ASSERT_FALSE(message.empty()) << server.Error();
  const THello hello = ParseClientHello(message);
  const TBytes* psk = hello.Extension(41);
  ASSERT_NE(psk, nullptr);
  // identities <2> { ticket <2> {1, 2, 3}, obfuscated age <4> }
  ASSERT_GE(psk->size(), 11u);
  const uint32_t age = uint32_t{(*psk)[7]} << 24 | uint32_t{(*psk)[8]} << 16 | uint32_t{(*psk)[9]} << 8 | (*psk)[10];
  // The age in milliseconds plus age_add: 99 * 1000 + 7 = 99007.
  EXPECT_EQ(age, 99u * 1000u + 7u);
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// Encrypted TLS 1.3 messages of a resumed handshake (no certificate), written by a scripted server
// under the handshake keys our client derived.
TEST(ClientHandshake, BadEncryptedServerMessages) {
  struct Case {
    const char* name;
    TBytes messages;  // after the ServerHello, under the handshake keys
    TScErrorCode code;
    // When set, the client hello carries both extensions, so an answer carrying both is checked as
    // a pair and not refused as unsolicited.
    bool limits = false;  // the client offers max_fragment_length and record_size_limit
  };
  // An empty EncryptedExtensions (type 8, zero-length list), sent before the message each case
  // tests.
  const TBytes goodExtensions = Message(8, Vec16({}));
  const std::vector<Case> cases = {
      {"EncryptedExtensions repeating key_share", Message(8, Vec16(Ext(51, X25519Share(9)))), seWrongExtensionData},
      {"EncryptedExtensions repeating supported_versions", Message(8, Vec16(Ext(43, {3, 4}))), seWrongExtensionData},
      {"max_fragment_length and record_size_limit together",
       Message(8, Vec16(Cat({Ext(1, {2}), Ext(28, {0x10, 0x00})}))), seWrongExtensionData, true},
      {"signature_algorithms in EncryptedExtensions", Message(8, Vec16(Ext(13, {0, 2, 4, 1}))),
       seUnsupportedExtension},
      {"a Certificate in a resumed handshake", Cat({goodExtensions, Message(11, {0, 0, 0, 0})}),
       seUnexpectedPacketType},
      {"a CertificateRequest in a resumed handshake", Cat({goodExtensions, Message(13, {0, 0, 0})}),
       seUnexpectedPacketType},
      {"Finished of 31 bytes", Cat({goodExtensions, Message(20, TBytes(31, 1))}), seInvalidMessage},
      {"Finished of 33 bytes", Cat({goodExtensions, Message(20, TBytes(33, 1))}), seInvalidMessage},
      {"Finished with a wrong value", Cat({goodExtensions, Message(20, TBytes(32, 1))}),
       seHashVerificationNotCorrespond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScSSLSessionInfo session;
    MakeTls13Session(session);
    TClientSetup setup(k13, {caAES_128_GCM_SHA256});
    setup.options.SessionToResume = &session;
    if (c.limits) {
      auto mfl = std::make_unique<TTLSMaxFragmentLengthExtension>();
      mfl->FragmentLengthCode = 2;
      setup.clientHello.Add(std::move(mfl));
      setup.clientHello.Add(std::make_unique<TTLSRecordSizeLimitExtension>());
    }
    TFakeServer server(setup);
    server.StartClient();
    const THello hello = server.ReadClientHello();
    ASSERT_NE(hello.Extension(41), nullptr);
    // The PSK is taken (identity 0), with a key share: the client derives its handshake keys.
    server.SendHandshake(Tls13ServerHello(hello, X25519Share(9), Ext(41, {0, 0})));
    // From here on, the server's records are written under the server handshake keys derived from
    // the logged secrets.
    ASSERT_TRUE(server.UseServerHandshakeKeys());
    server.SendHandshake(c.messages);
    const std::vector<int> alerts = server.Finish();
    EXPECT_EQ(alerts, std::vector<int>{1});  // one alert, under the client's handshake keys
    EXPECT_TRUE(server.AlertRaised());
    EXPECT_EQ(server.ErrorCode(), c.code) << server.Error();
  }
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// The TLS 1.2 PRF over SHA-256: count bytes from secret, label and seed.
TBytes Prf12(const TBytes& secret, const char* label, const TBytes& seed, int32_t count) {
  return TPseudoRandomDeriveBytes12(secret, label, seed, shSHA256).GetBytes(count);
}
TBytes Sha256(const TBytes& data) {
  auto hash = CipherFactory::CreateHash(shSHA256);
  hash->HashCore(data.data(), static_cast<int32_t>(data.size()));
  TBytes out;
  hash->HashFinal(out);
  return out;
}

// A TLS 1.2 handshake completed with a scripted server that never showed RFC 5746 support (it
// knows the keys from the master secret our client logged); its HelloRequest is then refused.
TEST(ClientHandshake, HelloRequestWithoutSecureRenegotiationIsRefused) {
  TClientSetup setup(k12, {caRSA_AES_128_GCM_SHA256});
  setup.options.TrustServerCertificate = true;
  TFakeServer server(setup);
  server.ReadAfterConnect = true;
  server.StartClient();
  const THello hello = server.ReadClientHello();
  const TServerHelloSpec spec = Tls12Hello(0x009C);
  // The server flight for 0x009C, an RSA key-exchange suite, has no ServerKeyExchange, and the
  // ServerHello carries no renegotiation_info.
  const TBytes flight = Cat({ServerHello(spec), CertificateMessage("localhost_rsa"), Message(14, {})});
  server.SendHandshake(flight);
  const TRecord exchange = server.ReadRecord();
  ASSERT_EQ(exchange.type, 22);
  ASSERT_EQ(server.ReadRecord().type, 20);
  ASSERT_EQ(server.ReadRecord().type, 22);  // the client's Finished, under its keys
  // The master secret is read back from the client's key log under the CLIENT_RANDOM label. TLS
  // 1.2 master secrets are 48 bytes.
  const TBytes master = server.Secret("CLIENT_RANDOM");
  ASSERT_EQ(master.size(), 48u);
  // The Finished hash covers the handshake messages so far: the hello, the server flight and the
  // ClientKeyExchange. The client's Finished is rebuilt from this, not decrypted.
  TBytes transcript = Cat({hello.raw, flight, exchange.payload});
  const TBytes clientFinished = Message(20, Prf12(master, "client finished", Sha256(transcript), 12));
  transcript = Cat({transcript, clientFinished});
  const TBytes serverFinished = Message(20, Prf12(master, "server finished", Sha256(transcript), 12));
  // The seed is the server random, then the client random. The 40 bytes for AES-128-GCM are the
  // client key (0-15), server key (16-31), client IV (32-35) and server IV (36-39), with no MAC
  // keys.
  const TBytes block = Prf12(master, "key expansion", Cat({spec.random, hello.random}), 40);
  server.Send(20, {1});
  server.UseKeys(TBytes(block.begin() + 16, block.begin() + 32), TBytes(block.begin() + 36, block.end()), spTls12);
  server.SendHandshake(serverFinished);
  // The HelloRequest comes after the handshake is complete and under the server's keys.
  server.SendHandshake(Message(0, {}));
  const std::vector<int> alerts = server.Finish();
  // Accepted only after a completed handshake (else unexpected_message), then refused.
  EXPECT_EQ(alerts, std::vector<int>{1});
  EXPECT_EQ(server.ErrorCode(), seRenegotiationDenied) << server.Error();
  EXPECT_EQ(server.Error(), "Renegotiation is denied");
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// A resumed TLS 1.3 handshake completed with a scripted server, which then asks for a key update:
// the client answers with update_not_requested under its old application keys.
TEST(ClientHandshake, KeyUpdateRequestIsAnswered) {
  TScSSLSessionInfo session;
  MakeTls13Session(session);
  TClientSetup setup(k13, {caAES_128_GCM_SHA256});
  setup.options.SessionToResume = &session;
  TFakeServer server(setup);
  server.ReadAfterConnect = true;
  server.StartClient();
  const THello hello = server.ReadClientHello();
  const TBytes serverHello = Tls13ServerHello(hello, X25519Share(9), Ext(41, {0, 0}));
  server.SendHandshake(serverHello);
  ASSERT_TRUE(server.UseServerHandshakeKeys());
  const TBytes extensions = Message(8, Vec16({}));
  TTls13KeySchedule schedule(shSHA256);
  // The finished key comes from HKDF-Expand-Label over the server handshake traffic secret with
  // the label "finished" and a 32-byte output.
  const TBytes finishedKey = schedule.HkdfExpandLabel(server.Secret("SERVER_HANDSHAKE_TRAFFIC_SECRET"), "finished", {}, 32);
  // The server's Finished covers the transcript hash through EncryptedExtensions.
  const TBytes transcriptHash = schedule.Hash(Cat({hello.raw, serverHello, extensions}));
  const TBytes finished = Message(20, THMAC(schedule.GetHashClass(), finishedKey).ComputeHash(transcriptHash));
  server.SendHandshake(Cat({extensions, finished}));
  TRecord record;
  // Skips ChangeCipherSpec records (type 20) that the client may send before its encrypted
  // Finished.
  do record = server.ReadRecord(); while (record.type == 20);
  ASSERT_EQ(record.type, 23);  // the client's Finished
  TBytes key, iv;
  schedule.TrafficKeys(server.Secret("SERVER_TRAFFIC_SECRET_0"), 16, key, iv);
  server.UseKeys(key, iv, spTls13);
  // KeyUpdate (type 24) with the value 1, update_requested, under the server's first application
  // keys.
  server.SendHandshake(Message(24, {1}));
  TRecord answer = server.ReadRecord(5000);
  ASSERT_EQ(answer.type, 23);
  // Under the client's first application keys: a KeyUpdate with update_not_requested.
  schedule.TrafficKeys(server.Secret("CLIENT_TRAFFIC_SECRET_0"), 16, key, iv);
  auto cipher = CipherFactory::CreateCipher(saAES128_gcm, key, TBytes(12, 0));
  cipher->SetMode(cmGCM);
  TRecordReadProtection read;
  read.SetKeys(std::move(cipher), iv.data(), 12, nullptr);
  // Rebuilds the record header, which Unprotect reads together with the payload.
  TBytes bytes = {23, 3, 3};
  Append16(bytes, answer.payload.size());
  bytes.insert(bytes.end(), answer.payload.begin(), answer.payload.end());
  const TUnprotectedRecord plain = read.Unprotect(bytes.data(), static_cast<int32_t>(answer.payload.size()), spTls13);
  EXPECT_EQ(plain.ContentType, ctHandshake);
  // KeyUpdate type 24, a 3-byte length of 1, and the value 0 (update_not_requested).
  EXPECT_EQ(TBytes(bytes.begin() + plain.PlainOffset, bytes.begin() + plain.PlainOffset + plain.PlainLength),
            (TBytes{24, 0, 0, 1, 0}));
  server.Finish();
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// A TLS 1.2 CertificateRequest: with rsa_sign the handler chooses; with only dss_sign it is not
// asked and an empty Certificate goes without CertificateVerify.
TEST(ClientHandshake, Tls12CertificateRequests) {
  for (bool rsaSign : {true, false}) {
    SCOPED_TRACE(rsaSign ? "rsa_sign" : "dss_sign only");
    TClientSetup setup(k12, {caRSA_AES_128_GCM_SHA256});
    setup.options.TrustServerCertificate = true;
    int calls = 0;
    // Counts the calls and adds the test folder's RSA certificate for the client to send.
    setup.options.OnSelectCertificates = [&](const TScDistinguishedNameList*, TScCertificateList* list) {
      ++calls;
      list->Add(LoadTlsCertificate("localhost_rsa", true).release(), false);
    };
    TFakeServer server(setup);
    server.StartClient();
    server.ReadClientHello();
    // certificate_types holds 1 (rsa_sign) or 2 (dss_sign), then signature scheme {4, 1} and an
    // empty list of authorities.
    const TBytes request = Message(13, Cat({Vec8({static_cast<uint8_t>(rsaSign ? 1 : 2)}), Vec16({4, 1}), Vec16({})}));
    server.SendHandshake(
        Cat({ServerHello(Tls12Hello(0x009C)), CertificateMessage("localhost_rsa"), request, Message(14, {})}));
    std::vector<int> kinds;
    std::vector<size_t> sizes;
    // Reads handshake records until the first record of another type, the client's
    // ChangeCipherSpec, and records each message type and size.
    for (;;) {
      const TRecord r = server.ReadRecord(5000);
      if (r.type != 22) break;
      kinds.push_back(r.payload.at(0));
      sizes.push_back(r.payload.size());
    }
    server.Finish();
    EXPECT_EQ(calls, rsaSign ? 1 : 0);
    if (rsaSign) {
      EXPECT_EQ(kinds, (std::vector<int>{11, 16, 15}));  // Certificate, ClientKeyExchange, CertificateVerify
      // A Certificate message over 100 bytes carries the RSA certificate.
      EXPECT_GT(sizes.at(0), 100u);
    } else {
      EXPECT_EQ(kinds, (std::vector<int>{11, 16}));
      // 4 bytes of message header plus the 3-byte zero length of the list.
      EXPECT_EQ(sizes.at(0), 7u);  // an empty certificate_list
    }
  }
}

}  // namespace
}  // namespace zbx::secure
