// The server handshake layer against a fake client that writes its messages byte by byte: the
// negotiation (suite, version, compression, group, fallback, extended master secret), the
// downgrade sentinels, the HelloRetryRequest, the server's key-exchange parameters, fragment
// limits, and the alerts of bad ClientHellos and ClientKeyExchanges. What the server sends is read
// from its record layer's output in plaintext (everything up to its ChangeCipherSpec).
#include "secure/transport/server_handshake_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_hello_builder.h"
#include "record_test_support.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/key_exchange_kinds.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/record_protection.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/package_random.h"
#include "secure/transport/security_options.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/tls_prf.h"
#include "test_handshake_layer.h"
#include "tls_test_certificates.h"

namespace zbx::secure {
namespace {

using testing::kGroupFfdhe2048;
using testing::kGroupP256;
using testing::kGroupP384;
using testing::kGroupX25519;
using testing::TClientHello;

constexpr TScSSLProtocols kTls12 = ProtocolBit(spTls12);
constexpr TScSSLProtocols kTls13 = ProtocolBit(spTls13);
constexpr TScSSLProtocols kTls12And13 = kTls12 | kTls13;

std::vector<TScSSLCipherAlgorithm> AllSuites() {
  std::vector<TScSSLCipherAlgorithm> out;
  for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i) out.push_back(static_cast<TScSSLCipherAlgorithm>(i));
  return out;
}

struct Message {
  uint8_t type;
  TBytes body;
};

// What the server answered one flight with.
struct Answer {
  std::vector<Message> messages;
  std::optional<uint8_t> alert;  // the description of a fatal alert
  std::optional<uint8_t> warning;
  std::optional<TScErrorCode> error;
  bool changeCipherSpec = false;

