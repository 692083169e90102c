// The services' readers of signed messages against hostile bytes, with a real peer certificate
// (a fixed P-256 authority) so the scheme checks, the signature field and the key's verification
// all run: the first byte picks TLS 1.0, 1.2 or 1.3, CertificateVerify or ServerKeyExchange, and
// the side; the rest is the message body (a ServerKeyExchange's first 8 bytes stand for the
// parameters already read). Failures must be EScError (EScAlertError after an alert).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/test_handshake_layer.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "secure/transport/tls_handshake_protocol.h"
#include "secure_x509_fixtures.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

namespace {

TScCertificate& Peer() {
  static TScCertificate* certificate = [] {
    auto* c = new TScCertificate(nullptr);
    const std::vector<uint8_t> der = fuzz_x509::FromHex(fuzz_x509::kAuthority);
    c->SetRawData(nullptr, nullptr, der);
    return c;
  }();
  return *certificate;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  Peer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t pick = data[0];
  const TScSSLProtocol protocol = pick % 3 == 0 ? spTls1 : pick % 3 == 1 ? spTls12 : spTls13;
  const bool serverKeyExchange = protocol != spTls13 && (pick & 4) != 0;
  const TScSSLEntity entity = serverKeyExchange || (pick & 8) != 0 ? ceClient : ceServer;
  TScSecurityOptions options;
  options.Protocols = 1u << protocol;
  options.Entity = entity;
  TTLSHelloExtensions hello;
  if ((pick & 16) != 0) hello.GetOrAdd<TTLSSignatureAlgorithmsExtension>()->AddScheme(ssECDSA_SECP256r1_SHA256);
  options.ClientHelloExtensions = &hello;
  TRecordLayer records(&options, &testing::TTestHandshakeLayer::Create);
  auto* layer = &testing::TTestHandshakeLayer::Of(records);
  layer->Options = &options;
  layer->SessionInfo.CipherAlgorithm = protocol == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_ECDSA_AES_128_GCM_SHA256;
  std::unique_ptr<THandshakeProtocolService> service;
  if (protocol == spTls13)
    service = std::make_unique<TTls13HandshakeProtocol>(layer, entity);
  else if (protocol == spTls12)
    service = std::make_unique<TTls12HandshakeProtocol>(layer, entity);
  else
    service = std::make_unique<TTls10HandshakeProtocol>(layer, entity);
  static const uint8_t transcript[] = {1, 0, 0, 2, 'h', 'i', 2, 0, 0, 1, 'x'};
  service->AppendTranscript(transcript, 0, sizeof transcript);

  auto buffer = std::make_shared<TBytes>();
  const size_t body = size - 1;
  buffer->push_back(serverKeyExchange ? 12 : 15);
  buffer->push_back(static_cast<uint8_t>(body >> 16));
  buffer->push_back(static_cast<uint8_t>(body >> 8));
  buffer->push_back(static_cast<uint8_t>(body));
  buffer->insert(buffer->end(), data + 1, data + size);
  auto message = THandshakeMessage::CreateFromBuffer(buffer, 0);
  if (!message) return 0;
  try {
    if (serverKeyExchange) {
      message->SkipBytes(static_cast<int32_t>(std::min<size_t>(8, body)));
      service->VerifyServerKeyExchange(*message, &Peer());
    } else {
      service->VerifyCertificateVerify(*message, &Peer());
    }
  } catch (const EScError&) {
  }
  return 0;
}
