// The code of tls13_messages.h.
#include "secure/transport/tls13_messages.h"

#include <cstring>

#include "access/crypto_bytes.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

namespace {

// Tells the handler, when one is set, of a decode_error with seInvalidMessage, then throws
// EScAlertError whether or not a handler ran, so callers never continue past it.
[[noreturn]] void DecodeError(const TFatalAlertHandler& fatalAlert) {
  if (fatalAlert) fatalAlert(adDecodeError, seInvalidMessage);
  throw EScAlertError(seInvalidMessage);
}

}  // namespace

void WriteTls13CertificateRequest(THandshakeMessage& message, const TBytes& context) {
  constexpr uint16_t kSignatureAlgorithmsType = 13;
  message.WriteVector8(context);
  // Each length is reserved with Skip and patched with PutInt16 once its contents are written, the
  // inner one first. With 20 bytes of algorithm data the entry length is 20 and the block length 2
  // + 2 + 20 = 24.
  const int32_t blockAt = message.Finish;
  message.Skip(2);
  message.WriteInt16(kSignatureAlgorithmsType);
  const int32_t dataAt = message.Finish;
  message.Skip(2);
  TTLSSignatureAlgorithmsExtension::CreateDefault()->WriteData(message);
  message.PutInt16(static_cast<uint16_t>(message.Finish - dataAt - 2), dataAt);
  message.PutInt16(static_cast<uint16_t>(message.Finish - blockAt - 2), blockAt);
}

TBytes ReadTls13CertificateRequest(THandshakeMessage& message, TTLSHelloExtensions& extensions) {
  TBytes context = message.ReadBytes(message.ReadByte());
  // The extensions block must hold at least its own 2-byte length, so a body that ends right after
  // the context is seInvalidMessage.
  if (message.Remaining() < 2) throw EScError(seInvalidMessage);
  extensions.ReadExtensions(message, false);
  return context;
}

void WriteTls13Certificate(THandshakeMessage& message, const TBytes& context, const std::vector<TBytes>& chain) {
  message.WriteVector8(context);
  const int32_t listAt = message.Finish;
  message.Skip(3);
  for (const TBytes& der : chain) {
    message.WriteVector24(der);
    message.WriteInt16(0);
  }
  const int32_t listLength = message.Finish - listAt - 3;
  // The 3-byte length reserved before the entries is patched once their total is known; a total
  // above 0xFFFFFF cannot be encoded and throws seInvalidInputArgs.
  if (listLength > 0xFFFFFF) throw EScError(seInvalidInputArgs);
  message.PutInt24(static_cast<uint32_t>(listLength), listAt);
}

std::vector<TBytes> ReadTls13Certificate(THandshakeMessage& message, const TBytes& expectedContext,
                                         const TFatalAlertHandler& fatalAlert) {
  std::vector<TBytes> chain;
  try {
    const TBytes context = message.ReadBytes(message.ReadByte());
    // The context must equal the expected one byte for byte, and memcmp runs only for a non-empty
    // context of the same size.
    if (context.size() != expectedContext.size() ||
        (!context.empty() && std::memcmp(context.data(), expectedContext.data(), context.size()) != 0))
      DecodeError(fatalAlert);
    const auto listLength = static_cast<int32_t>(message.ReadInt24());
    // listEnd bounds every later read, so each entry and its extensions block must end within the
    // list.
    if (listLength > message.Remaining()) DecodeError(fatalAlert);
    const int32_t listEnd = message.Position + listLength;
    while (message.Position < listEnd) {
      const auto entryLength = static_cast<int32_t>(message.ReadInt24());
      if (entryLength > listEnd - message.Position) DecodeError(fatalAlert);
      chain.push_back(message.ReadBytes(entryLength));
      const uint16_t extensionsLength = message.ReadInt16();
      if (extensionsLength > listEnd - message.Position) DecodeError(fatalAlert);
      message.SkipBytes(extensionsLength);
    }
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    // A read past the message.
    if (e.ErrorCode() != seInvalidMessage) throw;
    DecodeError(fatalAlert);
  }
  return chain;
}