  const Message* Find(uint8_t type) const {
    for (const Message& m : messages)
      if (m.type == type) return &m;
    return nullptr;
  }
};

// A server record layer fed by a fake client's plaintext records.
struct Server {
  explicit Server(TScSSLProtocols protocols, const char* certificate = "localhost_rsa") {
    options.Entity = ceServer;
    options.Protocols = protocols;
    options.CipherSuites = AllSuites();
    options.ClientHelloExtensions = &clientList;
    options.ServerHelloExtensions = &serverList;
    peerOptions.Protocols = protocols;
    certificateName = certificate ? certificate : "";
  }
  TServerHandshakeLayer& Layer() {
    Start();
    return static_cast<TServerHandshakeLayer&>(layer->HandshakeLayer());
  }
  void Start() {
    if (layer) return;
    layer = std::make_unique<TRecordLayer>(&options, &CreateServerHandshakeLayer);
    peer = std::make_unique<TRecordLayer>(&peerOptions, &testing::TTestHandshakeLayer::Create);
    if (!certificateName.empty())
      static_cast<TServerHandshakeLayer&>(layer->HandshakeLayer()).OwnCertificates = {certificates.WithKey(certificateName)};
  }
  // Sends one record of the fake client and collects what the server answered.
  Answer Send(const TBytes& bytes, TScContentType type = ctHandshake) {
    Start();
    peer->SendData(bytes.data(), static_cast<int32_t>(bytes.size()), type);
    return SendWire(testing::DrainOutput(*peer));
  }
  // Hands the server records as they are on the wire.
  Answer SendWire(const TBytes& wire) {
    Start();
    Answer answer;
    testing::Feed(input, wire);
    try {
      layer->ProcessRecords(input, &received, needed);
    } catch (const EScError& e) {
      answer.error = e.ErrorCode();
    }
    TBytes handshake;
    for (const TBytes& record : testing::SplitRecords(testing::DrainOutput(*layer))) {
      const TBytes fragment(record.begin() + 5, record.end());
      if (record[0] == 20) answer.changeCipherSpec = true;
      // A two-byte alert record is plaintext even after a TLS 1.3 ChangeCipherSpec (no keys yet).
      if (record[0] == 21 && fragment.size() == 2) (fragment[0] == 2 ? answer.alert : answer.warning) = fragment[1];
      if (answer.changeCipherSpec) continue;  // protected from here on
      if (record[0] == 22) handshake.insert(handshake.end(), fragment.begin(), fragment.end());
    }
    for (size_t at = 0; at + 4 <= handshake.size();) {
      const size_t length = (size_t{handshake[at + 1]} << 16) | (size_t{handshake[at + 2]} << 8) | handshake[at + 3];
      answer.messages.push_back({handshake[at], TBytes(handshake.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                       handshake.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
      at += 4 + length;
    }
    return answer;
  }

  TScSecurityOptions options, peerOptions;
  TTLSHelloExtensions clientList, serverList;
  testing::TlsCertificates certificates;
  std::string certificateName;
  std::unique_ptr<TRecordLayer> layer, peer;
  TRecordMessage input;
  TReceiveBuffer received{1 << 20};
  int32_t needed = -1;
};

// The fields of a ServerHello body.
struct ServerHello {
  explicit ServerHello(const TBytes& body) {
    size_t at = 0;
    version = uint16_t(body[0] << 8 | body[1]);
    random.assign(body.begin() + 2, body.begin() + 34);
    at = 34;
    sessionId.assign(body.begin() + 35, body.begin() + 35 + body[34]);
    at = 35 + body[34];
    suite = uint16_t(body[at] << 8 | body[at + 1]);
    compression = body[at + 2];
    at += 3;
    if (at + 2 > body.size()) return;
    const size_t end = at + 2 + (size_t{body[at]} << 8 | body[at + 1]);
    for (at += 2; at + 4 <= end;) {
      const uint16_t code = uint16_t(body[at] << 8 | body[at + 1]);
      const size_t n = size_t{body[at + 2]} << 8 | body[at + 3];
      extensions.emplace_back(code, TBytes(body.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                           body.begin() + static_cast<std::ptrdiff_t>(at + 4 + n)));
      at += 4 + n;
    }
  }
  const TBytes* Ext(uint16_t code) const {
    for (const auto& [c, data] : extensions)
      if (c == code) return &data;
    return nullptr;
  }
  uint16_t version = 0, suite = 0;
  uint8_t compression = 0;
  TBytes random, sessionId;
  std::vector<std::pair<uint16_t, TBytes>> extensions;
};

const TBytes kHelloRetryRandom = testing::FromHex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c");

TClientHello Tls12Hello(std::vector<uint16_t> suites) {
  TClientHello hello;
  hello.suites = std::move(suites);
  hello.Groups({kGroupX25519, kGroupP256}).Schemes().Ext(testing::kExtExtendedMasterSecret, {});
  return hello;
}

TClientHello Tls13Hello(std::vector<uint16_t> suites = {0x1301}) {
  TClientHello hello;
  hello.suites = std::move(suites);
  hello.Tls13({{kGroupX25519, testing::FreshPublicValue(x25519)}});
  return hello;
}

// One row: the server's versions and settings, what the client offers, and either the suite the
// ServerHello carries or the fatal alert.
struct NegotiationCase {
  const char* name;
  TScSSLProtocols protocols;
  std::function<TClientHello()> hello;
  uint16_t suite;                  // 0: an alert is expected
  uint8_t alert = 0;
  std::function<void(TScSecurityOptions&)> configure = nullptr;
};

TEST(ServerNegotiation, ClientPreferenceAndRefusals) {
  const std::vector<NegotiationCase> cases = {
      {"client order decides", kTls13, [] { return Tls13Hello({0x1302, 0x1301}); }, 0x1302, 0,
       [](TScSecurityOptions& o) { o.CipherSuites = {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}; }},
      {"server list filters", kTls13, [] { return Tls13Hello({0x1302, 0x1303}); }, 0x1303, 0,
       [](TScSecurityOptions& o) { o.CipherSuites = {caCHACHA20_POLY1305_SHA256}; }},
      {"no common suite", kTls13, [] { return Tls13Hello({0x1302}); }, 0, 40,
       [](TScSecurityOptions& o) { o.CipherSuites = {caAES_128_GCM_SHA256}; }},
      {"empty suite list", kTls13, [] { return Tls13Hello({}); }, 0, 50},
      {"four compression methods", kTls13,
       [] {
         auto h = Tls13Hello();
         h.compressions = {0, 1, 0, 1};
         return h;
       },
       0, 47},
      {"unknown compression methods are passed over", kTls12,
       [] {
         auto h = Tls12Hello({0xC02F});
         h.compressions.clear();
         for (int m = 254; m >= 0; --m) h.compressions.push_back(static_cast<uint8_t>(m));
         return h;
       },
       0xC02F},
      {"only DEFLATE", kTls12,
       [] {
         auto h = Tls12Hello({0xC02F});
         h.compressions = {1};
         return h;
       },
       0, 40},
      {"pre_shared_key not last", kTls13,
       [] {
         auto h = Tls13Hello();
         h.extensions.insert(h.extensions.begin(),
                             {testing::kExtPreSharedKey, testing::FromHex("000700010100000000" "0021" "20" + std::string(64, '0'))});
         return h;
       },
       0, 47},
      // A PSK offered without the modes it may be used in (RFC 8446, 4.2.9); with psk_dhe_ke an
      // unknown ticket makes a full handshake.
      {"pre_shared_key without psk_key_exchange_modes", kTls13,
       [] {
         auto h = Tls13Hello();
         h.Ext(testing::kExtPreSharedKey, testing::FromHex("000700010100000000" "0021" "20" + std::string(64, '0')));
         return h;
       },
       0, 109},
      {"pre_shared_key with psk_dhe_ke", kTls13,
       [] {
         auto h = Tls13Hello();
         h.Ext(testing::kExtPskModes, {1, 1});
         h.Ext(testing::kExtPreSharedKey, testing::FromHex("000700010100000000" "0021" "20" + std::string(64, '0')));
         return h;
       },
       0x1301},
      {"TLS 1.3 without key_share", kTls13,
       [] {
         TClientHello h;
         h.suites = {0x1301};
         h.Versions({0x0304}).Groups({kGroupX25519}).Schemes();
         return h;
       },
       0, 109},
      {"legacy 3,1 to a TLS 1.1/1.2 server", ProtocolBit(spTls11) | kTls12,
       [] {
         auto h = Tls12Hello({0xC013, 0x002F});
         h.minor = 1;
         return h;
       },
       0, 70},
      {"ECDHE without supported_groups", kTls12,
       [] {
         TClientHello h;
         h.suites = {0xC02F};
         h.Schemes();
         return h;
       },
       0xC02F},
      {"anonymous suites are passed over", kTls12, [] { return Tls12Hello({0x0034, 0x009C}); }, 0x009C},
      {"only anonymous suites", kTls12, [] { return Tls12Hello({0x0034, 0x00A6}); }, 0, 40},
      {"ECDSA suite skipped for an RSA certificate", kTls12, [] { return Tls12Hello({0xC02B, 0xC02F}); }, 0xC02F},
      {"extended master secret required", kTls12,
       [] {
         TClientHello h;
         h.suites = {0xC02F};
         h.Groups({kGroupX25519});
         return h;
       },
       0, 40, [](TScSecurityOptions& o) { o.ExtendedMasterSecretMode = 2; }},
      {"fallback below the server's best", kTls12And13,
       [] { return Tls12Hello({0xC02F, 0x5600}); }, 0, 86},
      {"fallback to a TLS 1.2-only server", kTls12, [] { return Tls12Hello({0xC02F, 0x5600}); }, 0xC02F},
      {"OnClientHello rejects", kTls12, [] { return Tls12Hello({0xC02F}); }, 0, 40,
       [](TScSecurityOptions& o) { o.OnClientHello = [](void*, bool& reject) { reject = true; }; }},
      // Without signature_algorithms a TLS 1.2 client takes only SHA-1 signatures, never made here.
      {"no signature_algorithms: RSA key exchange", kTls12,
       [] {
         TClientHello h;
         h.suites = {0xC02F, 0x009C};
         h.Groups({kGroupX25519}).Ext(testing::kExtExtendedMasterSecret, {});
         return h;
       },
       0x009C},
      {"no signature_algorithms, only ECDHE", kTls12,
       [] {
         TClientHello h;
         h.suites = {0xC02F};
         h.Groups({kGroupX25519}).Ext(testing::kExtExtendedMasterSecret, {});
         return h;
       },
       0, 40},
      {"TLS 1.2 schemes the RSA key cannot sign with", kTls12,
       [] {
         TClientHello h;
         h.suites = {0xC02F, 0x0067};
         h.Groups({kGroupX25519}).Schemes({0x0809, 0x0403, 0x0201}).Ext(testing::kExtExtendedMasterSecret, {});
         return h;
       },
       0, 40},
      {"TLS 1.3 schemes the RSA key cannot sign with", kTls13,
       [] {
         TClientHello h;
         h.suites = {0x1301};
         h.Versions({0x0304}).Groups({kGroupX25519}).Schemes({0x0403, 0x0809});
         return h.Shares({{kGroupX25519, testing::FreshPublicValue(x25519)}});
       },
       0, 40},
      {"legacy version 3,0 with supported_versions", kTls13,
       [] {
         auto h = Tls13Hello();
         h.minor = 0;
         return h;
       },
       0, 70},
      {"bytes after the extension block", kTls12,
       [] {
         auto h = Tls12Hello({0xC02F});
         h.trailing = {0};
         return h;
       },
       0, 50},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(c.protocols);
    if (c.configure) c.configure(server.options);
    const Answer answer = server.Send(c.hello().Message());
    // A row that fails does not keep the others from running.
    if (c.suite == 0) {
      EXPECT_EQ(answer.alert.value_or(0), c.alert);
      EXPECT_TRUE(answer.error.has_value());
      EXPECT_EQ(answer.Find(2), nullptr);
    } else {
      const Message* hello = answer.Find(2);
      EXPECT_NE(hello, nullptr) << (answer.alert ? int(*answer.alert) : -1);
      if (hello != nullptr) EXPECT_EQ(ServerHello(hello->body).suite, c.suite);
    }
  }
}

// ec_point_formats: answered with an ECC suite, judged below TLS 1.3 only.
TEST(ServerNegotiation, PointFormats) {
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    std::vector<uint16_t> suites;
    TBytes formats;  // the extension's body
    uint8_t alert;   // 0: a ServerHello
    bool answered;
  };
  const Row rows[] = {
      {"ECDHE suite", kTls12, {0xC02F}, {1, 0}, 0, true},
      {"RSA key exchange", kTls12, {0x009C}, {1, 0}, 0, false},
      {"uncompressed among others", kTls12, {0xC02F}, {2, 1, 0}, 0, true},
      {"empty list", kTls12, {0xC02F}, {0}, 50, false},
      {"list longer than the body", kTls12, {0xC02F}, {2, 0}, 50, false},
      {"no uncompressed points", kTls12, {0xC02F}, {1, 1}, 47, false},
      {"no uncompressed points beside EC groups, RSA suite", kTls12, {0x009C}, {1, 1}, 47, false},
      {"malformed under TLS 1.3 is ignored", kTls13, {0x1301}, {5}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(row.protocols);
    TClientHello hello = row.protocols == kTls13 ? Tls13Hello(row.suites) : Tls12Hello(row.suites);
    hello.Ext(testing::kExtPointFormats, row.formats);
    const Answer answer = server.Send(hello.Message());
    if (row.alert != 0) {
      ASSERT_TRUE(answer.alert.has_value());
      EXPECT_EQ(*answer.alert, row.alert);
      continue;
    }
    const Message* reply = answer.Find(2);
    ASSERT_NE(reply, nullptr) << (answer.alert ? int(*answer.alert) : -1);
    const ServerHello parsed(reply->body);
    const TBytes* formats = parsed.Ext(testing::kExtPointFormats);
    EXPECT_EQ(formats != nullptr, row.answered);
    if (formats != nullptr) EXPECT_EQ(*formats, (TBytes{1, 0}));
  }
}

TEST(ServerNegotiation, RejectReasonsCarryTheirCodes) {
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    std::function<TClientHello()> hello;
    TScErrorCode code;
    std::function<void(TScSecurityOptions&)> configure = nullptr;
  };
  const std::vector<Row> rows = {
      {"no common version", ProtocolBit(spTls11) | kTls12,
       [] {
         auto h = Tls12Hello({0xC013});
         h.minor = 1;
         return h;
       },
       seNotAgreeOnProtocol},
      {"OnClientHello rejects", kTls12, [] { return Tls12Hello({0xC02F}); }, seSSLNegotiationCommandFailed,
       [](TScSecurityOptions& o) { o.OnClientHello = [](void*, bool& reject) { reject = true; }; }},
      {"extended master secret required", kTls12,
       [] {
         TClientHello h;
         h.suites = {0xC02F};
         h.Groups({kGroupX25519});
         return h;
       },
       seExtendedMasterSecretModeRequired, [](TScSecurityOptions& o) { o.ExtendedMasterSecretMode = 2; }},
      {"fallback", kTls12And13, [] { return Tls12Hello({0xC02F, 0x5600}); }, seNotAgreeOnProtocol},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(row.protocols);
    if (row.configure) row.configure(server.options);
    const Answer answer = server.Send(row.hello().Message());
    ASSERT_TRUE(answer.error.has_value());
    EXPECT_EQ(*answer.error, row.code);
  }
}

TEST(ServerNegotiation, DowngradeSentinels) {
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    uint8_t clientMinor;
    const char* tail;  // the last 8 random bytes in hex, empty for none
  };
  const Row rows[] = {
      {"TLS 1.2 client, server up to 1.3", kTls12And13, 3, "444f574e47524401"},
      {"TLS 1.1 client, server 1.1 and 1.2", ProtocolBit(spTls11) | kTls12, 2, "444f574e47524400"},
      {"TLS 1.0 client, server 1.0 to 1.3", ProtocolBit(spTls1) | kTls12And13, 1, "444f574e47524400"},
      {"TLS 1.2 client, TLS 1.2-only server", kTls12, 3, ""},
      {"TLS 1.1 client, TLS 1.1-only server", ProtocolBit(spTls11), 2, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(row.protocols);
    auto hello = Tls12Hello({0xC013});
    hello.minor = row.clientMinor;
    const Answer answer = server.Send(hello.Message());
    const Message* message = answer.Find(2);
    ASSERT_NE(message, nullptr);
    const ServerHello parsed(message->body);
    EXPECT_EQ(parsed.version, 0x0300 | row.clientMinor);
    const std::string tail = testing::ToHex(TBytes(parsed.random.begin() + 24, parsed.random.end()));
    if (*row.tail)
      EXPECT_EQ(tail, row.tail);
    else
      EXPECT_NE(tail.substr(0, 14), "444f574e475244");
  }
}

TEST(ServerHelloRetry, AsksForAnAllowedGroupThenChecksTheSecondHello) {
  enum Second { kGood, kStillWrongShare, kOtherSuite, kOtherAllowedShare };
  for (Second second : {kGood, kStillWrongShare, kOtherSuite, kOtherAllowedShare}) {
    SCOPED_TRACE(second);
    Server server(kTls13, nullptr);
    server.options.AllowedGroups = (1u << kex_x25519) | (1u << kex_secp384r1);
    TClientHello first;
    first.suites = {0x1301, 0x1302};
    first.Tls13({{kGroupP256, testing::FreshPublicValue(secp256r1)}}, {kGroupP256, kGroupX25519, kGroupP384});
    const Answer retry = server.Send(first.Message());
    ASSERT_FALSE(retry.alert.has_value());
    const Message* message = retry.Find(2);
    ASSERT_NE(message, nullptr);
    const ServerHello hrr(message->body);
    EXPECT_EQ(hrr.random, kHelloRetryRandom);
    EXPECT_EQ(hrr.suite, 0x1301);
    ASSERT_NE(hrr.Ext(testing::kExtKeyShare), nullptr);
    EXPECT_EQ(*hrr.Ext(testing::kExtKeyShare), (TBytes{0x00, 0x1D}));  // the selected group alone
    EXPECT_TRUE(retry.changeCipherSpec);
    EXPECT_TRUE(server.Layer().HelloRetrySent);

    TClientHello again;
    again.suites = second == kOtherSuite ? std::vector<uint16_t>{0x1302, 0x1301} : first.suites;
    if (second == kStillWrongShare)
      again.Tls13({{kGroupP256, testing::FreshPublicValue(secp256r1)}}, {kGroupP256, kGroupX25519, kGroupP384});
    else if (second == kOtherAllowedShare)  // allowed, but not the group the retry named
      again.Tls13({{kGroupP384, testing::FreshPublicValue(secp384r1)}}, {kGroupP256, kGroupX25519, kGroupP384});
    else
      again.Tls13({{kGroupX25519, testing::FreshPublicValue(x25519)}}, {kGroupP256, kGroupX25519, kGroupP384});
    const Answer answer = server.Send(again.Message());
    if (second == kGood) {
      EXPECT_FALSE(answer.alert.has_value()) << int(answer.alert.value_or(0));
      EXPECT_FALSE(answer.error.has_value());
      EXPECT_FALSE(server.Layer().HelloRetrySent);
    } else {
      ASSERT_TRUE(answer.alert.has_value());
      EXPECT_EQ(*answer.alert, second == kOtherSuite ? 40 : 47);
      EXPECT_EQ(*answer.error, second == kOtherSuite ? seVerifyEncAlgFailed : seVerifyKeyExAlgFailed);
    }
  }
}

TEST(ServerKeyExchangeParameters, EcdheGroupFromTheClientListAndDheDefaultPrime) {
  {
    Server server(kTls12);
    TClientHello hello;
    hello.suites = {0xC02F};
    hello.Groups({kGroupFfdhe2048, kGroupP384}).Schemes();
    const Answer answer = server.Send(hello.Message());
    const Message* exchange = answer.Find(12);
    ASSERT_NE(exchange, nullptr) << int(answer.alert.value_or(0));
    EXPECT_EQ(exchange->body[0], 3);                                   // named_curve
    EXPECT_EQ((exchange->body[1] << 8) | exchange->body[2], 24);       // secp384r1
    EXPECT_EQ(exchange->body[3], 97);                                  // 04 || X || Y
    EXPECT_EQ(exchange->body[4], 4);
    ASSERT_NE(answer.Find(14), nullptr);                               // ServerHelloDone
  }
  {
    Server server(kTls12);
    TClientHello hello;
    hello.suites = {0x009E};
    hello.Groups({kGroupP256}).Schemes();
    const Answer answer = server.Send(hello.Message());
    const Message* exchange = answer.Find(12);
    ASSERT_NE(exchange, nullptr) << int(answer.alert.value_or(0));
    const TBytes& b = exchange->body;
    const size_t pLength = (size_t{b[0]} << 8) | b[1];
    ASSERT_EQ(pLength, 256u);
    // RFC 7919's ffdhe2048 opens with 64 one bits, then ADF85458A2BB4A9A, and ends with 64 one bits.
    EXPECT_EQ(testing::ToHex(TBytes(b.begin() + 2, b.begin() + 18)), "ffffffffffffffffadf85458a2bb4a9a");
    EXPECT_EQ(testing::ToHex(TBytes(b.begin() + 2 + 248, b.begin() + 2 + 256)), "ffffffffffffffff");
    size_t at = 2 + pLength;
    EXPECT_EQ(testing::ToHex(TBytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 3))), "000102");
    at += 3;
    const size_t ysLength = (size_t{b[at]} << 8) | b[at + 1];
    EXPECT_GT(ysLength, 0u);
    EXPECT_LE(ysLength, 256u);
  }
}

// A public value on a group by its code: an EC point, or g^x mod p of a finite-field group.
TBytes GroupPublicValue(uint16_t code) {
  switch (code) {
    case kGroupX25519: return testing::FreshPublicValue(x25519);
    case kGroupP256: return testing::FreshPublicValue(secp256r1);
    case kGroupP384: return testing::FreshPublicValue(secp384r1);
    case 9: return testing::FreshPublicValue(sect283k1);
    case 22: return testing::FreshPublicValue(secp256k1);
    default: {
      const TBigInteger& p = GetFFDHEPrime(code - kGroupFfdhe2048);
      const auto x = TBigInteger::CreateFromBytes(testing::Pattern(32, 0x35, 11));
      return FFDHEGenerator().ModPow(*x, p)->GetBytesPadded(p.BitCount() / 8);
    }
  }
}

// The group the server's first flight names: the ServerKeyExchange curve, the RFC 7919 group
// whose prime a DHE ServerKeyExchange carries, or the key_share of a TLS 1.3 ServerHello or
// HelloRetryRequest. 0 when there is none.
uint16_t FlightGroup(const Answer& answer) {
  const Message* hello = answer.Find(2);
  if (hello == nullptr) return 0;
  const ServerHello parsed(hello->body);
  if (const TBytes* share = parsed.Ext(testing::kExtKeyShare)) return uint16_t((*share)[0] << 8 | (*share)[1]);
  const Message* exchange = answer.Find(12);
  if (exchange == nullptr) return 0;
  const TBytes& b = exchange->body;
  if (IsEcdheSuite(TCipherSuites::CodeToCipherAlgorithm(parsed.suite))) return uint16_t(b[1] << 8 | b[2]);
  const TBytes prime(b.begin() + 2, b.begin() + 2 + ((b[0] << 8) | b[1]));
  for (int32_t i = 0; i < kFFDHEGroupCount; ++i)
    if (GetFFDHEPrime(i).GetBytes() == prime) return static_cast<uint16_t>(kGroupFfdhe2048 + i);
  return 0xFFFF;  // a prime of no named group
}

// Which group the key exchange takes: only one the client offers and AllowedGroups holds, the
// cheapest of them by the server's order; a suite family without a common group is passed over
// for the next suite. Without supported_groups ECDHE comes last (on P-256) and the server picks
// the DHE group. Under TLS 1.3 only the version's own groups, and none of them is
// handshake_failure.
TEST(ServerGroupChoice, OfferedAndAllowedGroupsDecide) {
  constexpr uint16_t kEcdhe = 0xC02F, kDhe = 0x009E, kRsa = 0x009C, kTls13Suite = 0x1301;
  constexpr uint16_t kSect163k1 = 1, kSect283k1 = 9, kSect571r1 = 14, kSecp192r1 = 19, kSecp224k1 = 20,
                     kSecp256k1 = 22, kP521 = 25, kBrainpoolP256 = 26, kFfdhe8192 = 260;
  constexpr TScKExNamedGroupTypes kAll = kDefaultAllowedGroups;
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    std::vector<uint16_t> suites;
    std::optional<std::vector<uint16_t>> groups;  // supported_groups; nullopt: no extension
    std::vector<uint16_t> shares;                 // TLS 1.3 key shares
    uint16_t suite;                               // 0: a fatal alert
    uint16_t group;                               // the alert when suite is 0
    bool retry = false;
    TScKExNamedGroupTypes allowed = kAll;
  };
  const std::vector<Row> rows = {
      {"sect163k1 alone: DHE instead", kTls12, {kEcdhe, kDhe}, std::vector<uint16_t>{kSect163k1}, {}, kDhe,
       kGroupFfdhe2048},
      {"sect163k1 before P-256", kTls12, {kEcdhe, kDhe}, std::vector<uint16_t>{kSect163k1, kGroupP256}, {}, kEcdhe,
       kGroupP256},
      {"secp192r1 alone", kTls12, {kEcdhe, kDhe}, std::vector<uint16_t>{kSecp192r1}, {}, kDhe, kGroupFfdhe2048},
      {"secp224k1 alone", kTls12, {kEcdhe, kDhe}, std::vector<uint16_t>{kSecp224k1}, {}, kDhe, kGroupFfdhe2048},
      {"brainpoolP256r1 alone", kTls12, {kEcdhe, kDhe}, std::vector<uint16_t>{kBrainpoolP256}, {}, kDhe,
       kGroupFfdhe2048},
      {"an unknown group alone", kTls12, {kEcdhe, kDhe}, std::vector<uint16_t>{0x0A0B}, {}, kDhe, kGroupFfdhe2048},
      {"a weak curve and ECDHE only", kTls12, {kEcdhe}, std::vector<uint16_t>{kSect163k1}, {}, 0, 40},
      {"a weak curve the server allows", kTls12, {kEcdhe}, std::vector<uint16_t>{kSect163k1}, {}, kEcdhe, kSect163k1,
       false, kAll | (1u << kex_sect163k1)},
      {"no supported_groups: DHE before ECDHE", kTls12, {kEcdhe, kDhe}, std::nullopt, {}, kDhe, kGroupFfdhe2048},
      {"no supported_groups: RSA before ECDHE", kTls12, {kEcdhe, kRsa}, std::nullopt, {}, kRsa, 0},
      {"no supported_groups, ECDHE only: P-256", kTls12, {kEcdhe}, std::nullopt, {}, kEcdhe, kGroupP256},
      {"only finite-field groups: no ECDHE", kTls12, {kEcdhe, kRsa}, std::vector<uint16_t>{kGroupFfdhe2048}, {}, kRsa,
       0},
      {"cheapest curve first", kTls12, {kEcdhe}, std::vector<uint16_t>{kP521, kGroupFfdhe2048, kGroupP384, kGroupX25519},
       {}, kEcdhe, kGroupX25519},
      {"P-256 before P-384 and secp256k1", kTls12, {kEcdhe}, std::vector<uint16_t>{kSecp256k1, kGroupP384, kGroupP256},
       {}, kEcdhe, kGroupP256},
      {"cheapest finite-field group first", kTls12, {kDhe}, std::vector<uint16_t>{kFfdhe8192, kGroupFfdhe2048}, {}, kDhe,
       kGroupFfdhe2048},
      {"ffdhe8192 alone is served", kTls12, {kDhe}, std::vector<uint16_t>{kFfdhe8192}, {}, kDhe, kFfdhe8192},
      {"ffdhe8192 not allowed: RSA instead", kTls12, {kDhe, kRsa}, std::vector<uint16_t>{kFfdhe8192}, {}, kRsa, 0,
       false, kAll & ~(1u << kex_ffDHE8192)},
      {"an unknown finite-field code: RSA instead", kTls12, {kDhe, kRsa}, std::vector<uint16_t>{0x01FC, kGroupP256}, {},
       kRsa, 0},
      {"TLS 1.3 cheapest share", kTls13, {kTls13Suite}, std::vector<uint16_t>{kFfdhe8192, kGroupX25519},
       {kFfdhe8192, kGroupX25519}, kTls13Suite, kGroupX25519},
      {"TLS 1.3 a lone ffdhe8192 share is taken", kTls13, {kTls13Suite}, std::vector<uint16_t>{kFfdhe8192, kGroupX25519},
       {kFfdhe8192}, kTls13Suite, kFfdhe8192},
      {"TLS 1.3 binary share: retry for P-256", kTls13, {kTls13Suite}, std::vector<uint16_t>{kSect283k1, kGroupP256},
       {kSect283k1}, kTls13Suite, kGroupP256, true},
      {"TLS 1.3 secp256k1 share: retry for x25519", kTls13, {kTls13Suite}, std::vector<uint16_t>{kSecp256k1, kGroupX25519},
       {kSecp256k1}, kTls13Suite, kGroupX25519, true},
      {"TLS 1.3 retry by the server's order", kTls13, {kTls13Suite},
       std::vector<uint16_t>{kGroupX25519, kGroupFfdhe2048, kGroupP384}, {kGroupX25519}, kTls13Suite, kGroupP384, true,
       (1u << kex_secp384r1) | (1u << kex_ffDHE2048)},
      {"TLS 1.3 only binary curves", kTls13, {kTls13Suite}, std::vector<uint16_t>{kSect283k1, kSect571r1}, {kSect283k1},
       0, 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(row.protocols);
    server.options.AllowedGroups = row.allowed;
    TClientHello hello;
    hello.suites = row.suites;
    if (row.protocols == kTls13) hello.Versions({0x0304});
    if (row.groups) hello.Groups(*row.groups);
    hello.Schemes();
    if (!row.shares.empty()) {
      std::vector<std::pair<uint16_t, TBytes>> shares;
      for (uint16_t code : row.shares) shares.emplace_back(code, GroupPublicValue(code));
      hello.Shares(shares);
    }
    const Answer answer = server.Send(hello.Message());
    if (row.suite == 0) {
      EXPECT_EQ(answer.alert, std::optional<uint8_t>(row.group));
      EXPECT_EQ(answer.Find(2), nullptr);
      continue;
    }
    const Message* message = answer.Find(2);
    if (message == nullptr) {
      ADD_FAILURE() << "alert " << int(answer.alert.value_or(0));
      continue;
    }
    const ServerHello parsed(message->body);
    EXPECT_EQ(parsed.suite, row.suite);
    EXPECT_EQ(parsed.random == kHelloRetryRandom, row.retry);
    EXPECT_EQ(FlightGroup(answer), row.group);
  }
}

TEST(ServerFragmentLimits, RecordSizeLimitReplacesMaxFragmentLength) {
  struct Row {
    const char* name;
    bool maxFragment, recordSizeLimit;
    int32_t ownLimit;
    bool expectMaxFragmentAck;
    int expectRecordSizeLimit;  // 0: none in the ServerHello
    int32_t outgoing;
  };
  const Row rows[] = {
      {"max_fragment_length alone", true, false, 0, true, 0, 1024},
      {"then record_size_limit", true, true, 0, false, 0, 4096},
      {"with an own limit", true, true, 8192, false, 8192, 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(kTls12);
    server.options.RecordSizeLimit = row.ownLimit;
    auto hello = Tls12Hello({0xC02F});
    if (row.maxFragment) hello.Ext(testing::kExtMaxFragmentLength, {2});  // 1024
    if (row.recordSizeLimit) hello.Ext(testing::kExtRecordSizeLimit, {0x10, 0x00});
    const Answer answer = server.Send(hello.Message());
    const Message* message = answer.Find(2);
    ASSERT_NE(message, nullptr);
    const ServerHello parsed(message->body);
    EXPECT_EQ(parsed.Ext(testing::kExtMaxFragmentLength) != nullptr, row.expectMaxFragmentAck);
    const TBytes* limit = parsed.Ext(testing::kExtRecordSizeLimit);
    if (row.expectRecordSizeLimit == 0) {
      EXPECT_EQ(limit, nullptr);
    } else {
      ASSERT_NE(limit, nullptr);
      EXPECT_EQ((*limit)[0] << 8 | (*limit)[1], row.expectRecordSizeLimit);
    }
    EXPECT_EQ(server.layer->OutgoingFragmentLimit(), row.outgoing);
  }
}

// record_size_limit (RFC 8449, 4): a client's limit above what a record holds is taken as that
// maximum (a later version may allow more), one below 64 is refused, and the server announces at
// most what its version's records hold: 16384 in a TLS 1.2 ServerHello, 16385 under TLS 1.3.
TEST(ServerFragmentLimits, RecordSizeLimitWithinTheProtocolMaximum) {
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    uint16_t clientLimit;
    int32_t ownLimit;
    uint8_t alert;      // 0: a ServerHello
    int32_t announced;  // the server's limit (0: none)
    int32_t outgoing;
  };
  const Row rows[] = {
      {"TLS 1.2, a client limit of 65535", kTls12, 0xFFFF, 0, 0, 0, 16384},
      {"TLS 1.3, a client limit of 65535", kTls13, 0xFFFF, 0, 0, 0, 16384},
      {"TLS 1.2, own 16385 announced as 16384", kTls12, 16385, 16385, 0, 16384, 16384},
      {"TLS 1.3, own 16385 announced", kTls13, 16385, 16385, 0, 16385, 16384},
      {"TLS 1.2 offered beside 1.3, own 16385 announced as 16384", kTls12And13, 1024, 16385, 0, 16384, 1024},
      {"a client limit of 63", kTls12, 63, 16385, 47, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(row.protocols, "localhost_p256");  // ECDSA signs faster than RSA
    server.options.RecordSizeLimit = row.ownLimit;
    auto hello = row.protocols == kTls13 ? Tls13Hello() : Tls12Hello({0xC02B});
    hello.Ext(testing::kExtRecordSizeLimit,
              {static_cast<uint8_t>(row.clientLimit >> 8), static_cast<uint8_t>(row.clientLimit)});
    const Answer answer = server.Send(hello.Message());
    if (row.alert != 0) {
      EXPECT_EQ(answer.alert.value_or(0), row.alert);
      EXPECT_EQ(answer.Find(2), nullptr);
      continue;
    }
    const Message* message = answer.Find(2);
    ASSERT_NE(message, nullptr) << int(answer.alert.value_or(0));
    // Under TLS 1.3 the limit travels in the (protected) EncryptedExtensions: the list tells.
    const auto* own = server.serverList.FindByClass<TTLSRecordSizeLimitExtension>();
    EXPECT_EQ(own != nullptr ? own->Limit : 0, row.announced);
    const ServerHello parsed(message->body);
    const TBytes* wire = parsed.Ext(testing::kExtRecordSizeLimit);
    if (row.protocols != kTls13 && row.announced != 0) {
      ASSERT_NE(wire, nullptr);
      EXPECT_EQ((*wire)[0] << 8 | (*wire)[1], row.announced);
    } else {
      EXPECT_EQ(wire, nullptr);
    }
    EXPECT_EQ(server.layer->OutgoingFragmentLimit(), row.outgoing);
  }
}

// The fragment-limit answers belong to the hello being answered: a hello without those extensions
// gets none back, though answers to an earlier hello (a renegotiation's first handshake) are still
// in the server's list.
TEST(ServerFragmentLimits, AnswersAreThoseOfThisHello) {
  Server server(kTls12, "localhost_p256");
  server.options.RecordSizeLimit = 16385;
  auto limit = std::make_unique<TTLSRecordSizeLimitExtension>();
  limit->Limit = 4096;
  server.serverList.Add(std::move(limit));
  auto fragment = std::make_unique<TTLSMaxFragmentLengthExtension>();
  fragment->FragmentLengthCode = 1;
  server.serverList.Add(std::move(fragment));
  const Answer answer = server.Send(Tls12Hello({0xC02B}).Message());
  const Message* message = answer.Find(2);
  ASSERT_NE(message, nullptr) << int(answer.alert.value_or(0));
  const ServerHello parsed(message->body);
  EXPECT_EQ(parsed.Ext(testing::kExtRecordSizeLimit), nullptr);
  EXPECT_EQ(parsed.Ext(testing::kExtMaxFragmentLength), nullptr);
  EXPECT_EQ(server.layer->OutgoingFragmentLimit(), 16384);
}

// A status_request is walked and passed over whatever responders and request extensions it
// holds, under TLS 1.2 and 1.3 (nothing is stapled), as OpenSSL's server does; one whose lengths
// disagree, an empty one and one whose responder ids or request extensions are not DER are a
// decode_error.
TEST(ServerExtensions, StatusRequestIsPassedOver) {
  struct Row {
    const char* name;
    TBytes data;
    uint8_t alert;  // 0: a ServerHello
  };
  // Two ResponderIDs (byKey: [2] holding an OCTET STRING of 20 bytes) and an OCSP nonce
  // extension, as clients send them.
  TBytes responders = {0, 52};
  for (uint8_t id : {1, 2}) {
    responders.insert(responders.end(), {0, 24, 0xA2, 0x16, 0x04, 0x14});
    responders.insert(responders.end(), 20, id);
  }
  const TBytes nonce = testing::FromHex("0015" "3013" "3011" "06092b0601050507300102" "0404" "01020304");
  TBytes both = {1};
  both.insert(both.end(), responders.begin(), responders.end());
  both.insert(both.end(), nonce.begin(), nonce.end());
  TBytes onlyResponders = {1};
  onlyResponders.insert(onlyResponders.end(), responders.begin(), responders.end());
  onlyResponders.insert(onlyResponders.end(), {0, 0});
  TBytes onlyNonce = {1, 0, 0};
  onlyNonce.insert(onlyNonce.end(), nonce.begin(), nonce.end());
  const Row rows[] = {
      {"empty lists", {1, 0, 0, 0, 0}, 0},
      {"responders", onlyResponders, 0},
      {"an OCSP nonce", onlyNonce, 0},
      {"responders and a nonce", both, 0},
      {"another status type", {2, 0, 3, 1, 2, 3}, 0},
      {"responder list past the body", {1, 0, 30, 0, 2, 1, 2, 0, 0}, 50},
      {"an empty responder", {1, 0, 2, 0, 0, 0, 0}, 50},
      {"a trailing byte", {1, 0, 0, 0, 0, 0}, 50},
      {"an empty body", {}, 50},
      {"request extensions that are not DER", {1, 0, 0, 0, 3, 1, 2, 3}, 50},
      {"request extensions with bytes after the sequence", {1, 0, 0, 0, 4, 0x30, 0, 0, 0}, 50},
      {"a responder that is not DER", {1, 0, 4, 0, 2, 0xA2, 0x14, 0, 0}, 50},
  };
  for (TScSSLProtocols protocols : {kTls12, kTls13}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (protocols == kTls13 ? ", TLS 1.3" : ", TLS 1.2"));
      Server server(protocols, "localhost_p256");
      auto hello = protocols == kTls13 ? Tls13Hello() : Tls12Hello({0xC02B});
      hello.Ext(5, row.data);
      const Answer answer = server.Send(hello.Message());
      EXPECT_EQ(answer.alert.value_or(0), row.alert);
      EXPECT_EQ(answer.Find(2) != nullptr, row.alert == 0);
    }
  }
}

