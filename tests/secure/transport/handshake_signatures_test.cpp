// Handshake signatures of the TLS 1.2 and TLS 1.3 services and of the older versions' forms: the
// scheme a key signs with for each peer list (or the alert), every signature checked by the
// `cryptography` package (reference/signature_oracle.py, PSS with a salt of exactly the hash
// length) and by our own verifier, the oracle's signatures accepted by ours, the checks of
// received schemes, and the TLS 1.0 ECDSA/DSA forms against openssl pkeyutl.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "record_test_support.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate_test_support.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/key.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/md5_sha1_hash.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "secure/transport/tls_handshake_protocol.h"
#include "temp_folder.h"
#include "test_handshake_layer.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::Pattern;
using testing::ToHex;
using testing::TTestHandshakeLayer;
using Schemes = std::vector<TScSSLSignatureScheme>;

// Certificates and keys of every signer kind, made once by the reference script.
struct Signers {
  static Signers& Get() {
    static Signers signers;
    return signers;
  }
  Signers() {
    int status = 0;
    keys_test::RunCommand(testing::ReferencePython() + " " + ZBX_TEST_DIR + "/reference/signature_oracle.py keys " +
                              folder.Path(),
                          &status);
    EXPECT_EQ(status, 0);
  }
  std::string Der(const std::string& name) const { return folder.Path() + "/" + name + ".der"; }
  std::string Key(const std::string& name) const { return folder.Path() + "/" + name + ".key"; }
  std::unique_ptr<TScCertificate> Peer(const std::string& name) const {
    return keys_test::CertificateFromFile(Der(name));
  }
  std::unique_ptr<TScCertificate> Own(const std::string& name) const {
    auto certificate = Peer(name);
    std::ifstream key(Key(name));
    certificate->GetKey()->ImportFrom(key, "");
    return certificate;
  }
  TempFolder folder;
};

// Runs the oracle over a list of jobs; one result object per job.
std::vector<nlohmann::json> RunOracle(const nlohmann::json& jobs) {
  TempFolder folder;
  const std::string path = folder.Path() + "/jobs.json";
  std::ofstream(path) << jobs.dump();
  int status = 0;
  const std::string text = keys_test::RunCommand(
      testing::ReferencePython() + " " + ZBX_TEST_DIR + "/reference/signature_oracle.py run " + path, &status);
  EXPECT_EQ(status, 0) << text;
  std::vector<nlohmann::json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(out.size(), jobs.size());
  out.resize(jobs.size());
  return out;
}

// One side's service on a test layer, with its own ClientHello extension list.
struct Side {
  Side(TScSSLEntity entity, TScSSLProtocol protocol, TScSSLCipherAlgorithm suite = caAES_128_GCM_SHA256) {
    options.Protocols = ProtocolBit(protocol);
    options.Entity = entity;
    options.ClientHelloExtensions = &hello;
    records = std::make_unique<TRecordLayer>(&options, &TTestHandshakeLayer::Create);
    layer = &TTestHandshakeLayer::Of(*records);
    layer->Options = &options;
    layer->SessionInfo.CipherAlgorithm = suite;
    for (int i = 0; i < 64; ++i) layer->Randoms[i] = static_cast<uint8_t>(3 * i + 1);
    if (protocol == spTls13)
      service = std::make_unique<TTls13HandshakeProtocol>(layer, entity);
    else if (protocol == spTls12)
      service = std::make_unique<TTls12HandshakeProtocol>(layer, entity);
    else
      service = std::make_unique<TTls10HandshakeProtocol>(layer, entity);
    const TBytes transcript = Transcript();
    service->AppendTranscript(transcript.data(), 0, static_cast<int32_t>(transcript.size()));
  }
  static TBytes Transcript() { return Pattern(300, 7, 11); }
  // The ClientHello's signature_algorithms (none when the list is absent).
  void SetHelloSchemes(const std::optional<Schemes>& schemes) {
    if (!schemes) return;
    auto* extension = hello.GetOrAdd<TTLSSignatureAlgorithmsExtension>();
    for (TScSSLSignatureScheme s : *schemes) extension->AddScheme(s);
  }
  // The schemes of a received CertificateRequest (TLS 1.2 field or TLS 1.3 extension).
  void ReadRequestSchemes(const Schemes& schemes, TScSSLProtocol protocol) {
    TBytes list;
    for (TScSSLSignatureScheme s : schemes) {
      const uint16_t code = TCipherSuites::SignatureSchemeCode(s);
      list.push_back(static_cast<uint8_t>(code >> 8));
      list.push_back(static_cast<uint8_t>(code));
    }
    const auto n = static_cast<uint8_t>(list.size());
    TBytes body;
    if (protocol == spTls13)
      body = {0, 0, static_cast<uint8_t>(n + 6), 0, 13, 0, static_cast<uint8_t>(n + 2), 0, n};
    else
      body = {1, 1, 0, n};  // rsa_sign; the list
    body.insert(body.end(), list.begin(), list.end());
    if (protocol != spTls13) body.insert(body.end(), {0, 0});  // no authorities
    auto message = Received(htCertificateRequest, body);
    service->ReadCertificateRequest(*message);
  }
  static std::unique_ptr<THandshakeMessage> Received(TScHandshakeType kind, const TBytes& body) {
    THandshakeMessage built;
    built.Init(kind);
    built.WriteBytes(body);
    built.Complete();
    return THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(built.Message()), 0);
  }
  TTLSHelloExtensions hello;
  TScSecurityOptions options;
  std::unique_ptr<TRecordLayer> records;
  TTestHandshakeLayer* layer = nullptr;
  std::unique_ptr<THandshakeProtocolService> service;
};

