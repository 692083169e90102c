// Our client against a hostile server: the first byte picks the offer (TLS 1.2 and 1.3, or TLS
// 1.0 to 1.2; some suites of every key exchange), the ClientHello is sent, then each record is a
// content-type byte (handshake, ChangeCipherSpec or alert), a 16-bit length and that many
// plaintext bytes. ServerHello, HelloRetryRequest, ServerKeyExchange, CertificateRequest,
// ServerHelloDone and NewSessionTicket are read with their checks. Failures must be EScError.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/sc_error.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/test_handshake_layer.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TScSecurityOptions options;
  TTLSHelloExtensions clientHello, serverHello;
  options.Entity = ceClient;
  options.Protocols = (data[0] & 1) ? ProtocolBit(spTls12) | ProtocolBit(spTls13)
                                    : ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12);
  options.CipherSuites = {caAES_128_GCM_SHA256,          caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_ECDSA_AES_128_CBC_SHA,
                          caDHE_RSA_AES_128_CBC_SHA,     caRSA_AES_128_CBC_SHA,          caAnon_AES_128_CBC_SHA,
                          caCHACHA20_POLY1305_SHA256};
  options.TrustServerCertificate = true;
  options.ClientHelloExtensions = &clientHello;
  options.ServerHelloExtensions = &serverHello;
  clientHello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  clientHello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  clientHello.Add(std::make_unique<TTLSSessionTicketExtension>());
  clientHello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  if (data[0] & 2) clientHello.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
  if (data[0] & 4) clientHello.Add(std::make_unique<TTLSRecordSizeLimitExtension>());
  TScSecurityOptions peerOptions;
  peerOptions.Entity = ceServer;
  TRecordMessage input;
  TReceiveBuffer received{16384};
  int32_t needed = -1;
  try {
    TRecordLayer layer(&options, &CreateClientHandshakeLayer);
    TRecordLayer peer(&peerOptions, &testing::TTestHandshakeLayer::Create);
    layer.StartHandshake();
    testing::DrainOutput(layer);
    size_t i = 1;
    while (i + 3 <= size) {
      const TScContentType type = data[i] % 3 == 0 ? ctHandshake : data[i] % 3 == 1 ? ctChangeCipherSpec : ctAlert;
      size_t length = (size_t{data[i + 1]} << 8) | data[i + 2];
      i += 3;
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