// A hello in two records with a warning alert between them: records of another type may come
// between the pieces of a message below TLS 1.3, never under it (RFC 8446, 5.1); the version is
// known only once the hello is whole, and the refusal comes before anything is answered.
TEST(ServerRecords, AlertInsideAHelloInPieces) {
  struct Row {
    const char* name;
    std::function<TClientHello()> hello;
    uint8_t alert;  // 0: a ServerHello
  };
  const Row rows[] = {
      {"TLS 1.2", [] { return Tls12Hello({0xC02B}); }, 0},
      {"TLS 1.3", [] { return Tls13Hello(); }, 10},
  };
  for (const Row& row : rows) {
    for (bool alertBetween : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (alertBetween ? ", an alert between" : ", nothing between"));
      Server server(kTls12And13, "localhost_p256");
      const TBytes message = row.hello().Message();
      const size_t half = message.size() / 2;
      Answer answer = server.Send(TBytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(half)));
      EXPECT_TRUE(answer.messages.empty());
      if (alertBetween) {
        answer = server.Send({1, 112}, ctAlert);  // unrecognized_name, a warning
        EXPECT_FALSE(answer.alert.has_value());
      }
      answer = server.Send(TBytes(message.begin() + static_cast<std::ptrdiff_t>(half), message.end()));
      const uint8_t expected = alertBetween ? row.alert : 0;
      EXPECT_EQ(answer.alert.value_or(0), expected);
      EXPECT_EQ(answer.Find(2) != nullptr, expected == 0);
    }
  }
}