// Expects the call to send the one alert and raise EScAlertError.
template <class F>
void ExpectAlert(Side& side, TScAlertDescription alert, F&& action) {
  side.layer->AlertsSent.clear();
  try {
    action();
    ADD_FAILURE() << "no alert, expected " << static_cast<int>(alert);
  } catch (const EScAlertError&) {
    ASSERT_EQ(side.layer->AlertsSent.size(), 1u);
    EXPECT_EQ(side.layer->AlertsSent[0], alert);
  }
}

const TBytes kParams = {3, 0, 23, 65, 4, 1, 2, 3, 4, 5};  // the key-exchange parameters signed

enum class Step { ServerKeyExchange, ClientCertificateVerify, ServerCertificateVerify };

// What the signer signed, as the oracle's job fields.
nlohmann::json ContentJob(TScSSLProtocol protocol, Step step, TScSSLCipherAlgorithm suite) {
  nlohmann::json job;
  if (step == Step::ServerKeyExchange) {
    TBytes data(64);
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(3 * i + 1);
    data.insert(data.end(), kParams.begin(), kParams.end());
    job["mode"] = "plain";
    job["data"] = ToHex(data);
  } else {
    job["data"] = ToHex(Side::Transcript());
    job["mode"] = protocol != spTls13                        ? "plain"
                  : step == Step::ServerCertificateVerify ? "tls13-server"
                                                          : "tls13-client";
  }
  job["hash"] = suite == caAES_256_GCM_SHA384 ? "sha384" : "sha256";
  return job;
}

struct SignCase {
  const char* name;
  const char* key;
  TScSSLProtocol protocol;
  Step step;
  std::optional<Schemes> peerList;  // ClientHello list, or the CertificateRequest's for a client
  TScSSLSignatureScheme expected;   // kUnknownSignatureScheme: the alert
  TScAlertDescription alert = adCloseNotify;
  TScSSLCipherAlgorithm suite = caAES_128_GCM_SHA256;
};

