// Hello extension blocks against hostile bytes: the first byte chooses the reading side (bit 0)
// and the message the block belongs to (ClientHello, ServerHello, EncryptedExtensions,
// CertificateRequest or NewSessionTicket); the rest is the message body holding the block. What
// was read is written back both ways. Any outcome but a crash, a hang or a read past the message
// is fine; a failure must be EScError, or the ticket list's index error that pre_shared_key
// raises for more binders than identities.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/errors.h"
#include "secure/base/sc_error.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "startup/library_startup.h"

using namespace zbx::secure;
using zbx::TBytes;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFFFF) return 0;
  const TScHandshakeType kinds[] = {htClientHello, htServerHello, htEncryptedExtensions, htCertificateRequest,
                                    htNewSessionTicket};
  bool serverSide = data[0] & 1;
  TScHandshakeType kind = kinds[(data[0] >> 1) % 5];
  auto buffer = std::make_shared<TBytes>();
  size_t body = size - 1;
  buffer->push_back(HandshakeTypeToWire(kind));
  buffer->push_back(static_cast<uint8_t>(body >> 16));
  buffer->push_back(static_cast<uint8_t>(body >> 8));
  buffer->push_back(static_cast<uint8_t>(body));
  buffer->insert(buffer->end(), data + 1, data + size);
  TTLSHelloExtensions list;
  try {
    auto message = THandshakeMessage::CreateFromBuffer(buffer, 0);
    list.ReadExtensions(*message, serverSide);
    if (message->Position > message->Finish) __builtin_trap();
  } catch (const EScError&) {
  } catch (const zbx::EListError&) {
  }
  for (bool side : {false, true}) {
    THandshakeMessage out;
    out.Init(kind);
    try {
      list.WriteExtensions(out, side, side ? spTls13 : spTls12);
    } catch (const EScError&) {
    }
  }
  return 0;
}