// The ClientKeyExchange of a fake client after a full first flight of the server.
struct KeyExchangeCase {
  const char* name;
  uint16_t suite;
  std::function<TBytes(const Answer&)> body;
  uint8_t alert;
};

TBytes DhePrimeMinus(const Answer& flight, uint8_t minus) {
  const TBytes& b = flight.Find(12)->body;
  TBytes p(b.begin() + 2, b.begin() + 2 + ((b[0] << 8) | b[1]));
  p.back() = static_cast<uint8_t>(p.back() - minus);
  return testing::Vec16(p);
}

TEST(ServerClientKeyExchange, BadValuesGetTheirAlerts) {
  const std::vector<KeyExchangeCase> cases = {
      {"DHE Yc 0", 0x009E, [](const Answer&) { return testing::Vec16({0}); }, 47},
      {"DHE Yc 1", 0x009E, [](const Answer&) { return testing::Vec16({1}); }, 47},
      {"DHE Yc p - 1", 0x009E, [](const Answer& f) { return DhePrimeMinus(f, 1); }, 47},
      {"DHE Yc p", 0x009E, [](const Answer& f) { return DhePrimeMinus(f, 0); }, 47},
      {"DHE trailing byte", 0x009E, [](const Answer&) { return TBytes{0, 1, 5, 9}; }, 50},
      {"DHE empty Yc", 0x009E, [](const Answer&) { return TBytes{0, 0}; }, 50},
      {"DHE Yc length past the message", 0x009E, [](const Answer&) { return TBytes{0, 1}; }, 50},
      {"ECDHE length past the message", 0xC02F, [](const Answer&) { return TBytes{33, 1, 2, 3}; }, 50},
      {"ECDHE x25519 zeros", 0xC02F,
       [](const Answer&) {
         TBytes b{32};
         b.resize(33, 0);
         return b;
       },
       47},
      {"ECDHE short x25519 value", 0xC02F, [](const Answer&) { return TBytes{3, 1, 2, 3}; }, 47},
  };
  for (const KeyExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(kTls12);
    TClientHello hello;
    hello.suites = {c.suite};
    hello.Groups({kGroupX25519}).Schemes();
    const Answer flight = server.Send(hello.Message());
    ASSERT_NE(flight.Find(14), nullptr) << int(flight.alert.value_or(0));
    const Answer answer = server.Send(testing::HandshakeMessage(16, c.body(flight)));
    ASSERT_TRUE(answer.alert.has_value());
    EXPECT_EQ(*answer.alert, c.alert);
  }
}