const SignCase kSignCases[] = {
    // TLS 1.2 ServerKeyExchange: the client's list, SHA-1 skipped, the key's kind decides.
    {"rsa skips ecdsa, takes rsae-pss", "rsa", spTls12, Step::ServerKeyExchange,
     Schemes{ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA256, ssRSA_PKCS1_SHA256}, ssRSA_PSS_RSAE_SHA256},
    {"rsa skips pss-pss and sha1", "rsa", spTls12, Step::ServerKeyExchange,
     Schemes{ssRSA_PSS_PSS_SHA256, ssRSA_PKCS1_SHA1, ssRSA_PKCS1_SHA384}, ssRSA_PKCS1_SHA384},
    {"rsa without a list", "rsa", spTls12, Step::ServerKeyExchange, std::nullopt, ssRSA_PKCS1_SHA256},
    {"rsa offered only sha1", "rsa", spTls12, Step::ServerKeyExchange, Schemes{ssRSA_PKCS1_SHA1},
     kUnknownSignatureScheme, adHandshakeFailure},
    {"rsassa-pss key takes pss-pss", "pss", spTls12, Step::ServerKeyExchange,
     Schemes{ssRSA_PSS_RSAE_SHA256, ssRSA_PKCS1_SHA256, ssRSA_PSS_PSS_SHA384}, ssRSA_PSS_PSS_SHA384},
    {"rsassa-pss key and no pss-pss", "pss", spTls12, Step::ServerKeyExchange,
     Schemes{ssRSA_PSS_RSAE_SHA256, ssRSA_PKCS1_SHA256}, kUnknownSignatureScheme, adHandshakeFailure},
    {"p256 under tls 1.2 takes any ecdsa hash", "p256", spTls12, Step::ServerKeyExchange,
     Schemes{ssRSA_PKCS1_SHA256, ssECDSA_SECP384r1_SHA384}, ssECDSA_SECP384r1_SHA384},
    {"p384 without a list", "p384", spTls12, Step::ServerKeyExchange, std::nullopt, ssECDSA_SECP384r1_SHA384},
    {"ed25519", "ed25519", spTls12, Step::ServerKeyExchange, Schemes{ssECDSA_SECP256r1_SHA256, ssEd25519},
     ssEd25519},
    {"dsa cannot sign", "dsa", spTls12, Step::ServerKeyExchange, std::nullopt, kUnknownSignatureScheme,
     adHandshakeFailure},
    // TLS 1.2 client CertificateVerify: the CertificateRequest's list.
    {"rsa client asked for ecdsa only", "rsa", spTls12, Step::ClientCertificateVerify,
     Schemes{ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}, kUnknownSignatureScheme,
     adUnsupportedCertificate},
    {"rsa client prefers sha-2 to sha1", "rsa", spTls12, Step::ClientCertificateVerify,
     Schemes{ssRSA_PKCS1_SHA1, ssRSA_PKCS1_SHA512}, ssRSA_PKCS1_SHA512},
    {"p521 client skips sha1 for a later sha-2 scheme", "p521", spTls12, Step::ClientCertificateVerify,
     Schemes{ssECDSA_SHA1, ssRSA_PKCS1_SHA256, ssECDSA_SECP256r1_SHA256}, ssECDSA_SECP256r1_SHA256},
    {"client dsa key cannot sign", "dsa", spTls12, Step::ClientCertificateVerify, Schemes{ssRSA_PKCS1_SHA256},
     kUnknownSignatureScheme, adHandshakeFailure},
    // TLS 1.3 server CertificateVerify: the client's list, never PKCS#1 or SHA-1, the key's curve.
    {"rsa never pkcs1 under tls 1.3", "rsa", spTls13, Step::ServerCertificateVerify,
     Schemes{ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA384}, ssRSA_PSS_RSAE_SHA384},
    {"rsa offered pkcs1 and sha1 only", "rsa", spTls13, Step::ServerCertificateVerify,
     Schemes{ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA1}, kUnknownSignatureScheme, adHandshakeFailure},
    {"rsassa-pss key without a list", "pss", spTls13, Step::ServerCertificateVerify, std::nullopt,
     ssRSA_PSS_PSS_SHA256},
    {"p384 takes its curve's scheme", "p384", spTls13, Step::ServerCertificateVerify,
     Schemes{ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}, ssECDSA_SECP384r1_SHA384, adCloseNotify,
     caAES_256_GCM_SHA384},
    {"p256 offered only p384", "p256", spTls13, Step::ServerCertificateVerify, Schemes{ssECDSA_SECP384r1_SHA384},
     kUnknownSignatureScheme, adHandshakeFailure},
    {"p521 without a list", "p521", spTls13, Step::ServerCertificateVerify, std::nullopt, ssECDSA_SECP521r1_SHA512},
    {"ed25519 under tls 1.3", "ed25519", spTls13, Step::ServerCertificateVerify,
     Schemes{ssRSA_PSS_RSAE_SHA256, ssEd25519}, ssEd25519},
    {"secp256k1 has no tls 1.3 scheme", "k256", spTls13, Step::ServerCertificateVerify,
     Schemes{ssECDSA_SECP256r1_SHA256}, kUnknownSignatureScheme, adHandshakeFailure},
    {"dsa under tls 1.3", "dsa", spTls13, Step::ServerCertificateVerify, std::nullopt, kUnknownSignatureScheme,
     adHandshakeFailure},
    // TLS 1.3 client CertificateVerify: the CertificateRequest's list.
    {"p256 client asked for rsa only", "p256", spTls13, Step::ClientCertificateVerify,
     Schemes{ssRSA_PSS_RSAE_SHA256}, kUnknownSignatureScheme, adUnsupportedCertificate},
    {"rsa client follows the request", "rsa", spTls13, Step::ClientCertificateVerify,
     Schemes{ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_RSAE_SHA256}, ssRSA_PSS_RSAE_SHA512},
};

// The signer for a case, with the peer's list in place.
std::unique_ptr<Side> Signer(const SignCase& c) {
  const bool client = c.step == Step::ClientCertificateVerify;
  auto side = std::make_unique<Side>(client ? ceClient : ceServer, c.protocol, c.suite);
  if (client) {
    if (c.peerList) side->ReadRequestSchemes(*c.peerList, c.protocol);
  } else {
    side->SetHelloSchemes(c.peerList);
  }
  return side;
}

void Sign(Side& side, Step step, TScCertificate& certificate, THandshakeMessage& out) {
  if (step == Step::ServerKeyExchange) {
    out.Init(htServerKeyExchange);
    out.WriteBytes(kParams);
    side.service->SignServerKeyExchange(out, &certificate);
  } else {
    out.Init(htCertificateVerify);
    side.service->WriteCertificateVerify(out, &certificate);
  }
  out.Complete();
}

// The other side checks a received message; the client's own offer is the signer's peer list.
void Verify(const SignCase& c, const TBytes& wire, TScCertificate& peer) {
  const bool signerIsClient = c.step == Step::ClientCertificateVerify;
  Side verifier(signerIsClient ? ceServer : ceClient, c.protocol, c.suite);
  if (!signerIsClient) verifier.SetHelloSchemes(c.peerList);
  auto message = THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(wire), 0);
  if (c.step == Step::ServerKeyExchange) {
    message->SkipBytes(static_cast<int32_t>(kParams.size()));
    verifier.service->VerifyServerKeyExchange(*message, &peer);
  } else {
    verifier.service->VerifyCertificateVerify(*message, &peer);
  }
}

TBytes WithSignature(const TBytes& wire, size_t signatureAt, const TBytes& signature) {
  TBytes out(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(signatureAt));
  out.push_back(static_cast<uint8_t>(signature.size() >> 8));
  out.push_back(static_cast<uint8_t>(signature.size()));
  out.insert(out.end(), signature.begin(), signature.end());
  const size_t body = out.size() - 4;
  out[1] = static_cast<uint8_t>(body >> 16);
  out[2] = static_cast<uint8_t>(body >> 8);
  out[3] = static_cast<uint8_t>(body);
  return out;
}

