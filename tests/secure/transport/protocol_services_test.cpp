// The SSL 3.0 and TLS 1.0-1.2 services on a test handshake layer: master secrets and Finished
// values against the references of reference/prf_model.py (`openssl kdf`, hashlib), a Finished of
// the wrong size or value refused with the right alert, the two roles' record keys pairing up, and
// the TLS 1.2 signature_algorithms reader.
#include <gtest/gtest.h>

#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "record_test_support.h"
#include "secure/base/hashes.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/ssl3_handshake_protocol.h"
#include "secure/transport/tls_handshake_protocol.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using namespace testing;

// A service of the version with the ticket steps answered by nothing.
template <class Base>
class TService : public Base {
public:
  using Base::Base;
  std::unique_ptr<TScNewSessionTicket> EncryptTicket(TScSSLSessionInfo&) override { return nullptr; }
  bool DecryptTicket(TScNewSessionTicket&, TScSSLSessionInfo&) override { return false; }
};

struct TFixture {
  explicit TFixture(TScSSLCipherAlgorithm cipher) {
    options.Protocols = 0x1F;
    records = std::make_unique<TRecordLayer>(&options, &TTestHandshakeLayer::Create);
    // The record layer built its handshake layer through the factory passed on the line above.
    // layer points into records, so it is valid only while records lives.
    layer = &TTestHandshakeLayer::Of(*records);
    layer->Options = &options;
    layer->SessionInfo.CipherAlgorithm = cipher;
    // Byte i is 0x20 + 3*i, so the 64 bytes run from 0x20 up to 0xDD (i = 63) without wrapping and
    // no two are equal. Each service and each reference line takes them as the same seed.
    for (size_t i = 0; i < 64; ++i) layer->Randoms[i] = static_cast<uint8_t>(0x20 + 3 * i);
  }
  // Copies the layer's 64 randoms into a TBytes. The reference lines and DeriveMasterSecret both
  // take that form.
  TBytes Randoms() const { return TBytes(layer->Randoms.begin(), layer->Randoms.end()); }

  TScSecurityOptions options;
  std::unique_ptr<TRecordLayer> records;
  TTestHandshakeLayer* layer = nullptr;
};

// Builds a 4-byte handshake header before the body: type byte 20, a zero, then the body length as
// two bytes (a 12-byte body gives {20, 0, 0, 12}). The type byte is 20 for every body, including
// the signature_algorithms ones.
std::unique_ptr<THandshakeMessage> Received(const TBytes& body) {
  auto buffer = std::make_shared<TBytes>(TBytes{20, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())});
  buffer->insert(buffer->end(), body.begin(), body.end());
  return THandshakeMessage::CreateFromBuffer(buffer, 0);
}

// Returns the Start..Finish range of a Finished message the service filled. The test compares it
// with the reference value and feeds it back through Received.
TBytes Written(THandshakeProtocolService& service) {
  THandshakeMessage m;
  m.Init(htFinished);
  service.WriteFinished(m);
  return TBytes(m.Bytes() + m.Start, m.Bytes() + m.Finish);
}

// The alert the call sent (adCloseNotify when none) and the code it raised.
template <class F>
std::pair<TScAlertDescription, TScErrorCode> AlertOf(TTestHandshakeLayer& layer, F&& action) {
  // Cleared first, so back() can only be an alert raised by this call.
  layer.AlertsSent.clear();
  try {
    action();
  } catch (const EScError& e) {
    return {layer.AlertsSent.empty() ? adCloseNotify : layer.AlertsSent.back(), e.ErrorCode()};
  }
  // A call that throws nothing reports error code 0, which the checks below use for a pass.
  return {adCloseNotify, 0};
}

