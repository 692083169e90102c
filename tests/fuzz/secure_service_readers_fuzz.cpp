// The protocol service's message readers against hostile bytes: the first byte picks Certificate,
// CertificateRequest, NewSessionTicket, the base CertificateVerify and ServerKeyExchange checks
// (over a fixed certificate-less service, so they stop at their alerts) or the session_ticket
// lookup; the rest is the message body. Failures must be EScError (EScAlertError after an alert).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/distinguished_name.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/service_test_support.h"
#include "secure/transport/test_handshake_layer.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static TScSecurityOptions options;
  options.Protocols = 1u << spTls1;
  TRecordLayer records(&options, &testing::TTestHandshakeLayer::Create);
  auto* layer = &testing::TTestHandshakeLayer::Of(records);
  layer->Options = &options;
  testing::TScriptedService service(layer, ceClient);
  auto buffer = std::make_shared<TBytes>();
  const size_t body = size - 1;
  buffer->push_back(1);
  buffer->push_back(static_cast<uint8_t>(body >> 16));
  buffer->push_back(static_cast<uint8_t>(body >> 8));
  buffer->push_back(static_cast<uint8_t>(body));
  buffer->insert(buffer->end(), data + 1, data + size);
  auto message = THandshakeMessage::CreateFromBuffer(buffer, 0);
  if (!message) return 0;
  try {
    switch (data[0] % 6) {
      case 0: {
        TScCertificates certificates;
        service.ReadCertificate(*message, certificates);
        break;
      }
      case 1: service.ReadCertificateRequest(*message); break;
      case 2: {
        TScSSLSessionInfo session;
        service.ReadNewSessionTicket(*message, session);
        break;
      }
      case 3: service.VerifyCertificateVerify(*message, nullptr); break;
      case 4: service.VerifyServerKeyExchange(*message, nullptr); break;
      default: {
        TTLSHelloExtensions hello;
        hello.GetOrAdd<TTLSSessionTicketExtension>()->Ticket = message->ReadBytes(message->Remaining());
        TScSSLSessionInfo session;
        int32_t index = 0;
        service.FindResumptionTicket(*message, hello, session, index);
        break;
      }
    }
  } catch (const EScError&) {
  }
  return 0;
}