TEST(HandshakeSignatures, SchemeChoiceAndSignaturesAgreeWithCryptography) {
  Signers& signers = Signers::Get();
  struct Made {
    const SignCase* c;
    TBytes wire;
    size_t signatureAt;  // offset of the 16-bit signature length
    TBytes signature;
  };
  std::vector<Made> made;
  nlohmann::json jobs = nlohmann::json::array();
  for (const SignCase& c : kSignCases) {
    SCOPED_TRACE(c.name);
    auto side = Signer(c);
    auto own = signers.Own(c.key);
    THandshakeMessage out;
    if (c.expected == kUnknownSignatureScheme) {
      ExpectAlert(*side, c.alert, [&] { Sign(*side, c.step, *own, out); });
      continue;
    }
    Sign(*side, c.step, *own, out);
    const TBytes wire = out.Message();
    const size_t at = 4 + (c.step == Step::ServerKeyExchange ? kParams.size() : 0);
    ASSERT_GE(wire.size(), at + 4);
    EXPECT_EQ((wire[at] << 8) | wire[at + 1], TCipherSuites::SignatureSchemeCode(c.expected));
    const TBytes signature(wire.begin() + static_cast<std::ptrdiff_t>(at + 4), wire.end());
    EXPECT_EQ((wire[at + 2] << 8) | wire[at + 3], static_cast<int>(signature.size()));
    made.push_back({&c, wire, at + 2, signature});
    nlohmann::json job = ContentJob(c.protocol, c.step, c.suite);
    job["code"] = TCipherSuites::SignatureSchemeCode(c.expected);
    job["op"] = "verify";
    job["cert"] = signers.Der(c.key);
    job["sig"] = ToHex(signature);
    jobs.push_back(job);
    job["op"] = "sign";
    job["key"] = signers.Key(c.key);
    jobs.push_back(job);
  }
  const std::vector<nlohmann::json> results = RunOracle(jobs);
  for (size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    SCOPED_TRACE(m.c->name);
    auto peer = signers.Peer(m.c->key);
    EXPECT_EQ(results[2 * i].value("ok", false), true) << "cryptography refused our signature";
    // Ours verifies our own and the oracle's signature; a changed byte is decrypt_error.
    EXPECT_NO_THROW(Verify(*m.c, m.wire, *peer));
    const TBytes theirs = testing::FromHex(results[2 * i + 1].value("sig", ""));
    EXPECT_NO_THROW(Verify(*m.c, WithSignature(m.wire, m.signatureAt, theirs), *peer));
    TBytes changed = m.signature;
    changed[changed.size() / 2] ^= 0x10;
    try {
      Verify(*m.c, WithSignature(m.wire, m.signatureAt, changed), *peer);
      ADD_FAILURE() << "changed signature accepted";
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), seHashVerificationNotCorrespond);
    }
  }
}

