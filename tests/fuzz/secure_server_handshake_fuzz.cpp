// The server handshake layer over hostile client messages. The first byte picks the server's
// versions (bits 0-1: TLS 1.2 only, TLS 1.3 only, both) and switches (bit 2 asks for a client
// certificate, bit 3 allows renegotiation, bit 4 issues tickets); then each entry is a 16-bit
// length and that many bytes, handed to the layer as one handshake record (length 0: a
// ChangeCipherSpec record). The first entry is the ClientHello; the ones after it reach the
// messages the state accepts (Certificate, ClientKeyExchange of RSA, DHE and ECDHE,
// CertificateVerify, Finished, KeyUpdate). The server holds a fixed RSA certificate with its key.
// Failures must be EScError.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/security_options.h"
#include "secure/transport/server_handshake_layer.h"
#include "secure/transport/test_handshake_layer.h"
#include "secure_fixed_keys.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

namespace {

// A self-signed certificate over the fixed RSA key.
constexpr const char* kCertificateDer =
    "308201913081fba003020102020101300d06092a864886f70d01010b0500300f310d300b06035504030c0466757a7a30"
    "1e170d3230303130313030303030305a170d3430303130313030303030305a300f310d300b06035504030c0466757a7a"
    "30819f300d06092a864886f70d010101050003818d0030818902818100b4b315d714e2a34c4dd18d5b90bbbdb1b56f89"
    "0f62c4248cf1628b83fef6b9d0f397b04d8619b1e3c3ec8eeb262b5103c22ad21be50784ec612b3cc235469772d2fd6f"
    "50edf23d90c7b34ed83de0c4b6701fe5f86799967a24e61344591616eeedb964eabb1ee5cee4d64ba8c1210d570bfab5"
    "b8f688e3b9f531806c2c1d47a30203010001300d06092a864886f70d01010b050003818100567121251801a5eb4f3efd"
    "0731c60ce6ae741f01ed2739cc179e1b68a18901c86a467cb7643d5f8c8a58292afa2ef2f5156504bd0a2acb55e01bf8"
    "3cf7295944b0b2ddcfb910226494b99fdea54e03d4b35e066fb86fc62f8dcf24d5a2033c37c4a256238a0b8f128997f8"
    "2845321b08d2725b6cb53a3330c128c54ccaf7fdba";

TScCertificate* Certificate() {
  static TScCertificate* certificate = [] {
    const std::string hex = kCertificateDer;
    std::string der;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto* made = new TScCertificate(nullptr);
    std::istringstream stream(der);
    made->ImportFromStream(stream);
    using namespace fuzz_keys;
    made->GetKey()->SetRSAData({Number(kRsaD), Number(kRsaP), Number(kRsaQ), Number(kRsaU), nullptr, nullptr,
                                Number(kRsaE), Number(kRsaN)});
    return made;
  }();
  return certificate;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  Certificate();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const TScSSLProtocols kVersions[4] = {ProtocolBit(spTls12), ProtocolBit(spTls13),
                                               ProtocolBit(spTls12) | ProtocolBit(spTls13),
                                               ProtocolBit(spTls1) | ProtocolBit(spTls12) | ProtocolBit(spTls13)};
  TTLSHelloExtensions clientList, serverList;
  TScSecurityOptions options;
  options.Entity = ceServer;
  options.Protocols = kVersions[data[0] & 3];
  for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i) options.CipherSuites.push_back(static_cast<TScSSLCipherAlgorithm>(i));
  options.ClientHelloExtensions = &clientList;
  options.ServerHelloExtensions = &serverList;
  options.RequestClientCertificate = (data[0] & 4) != 0;
  options.AllowRenegotiation = (data[0] & 8) != 0;
  options.TicketCount = (data[0] & 16) != 0 ? 1 : 0;
  options.TrustServerCertificate = true;
  TScSecurityOptions peerOptions;
  try {
    TRecordLayer layer(&options, &CreateServerHandshakeLayer);
    TRecordLayer peer(&peerOptions, &testing::TTestHandshakeLayer::Create);
    layer.HandshakeLayer().OwnCertificates = {Certificate()};
    TRecordMessage input;
    TReceiveBuffer received{1 << 16};
    int32_t needed = -1;
    size_t i = 1;
    while (i + 2 <= size) {
      size_t length = (size_t{data[i]} << 8) | data[i + 1];
      i += 2;
      if (length > size - i) length = size - i;
      if (length > 16384) length = 16384;
      if (length == 0) {
        const uint8_t one = 1;
        peer.SendData(&one, 1, ctChangeCipherSpec);
      } else {
        peer.SendData(data + i, static_cast<int32_t>(length), ctHandshake);
      }
      i += length;
      testing::Feed(input, testing::DrainOutput(peer));
      layer.ProcessRecords(input, &received, needed);
      testing::DrainOutput(layer);
    }
  } catch (const EScError&) {
  }
  return 0;
}