// Runs the Finished checks of a writer and a verifier of the other role: the right value passes,
// 1 byte less or more gives decode_error, a changed byte decrypt_error.
void CheckFinishedRefusals(TTestHandshakeLayer& layer, THandshakeProtocolService& verifier, const TBytes& good) {
  EXPECT_EQ(AlertOf(layer, [&] { verifier.VerifyFinished(*Received(good)); }).second, 0);
  // The changed copy keeps the right length, so it passes the size check and is refused only when
  // its value is compared.
  TBytes shorter(good.begin(), good.end() - 1), longer = good, changed = good;
  longer.push_back(0);
  changed.back() ^= 1;
  using R = std::pair<TScAlertDescription, TScErrorCode>;
  EXPECT_EQ(AlertOf(layer, [&] { verifier.VerifyFinished(*Received(shorter)); }), R(adDecodeError, seInvalidMessage));
  EXPECT_EQ(AlertOf(layer, [&] { verifier.VerifyFinished(*Received(longer)); }), R(adDecodeError, seInvalidMessage));
  EXPECT_EQ(AlertOf(layer, [&] { verifier.VerifyFinished(*Received(changed)); }),
            R(adDecryptError, seHashVerificationNotCorrespond));
}

const TBytes kPreMaster = Pattern(48, 0x03, 5);
const TBytes kTranscript = Pattern(700, 0x16, 13);