// Received schemes: what each verifier accepts, and the alert for the rest. Valid signatures come
// from the oracle, so only the scheme rules can refuse them.
TEST(HandshakeSignatures, ReceivedSchemesAreChecked) {
  Signers& signers = Signers::Get();
  struct Case {
    const char* name;
    const char* key;
    TScSSLProtocol protocol;
    Step step;
    uint16_t code;
    std::optional<Schemes> offered;  // the client's signature_algorithms
    TScAlertDescription alert;       // adCloseNotify: accepted
    bool emptySignature = false;
    uint16_t signAs = 0;  // the oracle's scheme when the key cannot sign under code
  };
  const Case cases[] = {
      {"tls 1.2 cv rsa-pss-rsae", "rsa", spTls12, Step::ClientCertificateVerify, 0x0804, std::nullopt, adCloseNotify},
      {"tls 1.2 cv sha1", "rsa", spTls12, Step::ClientCertificateVerify, 0x0201, std::nullopt, adInsufficientSecurity},
      {"tls 1.2 cv ecdsa sha1", "p256", spTls12, Step::ClientCertificateVerify, 0x0203, std::nullopt,
       adInsufficientSecurity},
      {"tls 1.2 cv ecdsa code for an rsa key", "rsa", spTls12, Step::ClientCertificateVerify, 0x0403, std::nullopt,
       adDecryptError, false, 0x0401},
      {"tls 1.2 cv pss-pss for an rsaEncryption key", "rsa", spTls12, Step::ClientCertificateVerify, 0x0809,
       std::nullopt, adDecryptError, false, 0x0804},
      {"tls 1.2 cv unknown code", "rsa", spTls12, Step::ClientCertificateVerify, 0x0999, std::nullopt,
       adDecryptError, false, 0x0401},
      {"tls 1.2 cv empty signature", "rsa", spTls12, Step::ClientCertificateVerify, 0x0401, std::nullopt,
       adDecryptError, true},
      {"tls 1.2 ske offered sha1 accepted", "rsa", spTls12, Step::ServerKeyExchange, 0x0201,
       Schemes{ssRSA_PKCS1_SHA1}, adCloseNotify},
      {"tls 1.2 ske not offered", "rsa", spTls12, Step::ServerKeyExchange, 0x0401,
       Schemes{ssRSA_PSS_RSAE_SHA256}, adDecryptError},
      {"tls 1.2 ske sha1 when no list was sent (default offer)", "p384", spTls12, Step::ServerKeyExchange, 0x0203,
       std::nullopt, adCloseNotify},
      {"tls 1.2 ske scheme of another key", "p256", spTls12, Step::ServerKeyExchange, 0x0401,
       Schemes{ssRSA_PKCS1_SHA256, ssECDSA_SECP256r1_SHA256}, adDecryptError, false, 0x0403},
      {"tls 1.3 cv pkcs1", "rsa", spTls13, Step::ServerCertificateVerify, 0x0401, std::nullopt, adIllegalParameter},
      {"tls 1.3 cv sha1", "rsa", spTls13, Step::ServerCertificateVerify, 0x0201, std::nullopt,
       adIllegalParameter},
      {"tls 1.3 client cv ecdsa code for an rsa key", "rsa", spTls13, Step::ClientCertificateVerify, 0x0403,
       std::nullopt, adIllegalParameter, false, 0x0804},
      {"tls 1.3 client cv unknown code", "rsa", spTls13, Step::ClientCertificateVerify, 0x0999, std::nullopt,
       adIllegalParameter, false, 0x0804},
      {"tls 1.3 client cv empty signature", "rsa", spTls13, Step::ClientCertificateVerify, 0x0804, std::nullopt,
       adDecryptError, true},
      {"tls 1.3 cv another curve", "p256", spTls13, Step::ServerCertificateVerify, 0x0503, std::nullopt,
       adIllegalParameter, false, 0x0403},
      {"tls 1.3 cv not offered by the client", "rsa", spTls13, Step::ServerCertificateVerify, 0x0805,
       Schemes{ssRSA_PSS_RSAE_SHA256}, adIllegalParameter},
      {"tls 1.3 cv offered", "rsa", spTls13, Step::ServerCertificateVerify, 0x0805,
       Schemes{ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384}, adCloseNotify},
      {"tls 1.3 client ed25519", "ed25519", spTls13, Step::ClientCertificateVerify, 0x0807, std::nullopt,
       adCloseNotify},
      {"tls 1.3 client pss-pss", "pss", spTls13, Step::ClientCertificateVerify, 0x080B, std::nullopt, adCloseNotify},
  };
  nlohmann::json jobs = nlohmann::json::array();
  for (const Case& c : cases) {
    nlohmann::json job = ContentJob(c.protocol, c.step, caAES_128_GCM_SHA256);
    job["op"] = "sign";
    job["key"] = signers.Key(c.key);
    job["code"] = c.signAs != 0 ? c.signAs : c.code;
    jobs.push_back(job);
  }
  const std::vector<nlohmann::json> signatures = RunOracle(jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const TBytes signature = c.emptySignature ? TBytes{} : testing::FromHex(signatures[i].value("sig", ""));
    TBytes body = c.step == Step::ServerKeyExchange ? kParams : TBytes{};
    body.push_back(static_cast<uint8_t>(c.code >> 8));
    body.push_back(static_cast<uint8_t>(c.code));
    body.push_back(static_cast<uint8_t>(signature.size() >> 8));
    body.push_back(static_cast<uint8_t>(signature.size()));
    body.insert(body.end(), signature.begin(), signature.end());
    const bool signerIsClient = c.step == Step::ClientCertificateVerify;
    Side verifier(signerIsClient ? ceServer : ceClient, c.protocol);
    verifier.SetHelloSchemes(c.offered);
    auto peer = signers.Peer(c.key);
    auto message = Side::Received(c.step == Step::ServerKeyExchange ? htServerKeyExchange : htCertificateVerify, body);
    auto verify = [&] {
      if (c.step == Step::ServerKeyExchange) {
        message->SkipBytes(static_cast<int32_t>(kParams.size()));
        verifier.service->VerifyServerKeyExchange(*message, peer.get());
      } else {
        verifier.service->VerifyCertificateVerify(*message, peer.get());
      }
    };
    if (c.alert == adCloseNotify)
      EXPECT_NO_THROW(verify());
    else
      ExpectAlert(verifier, c.alert, verify);
  }
}

// PSS salts: ours are exactly the hash length (the oracle checks that length), and a signature
// with another salt length is refused.
TEST(HandshakeSignatures, PssSaltIsTheHashLength) {
  Signers& signers = Signers::Get();
  auto own = signers.Own("rsa");
  auto peer = signers.Peer("rsa");
  const TBytes data = Pattern(77, 5);
  nlohmann::json jobs = nlohmann::json::array();
  const TScSSLSignatureScheme schemes[] = {ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_RSAE_SHA512};
  std::vector<TBytes> ours;
  for (TScSSLSignatureScheme s : schemes) {
    ours.push_back(SignWithScheme(*own, s, data));
    nlohmann::json job = {{"op", "verify"}, {"mode", "plain"}, {"hash", "sha256"}, {"data", ToHex(data)},
                          {"code", TCipherSuites::SignatureSchemeCode(s)}, {"cert", signers.Der("rsa")},
                          {"sig", ToHex(ours.back())}};
    jobs.push_back(job);
    job["op"] = "sign";
    job["key"] = signers.Key("rsa");
    job["salt"] = 20;
    jobs.push_back(job);
  }
  const std::vector<nlohmann::json> results = RunOracle(jobs);
  for (size_t i = 0; i < std::size(schemes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[2 * i].value("ok", false), true);
    EXPECT_TRUE(VerifyWithScheme(*peer, schemes[i], data, ours[i]));
    EXPECT_FALSE(VerifyWithScheme(*peer, schemes[i], data, testing::FromHex(results[2 * i + 1].value("sig", ""))));
  }
}