void WriteTls13NewSessionTicket(THandshakeMessage& message, const TScNewSessionTicket& ticket) {
  message.WriteInt32(ticket.Lifetime);
  message.WriteInt32(ticket.AgeAdd);
  message.WriteVector8(ticket.Nonce);
  message.WriteVector16(ticket.Ticket);
  message.WriteInt16(0);
}

void ReadTls13NewSessionTicket(THandshakeMessage& message, TScNewSessionTicketExt& ticket, uint32_t receiveTime) {
  ticket.Lifetime = message.ReadInt32();
  ticket.AgeAdd = message.ReadInt32();
  ticket.Nonce = message.ReadBytes(message.ReadByte());
  ticket.Ticket = message.ReadBytes(message.ReadInt16());
  // As in the CertificateRequest, the extensions need at least their 2-byte length.
  if (message.Remaining() < 2) throw EScError(seInvalidMessage);
  ticket.Extensions.ReadExtensions(message, true);
  // The time comes from the caller, not from the message.
  ticket.CreationTime = receiveTime;
}

void WritePskBinder(THandshakeMessage& message, TTls13KeySchedule& schedule, const TBytes& resumptionSecret,
                    const TBytes& nonce, const TBytes& transcript) {
  const int32_t hashLength = schedule.GetHashLength();
  // The trailing list holds one binder: 2 bytes of list length, 1 byte of binder length, then
  // hashLength bytes. With SHA-256 (32) and Finish 300, the binder covers 265 bytes and fills
  // bytes 268 to 299.
  const int32_t covered = message.Finish - (hashLength + 3);
  if (covered < THandshakeMessage::kHeaderSize) throw EScError(seInvalidInputArgs);
  TBytes data(transcript);
  data.insert(data.end(), message.Bytes(), message.Bytes() + covered);
  const TBytes binder = schedule.ComputeBinder(data, resumptionSecret, nonce);
  const int32_t at = message.Finish - hashLength;
  // Overwrites the placeholder in place, reading hashLength bytes from the computed binder.
  for (int32_t i = 0; i < hashLength; ++i) message.PutByte(binder[static_cast<size_t>(i)], at + i);
}

int32_t SelectPskIdentity(const TBytes& clientHello, TTLSPreSharedKeyExtension& psk, TTls13KeySchedule& schedule,
                          TScSSLSessionInfo& session, const TPskIdentityRestorer& restore) {
  // The binders list closes the message: 2 bytes of length, then each binder with its length byte.
  int64_t bindersLength = 2;
  // Two identities with 32- and 48-byte binders give 2 + 33 + 49 = 84 bytes left out of the
  // covered data.
  for (int32_t i = 0; i < psk.IdentityCount(); ++i) bindersLength += 1 + psk.GetIdentity(i)->Binder.size();
  const int64_t covered = static_cast<int64_t>(clientHello.size()) - bindersLength;
  // The message is too short to hold a header before the binders, so nothing is chosen.
  if (covered < THandshakeMessage::kHeaderSize) {
    ZeroAndClear(schedule.Secret);
    return -1;
  }
  const std::span<const uint8_t> data(clientHello.data(), static_cast<size_t>(covered));
  for (int32_t i = 0; i < psk.IdentityCount(); ++i) {
    TScNewSessionTicket& identity = *psk.GetIdentity(i);
    // An identity whose ticket does not restore, or whose suite hashes differently from the
    // schedule, is passed over without its binder being read.
    if (!restore(identity, session)) continue;
    if (TTls13KeySchedule::SuiteHash(session.CipherAlgorithm) != schedule.GetHashAlgorithm()) continue;
    // The chosen PSK's binder, and no other, decides (RFC 8446, 4.2.11).
    const TBytes expected = schedule.ComputeBinder(data, session.GetMasterSecret(), session.TicketNonce);
    // Sizes are compared first because ConstantTimeDiff takes a single length for both.
    if (expected.size() == identity.Binder.size() &&
        ConstantTimeDiff(expected.data(), identity.Binder.data(), static_cast<int32_t>(expected.size())) == 0)
      return i;
    // A wrong binder ends the search, and no later identity is tried.
    ZeroAndClear(schedule.Secret);
    return kPskBinderWrong;
  }
  ZeroAndClear(schedule.Secret);
  return -1;
}

}  // namespace zbx::secure
