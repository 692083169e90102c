// Reading and writing the general hello extension kinds (server_name, ALPN, renegotiation_info, ...).
#include "secure/transport/hello_extension_kinds.h"

#include <algorithm>
#include <random>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_descriptions.h"
#include "secure/transport/hello_extension_kex_kinds.h"

namespace zbx::secure {
namespace {

// CertificateStatusType ocsp (RFC 6066, 8).
constexpr uint8_t kStatusTypeOcsp = 1;

// Each instantiation default-constructs one extension class and hands it back through the common
// base pointer, so one function shape serves every entry of the table below.
template <class T>
std::unique_ptr<TTLSHelloExtension> Make() {
  return std::make_unique<T>();
}

// ExtensionFactoryOfKind indexes this array by the kind value, so each entry must sit at the
// position of its kind; the fallback reads the ekUnknown position, whatever kind was asked for.
constexpr TTLSExtensionFactory kFactories[kExtensionKindCount] = {
    Make<TTLSUnknownExtension>,
    Make<TTLSServerNameExtension>,
    Make<TTLSMaxFragmentLengthExtension>,
    Make<TTLSRecordSizeLimitExtension>,
    Make<TTLSExtendedMasterSecretExtension>,
    Make<TTLSSessionTicketExtension>,
    Make<TTLSSignatureAlgorithmsExtension>,
    Make<TTLSCertificateStatusRequestExtension>,
    Make<TTLSSignedCertificateTimestampExtension>,
    Make<TTLSApplicationLayerProtocolNegotiationExtension>,
    Make<TTLSChannelIdExtension>,
    Make<TTLSSupportedGroupsExtension>,
    Make<TTLSEllipticCurvePointFormatsExtension>,
    Make<TTLSRenegotiationIndicationExtension>,
    Make<TTLSClientHelloPaddingExtension>,
    Make<TTLSSupportedVersionsExtension>,
    Make<TTLSPskKeyExchangeModesExtension>,
    Make<TTLSPreSharedKeyExtension>,
    Make<TTLSEarlyDataExtension>,
    Make<TTLSCookieExtension>,
    Make<TTLSSignatureAlgorithmsCertExtension>,
    Make<TTLSKeyShareExtension>,
    Make<TTLSPostHandshakeAuthExtension>,
    Make<TTLSGreaseExtension>,
};

// Raises seWrongExtensionData, the error for data that is framed correctly but carries a refused
// value.
[[noreturn]] void WrongData() { throw EScError(seWrongExtensionData); }

// For kinds whose extension_data must be empty: any byte left in the extension's data raises
// seWrongExtensionData.
void RefuseData(THandshakeMessage& message) {
  if (message.Remaining() > 0) WrongData();
}

// A list of strings, each with a one-byte (ALPN) or a type byte and two-byte (server_name) length.
void WriteNames(THandshakeMessage& message, const std::vector<TBytes>& names, bool withType) {
  // Reserves the two-byte list length at the current write position, writes the entries, then
  // writes the real length back there. Example: ALPN names "h2" and "http/1.1" take 1+2 and 1+8
  // bytes, so 0x000C is written at lengthAt; a server_name "a.b" takes 1+2+3 = 6.
  int32_t lengthAt = message.Finish;
  message.Skip(2);
  for (const TBytes& name : names) {
    if (withType) {
      message.WriteByte(0);
      message.WriteVector16(name);
    } else {
      message.WriteVector8(name);
    }
  }
  int32_t length = message.Finish - lengthAt - 2;
  // Checked only after the entries are written, so a list over 65535 bytes raises
  // seInvalidInputArgs with its bytes already in the message.
  if (length > 0xFFFF) throw EScError(seInvalidInputArgs);
  message.PutInt16(static_cast<uint16_t>(length), lengthAt);
}

// The bytes are copied as they are; no encoding is checked.
std::string AsString(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TBytes Copy(const uint8_t* buffer, int32_t offset, int32_t count) {
  // Negative offset or count, or a null buffer with a nonzero count, raise seInvalidInputArgs; a
  // count of 0 gives an empty vector.
  if (offset < 0 || count < 0 || (count > 0 && !buffer)) throw EScError(seInvalidInputArgs);
  return TBytes(buffer + offset, buffer + offset + count);
}

// The DER length at bytes[at] (definite, in its shortest form) whose content ends exactly at the
// end of bytes; at moves past it.
bool DerLengthToEnd(const TBytes& bytes, size_t& at) {
  // Example: 81 90 is the long form of 144; it is accepted only if exactly 144 bytes follow. 81 7F
  // is refused, since 127 fits the short form, and a count over 2 is refused, so lengths stay at
  // most 0xFFFF.
  if (at >= bytes.size()) return false;
  size_t length = bytes[at++];
  if (length >= 0x80) {
    const size_t count = length & 0x7F;
    // Indefinite (0x80), more than a ResponderID can hold, or a leading zero byte.
    if (count == 0 || count > 2 || at + count > bytes.size() || bytes[at] == 0) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes[at++];
    if (length < 0x80) return false;
  }
  return length == bytes.size() - at;
}

// A ResponderID (RFC 6960, 4.2.1) in DER: [1] EXPLICIT Name or [2] EXPLICIT KeyHash, an OCTET STRING.
bool IsResponderIdDer(const TBytes& id) {
  // at starts just past the tag; after the outer length there must be at least one content byte. A
  // [2] must hold one OCTET STRING that ends exactly at the end of id.
  size_t at = 1;
  if (id.empty() || (id[0] != 0xA1 && id[0] != 0xA2) || !DerLengthToEnd(id, at) || at >= id.size()) return false;
  if (id[0] == 0xA2) return id[at++] == 0x04 && DerLengthToEnd(id, at);
  TScASN1Compiler name;
  try {
    // The [1] content is parsed as a Name in strict DER; its re-encoded size must equal the bytes
    // left, so trailing bytes are refused, and a parse error becomes false.
    return name.ParseBuffer(asn1_DISTINGUISHED_NAMES, id, static_cast<int64_t>(at), static_cast<int64_t>(id.size() - at),
                            TScDERMode::Strict) &&
           name.GetRootLexem()->GetEncoded().size() == id.size() - at;
  } catch (const EScError&) {
    return false;
  }
}

}  // namespace

TTLSExtensionFactory ExtensionFactoryOfKind(TTLSExtensionKind kind) {
  // A kind past the table or with a null entry gets the unknown class.
  if (kind < kExtensionKindCount && kFactories[kind]) return kFactories[kind];
  return kFactories[ekUnknown];
}

// The raw data is kept and written back unchanged.
void TTLSUnknownExtension::WriteData(THandshakeMessage& message) { message.WriteBytes(Data); }
void TTLSUnknownExtension::ReadData(THandshakeMessage& message) { Data = message.ReadBytes(message.Remaining()); }

void TTLSServerNameExtension::WriteData(THandshakeMessage& message) {
  // A server's answer has empty extension_data.
  if (ServerSide) return;
  // The empty name is kept in HostNames; a reader of this class refuses it with seInvalidMessage,
  // since it checks n == 0.
  if (HostNames.empty()) HostNames.emplace_back();
  std::vector<TBytes> names;
  for (const std::string& name : HostNames) names.emplace_back(name.begin(), name.end());
  WriteNames(message, names, true);
}

void TTLSServerNameExtension::ReadData(THandshakeMessage& message) {
  HostNames.clear();
  // A server's answer is empty; a ClientHello's list fills the body and holds a name.
  if (message.Remaining() == 0 && !ServerSide) return;
  const int32_t listLength = message.ReadInt16();
  // The list must be non-empty and fill the body exactly, so no bytes may follow it.
  if (listLength == 0 || listLength != message.Remaining()) throw EScError(seInvalidMessage);
  while (message.Remaining() > 0) {
    const uint8_t type = message.ReadByte();
    const int32_t n = message.ReadInt16();
    // The name is read before its type is checked, so a skipped entry still moves the read
    // position past its bytes.
    const TBytes name = message.ReadBytes(n);
    // Other name types are skipped (RFC 6066, 3).
    if (type != 0) continue;
    if (n == 0) throw EScError(seInvalidMessage);
    // One host_name, of printable ASCII.
    if (!HostNames.empty()) WrongData();
    // Only bytes 0x21..0x7E pass; a space or a control byte raises seWrongExtensionData.
    for (uint8_t c : name)
      if (c <= 0x20 || c >= 0x7F) WrongData();
    HostNames.push_back(AsString(name));
  }
}

void TTLSMaxFragmentLengthExtension::WriteData(THandshakeMessage& message) {
  if (FragmentLengthCode > 3) throw EScError(seInvalidInputArgs);
  // Codes 0..3 go on the wire as 1..4, and ReadData maps them back.
  message.WriteByte(static_cast<uint8_t>(FragmentLengthCode + 1));
}

void TTLSMaxFragmentLengthExtension::ReadData(THandshakeMessage& message) {
  uint8_t code = message.ReadByte();
  if (code == 0 || code > 4) WrongData();
  FragmentLengthCode = static_cast<uint8_t>(code - 1);
}

int32_t TTLSMaxFragmentLengthExtension::GetMaxFragmentLength() const {
  // Example: code 2 gives 512 << 2 = 2048; code 3 gives 4096.
  return FragmentLengthCode <= 3 ? 512 << FragmentLengthCode : 16384;
}

void TTLSRecordSizeLimitExtension::WriteData(THandshakeMessage& message) { message.WriteInt16(Limit); }

void TTLSRecordSizeLimitExtension::ReadData(THandshakeMessage& message) {
  // Zeroed first, so a value SetLimit refuses leaves Limit at 0 instead of the value from before.
  Limit = 0;
  const int32_t value = message.ReadInt16();
  // Example: 20000 is clamped to 16385 by a server but raises seWrongExtensionData for a client.
  SetLimit(ServerSide ? std::min(value, kMaxLimit) : value);
}

void TTLSRecordSizeLimitExtension::SetLimit(int32_t value) {
  if (value < 64 || value > kMaxLimit) WrongData();
  Limit = static_cast<uint16_t>(value);
}

void TTLSExtendedMasterSecretExtension::ReadData(THandshakeMessage& message) {
  // Marked, not refused: the extension means nothing under TLS 1.3, where it is ignored.
  Malformed = message.Remaining() > 0;
  message.SkipBytes(message.Remaining());
}
void TTLSPostHandshakeAuthExtension::ReadData(THandshakeMessage& message) { RefuseData(message); }

void TTLSSessionTicketExtension::WriteData(THandshakeMessage& message) { message.WriteBytes(Ticket); }
void TTLSSessionTicketExtension::ReadData(THandshakeMessage& message) {
  Ticket = message.ReadBytes(message.Remaining());
}

void TTLSCertificateStatusRequestExtension::WriteData(THandshakeMessage& message) {
  // status_type ocsp, then four zero bytes: an empty responder_id_list and an empty
  // request_extensions, each with a two-byte length.
  message.WriteByte(kStatusTypeOcsp);
  message.WriteInt32(0);
}

void TTLSCertificateStatusRequestExtension::ReadData(THandshakeMessage& message) {
  // A server acknowledges with an empty body; a client's request always has one.
  if (message.Remaining() == 0) {
    // Only a client may receive the empty acknowledgement.
    if (ServerSide) throw EScError(seInvalidMessage);
    return;
  }
  // CertificateStatusRequest (RFC 6066, 8): status_type, then for ocsp an OCSPStatusRequest of
  // responder_id_list<0..2^16-1> (each ResponderID<1..2^16-1>, the DER of RFC 6960's ResponderID) and
  // request_extensions<0..2^16-1>. Nothing is stapled, so the body is only checked; a status type
  // of another kind is skipped whole.
  if (message.ReadByte() != kStatusTypeOcsp) {
    message.SkipBytes(message.Remaining());
    return;
  }
  // left counts the bytes of responder_id_list; it must fit in what remains of the data.
  int32_t left = message.ReadInt16();
  if (left > message.Remaining()) throw EScError(seInvalidMessage);
  while (left > 0) {
    // Fewer than two bytes cannot hold the next id's length.
    if (left < 2) throw EScError(seInvalidMessage);
    const int32_t idLength = message.ReadInt16();
    // Each id must be non-empty and fit after its own prefix. Example: left 10 with idLength 8
    // passes (8 <= 8), and left becomes 0.
    if (idLength == 0 || idLength > left - 2) throw EScError(seInvalidMessage);
    if (!IsResponderIdDer(message.ReadBytes(idLength))) throw EScError(seInvalidMessage);
    left -= idLength + 2;
  }
  // request_extensions: empty, or the DER of one Extensions sequence and nothing after it.
  const TBytes extensions = message.ReadBytes(message.ReadInt16());
  if (!extensions.empty()) {
    TScASN1Compiler parsed;
    bool der = false;
    try {
      // Strict DER, and the encoded size must match, so trailing bytes are refused; a parse
      // exception leaves der false, and seInvalidMessage is raised below.
      der = parsed.Parse(asn1_EXTENSIONS_DESC, extensions, TScDERMode::Strict) &&
            parsed.GetRootLexem()->GetEncoded().size() == extensions.size();
    } catch (const EScError&) {
    }
    if (!der) throw EScError(seInvalidMessage);
  }
}

void TTLSApplicationLayerProtocolNegotiationExtension::WriteData(THandshakeMessage& message) {
  std::vector<TBytes> names;
  for (const std::string& name : ProtocolNames) {
    // ASCII: each character outside it, however many UTF-8 bytes it has, becomes one '?'.
    TBytes ascii;
    for (size_t i = 0; i < name.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      // Example: "héllo" has é as C3 A9; the lead byte C3 becomes '?', and the continuation byte
      // A9 (top bits 10) is dropped, giving "h?llo".
      if (c < 0x80) {
        ascii.push_back(c);
      } else if ((c & 0xC0) != 0x80) {
        ascii.push_back('?');
      }
    }
    names.push_back(std::move(ascii));
  }
  WriteNames(message, names, false);
}

void TTLSApplicationLayerProtocolNegotiationExtension::ReadData(THandshakeMessage& message) {
  ProtocolNames.clear();
  // An empty body gives an empty list.
  if (message.Remaining() == 0) return;
  int32_t left = message.ReadInt16();
  while (left > 0) {
    int32_t n = message.ReadByte();
    ProtocolNames.push_back(AsString(message.ReadBytes(n)));
    // A name that runs past the list makes left negative, which raises seInvalidMessage after the
    // loop. Example: left 3 and n 5 give 3 - 6 = -3. Names of zero length are accepted here.
    left -= n + 1;
  }
  if (left != 0) throw EScError(seInvalidMessage);
}

void TTLSClientHelloPaddingExtension::WriteData(THandshakeMessage& message) {
  // Moves the write position forward by PaddingLength bytes; zero or a negative length writes
  // nothing.
  if (PaddingLength > 0) message.Skip(PaddingLength);
}

void TTLSClientHelloPaddingExtension::ReadData(THandshakeMessage& message) {
  // Only the length is kept; the padding bytes are not checked.
  PaddingLength = message.Remaining();
  message.SkipBytes(PaddingLength);
}

void TTLSSupportedVersionsExtension::WriteData(THandshakeMessage& message) {
  if (ServerSide) {
    // A server always selects TLS 1.3.
    message.WriteInt16(0x0304);
    return;
  }
  TBytes list;
  // Example: with both bits set, the list is 03 04 7F 1C 03 03 behind a length byte of 6. Bits for
  // other versions are not written.
  if (Versions & ProtocolBit(spTls13)) list.insert(list.end(), {0x03, 0x04, 0x7F, 0x1C});
  if (Versions & ProtocolBit(spTls12)) list.insert(list.end(), {0x03, 0x03});
  message.WriteVector8(list);
}

void TTLSSupportedVersionsExtension::ReadData(THandshakeMessage& message) {
  if (!ServerSide) {
    uint16_t code = message.ReadInt16();
    // The draft code 0x7F1C is accepted as TLS 1.3 too.
    if (code != 0x0304 && code != 0x7F1C) WrongData();
    SelectedVersion = spTls13;
    return;
  }
  int32_t n = message.ReadByte();
  // Each version takes two bytes, so an odd length raises seInvalidMessage.
  if (n % 2 != 0) throw EScError(seInvalidMessage);
  for (int32_t i = 0; i < n / 2; ++i) {
    // Versions is not cleared first, so bits set before the read stay set; unknown codes, 0x7F1C
    // among them, are skipped.
    switch (message.ReadInt16()) {
      case 0x0304: Versions |= ProtocolBit(spTls13); break;
      case 0x0303: Versions |= ProtocolBit(spTls12); break;
      case 0x0302: Versions |= ProtocolBit(spTls11); break;
      case 0x0301: Versions |= ProtocolBit(spTls1); break;
      default: break;
    }
  }
}

void TTLSEarlyDataExtension::WriteData(THandshakeMessage& message) {
  // Zero writes an empty body and nonzero writes four bytes; ReadData maps an empty body back to
  // 0, so both forms round-trip.
  if (MaxEarlyDataSize != 0) message.WriteInt32(MaxEarlyDataSize);
}

void TTLSEarlyDataExtension::ReadData(THandshakeMessage& message) {
  int32_t left = message.Remaining();
  if (left == 0) {
    MaxEarlyDataSize = 0;
  } else if (left == 4) {
    MaxEarlyDataSize = message.ReadInt32();
  } else {
    WrongData();
  }
}

TTLSGreaseExtension::TTLSGreaseExtension() {
  // Seeded once per thread; the remainder 0..15 plus 1 picks one of the 16 GREASE values.
  thread_local std::minstd_rand generator{std::random_device{}()};
  TypeCode = GreaseValue(1 + static_cast<int32_t>(generator() % 16));
}

void TTLSGreaseExtension::ReadData(THandshakeMessage& message) {
  // A receiver ignores a GREASE extension whatever it holds (RFC 8701).
  message.SkipBytes(message.Remaining());
}

void TTLSRenegotiationIndicationExtension::WriteData(THandshakeMessage& message) {
  if (!Renegotiating) {
    // The initial handshake sends a single zero byte: an empty renegotiated_connection.
    message.WriteByte(0);
  } else if (!ServerSide) {
    message.WriteVector8(ClientVerifyData);
  } else {
    TBytes both = ClientVerifyData;
    both.insert(both.end(), ServerVerifyData.begin(), ServerVerifyData.end());
    // The server's value is the client's verify_data followed by its own.
    message.WriteVector8(both);
  }
}

void TTLSRenegotiationIndicationExtension::ReadData(THandshakeMessage& message) {
  int32_t length = message.ReadByte();
  if (!ServerSide) {
    // A client splits the server's value in halves, client data first. Example: 24 bytes give 12
    // and 12, and 0 gives two empty values; an odd length raises seInvalidMessage.
    if (length % 2 != 0) throw EScError(seInvalidMessage);
    ReceivedClientVerifyData = message.ReadBytes(length / 2);
    ReceivedServerVerifyData = message.ReadBytes(length / 2);
  } else {
    // A server takes every byte as the client's verify_data.
    ReceivedClientVerifyData = message.ReadBytes(length);
  }
}

void TTLSRenegotiationIndicationExtension::CopyTo(TTLSRenegotiationIndicationExtension& d) const {
  d.Renegotiating = Renegotiating;
  d.ClientVerifyData = ClientVerifyData;
  d.ServerVerifyData = ServerVerifyData;
  d.ReceivedClientVerifyData = ReceivedClientVerifyData;
  d.ReceivedServerVerifyData = ReceivedServerVerifyData;
  d.SecureRenegotiation = SecureRenegotiation;
}

void TTLSRenegotiationIndicationExtension::CheckReceived(const TTLSRenegotiationIndicationExtension& received) {
  // Skipped when received is this object, whose own values are then checked.
  if (&received != this) {
    ReceivedClientVerifyData = received.ReceivedClientVerifyData;
    ReceivedServerVerifyData = received.ReceivedServerVerifyData;
  }
  // On the initial handshake, any received verify_data raises seInvalidMessage; otherwise the
  // connection is marked as supporting secure renegotiation.
  if (!Renegotiating) {
    if (!ReceivedClientVerifyData.empty()) throw EScError(seInvalidMessage);
    SecureRenegotiation = true;
    return;
  }
  // A renegotiation needs that mark from an earlier handshake, a non-empty received value equal to
  // the saved client data, and on a client also a match of the server data.
  if (!SecureRenegotiation) throw EScError(seRenegotiationDenied);
  if (ReceivedClientVerifyData.empty()) throw EScError(seInvalidMessage);
  if (ReceivedClientVerifyData != ClientVerifyData) throw EScError(seInvalidRenegotiationInfo);
  if (!ServerSide && ReceivedServerVerifyData != ServerVerifyData) throw EScError(seInvalidRenegotiationInfo);
}

void TTLSRenegotiationIndicationExtension::SetClientVerifyData(const uint8_t* buffer, int32_t offset, int32_t count) {
  ClientVerifyData = Copy(buffer, offset, count);
  // Emptied so a received value kept from before cannot match the new saved one in CheckReceived.
  ReceivedClientVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerVerifyData(const uint8_t* buffer, int32_t offset, int32_t count) {
  ServerVerifyData = Copy(buffer, offset, count);
  // Emptied for the same reason as the client value, so the client-side server-data comparison in
  // CheckReceived uses only a value received afterwards.
  ReceivedServerVerifyData.clear();
}

}  // namespace zbx::secure