// Connections sharing one certificate sign at once under different schemes (three PSS hashes and
// PKCS#1): each signature keeps its own scheme's parameters, and `cryptography` checks every one.
TEST(HandshakeSignatures, SharedCertificateSignsUnderManyPssHashesAtOnce) {
  Signers& signers = Signers::Get();
  auto own = signers.Own("rsa");
  const TScSSLSignatureScheme schemes[] = {ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_RSAE_SHA512,
                                           ssRSA_PKCS1_SHA256};
  constexpr int kThreads = 8, kEach = 12;
  struct Signed {
    TScSSLSignatureScheme scheme;
    TBytes data, signature;
  };
  std::vector<std::vector<Signed>> made(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const TScSSLSignatureScheme scheme = schemes[(t + i) % std::size(schemes)];
        const TBytes data = Pattern(40 + t, static_cast<uint8_t>(i));
        try {
          made[t].push_back({scheme, data, SignWithScheme(*own, scheme, data)});
        } catch (const EScError&) {
          ++failures;
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  nlohmann::json jobs = nlohmann::json::array();
  for (const auto& list : made)
    for (const Signed& one : list)
      jobs.push_back({{"op", "verify"}, {"mode", "plain"}, {"hash", "sha256"}, {"data", ToHex(one.data)},
                      {"code", TCipherSuites::SignatureSchemeCode(one.scheme)}, {"cert", signers.Der("rsa")},
                      {"sig", ToHex(one.signature)}});
  ASSERT_EQ(jobs.size(), size_t{kThreads * kEach});
  const std::vector<nlohmann::json> results = RunOracle(jobs);
  ASSERT_EQ(results.size(), jobs.size());
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].value("ok", false), true) << jobs[i].dump();
}

// A random source the signers draw from inside the computation (PSS salt, blinding, nonces):
// each thread's first draw waits until all of them have arrived. All meet only when the threads
// compute at the same time; under a lock around the computation each waits alone until the
// deadline, and only the last one finds the others there.
class TMeetingRandom : public IScRandom {
public:
  explicit TMeetingRandom(int parties) : parties_(parties) {}
  void SeedBytes(const TBytes&) override {}
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override { GetBytes(data.data() + offset, count); }
  void GetBytes(uint8_t* buffer, int32_t count) override {
    static thread_local const TMeetingRandom* met = nullptr;
    if (met != this) {
      met = this;
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      if (changed_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                              [&] { return arrived_ >= parties_; }))
        ++met_;
    }
    PackageRandom().GetBytes(buffer, count);
  }
  // The threads that found all the others there.
  int Met() {
    std::lock_guard lock(mutex_);
    return met_;
  }

private:
  const int parties_;
  int arrived_ = 0;
  int met_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Signing with a shared key holds no lock through the computation: four threads are inside it at
// once, with an RSA key under PSS and PKCS#1 and with a DSA key in the older versions' form.
TEST(HandshakeSignatures, SignersOfOneKeyComputeTogether) {
  Signers& signers = Signers::Get();
  for (const char* name : {"rsa", "dsa"}) {
    SCOPED_TRACE(name);
    auto own = signers.Own(name);
    const bool rsa = std::string(name) == "rsa";
    constexpr int kThreads = 4;
    TMeetingRandom meeting(kThreads);
    IScRandom* previous = SetKeyOperationRandom(&meeting);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const TBytes data = Pattern(36, static_cast<uint8_t>(t));
        try {
          if (rsa)
            SignWithScheme(*own, t % 2 == 0 ? ssRSA_PSS_RSAE_SHA384 : ssRSA_PKCS1_SHA256, data);
          else
            SignLegacy(*own, data);
        } catch (const EScError&) {
          ++failures;
        }
      });
    for (std::thread& thread : threads) thread.join();
    SetKeyOperationRandom(previous);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(meeting.Met(), kThreads);
  }
}

