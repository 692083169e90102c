#pragma once
// The TLS 1.3 forms of CertificateRequest, Certificate and NewSessionTicket (RFC 8446 sections
// 4.3.2, 4.4.2 and 4.6.1), the PSK binders a client writes into its ClientHello and the server's
// choice among the offered identities. The TLS 1.3 protocol service reads and writes through them;
// protocol failures go to the handler given (decode_error with seInvalidMessage).
#include <cstdint>
#include <functional>
#include <vector>

#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/session_types.h"
#include "secure/transport/tls13_key_schedule.h"

namespace zbx::secure {

// Body: the context, then an extensions block holding the default signature_algorithms.
void WriteTls13CertificateRequest(THandshakeMessage& message, const TBytes& context);
// Answers the context; the extensions go to `extensions`.
TBytes ReadTls13CertificateRequest(THandshakeMessage& message, TTLSHelloExtensions& extensions);

// Each entry is a certificate's DER followed by an empty extensions block.
void WriteTls13Certificate(THandshakeMessage& message, const TBytes& context, const std::vector<TBytes>& chain);
// The entries' DER in order. A context other than expectedContext, or a list or entry longer
// than what remains, is a decode_error; entry extensions are skipped.
std::vector<TBytes> ReadTls13Certificate(THandshakeMessage& message, const TBytes& expectedContext,
                                         const TFatalAlertHandler& fatalAlert);

// lifetime, age_add, nonce, ticket and an empty extensions block.
void WriteTls13NewSessionTicket(THandshakeMessage& message, const TScNewSessionTicket& ticket);
// Fills the ticket (lifetime, age_add, nonce, ticket, extensions); its CreationTime is receiveTime.
void ReadTls13NewSessionTicket(THandshakeMessage& message, TScNewSessionTicketExt& ticket, uint32_t receiveTime);

// A completed ClientHello whose last bytes are the binders list of one identity: the binder over
// the message up to that list is computed and written over the list's last HashLen bytes. After a
// HelloRetryRequest the binder covers the transcript before the message too (`transcript`).
void WritePskBinder(THandshakeMessage& message, TTls13KeySchedule& schedule, const TBytes& resumptionSecret,
                    const TBytes& nonce, const TBytes& transcript = {});

// Restores an offered identity into the session (its ticket's suite, resumption secret as the
// master secret and nonce); False when the ticket is not good.
using TPskIdentityRestorer = std::function<bool(TScNewSessionTicket& identity, TScSSLSessionInfo& session)>;

// SelectPskIdentity's answer when the chosen identity's binder is wrong: the handshake is over
// (decrypt_error).
constexpr int32_t kPskBinderWrong = -2;

// The server's choice: the first identity whose ticket restores and whose suite has the schedule's
// hash. Only its binder is checked (over the ClientHello up to its binders list, compared in
// constant time): right, the schedule then holds that PSK's early secret and its index is the
// answer; wrong, kPskBinderWrong. -1 when no identity restores. Unless an index is answered the
// schedule's Secret is empty. clientHello: the whole message from its header, after a
// HelloRetryRequest preceded by the transcript before it; psk: its pre_shared_key as read.
int32_t SelectPskIdentity(const TBytes& clientHello, TTLSPreSharedKeyExtension& psk, TTls13KeySchedule& schedule,
                          TScSSLSessionInfo& session, const TPskIdentityRestorer& restore);

}  // namespace zbx::secure
