// Session ticket decryption against hostile bytes. The first byte picks the form: odd, the rest is
// presented as it is; even, the rest (IV, then the encrypted part with any list of certificates
// after its fields) is sealed with the process's current ticket key into a ticket of the size it
// fills, so that the field and certificate checks behind the MAC are reached. Bytes 1..4 of the
// input also give the presented ticket age. Any answer is fine; an exception, a crash or a read
// past the input is not.
#include <algorithm>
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
    // The IV and the body take the bytes between the key name and the MAC, whole blocks beyond
    // the fixed fields.
    constexpr size_t kFixed = kTicketSize - kTicketKeyNameSize - kTicketMacSize;
    const size_t given = size - 1;
    const size_t beyond = given > kFixed ? (given - kFixed + 15) / 16 * 16 : 0;
    TBytes ticket(kTicketSize + std::min<size_t>(beyond, kTicketMaxPeerChain), 0);
    std::memcpy(ticket.data(), keyName.data(), keyName.size());
    const size_t body = std::min(given, ticket.size() - kTicketKeyNameSize - kTicketMacSize);
    std::memcpy(ticket.data() + kTicketIvOffset, data + 1, body);
    // Sealing encrypts the fuzz bytes in place; the reader decrypts them back.
    SealSessionTicket(key, ticket);
    presented.Ticket = std::move(ticket);
  }
  TScSSLSessionInfo session;
  protection.DecryptTicket(presented, session);
  return 0;
}
