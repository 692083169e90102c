// The TLS 1.3 message readers against hostile bytes: the first byte picks Certificate (with an
// expected context of its low bits' length), CertificateRequest, NewSessionTicket or a
// pre_shared_key choice over the rest as a ClientHello; the rest is the body. A failure must be
// EScError; a crash, a hang or a read past the input is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/errors.h"
#include "secure/base/sc_error.h"
#include "secure/transport/tls13_messages.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFFFF) return 0;
  const uint8_t selector = data[0];
  const size_t bodySize = size - 1;
  auto buffer = std::make_shared<TBytes>(4 + bodySize);
  (*buffer)[0] = 11;
  (*buffer)[1] = static_cast<uint8_t>(bodySize >> 16);
  (*buffer)[2] = static_cast<uint8_t>(bodySize >> 8);
  (*buffer)[3] = static_cast<uint8_t>(bodySize);
  std::copy(data + 1, data + size, buffer->begin() + 4);
  auto message = THandshakeMessage::CreateFromBuffer(buffer, 0);
  try {
    switch (selector & 3) {
      case 0: {
        TBytes context(static_cast<size_t>(selector >> 4), 0);
        ReadTls13Certificate(*message, context, nullptr);
        break;
      }
      case 1: {
        TTLSHelloExtensions extensions;
        ReadTls13CertificateRequest(*message, extensions);
        break;
      }
      case 2: {
        TScNewSessionTicketExt ticket;
        ReadTls13NewSessionTicket(*message, ticket, 0);
        break;
      }
      default: {
        // The body as a pre_shared_key extension of a ClientHello that ends with it.
        TTLSPreSharedKeyExtension psk;
        psk.ServerSide = true;
        psk.ReadData(*message);
        TTls13KeySchedule schedule(selector & 4 ? shSHA384 : shSHA256);
        TScSSLSessionInfo session;
        SelectPskIdentity(*buffer, psk, schedule, session, [](TScNewSessionTicket& identity, TScSSLSessionInfo& s) {
          s.CipherAlgorithm = caAES_128_GCM_SHA256;
          s.SetMasterSecret(identity.Ticket.empty() ? TBytes(32, 1) : identity.Ticket);
          s.TicketNonce = identity.Nonce;
          return true;
        });
        break;
      }
    }
  } catch (const EScError&) {
  } catch (const zbx::EListError&) {
    // More binders than identities.
  }
  return 0;
}