TEST(ServerTls13KeyShare, DegenerateSharesAreRefused) {
  struct Row {
    const char* name;
    uint16_t group;
    TBytes value;
    TScErrorCode code;
  };
  TBytes one(256, 0);
  one.back() = 1;
    const Row rows[] = {{"x25519 zeros", kGroupX25519, TBytes(32, 0), seIllegalKeyShareParameters},
                      {"ffdhe2048 share of 1", kGroupFfdhe2048, one, seWrongExtensionData}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(kTls13, nullptr);
    TClientHello hello;
    hello.suites = {0x1301};
    hello.Tls13({{row.group, row.value}}, {row.group});
    const Answer answer = server.Send(hello.Message());
    ASSERT_TRUE(answer.alert.has_value());
    EXPECT_EQ(*answer.alert, 47);
    EXPECT_EQ(answer.error, std::optional<TScErrorCode>(row.code));
  }
}

// RSA key transport: the pre-master secret the server derives its master secret from is the
// client's only when it decrypts to 48 bytes opening with the ClientHello's version; otherwise a
// random one, without an alert at the ClientKeyExchange. The client's Finished then comes sealed
// under the keys of the server's master secret, so the record opens, with verify_data from the
// client's own secret: a replaced secret shows there as decrypt_error.
TEST(ServerClientKeyExchange, RsaSecretWithAWrongVersionFailsAtTheFinished) {
  struct Row {
    const char* name;
    TBytes secretHead;
    size_t length;
    bool kept;
  };
  const Row rows[] = {
      {"TLS 1.2 secret", {3, 3}, 48, true},
      {"version 3,1 under TLS 1.2", {3, 1}, 48, false},
      {"47 bytes", {3, 3}, 47, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(kTls12);
    TBytes master;
    server.Layer().OnSecret = [&](const std::string& label, const TBytes&, const TBytes& secret) {
      if (label == "CLIENT_RANDOM") master = secret;
    };
    TClientHello hello = Tls12Hello({0x009C});  // RSA key transport, AES-128-GCM, SHA-256
    hello.extensions.pop_back();                // no extended master secret: the seed is the randoms
    TBytes transcript = hello.Message();
    const Answer flight = server.Send(transcript);
    ASSERT_NE(flight.Find(14), nullptr) << int(flight.alert.value_or(0));
    for (const Message& m : flight.messages) {
      const TBytes bytes = testing::HandshakeMessage(m.type, m.body);
      transcript.insert(transcript.end(), bytes.begin(), bytes.end());
    }
    TBytes secret = testing::Pattern(row.length, 0x40, 7);
    std::copy(row.secretHead.begin(), row.secretHead.end(), secret.begin());
    TBytes encrypted;
    server.certificates["localhost_rsa"]->GetKey()->Encrypt(encrypted, secret, pmPKCS1);
    const TBytes keyExchange = testing::HandshakeMessage(16, testing::Vec16(encrypted));
    transcript.insert(transcript.end(), keyExchange.begin(), keyExchange.end());
    const Answer answer = server.Send(keyExchange);
    EXPECT_FALSE(answer.alert.has_value());
    EXPECT_FALSE(answer.error.has_value());
    ASSERT_EQ(master.size(), 48u);

    // The master secret the client's secret gives (RFC 5246, 8.1).
    const auto& randoms = server.Layer().Randoms;
    const TBytes clientMaster =
        TPseudoRandomDeriveBytes12::Create(secret, "master secret", TBytes(randoms.begin(), randoms.end()), shSHA256)
            ->GetBytes(48);
    EXPECT_EQ(master == clientMaster, row.kept);

    ASSERT_FALSE(server.Send({1}, ctChangeCipherSpec).alert.has_value());
    const TBytes verifyData =
        TPseudoRandomDeriveBytes12::Create(clientMaster, "client finished",
                                           CipherFactory::CreateHash(shSHA256)->ComputeHash(transcript), shSHA256)
            ->GetBytes(12);
    // The key block of the server's master secret: client key (16), server key (16), client IV (4).
    TBytes seed(randoms.begin() + 32, randoms.end());
    seed.insert(seed.end(), randoms.begin(), randoms.begin() + 32);
    const TBytes block = TPseudoRandomDeriveBytes12::Create(master, "key expansion", seed, shSHA256)->GetBytes(40);
    TRecordWriteProtection seal;
    seal.SetKeys(testing::MakeCipher("aes128-gcm", TBytes(block.begin(), block.begin() + 16), {}), block.data() + 32, 4,
                 nullptr, PackageRandom());
    const TBytes finished = testing::HandshakeMessage(20, verifyData);
    TBytes record(5 + finished.size() + kMaxRecordOverhead);
    const uint8_t version[2] = {3, 3};
    record.resize(static_cast<size_t>(seal.Protect(record.data(), finished.data(), static_cast<int32_t>(finished.size()),
                                                   ctHandshake, version, spTls12, false, PackageRandom())));
    const Answer end = server.SendWire(record);
    if (row.kept) {
      EXPECT_FALSE(end.alert.has_value());
      EXPECT_FALSE(end.error.has_value());
      EXPECT_TRUE(end.changeCipherSpec);  // the server's own ChangeCipherSpec and Finished follow
    } else {
      EXPECT_EQ(end.alert, std::optional<uint8_t>(51));
      EXPECT_EQ(end.error, std::optional<TScErrorCode>(seHashVerificationNotCorrespond));
    }
  }
}

// What a server handshake does with its certificate's key, on one of its roads.
enum class KeyRoad { Tls12Ecdhe, Tls13, RsaTransport };

struct KeyRoadCase {
  const char* certificate;
  KeyRoad road;
  uint16_t suite;
  uint16_t scheme;  // the one scheme the client offers
};

// One handshake of a server on the shared certificate: its first flight (the suite chosen by the
// key's kind, the ServerKeyExchange or TLS 1.3 CertificateVerify signed; a ServerKeyExchange
// verified with the leaf the flight sent) and, for RSA key transport, the ClientKeyExchange
// decrypted. Empty when all went as it should, else what did not.
std::string HandshakeOnSharedKey(TScCertificate& certificate, const KeyRoadCase& row) {
  Server server(row.road == KeyRoad::Tls13 ? kTls13 : kTls12, nullptr);
  server.Layer().OwnCertificates = {&certificate};
  TBytes master;
  server.Layer().OnSecret = [&](const std::string& label, const TBytes&, const TBytes& secret) {
    if (label == "CLIENT_RANDOM") master = secret;
  };
  TClientHello hello;
  hello.suites = {row.suite};
  if (row.road == KeyRoad::Tls13)
    hello.Versions({0x0304, 0x0303}).Groups({kGroupX25519}).Schemes({row.scheme}).Shares(
        {{kGroupX25519, testing::FreshPublicValue(x25519)}});
  else if (row.road == KeyRoad::Tls12Ecdhe)
    hello.Groups({kGroupX25519}).Schemes({row.scheme}).Ext(testing::kExtExtendedMasterSecret, {});
  else
    hello.Groups({kGroupX25519}).Schemes({row.scheme});  // no extended master secret: the seed is the randoms
  const Answer flight = server.Send(hello.Message());
  if (flight.alert || flight.error)
    return "first flight: alert " + std::to_string(flight.alert.value_or(0)) + ", error " +
           std::to_string(flight.error.value_or(seSuccess));
  const Message* serverHello = flight.Find(2);
  if (serverHello == nullptr || ServerHello(serverHello->body).suite != row.suite) return "no ServerHello of the suite";
  const auto& randoms = server.Layer().Randoms;
  switch (row.road) {
    case KeyRoad::Tls13:
      return "";  // the CertificateVerify is sealed: a failure to sign shows as an alert or error above
    case KeyRoad::Tls12Ecdhe: {
      const Message* exchange = flight.Find(12);
      const Message* chain = flight.Find(11);
      if (exchange == nullptr || chain == nullptr) return "no Certificate or ServerKeyExchange";
      // The list's and the leaf's 24-bit lengths, then the leaf.
      const TBytes& list = chain->body;
      if (list.size() < 6) return "an empty Certificate";
      const size_t leafLength = size_t{list[3]} << 16 | size_t{list[4]} << 8 | list[5];
      if (list.size() < 6 + leafLength) return "a Certificate cut short";
      const std::unique_ptr<TScCertificate> sent =
          keys_test::CertificateFromBytes(TBytes(list.begin() + 6, list.begin() + 6 + static_cast<std::ptrdiff_t>(leafLength)));
      const TBytes& b = exchange->body;
      const size_t paramsLength = 4 + size_t{b[3]};  // named_curve, the group, the point
      const uint16_t scheme = static_cast<uint16_t>(b[paramsLength] << 8 | b[paramsLength + 1]);
      if (scheme != row.scheme) return "signed under another scheme";
      TBytes signed_(randoms.begin(), randoms.end());
      signed_.insert(signed_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(paramsLength));
      const TBytes signature(b.begin() + static_cast<std::ptrdiff_t>(paramsLength + 4), b.end());
      if (!VerifyWithScheme(*sent, TCipherSuites::CodeToSignatureScheme(scheme), signed_, signature))
        return "the ServerKeyExchange does not verify with the certificate sent";
      return "";
    }
    case KeyRoad::RsaTransport: {
      TBytes secret = testing::Pattern(48, 0x40, 7);
      secret[0] = 3;
      secret[1] = 3;
      TBytes encrypted;
      certificate.GetKey()->Encrypt(encrypted, secret, pmPKCS1);
      const Answer answer = server.Send(testing::HandshakeMessage(16, testing::Vec16(encrypted)));
      if (answer.alert || answer.error) return "ClientKeyExchange refused";
      const TBytes expected = TPseudoRandomDeriveBytes12::Create(secret, "master secret",
                                                                 TBytes(randoms.begin(), randoms.end()), shSHA256)
                                  ->GetBytes(48);
      return master == expected ? "" : "the server's master secret is not the client's";
    }
  }
  return "no such road";
}

// HandshakeOnSharedKey on two threads at once, each count times and then for as long as more()
// says; what did not go as it should, but for the failures `allowed` accepts.
std::vector<std::string> HandshakesOnTwoThreads(TScCertificate& certificate, const KeyRoadCase& row, int count,
                                                const std::function<bool()>& more = nullptr,
                                                const std::function<bool(const std::string&)>& allowed = nullptr) {
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::vector<std::thread> servers;
  for (int t = 0; t < 2; ++t)
    servers.emplace_back([&] {
      for (int i = 0; i < count || (more && more()); ++i) {
        std::string failure;
        try {
          failure = HandshakeOnSharedKey(certificate, row);
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (!failure.empty() && !(allowed && allowed(failure))) {
          std::lock_guard guard(failuresLock);
          failures.push_back(failure);
        }
      }
    });
  for (std::thread& thread : servers) thread.join();
  return failures;
}

// A serving certificate's key imported again (the same key, from its file) on another thread
// while handshakes choose by its kind, sign with it and decrypt with it: each handshake reads the
// key before or after an import, never a curve object or modulus the import frees, and every one
// completes with the key it reads.
TEST(ServerKeyReimport, HandshakesReadTheKeyWhole) {
  const KeyRoadCase rows[] = {
      {"localhost_p256", KeyRoad::Tls12Ecdhe, 0xC02B, 0x0403},
      {"localhost_p256", KeyRoad::Tls13, 0x1301, 0x0403},
      {"localhost_ed25519", KeyRoad::Tls12Ecdhe, 0xC02B, 0x0807},
      {"localhost_ed25519", KeyRoad::Tls13, 0x1301, 0x0807},
      {"localhost_rsa", KeyRoad::Tls12Ecdhe, 0xC02F, 0x0804},
      {"localhost_rsa", KeyRoad::Tls13, 0x1301, 0x0804},
      {"localhost_rsa", KeyRoad::RsaTransport, 0x009C, 0x0804},
  };
  constexpr int kHandshakes = 12;
  for (const KeyRoadCase& row : rows) {
    SCOPED_TRACE(std::string(row.certificate) + " road " + std::to_string(static_cast<int>(row.road)));
    const std::unique_ptr<TScCertificate> certificate = testing::LoadTlsCertificate(row.certificate, true);
    std::atomic<bool> serving{true};
    std::atomic<int> imports{0};
    std::vector<std::string> importFailures;
    std::thread importer([&] {
      while (serving) {
        std::ifstream key(testing::TlsCertificatePath(std::string(row.certificate) + ".key"));
        try {
          certificate->GetKey()->ImportFrom(key, "");
        } catch (const std::exception& e) {
          importFailures.push_back(e.what());
        }
        ++imports;
      }
    });
    // Until an import has come too: on a busy machine the importer may not run for a while.
    const std::vector<std::string> failures =
        HandshakesOnTwoThreads(*certificate, row, kHandshakes, [&] { return imports == 0; });
    serving = false;
    importer.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(importFailures, std::vector<std::string>{});
    EXPECT_GT(imports.load(), 0);
    EXPECT_TRUE(certificate->GetKey()->GetIsPrivate());
  }
}

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> bytes = keys_test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A serving certificate and its key renewed in place, again and again, from content that does not
// read (a PEM block cut short, an empty file, a file of the other kind of item), each time followed
// by a good renewal from the same pair's files (the key's renewals first, then the certificate's,
// which import no key), while handshakes on two threads choose by the key, sign and decrypt with
// it: every bad renewal raises and leaves the certificate and its key's private part as they were,
// so every handshake completes, for each kind of key.
TEST(ServerRenewal, ContentThatDoesNotReadLeavesTheServerServing) {
  const KeyRoadCase rows[] = {
      {"localhost_p256", KeyRoad::Tls13, 0x1301, 0x0403},
      {"localhost_p384", KeyRoad::Tls12Ecdhe, 0xC02B, 0x0503},
      {"localhost_ed25519", KeyRoad::Tls13, 0x1301, 0x0807},
      {"localhost_rsa", KeyRoad::RsaTransport, 0x009C, 0x0804},
  };
  constexpr int kHandshakes = 8;
  for (const KeyRoadCase& row : rows) {
    SCOPED_TRACE(row.certificate);
    const std::unique_ptr<TScCertificate> certificate = testing::LoadTlsCertificate(row.certificate, true);
    const TBytes der = certificate->GetRawData();
    const std::string certificateFile = FileText(testing::TlsCertificatePath(std::string(row.certificate) + ".pem"));
    const std::string keyFile = FileText(testing::TlsCertificatePath(std::string(row.certificate) + ".key"));
    auto renewCertificate = [&](const std::string& text) {
      std::istringstream stream(text);
      certificate->ImportFromStream(stream);
    };
    auto renewKey = [&](const std::string& text) {
      std::istringstream stream(text);
      certificate->GetKey()->ImportFrom(stream, "");
    };
    struct Renewal {
      std::string what;
      std::function<void()> run;
      bool good;
    };
    std::vector<Renewal> pass;
    for (const auto& bad : keys_test::UnreadableContents(keyFile, certificateFile)) {
      pass.push_back({std::string("the key from ") + bad.what, [&, text = bad.text] { renewKey(text); }, false});
      pass.push_back({"the key from its file", [&] { renewKey(keyFile); }, true});
    }
    for (const auto& bad : keys_test::UnreadableContents(certificateFile, keyFile)) {
      pass.push_back(
          {std::string("the certificate from ") + bad.what, [&, text = bad.text] { renewCertificate(text); }, false});
      pass.push_back({"the certificate from its file", [&] { renewCertificate(certificateFile); }, true});
    }
    std::atomic<bool> serving{true};
    std::atomic<int> passes{0};
    std::vector<std::string> renewalFailures;
    std::thread renewer([&] {
      // Whole passes, at least one, so that the certificate's renewals come last.
      while (serving || passes == 0) {
        for (const Renewal& renewal : pass) {
          bool raised = false;
          try {
            renewal.run();
          } catch (const EScError&) {
            raised = true;
          }
          if (raised == renewal.good) renewalFailures.push_back(renewal.what + (raised ? " raised" : " did not raise"));
        }
        ++passes;
      }
    });
    const std::vector<std::string> failures = HandshakesOnTwoThreads(*certificate, row, kHandshakes);
    serving = false;
    renewer.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(renewalFailures, std::vector<std::string>{});
    EXPECT_EQ(certificate->GetRawData(), der);
    EXPECT_TRUE(certificate->GetKey()->GetIsPrivate());
    EXPECT_EQ(HandshakeOnSharedKey(*certificate, row), "");
  }
}

// A serving certificate renewed to another key pair whose key is not imported yet (the gap of the
// documented road): a full handshake is refused with handshake_failure, on each road, where it ran
// into internal_error trying to sign with a public key; the new pair's key imported through the
// key pointer held from before ends the gap.
TEST(ServerRenewal, NewKeyPairGapIsRefusedWithHandshakeFailure) {
  const struct {
    const char* from;
    const char* to;
    KeyRoadCase road;
  } rows[] = {
      {"localhost_p256", "leaf_p256", {"", KeyRoad::Tls13, 0x1301, 0x0403}},
      {"localhost_p256", "leaf_p256", {"", KeyRoad::Tls12Ecdhe, 0xC02B, 0x0403}},
      {"localhost_rsa", "leaf_rsa2048", {"", KeyRoad::RsaTransport, 0x009C, 0x0804}},
  };
  for (const auto& row : rows) {
    // Under TLS 1.3 the alert goes protected, after the ServerHello; the error is the one of
    // handshake_failure.
    const std::string refused = "first flight: alert " + std::string(row.road.road == KeyRoad::Tls13 ? "0" : "40") +
                                ", error " + std::to_string(seCertificateMustBePrivate);
    SCOPED_TRACE(std::string(row.from) + " renewed to " + row.to + " road " +
                 std::to_string(static_cast<int>(row.road.road)));
    const std::unique_ptr<TScCertificate> certificate = testing::LoadTlsCertificate(row.from, true);
    TScKey* held = certificate->GetKey();
    std::ifstream der(testing::TlsCertificatePath(std::string(row.to) + ".der"), std::ios::binary);
    certificate->ImportFromStream(der);
    EXPECT_EQ(HandshakeOnSharedKey(*certificate, row.road), refused);
    std::ifstream key(testing::TlsCertificatePath(std::string(row.to) + ".key"));
    held->ImportFrom(key, "");
    EXPECT_EQ(HandshakeOnSharedKey(*certificate, row.road), "");
  }
}

// A serving certificate renewed in place between two key pairs of one kind (the certificate, then
// its key through the pointer held from start-up) while handshakes on two threads run: each one
// signs with the key of the certificate it sends, or is refused with handshake_failure in the gap
// between the two steps; none sends one pair's certificate signed by the other's key.
TEST(ServerRenewal, HandshakesSignWithTheKeyOfTheCertificateTheySend) {
  const KeyRoadCase road{"", KeyRoad::Tls12Ecdhe, 0xC02B, 0x0403};
  const std::string refused = "first flight: alert 40, error " + std::to_string(seCertificateMustBePrivate);
  const std::unique_ptr<TScCertificate> certificate = testing::LoadTlsCertificate("localhost_p256", true);
  TScKey* held = certificate->GetKey();
  std::atomic<bool> serving{true};
  std::vector<std::string> renewalFailures;
  std::thread renewer([&] {
    for (int n = 1; serving; ++n) {
      const std::string pair = n % 2 == 1 ? "leaf_p256" : "localhost_p256";
      try {
        std::ifstream der(testing::TlsCertificatePath(pair + ".der"), std::ios::binary);
        certificate->ImportFromStream(der);
        std::ifstream key(testing::TlsCertificatePath(pair + ".key"));
        held->ImportFrom(key, "");
      } catch (const std::exception& e) {
        renewalFailures.push_back(e.what());
      }
    }
  });
  const std::vector<std::string> failures = HandshakesOnTwoThreads(
      *certificate, road, 40, nullptr, [&](const std::string& failure) { return failure == refused; });
  serving = false;
  renewer.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(renewalFailures, std::vector<std::string>{});
  EXPECT_EQ(HandshakeOnSharedKey(*certificate, road), "");  // the last renewal imported both
}

// A TLS 1.2 ticket resumes only when its session and the hello both have the extended master
// secret (RFC 7627, 5.3): a ticket of a session without it is not resumed by a hello offering it,
// nor one with it by a hello without. Resumed: ServerHello, then ChangeCipherSpec; else the
// server's Certificate follows.
TEST(ServerResumption, TicketAndHelloBothNeedTheExtendedMasterSecret) {
  // The set-up tag of the servers below (all alike), from a first hello.
  TBytes tag;
  {
    Server first(kTls12);
    ASSERT_NE(first.Send(Tls12Hello({0xC02F}).Message()).Find(2), nullptr);
    tag = first.Layer().SessionInfo.SetupTag;
    ASSERT_EQ(tag.size(), static_cast<size_t>(kSetupTagSize));
  }
  struct Row {
    const char* name;
    bool ticket, hello;  // with the extended master secret
    bool resumed;
  };
  const Row rows[] = {
      {"both", true, true, true},
      {"the hello only", false, true, false},
      {"the ticket only", true, false, false},
      {"neither", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(kTls12);
    TScSSLSessionInfo session;
    session.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
    session.ProtocolVersion = spTls12;
    session.SetMasterSecret(TBytes(48, 0x4D));
    session.ExtendedMasterSecret = row.ticket;
    session.SetupTag = tag;
    const TBytes ticket = TSessionTicketProtection(server.options, nullptr, spTls12).EncryptTicket(session)->Ticket;
    TClientHello hello;
    hello.suites = {0xC02F};
    hello.Groups({kGroupX25519, kGroupP256}).Schemes().Ext(testing::kExtSessionTicket, ticket);
    if (row.hello) hello.Ext(testing::kExtExtendedMasterSecret, {});
    const Answer answer = server.Send(hello.Message());
    EXPECT_FALSE(answer.alert.has_value());
    ASSERT_NE(answer.Find(2), nullptr);
    EXPECT_EQ(answer.changeCipherSpec, row.resumed);
    EXPECT_EQ(answer.Find(11) == nullptr, row.resumed);
    EXPECT_EQ(server.Layer().Resumed, row.resumed);
  }
}

// A ClientHello once this side's Finished is out, with renegotiation off: one warning
// no_renegotiation, no ServerHello, no failure; with renegotiation on it is answered.
TEST(ServerRenegotiation, RefusedWithAWarningOrAnswered) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Server server(kTls12);
    server.options.AllowRenegotiation = allowed;
    server.Layer().FinishedSent = true;
    TClientHello hello = Tls12Hello({0xC02F});
    hello.Ext(testing::kExtRenegotiationInfo, {0});
    const Answer answer = server.Send(hello.Message());
    EXPECT_FALSE(answer.error.has_value());
    EXPECT_FALSE(answer.alert.has_value());
    if (allowed) {
      EXPECT_FALSE(answer.warning.has_value());
      EXPECT_NE(answer.Find(2), nullptr);
    } else {
      EXPECT_EQ(answer.warning, std::optional<uint8_t>(100));
      EXPECT_TRUE(answer.messages.empty());
    }
  }
}

// Secure-renegotiation signalling on a first handshake: the extension or the 0x00FF suite gets an
// empty renegotiation_info back; neither gets none.
TEST(ServerRenegotiation, SignallingSuiteCountsAsTheExtension) {
  struct Row {
    const char* name;
    bool extension, scsv;
    bool answered;
  };
  const Row rows[] = {{"extension", true, false, true}, {"0x00FF", false, true, true}, {"neither", false, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(kTls12);
    TClientHello hello = Tls12Hello({0xC02F});
    if (row.scsv) hello.suites.push_back(0x00FF);
    if (row.extension) hello.Ext(testing::kExtRenegotiationInfo, {0});
    const Answer answer = server.Send(hello.Message());
    const Message* message = answer.Find(2);
    ASSERT_NE(message, nullptr);
    const ServerHello parsed(message->body);
    const TBytes* info = parsed.Ext(testing::kExtRenegotiationInfo);
    if (row.answered) {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(*info, TBytes{0});
    } else {
      EXPECT_EQ(info, nullptr);
    }
  }
}

// A DHE shared secret with a leading zero byte: the fake client draws exponents until Z = Ys^x
// mod p opens with a zero byte; the server takes Z without that byte as the pre-master secret
// (RFC 5246, 8.1.2) and goes on without an alert.
TEST(ServerClientKeyExchange, DheSecretWithALeadingZeroIsStripped) {
  Server server(kTls12);
  TBytes master;
  server.Layer().OnSecret = [&](const std::string& label, const TBytes&, const TBytes& secret) {
    if (label == "CLIENT_RANDOM") master = secret;
  };
  TClientHello hello;
  hello.suites = {0x009E};
  hello.Groups({kGroupP256}).Schemes();
  const Answer flight = server.Send(hello.Message());
  const Message* exchange = flight.Find(12);
  ASSERT_NE(exchange, nullptr);
  const TBytes& b = exchange->body;
  size_t at = 0;
  auto field = [&] {
    const size_t n = (size_t{b[at]} << 8) | b[at + 1];
    TBytes out(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
    at += 2 + n;
    return TBigInteger::CreateFromBytes(out);
  };
  const TBigIntegerPtr p = field(), g = field(), ys = field();
  TBytes z;
  TBigIntegerPtr x;
  for (uint32_t seed = 1;; ++seed) {
    x = TBigInteger::CreateFromInt64(0x10001 + 2 * int64_t{seed})->ModPow(*TBigInteger::CreateFromInt64(977), *p);
    z = ys->ModPow(*x, *p)->GetBytes();
    if (z.size() < 256) break;
  }
  const TBytes yc = g->ModPow(*x, *p)->GetBytesPadded(256);
  const Answer answer = server.Send(testing::HandshakeMessage(16, testing::Vec16(yc)));
  EXPECT_FALSE(answer.alert.has_value());
  EXPECT_FALSE(answer.error.has_value());
  TBytes seed(server.Layer().Randoms.begin(), server.Layer().Randoms.end());
  auto prf = TPseudoRandomDeriveBytes12::Create(z, "master secret", seed, shSHA256);
  EXPECT_EQ(master, prf->GetBytes(48));
}

// A renegotiating ClientHello (the version already fixed by an earlier handshake) must carry
// renegotiation_info: without it missing_extension, "Renegotiation is denied"; with the 0x00FF
// suite handshake_failure.
TEST(ServerRenegotiation, RenegotiationNeedsTheExtension) {
  struct Row {
    const char* name;
    bool scsv;
    uint8_t alert;
    TScErrorCode code;
  };
  const Row rows[] = {{"no indication", false, 109, seRenegotiationDenied},
                      {"signalling suite", true, 40, seInvalidRenegotiationInfo}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(kTls12);
    server.options.AllowRenegotiation = true;
    server.Layer().FinishedSent = true;
    server.Layer().VersionFixed = true;
    TClientHello hello = Tls12Hello({0xC02F});
    if (row.scsv) hello.suites.push_back(0x00FF);
    const Answer answer = server.Send(hello.Message());
    EXPECT_EQ(answer.alert, std::optional<uint8_t>(row.alert));
    EXPECT_EQ(answer.error, std::optional<TScErrorCode>(row.code));
  }
}

}  // namespace
}  // namespace zbx::secure
