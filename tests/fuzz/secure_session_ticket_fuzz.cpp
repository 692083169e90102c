// Session ticket decryption against hostile bytes. The first byte picks the form: odd, the rest is
// presented as it is; even, the rest (IV, then the encrypted part, then any tail) is sealed with
// the process's current ticket key first, so that the field checks behind the MAC are reached.
// Bytes 1..4 of the input also give the presented ticket age. Any answer is fine; an exception,
// a crash or a read past the input is not.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "secure/transport/session_ticket_protection.h"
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
  TSessionTicketProtection protection(options, nullptr, spTls13);
  TScNewSessionTicket presented;
  if (size >= 5 && (data[1] & 1)) {
    uint32_t age;
    std::memcpy(&age, data + 1, 4);
    presented.Lifetime = age;
  }
  if (data[0] & 1) {
    presented.Ticket.assign(data + 1, data + size);
  } else {
    TBytes keyName, key;
    protection.GetTicketKeys(keyName, key);
    TBytes ticket(kTicketSize, 0);
    std::memcpy(ticket.data(), keyName.data(), keyName.size());
    const size_t body = size - 1 < static_cast<size_t>(kTicketMacStart - kTicketIvOffset)
                            ? size - 1
                            : static_cast<size_t>(kTicketMacStart - kTicketIvOffset);
    std::memcpy(ticket.data() + kTicketIvOffset, data + 1, body);
    // Sealing encrypts the fuzz bytes in place; the reader decrypts them back.
    SealSessionTicket(key, ticket);
    if (size - 1 > body) ticket.insert(ticket.end(), data + 1 + body, data + size);
    presented.Ticket = std::move(ticket);
  }
  TScSSLSessionInfo session;
  protection.DecryptTicket(presented, session);
  return 0;
}