// Runs two batches through the reference script: first the master secrets, then the Finished
// values keyed by those masters. Only after that are the services built and compared case by case.
TEST(TlsServices, MasterSecretAndFinishedMatchOpenssl) {
  struct TCase {
    const char* name;
    TScSSLProtocol protocol;
    TScSSLCipherAlgorithm cipher;
    const char* digest;
    TScSSLEntity writer;
  } cases[] = {
      {"tls10", spTls1, caRSA_AES_128_CBC_SHA, "MD5-SHA1", ceClient},
      {"tls11", spTls11, caRSA_3DES_168_CBC_SHA, "MD5-SHA1", ceServer},
      {"tls12", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, "SHA256", ceClient},
      {"tls12_sha384", spTls12, caECDHE_RSA_AES_256_GCM_SHA384, "SHA384", ceServer},
  };
  // For TLS 1.0/1.1 the seed is MD5 followed by SHA-1 of the transcript (16 + 20 = 36 bytes). For
  // TLS 1.2 it is the suite's SHA-256 or SHA-384 (32 or 48 bytes).
  auto transcriptHash = [](const char* digest) {
    TBytes out;
    if (std::string(digest) == "MD5-SHA1") {
      out = THash_MD5().ComputeHash(kTranscript);
      TBytes sha1 = THash_SHA1().ComputeHash(kTranscript);
      out.insert(out.end(), sha1.begin(), sha1.end());
    } else if (std::string(digest) == "SHA256") {
      out = THash_SHA2_256().ComputeHash(kTranscript);
    } else {
      out = THash_SHA2_384().ComputeHash(kTranscript);
    }
    return out;
  };
  // Only the randoms are needed to build the lines, so no cipher is set.
  TFixture f(caNone);
  std::vector<std::string> lines;
  const std::string masterLabel = ToHex(TBytes{'m', 'a', 's', 't', 'e', 'r', ' ', 's', 'e', 'c', 'r', 'e', 't'});
  // Each line reads "<name>_ms prf <digest> <secret> <label> <seed> 48" with hex fields. The
  // script answers with whitespace-separated name and hex pairs.
  for (const auto& c : cases)
    lines.push_back(std::string(c.name) + "_ms prf " + c.digest + " " + ToHex(kPreMaster) + " " + masterLabel + " " +
                    ToHex(f.Randoms()) + " 48");
  auto masters = [&] {
    std::map<std::string, TBytes> out;
    std::istringstream text(RunReferenceScript("prf_model.py", lines));
    std::string name, hex;
    while (text >> name >> hex) out[name] = FromHex(hex);
    return out;
  }();
  // Empty output is taken to mean the script could not run, so the test skips instead of failing.
  if (masters.empty()) GTEST_SKIP() << "the project's Python is missing";
  // The Finished values over the masters the reference gave.
  lines.clear();
  for (const auto& c : cases) {
    // The label follows the writer's role; the 12 at the end is the length of the Finished value.
    const char* label = c.writer == ceServer ? "server finished" : "client finished";
    lines.push_back(std::string(c.name) + "_fin prf " + c.digest + " " + ToHex(masters[std::string(c.name) + "_ms"]) + " " +
                    ToHex(TBytes(label, label + strlen(label))) + " " + ToHex(transcriptHash(c.digest)) + " 12");
  }
  std::map<std::string, TBytes> finished;
  {
    std::istringstream text(RunReferenceScript("prf_model.py", lines));
    std::string name, hex;
    while (text >> name >> hex) finished[name] = FromHex(hex);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case sets the case's cipher, which the TLS 1.2 services use to pick
    // their handshake hash.
    TFixture fx(c.cipher);
    // spTls1 falls through to the TLS 1.0 service.
    auto make = [&](TScSSLEntity entity) -> std::unique_ptr<THandshakeProtocolService> {
      if (c.protocol == spTls12) return std::make_unique<TService<TTls12HandshakeProtocol>>(fx.layer, entity);
      if (c.protocol == spTls11) return std::make_unique<TService<TTls11HandshakeProtocol>>(fx.layer, entity);
      return std::make_unique<TService<TTls10HandshakeProtocol>>(fx.layer, entity);
    };
    auto writer = make(c.writer);
    // The verifier takes the other role, so it expects the writer's label rather than its own.
    auto verifier = make(c.writer == ceServer ? ceClient : ceServer);
    EXPECT_EQ(writer->GetProtocolIndex(), c.protocol);
    // Both services derive from the same inputs and append the same transcript, so the verifier
    // can compute the writer's Finished.
    for (auto* s : {writer.get(), verifier.get()}) {
      s->DeriveMasterSecret(kPreMaster, fx.Randoms(), "master secret");
      EXPECT_EQ(ToHex(s->MasterSecret()), ToHex(masters[std::string(c.name) + "_ms"]));
      s->AppendTranscript(kTranscript.data(), 0, static_cast<int32_t>(kTranscript.size()));
    }
    TBytes value = Written(*writer);
    EXPECT_EQ(ToHex(value), ToHex(finished[std::string(c.name) + "_fin"]));
    CheckFinishedRefusals(*fx.layer, *verifier, value);

    // The client's write keys are the server's read keys.
    auto clientKeys = (c.writer == ceClient ? writer : verifier)->CreateCipherSuite(c.cipher, kKeysBoth);
    auto serverKeys = (c.writer == ceClient ? verifier : writer)->CreateCipherSuite(c.cipher, kKeysBoth);
    // A suite with no HMAC object (FirstHMAC null) is checked through its IVs instead. First is
    // compared with the peer's Second to show one direction's write keys are the other's read
    // keys.
    if (clientKeys->FirstHMAC) {
      EXPECT_EQ(ToHex(clientKeys->FirstHMAC->KeyValue), ToHex(serverKeys->SecondHMAC->KeyValue));
      // The client's two directions must not share one MAC key.
      EXPECT_NE(ToHex(clientKeys->FirstHMAC->KeyValue), ToHex(serverKeys->FirstHMAC->KeyValue));
    } else {
      EXPECT_EQ(TBytes(clientKeys->FirstIV.begin(), clientKeys->FirstIV.end()),
                TBytes(serverKeys->SecondIV.begin(), serverKeys->SecondIV.end()));
    }
  }
}