// A server's key imported again (the same key, from its file) while threads sign with its
// certificate: the key is replaced whole, so that a signer uses it before or after an import, never
// cleared, freed or public only; every signature verifies and the certificate keeps its private key.
TEST(HandshakeSignatures, SharedCertificateSignsWhileItsKeyIsImportedAgain) {
  Signers& signers = Signers::Get();
  auto own = signers.Own("rsa");
  auto peer = signers.Peer("rsa");
  constexpr int kImports = 30;
  std::atomic<bool> importing{true};
  std::atomic<int> attempts{0}, failures{0}, publicOnly{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      const TBytes data = Pattern(32, static_cast<uint8_t>(t));
      while (importing) {
        try {
          if (!own->GetKey()->GetIsPrivate()) ++publicOnly;
          const TBytes signature = SignWithScheme(*own, ssRSA_PKCS1_SHA256, data);
          if (!VerifyWithScheme(*peer, ssRSA_PKCS1_SHA256, data, signature)) ++failures;
        } catch (const EScError&) {
          ++failures;
        }
        ++attempts;
      }
    });
  std::vector<std::string> importFailures;
  for (int i = 0; i < kImports; ++i) {
    // Each import begins while the signers are at work.
    const int before = attempts;
    while (attempts == before) std::this_thread::yield();
    std::ifstream key(signers.Key("rsa"));
    try {
      own->GetKey()->ImportFrom(key, "");
    } catch (const std::exception& e) {
      importFailures.push_back(e.what());
    }
  }
  importing = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(importFailures, std::vector<std::string>{});
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(publicOnly.load(), 0);
  EXPECT_TRUE(own->GetKey()->GetIsPrivate());
}

// A serving certificate renewed in place (its file read into it again, then its key) while threads
// sign and verify with it and read its names: each reads the parts of one content, before or after
// a renewal, whole. The renewal keeps the key pair, so the key keeps its private part throughout:
// every signature is made and verifies with the certificate and with a copy of it.
TEST(HandshakeSignatures, CertificateRenewedInPlaceWhileItSigns) {
  Signers& signers = Signers::Get();
  const struct {
    const char* name;
    TScSSLSignatureScheme scheme;
  } cases[] = {{"p256", ssECDSA_SECP256r1_SHA256}, {"rsa", ssRSA_PSS_RSAE_SHA256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto own = signers.Own(c.name);
    auto peer = signers.Peer(c.name);
    constexpr int kRenewals = 20;
    std::atomic<bool> renewing{true};
    std::atomic<int> attempts{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
      std::lock_guard guard(failuresLock);
      failures.push_back(what);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        const TBytes data = Pattern(32, static_cast<uint8_t>(t));
        while (renewing) {
          try {
            const TBytes signature = SignWithScheme(*own, c.scheme, data);
            if (!VerifyWithScheme(*peer, c.scheme, data, signature)) fail("the copy refused a signature");
            if (!VerifyWithScheme(*own, c.scheme, data, signature)) fail("the certificate refused its signature");
            if (own->GetSubjectNameText() != peer->GetSubjectNameText()) fail("another subject");
            if (own->GetIssuerNameText() != peer->GetIssuerNameText()) fail("another issuer");
          } catch (const std::exception& e) {
            fail(e.what());
          }
          ++attempts;
        }
      });
    std::vector<std::string> renewalFailures;
    for (int i = 0; i < kRenewals; ++i) {
      // Each renewal begins while the signers are at work.
      const int before = attempts;
      while (attempts == before) std::this_thread::yield();
      try {
        std::ifstream der(signers.Der(c.name), std::ios::binary);
        own->ImportFromStream(der);
        std::ifstream key(signers.Key(c.name));
        own->GetKey()->ImportFrom(key, "");
      } catch (const std::exception& e) {
        renewalFailures.push_back(e.what());
      }
    }
    renewing = false;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(renewalFailures, std::vector<std::string>{});
    EXPECT_TRUE(own->GetKey()->GetIsPrivate());
  }
}

// A certificate renewed in place keeps its key object: renewed with the same key pair the key stays
// private; renewed with another key pair it holds the new public key, and that pair's private key
// is then taken (checked against the new certificate, not the old one).
TEST(HandshakeSignatures, CertificateRenewedInPlaceKeepsItsKeyObject) {
  Signers& signers = Signers::Get();
  auto own = signers.Own("rsa");
  TScKey* key = own->GetKey();
  auto renew = [&](const char* name) {
    std::ifstream der(signers.Der(name), std::ios::binary);
    own->ImportFromStream(der);
  };
  renew("rsa");
  EXPECT_EQ(own->GetKey(), key);
  EXPECT_TRUE(key->GetIsPrivate());
  const TBytes data = Pattern(32, 5);
  EXPECT_TRUE(VerifyWithScheme(*signers.Peer("rsa"), ssRSA_PSS_RSAE_SHA256,
                               data, SignWithScheme(*own, ssRSA_PSS_RSAE_SHA256, data)));

  renew("p256");
  EXPECT_EQ(own->GetKey(), key);
  EXPECT_FALSE(key->GetIsPrivate());
  EXPECT_TRUE(key->IsEqual(signers.Peer("p256")->GetKey()));
  std::ifstream otherKey(signers.Key("rsa"));
  EXPECT_THROW(key->ImportFrom(otherKey, ""), EScError);  // the old pair no longer fits
  std::ifstream newKey(signers.Key("p256"));
  key->ImportFrom(newKey, "");
  EXPECT_TRUE(own->GetKey()->GetIsPrivate());
  EXPECT_TRUE(VerifyWithScheme(*signers.Peer("p256"), ssECDSA_SECP256r1_SHA256, data,
                               SignWithScheme(*own, ssECDSA_SECP256r1_SHA256, data)));
}

