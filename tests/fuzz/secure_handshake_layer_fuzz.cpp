// The handshake layer against hostile records over a side that accepts every message: the first
// byte picks the version (TLS 1.2 or 1.3) and side; then each record is a content-type byte
// (handshake, ChangeCipherSpec or alert), a length byte and that many bytes, so reassembly, the
// order rules, the size limit and the alert and closing paths are reached; a Certificate goes
// through the layer's checks (the chain check too unless the first byte trusts the peer). Failures
// must be EScError.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/service_test_support.h"
#include "secure/transport/test_handshake_layer.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

namespace {

class TAcceptingSide : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  static std::unique_ptr<THandshakeLayer> Create(TRecordLayer* recordLayer, TScSecurityOptions* options) {
    return std::make_unique<TAcceptingSide>(recordLayer, options);
  }
  void StartHandshake() override {}
  void ProcessHandshakeMessage(THandshakeMessage& message) override {
    if (message.HandshakeType == htCertificate) ProcessCertificate(message);
    if (message.HandshakeType == htCertificateVerify) ProcessCertificateVerify(message);
  }
};

std::unique_ptr<THandshakeProtocolService> MakeService(THandshakeLayer* layer, TScSSLEntity entity,
                                                      THandshakeProtocolService* old) {
  if (old) return std::make_unique<testing::TScriptedService>(old);
  return std::make_unique<testing::TScriptedService>(layer, entity);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  for (int v = spSsl3; v <= spTls13; ++v) SetProtocolServiceFactory(static_cast<TScSSLProtocol>(v), &MakeService);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TScSecurityOptions options;
  options.Protocols = (1u << spTls12) | (1u << spTls13);
  options.Entity = (data[0] & 2) ? ceServer : ceClient;
  options.TrustServerCertificate = (data[0] & 4) != 0;
  options.ExpectedHostName = "localhost";
  TScSecurityOptions peerOptions;
  TRecordLayer layer(&options, &TAcceptingSide::Create);
  TRecordLayer peer(&peerOptions, &testing::TTestHandshakeLayer::Create);
  auto& side = static_cast<TAcceptingSide&>(layer.HandshakeLayer());
  static_cast<testing::TScriptedService&>(side.ProtocolService()).Protocol = (data[0] & 1) ? spTls13 : spTls12;
  TRecordMessage input;
  TReceiveBuffer received{16384};
  int32_t needed = -1;
  size_t i = 1;
  try {
    while (i + 2 <= size) {
      const TScContentType type = data[i] % 3 == 0 ? ctHandshake : data[i] % 3 == 1 ? ctChangeCipherSpec : ctAlert;
      size_t length = data[i + 1];
      i += 2;
      if (length > size - i) length = size - i;
      peer.SendData(data + i, static_cast<int32_t>(length), type);
      i += length;
      testing::Feed(input, testing::DrainOutput(peer));
      layer.ProcessRecords(input, &received, needed);
      testing::DrainOutput(layer);
    }
  } catch (const EScError&) {
  }
  return 0;
}