TEST(Ssl3Service, MasterSecretAndFinishedMatchHashlib) {
  TFixture f(caRSA_AES_128_CBC_SHA);
  TService<TSsl3HandshakeProtocol> client(f.layer, ceClient), server(f.layer, ceServer);
  TBytes data = kTranscript;
  // The sender value "CLNT" follows the transcript in the data the model hashes, because the
  // client writes this Finished.
  for (char ch : std::string("CLNT")) data.push_back(static_cast<uint8_t>(ch));
  std::map<std::string, TBytes> model;
  {
    std::istringstream text(RunReferenceScript("prf_model.py", {"ms ssl3 " + ToHex(kPreMaster) + " " + ToHex(f.Randoms()) + " 48"}));
    std::string name, hex;
    while (text >> name >> hex) model[name] = FromHex(hex);
  }
  if (model.empty()) GTEST_SKIP() << "the project's Python is missing";
  for (auto* s : {&client, &server}) {
    s->DeriveMasterSecret(kPreMaster, f.Randoms(), "master secret");
    EXPECT_EQ(ToHex(s->MasterSecret()), ToHex(model["ms"]));
    s->AppendTranscript(kTranscript.data(), 0, static_cast<int32_t>(kTranscript.size()));
  }
  {
    // Each half comes from the master and the data hashed with MD5 or SHA-1. The halves are joined
    // below, 16 + 20 = 36 bytes.
    std::istringstream text(RunReferenceScript("prf_model.py", {"md5 ssl3hs md5 " + ToHex(model["ms"]) + " " + ToHex(data),
                                                               "sha1 ssl3hs sha1 " + ToHex(model["ms"]) + " " + ToHex(data)}));
    std::string name, hex;
    while (text >> name >> hex) model[name] = FromHex(hex);
  }
  TBytes value = Written(client);
  EXPECT_EQ(ToHex(value), ToHex(model["md5"]) + ToHex(model["sha1"]));
  CheckFinishedRefusals(*f.layer, server, value);
  // A TLS-sized Finished.
  EXPECT_EQ(AlertOf(*f.layer, [&] { server.VerifyFinished(*Received(TBytes(12, 0))); }),
            std::make_pair(adDecodeError, seInvalidMessage));
  // An extended-master-secret seed.
  EXPECT_EQ(AlertOf(*f.layer, [&] { client.DeriveMasterSecret(kPreMaster, Pattern(36, 1), "extended master secret"); }).second,
            seInvalidInputArgs);
  // A SHA-256 suite is listed for SSL 3.0 but its MAC cannot be made.
  try {
    // The call must throw; reaching ADD_FAILURE means no exception came.
    client.CreateCipherSuite(caRSA_AES_128_CBC_SHA256, kKeysBoth);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: 2");
  }
}

TEST(TlsServices, Tls12SignatureAlgorithmsOfACertificateRequest) {
  TFixture f(caECDHE_RSA_AES_128_GCM_SHA256);
  TService<TTls12HandshakeProtocol> client(f.layer, ceClient);
  // The body is a 2-byte list length (4) and then two code pairs, 0x0804 and 0x0403. They are kept
  // in the order read.
  client.ReadSignatureAlgorithms(*Received({0, 4, 0x08, 0x04, 0x04, 0x03}));
  EXPECT_EQ(client.PeerSignatureSchemes(), (std::vector{ssRSA_PSS_RSAE_SHA256, ssECDSA_SECP256r1_SHA256}));
  client.ReadSignatureAlgorithms(*Received({0, 0}));  // an empty list changes nothing
  EXPECT_EQ(client.PeerSignatureSchemes().size(), 2u);
  // A length of 3 matches the bytes that follow but cannot be split into 2-byte pairs, so it is a
  // decode error.
  EXPECT_EQ(AlertOf(*f.layer, [&] { client.ReadSignatureAlgorithms(*Received({0, 3, 4, 1, 5})); }),
            std::make_pair(adDecodeError, seInvalidMessage));
  // The hash size follows the cipher read from the layer at call time: 32 for the SHA-256 suite,
  // then 48 once the SessionInfo cipher switches to a SHA-384 suite.
  EXPECT_EQ(client.CreateHandshakeHash()->GetHashSize(), 32);
  f.layer->SessionInfo.CipherAlgorithm = caRSA_AES_256_GCM_SHA384;
  EXPECT_EQ(client.CreateHandshakeHash()->GetHashSize(), 48);
}

}  // namespace
}  // namespace zbx::secure