// The documented road to a new key pair with the key pointer a server took at start-up: the
// certificate renewed in place to another pair, then that pair's key imported through the held
// pointer, with no GetKey() between. The import is checked against the certificate in place: the
// new pair's key is taken and signs, and the old pair's key is refused, for every pair of kinds.
TEST(HandshakeSignatures, KeyPointerHeldAcrossARenewalToAnotherPair) {
  Signers& signers = Signers::Get();
  const std::pair<const char*, TScSSLSignatureScheme> kinds[] = {{"rsa", ssRSA_PSS_RSAE_SHA256},
                                                                 {"p256", ssECDSA_SECP256r1_SHA256},
                                                                 {"p384", ssECDSA_SECP384r1_SHA384},
                                                                 {"ed25519", ssEd25519}};
  const TBytes data = Pattern(32, 9);
  for (const auto& [from, fromScheme] : kinds)
    for (const auto& [to, scheme] : kinds) {
      if (std::string(from) == to) continue;
      SCOPED_TRACE(std::string(from) + " renewed to " + to);
      auto own = signers.Own(from);
      TScKey* held = own->GetKey();
      std::ifstream der(signers.Der(to), std::ios::binary);
      own->ImportFromStream(der);
      std::ifstream newKey(signers.Key(to));
      EXPECT_NO_THROW(held->ImportFrom(newKey, ""));
      EXPECT_EQ(own->GetKey(), held);
      EXPECT_TRUE(held->GetIsPrivate());
      try {
        EXPECT_TRUE(VerifyWithScheme(*signers.Peer(to), scheme, data, SignWithScheme(*own, scheme, data)));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "signing after the renewal: " << e.what();
      }
      std::ifstream oldKey(signers.Key(from));
      EXPECT_THROW(held->ImportFrom(oldKey, ""), EScError);
      EXPECT_TRUE(own->GetKey()->IsEqual(signers.Peer(to)->GetKey()));
      EXPECT_TRUE(own->GetKey()->GetIsPrivate());
    }
}

// The older versions' forms: ECDSA and DSA sign the SHA-1 half of the MD5/SHA-1 value (openssl
// pkeyutl both ways, DER signatures); keys without such a form give handshake_failure.
TEST(HandshakeSignatures, OlderVersionsSignSha1WithEcdsaAndDsa) {
  Signers& signers = Signers::Get();
  TempFolder folder;
  auto write = [&](const std::string& name, const TBytes& bytes) {
    std::ofstream(folder.Path() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  for (const char* key : {"p256", "p521", "dsa"}) {
    SCOPED_TRACE(key);
    int rc = 0;
    keys_test::Shell(folder, "openssl x509 -inform DER -in " + keys_test::Quote(signers.Der(key)) +
                                 " -pubkey -noout > pub.pem", &rc);
    ASSERT_EQ(rc, 0);
    auto own = signers.Own(key);
    auto peer = signers.Peer(key);
    Side signer(ceClient, spTls1), verifier(ceServer, spTls1);
    TMD5SHA1CryptoServiceProvider md5sha1;
    const TBytes value = md5sha1.ComputeHash(Side::Transcript());
    write("sha1.bin", TBytes(value.begin() + 16, value.end()));
    write("md5.bin", TBytes(value.begin(), value.begin() + 16));

    THandshakeMessage out;
    out.Init(htCertificateVerify);
    signer.service->WriteCertificateVerify(out, own.get());
    out.Complete();
    const TBytes wire = out.Message();
    const TBytes ours(wire.begin() + 6, wire.end());
    write("ours.bin", ours);
    keys_test::Shell(folder, "openssl pkeyutl -verify -pubin -inkey pub.pem -in sha1.bin -sigfile ours.bin", &rc);
    EXPECT_EQ(rc, 0) << "openssl refused our signature";
    keys_test::Shell(folder, "openssl pkeyutl -verify -pubin -inkey pub.pem -in md5.bin -sigfile ours.bin", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NO_THROW(verifier.service->VerifyCertificateVerify(
        *THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(wire), 0), peer.get()));

    keys_test::Shell(folder, "openssl pkeyutl -sign -inkey " + keys_test::Quote(signers.Key(key)) +
                                 " -in sha1.bin -out theirs.bin", &rc);
    ASSERT_EQ(rc, 0);
    const TBytes theirs = keys_test::ReadFileBytes(folder.Path() + "/theirs.bin");
    EXPECT_NO_THROW(verifier.service->VerifyCertificateVerify(
        *THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(WithSignature(wire, 4, theirs)), 0),
        peer.get()));
    TBytes changed = theirs;
    changed[changed.size() - 3] ^= 1;
    ExpectAlert(verifier, adDecryptError, [&] {
      verifier.service->VerifyCertificateVerify(
          *THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(WithSignature(wire, 4, changed)), 0),
          peer.get());
    });
  }
  for (const char* key : {"ed25519", "pss"}) {
    SCOPED_TRACE(key);
    auto own = signers.Own(key);
    Side server(ceServer, spTls11);
    THandshakeMessage out;
    out.Init(htServerKeyExchange);
    out.WriteBytes(kParams);
    ExpectAlert(server, adHandshakeFailure, [&] { server.service->SignServerKeyExchange(out, own.get()); });
  }
}

}  // namespace
}  // namespace zbx::secure
