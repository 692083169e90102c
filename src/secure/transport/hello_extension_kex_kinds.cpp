// Reading and writing the key-exchange and resumption hello extensions, key_share and
// pre_shared_key among them.
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/key_exchange_kinds.h"

#include <algorithm>
#include <string>

#include "access/random_generator.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/sc_error.h"
#include "secure/base/system_routines.h"
#include "secure/transport/group_preference.h"

namespace zbx::secure {
namespace {

// Raised by the Get* accessors for an index outside [0, count). It is a plain Exception, not an
// EScError.
[[noreturn]] void IndexError(int32_t index) {
  throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

// Group code -> group, or -1.
int32_t GroupOfCode(uint16_t code) {
  // This is a linear scan over every group index. A code that no group maps to gives -1, which
  // callers drop or refuse.
  for (int32_t g = 0; g < kNamedGroupCapacity; ++g)
    if (TCipherSuites::NamedGroupCode(static_cast<TScKExNamedGroupType>(g)) == code) return g;
  return -1;
}

// Reads a 2-byte list length and answers how many 2-byte codes follow; an odd length is refused.
int32_t ReadCodeCount(THandshakeMessage& message) {
  int32_t length = message.ReadInt16();
  // E.g. a length of 6 gives 3 codes. A length of 5, or one longer than the bytes left, is
  // refused.
  if (length % 2 != 0 || length > message.Remaining()) throw EScError(seInvalidMessage);
  return length / 2;
}

// A count byte and that many one-byte values, as bits 0..(limit - 1).
uint8_t ReadFlagList(THandshakeMessage& message, uint8_t limit) {
  uint8_t flags = 0;
  // An empty body yields no flags rather than an error.
  if (message.Remaining() == 0) return flags;
  int32_t n = message.ReadByte();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t value = message.ReadByte();
    // Values at or above limit are ignored, and repeats set the same bit again. E.g. with limit 2
    // the list 01 00 01 gives flags 0b11.
    if (value < limit) flags |= static_cast<uint8_t>(1u << value);
  }
  return flags;
}

}  // namespace

// --- signature_algorithms ---

std::unique_ptr<TTLSSignatureAlgorithmsExtension> TTLSSignatureAlgorithmsExtension::CreateDefault() {
  // Fifteen schemes: SHA-2 forms first, then RSA-PKCS1 and ECDSA with SHA-1, and Ed25519 last.
  static constexpr TScSSLSignatureScheme kOrder[] = {
      ssRSA_PKCS1_SHA256,    ssRSA_PKCS1_SHA384,    ssRSA_PKCS1_SHA512,       ssECDSA_SECP256r1_SHA256,
      ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384,
      ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_PSS_SHA256,  ssRSA_PSS_PSS_SHA384,     ssRSA_PSS_PSS_SHA512,
      ssRSA_PKCS1_SHA1,      ssECDSA_SHA1,          ssEd25519};
  auto extension = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  for (TScSSLSignatureScheme scheme : kOrder) extension->AddScheme(scheme);
  return extension;
}

void TTLSSignatureAlgorithmsExtension::AddScheme(TScSSLSignatureScheme scheme) {
  // The array has a fixed capacity, so an overflow throws rather than writing past the end.
  if (SchemeCount >= kSignatureSchemeCapacity) throw EScError(seInvalidInputArgs);
  Schemes[static_cast<size_t>(SchemeCount++)] = scheme;
}

TScSSLSignatureScheme TTLSSignatureAlgorithmsExtension::GetScheme(int32_t index) const {
  if (index < 0 || index >= SchemeCount) IndexError(index);
  return Schemes[static_cast<size_t>(index)];
}

void TTLSSignatureAlgorithmsExtension::WriteData(THandshakeMessage& message) {
  // The length prefix is in bytes, two per scheme: e.g. 15 schemes write 30.
  message.WriteInt16(static_cast<uint16_t>(SchemeCount * 2));
  for (int32_t i = 0; i < SchemeCount; ++i) message.WriteInt16(TCipherSuites::SignatureSchemeCode(Schemes[i]));
}

void TTLSSignatureAlgorithmsExtension::ReadData(THandshakeMessage& message) {
  // Resetting first means only this read's schemes can end up in the list.
  SchemeCount = 0;
  // The list holds one scheme at least.
  if (message.Remaining() == 0) throw EScError(seInvalidMessage);
  int32_t count = ReadCodeCount(message);
  if (count == 0) throw EScError(seInvalidMessage);
  for (int32_t i = 0; i < count; ++i) {
    // An unknown code becomes kUnknownSignatureScheme and is dropped, but its two bytes are still
    // read, so the position stays in step.
    TScSSLSignatureScheme scheme = TCipherSuites::CodeToSignatureScheme(message.ReadInt16());
    // Each known scheme once: repeats cannot crowd the later ones out of the list.
    const auto end = Schemes.begin() + SchemeCount;
    // Once the capacity is reached, further known schemes are dropped without an error.
    if (scheme != kUnknownSignatureScheme && std::find(Schemes.begin(), end, scheme) == end &&
        SchemeCount < kSignatureSchemeCapacity)
      Schemes[static_cast<size_t>(SchemeCount++)] = scheme;
  }
}

// --- ec_point_formats ---

void TTLSEllipticCurvePointFormatsExtension::WriteData(THandshakeMessage& message) {
  // Only the uncompressed format (code 0) is written, as a list of one. A zero PointFormats is set
  // to bit 0 so it matches what was sent.
  if (PointFormats == 0) PointFormats = 1;
  message.WriteByte(1);
  message.WriteByte(0);
}

void TTLSEllipticCurvePointFormatsExtension::ReadData(THandshakeMessage& message) {
  // A non-empty list filling the body; anything else is only marked, since it matters only where
  // the extension does (an ECC exchange below TLS 1.3).
  const int32_t length = message.Remaining();
  // The first byte is the list length and must equal the rest of the body: e.g. the body 01 00 is
  // well formed, 02 00 is Malformed.
  Malformed = length < 2 || message.Bytes()[message.Position] != length - 1;
  if (Malformed) {
    PointFormats = 0;
    // The body is still consumed so the reader stays aligned for the next extension.
    message.SkipBytes(length);
    return;
  }
  // Formats 0..2 become bits 0..2; bit 0 is uncompressed.
  PointFormats = ReadFlagList(message, 3);
}

// --- supported_groups ---

void TTLSSupportedGroupsExtension::AddGroup(TScKExNamedGroupType group) {
  // The checks run in the same order as in AppendEntry: range, then duplicates, then capacity.
  if (group >= kNamedGroupCapacity) throw EScError(seInvalidInputArgs);
  for (int32_t i = 0; i < GroupCount; ++i)
    if (Groups[static_cast<size_t>(i)] == group) throw EScError(seDuplicateKExNamedGroup);
  if (GroupCount >= kNamedGroupCapacity) throw EScError(seInvalidInputArgs);
  Groups[static_cast<size_t>(GroupCount++)] = group;
}

void TTLSSupportedGroupsExtension::AddFFDHEGroup(int32_t index) {
  if (index < 0 || index >= kFFDHEGroupCount) throw EScError(seInvalidInputArgs);
  // FFDHE groups are numbered in a row from kex_ffDHE2048, so index 0 is that group.
  AddGroup(static_cast<TScKExNamedGroupType>(kex_ffDHE2048 + index));
}

TScKExNamedGroupType TTLSSupportedGroupsExtension::GetGroup(int32_t index) const {
  if (index < 0 || index >= GroupCount) IndexError(index);
  return Groups[static_cast<size_t>(index)];
}

void TTLSSupportedGroupsExtension::WriteData(THandshakeMessage& message) {
  // A GreaseIndex of 0 means no GREASE entry.
  const bool grease = GreaseIndex != 0;
  // With Tls13Only set, groups rejected by IsTls13Group are left out of both the count and the
  // list.
  const auto written = [this](int32_t i) { return !Tls13Only || IsTls13Group(Groups[i]); };
  int32_t count = 0;
  for (int32_t i = 0; i < GroupCount; ++i) count += written(i) ? 1 : 0;
  // The length includes the GREASE code, which is written first: e.g. 3 groups plus GREASE give 8.
  message.WriteInt16(static_cast<uint16_t>((count + (grease ? 1 : 0)) * 2));
  if (grease) message.WriteInt16(GreaseValue(GreaseIndex));
  for (int32_t i = 0; i < GroupCount; ++i)
    if (written(i)) message.WriteInt16(TCipherSuites::NamedGroupCode(Groups[i]));
}

void TTLSSupportedGroupsExtension::ReadData(THandshakeMessage& message) {
  GroupCount = 0;
  // Both outputs are reset so a previous read cannot leak into this one. An empty body leaves an
  // empty list.
  FiniteFieldCodeListed = false;
  if (message.Remaining() == 0) return;
  int32_t count = ReadCodeCount(message);
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t code = message.ReadInt16();
    // Any code in 0x0100..0x01FF is noted, even one that GroupOfCode does not recognise.
    FiniteFieldCodeListed = FiniteFieldCodeListed || (code >= 0x0100 && code <= 0x01FF);
    int32_t group = GroupOfCode(code);
    // Unknown codes and entries beyond the capacity are dropped.
    if (group >= 0 && GroupCount < kNamedGroupCapacity)
      Groups[static_cast<size_t>(GroupCount++)] = static_cast<TScKExNamedGroupType>(group);
  }
}

// --- psk_key_exchange_modes ---

void TTLSPskKeyExchangeModesExtension::WriteData(THandshakeMessage& message) {
  // Bit 0 stands for mode 0 and bit 1 for mode 1. Both bits write the list 0,1; bit 1 alone writes
  // 1; anything else, including 0, writes mode 0 alone.
  if ((Modes & 3) == 3) {
    message.WriteBytes({2, 0, 1});
  } else if ((Modes & 3) == 2) {
    message.WriteBytes({1, 1});
  } else {
    message.WriteBytes({1, 0});
  }
}

// Mode values above 1 are ignored, which leaves the same bits that WriteData uses.
void TTLSPskKeyExchangeModesExtension::ReadData(THandshakeMessage& message) { Modes = ReadFlagList(message, 2); }

// --- pre_shared_key ---

void TTLSPreSharedKeyExtension::AddIdentity(const TScNewSessionTicket& ticket) {
  // CreateSame makes an object of the ticket's own type, and AssignTo fills it, so the list holds
  // its own object.
  std::unique_ptr<TScNewSessionTicket> copy = ticket.CreateSame();
  ticket.AssignTo(*copy);
  Identities.Add(std::move(copy));
}

void TTLSPreSharedKeyExtension::CopyTo(TTLSPreSharedKeyExtension& d) const {
  // BinderHashAlgorithm is copied too, since WriteData sizes the binders by it.
  d.Identities.Assign(Identities);
  d.SelectedIdentity = SelectedIdentity;
  d.BinderHashAlgorithm = BinderHashAlgorithm;
}

void TTLSPreSharedKeyExtension::WriteData(THandshakeMessage& message) {
  // The server's form carries only the index of the chosen identity.
  if (ServerSide) {
    message.WriteInt16(SelectedIdentity);
    return;
  }
  // Clock, when set, replaces the system time.
  uint32_t now = Clock ? Clock() : GetUnixTime();
  int32_t identitiesAt = message.Finish;
  // Two bytes are kept for the identities length, which PutInt16 fills in once the identities are
  // written.
  message.Skip(2);
  for (int32_t i = 0; i < Identities.Count(); ++i) {
    const TScNewSessionTicket& ticket = *Identities.Items(i);
    // Seconds since the ticket was created, in unsigned arithmetic: e.g. a ticket created 100 s
    // ago with a lifetime of 7200 passes, while an age over 7200 throws.
    uint32_t age = now - ticket.CreationTime;
    if (age > ticket.Lifetime) throw EScError(seSesionTicketTimeExpired);
    message.WriteVector16(ticket.Ticket);
    // The age in milliseconds plus AgeAdd, wrapping modulo 2^32: e.g. 100 s with an AgeAdd of 5
    // gives 100005.
    message.WriteInt32(age * 1000u + ticket.AgeAdd);
  }
  message.PutInt16(static_cast<uint16_t>(message.Finish - identitiesAt - 2), identitiesAt);
  int32_t bindersAt = message.Finish;
  message.Skip(2);
  int32_t size = CipherFactory::GetHashSize(BinderHashAlgorithm);
  for (int32_t i = 0; i < Identities.Count(); ++i) {
    message.WriteByte(static_cast<uint8_t>(size));
    // Each binder only gets room the size of the hash (e.g. 32 for SHA-256) after its length byte;
    // no binder value is computed here.
    message.Skip(size);
  }
  // E.g. two SHA-256 binders give a binders length of 2 × 33 = 66.
  message.PutInt16(static_cast<uint16_t>(message.Finish - bindersAt - 2), bindersAt);
}

void TTLSPreSharedKeyExtension::ReadData(THandshakeMessage& message) {
  if (!ServerSide) {
    // The client reads the index of the identity the server accepted.
    SelectedIdentity = message.ReadInt16();
    return;
  }
  Identities.Clear();
  // left is the identities length. Each identity costs 2 + n + 4 bytes, so e.g. a 100-byte ticket
  // uses 106.
  int32_t left = message.ReadInt16();
  while (left > 0) {
    auto ticket = std::make_unique<TScNewSessionTicketExt>();
    int32_t n = message.ReadInt16();
    ticket->Ticket = message.ReadBytes(n);
    // The identity's 4-byte age field is stored in Lifetime.
    ticket->Lifetime = message.ReadInt32();
    Identities.Add(std::move(ticket));
    left -= n + 6;
  }
  // An identity that runs past the list length drives left below zero and is refused.
  if (left != 0) throw EScError(seInvalidMessage);
  int32_t binders = message.ReadInt16();
  for (int32_t index = 0; binders > 0; ++index) {
    // The n-th binder is attached to the n-th identity.
    TScNewSessionTicket* ticket = Identities.Items(index);
    int32_t n = message.ReadByte();
    ticket->Binder = message.ReadBytes(n);
    // Each binder costs its length byte plus n bytes.
    binders -= n + 1;
  }
  if (binders != 0) throw EScError(seInvalidMessage);
}

// --- key_share ---

namespace {

// FFDHE groups are numbered after all the EC groups, starting at kex_ffDHE2048.
bool IsFiniteField(TScKExNamedGroupType group) { return group >= kex_ffDHE2048; }

// The group's offset among the FFDHE groups selects the prime.
const TBigInteger& PrimeOf(TScKExNamedGroupType group) { return GetFFDHEPrime(group - kex_ffDHE2048); }

}  // namespace

void TTLSKeyShareExtension::Clear() {
  // The entries themselves are reset, not only the count, so keys from an earlier use do not
  // remain.
  for (TScKeyShareEntry& entry : Entries) entry = TScKeyShareEntry();
  EntryCount = 0;
  GreaseIndex = 0;
}

const TScKeyShareEntry& TTLSKeyShareExtension::GetEntry(int32_t index) const {
  if (index < 0 || index >= EntryCount) IndexError(index);
  return Entries[static_cast<size_t>(index)];
}

TScKeyShareEntry& TTLSKeyShareExtension::AppendEntry(TScKExNamedGroupType group) {
  if (group >= kNamedGroupCapacity) throw EScError(seInvalidInputArgs);
  for (int32_t i = 0; i < EntryCount; ++i)
    if (Entries[static_cast<size_t>(i)].Group == group) throw EScError(seDuplicateKExNamedGroup);
  if (EntryCount >= kNamedGroupCapacity) throw EScError(seInvalidInputArgs);
  TScKeyShareEntry& entry = Entries[static_cast<size_t>(EntryCount++)];
  entry = TScKeyShareEntry();
  entry.Group = group;
  return entry;
}

void TTLSKeyShareExtension::AddKeyShareGroup(TScKExNamedGroupType group) {
  TScKeyShareEntry& entry = AppendEntry(group);
  // If making the key fails, the slot is reset and the count restored, which leaves the list as it
  // was before the call.
  try {
    MakeOwnValue(entry);
  } catch (...) {
    entry = TScKeyShareEntry();
    --EntryCount;
    throw;
  }
}

void TTLSKeyShareExtension::MakeOwnValue(TScKeyShareEntry& entry) {
  if (IsFiniteField(entry.Group)) {
    // For FFDHE, a private exponent of the group's exponent size is drawn and its public value is
    // the generator raised to it modulo the prime; EC groups get a fresh key pair instead.
    IScRandom* random = ProcessRandom();
    if (!random) throw EScError(seInternalError);
    entry.PrivateValue = DrawDHExponent(*random, FFDHEExponentBits(entry.Group - kex_ffDHE2048));
    entry.PublicValue = DHPublicValue(FFDHEGenerator(), entry.PrivateValue, PrimeOf(entry.Group));
  } else {
    entry.Key = NewECKeyPair(entry.Group);
  }
}

TBytes TTLSKeyShareExtension::OwnValue(const TScKeyShareEntry& entry) {
  if (IsFiniteField(entry.Group))
    return entry.PublicValue->GetBytesPadded(PrimeOf(entry.Group).BitCount() / 8);
  return entry.Key->ECCryptography->EncodePoint(*entry.Key->PublicPoint);
}

void TTLSKeyShareExtension::WriteData(THandshakeMessage& message) {
  // A server's entry list holds at most one entry.
  int32_t count = ServerSide ? std::min<int32_t>(EntryCount, 1) : EntryCount;
  std::vector<TBytes> values(static_cast<size_t>(count));
  // A retry request names only the group, so no key is made and no value is written.
  if (!RetryRequest) {
    for (int32_t i = 0; i < count; ++i) {
      TScKeyShareEntry& entry = Entries[static_cast<size_t>(i)];
      // A key is made only for an entry that does not have one yet.
      bool missing = IsFiniteField(entry.Group) ? entry.PrivateValue.Empty() : !entry.Key;
      if (missing) MakeOwnValue(entry);
      values[static_cast<size_t>(i)] = OwnValue(entry);
    }
  }
  // Only the client's form has a list length; the server's single entry stands alone.
  if (!ServerSide) {
    // The GREASE entry takes 5 bytes: its code, a length of 1 and one zero byte. Each real entry
    // adds a 2-byte code, a 2-byte length and its value, so e.g. a 32-byte point adds 36.
    size_t length = GreaseIndex != 0 ? 5 : 0;
    for (const TBytes& value : values) length += 4 + value.size();
    // The total must fit in the 16-bit list length.
    if (length > 0xFFFF) throw EScError(seInvalidInputArgs);
    message.WriteInt16(static_cast<uint16_t>(length));
    if (GreaseIndex != 0) {
      message.WriteInt16(GreaseValue(GreaseIndex));
      message.WriteInt16(1);
      message.WriteByte(0);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    message.WriteInt16(TCipherSuites::NamedGroupCode(Entries[static_cast<size_t>(i)].Group));
    if (!RetryRequest) message.WriteVector16(values[static_cast<size_t>(i)]);
  }
}

void TTLSKeyShareExtension::ReadData(THandshakeMessage& message) {
  Clear();
  if (message.Remaining() == 0) {
    // A ClientHello's key_share holds its list length at least.
    if (ServerSide) throw EScError(seInvalidMessage);
    return;
  }
  // A server reads a ClientHello list with a 2-byte length; a client's entry fills the whole body.
  int32_t left = ServerSide ? message.ReadInt16() : message.Remaining();
  if (left > message.Remaining()) throw EScError(seInvalidMessage);
  while (left > 0) {
    uint16_t code = message.ReadInt16();
    left -= 2;
    int32_t group = GroupOfCode(code);
    if (group < 0) {
      // A client refuses a group it does not know, while a server skips that entry's value.
      if (!ServerSide) throw EScError(seInvalidEllipticCurveName);
      // With fewer than 2 bytes left no value length is read, which lets an entry consist of the
      // group code alone.
      if (left > 1) {
        int32_t n = message.ReadInt16();
        message.SkipBytes(n);
        left -= n + 2;
      }
      continue;
    }
    TScKeyShareEntry& entry = AppendEntry(static_cast<TScKExNamedGroupType>(group));
    // An entry holding only its group code keeps an empty value.
    if (left > 1) {
      int32_t n = message.ReadInt16();
      left -= n + 2;
      if (left < 0) throw EScError(seWrongExtensionData);
      TBytes value = message.ReadBytes(n);
      if (IsFiniteField(entry.Group)) {
        const TBigInteger& p = PrimeOf(entry.Group);
        // The value must be exactly the prime's byte length, e.g. 256 bytes for a 2048-bit prime.
        if (n != p.BitCount() / 8) throw EScError(seWrongExtensionData);
        TBigIntegerPtr y = TBigInteger::CreateFromBytes(value);
        TBigIntegerPtr top = p.Subtract(*TBigInteger::CreateFromInt64(1));
        // Y must lie in [2, p-2]: a BitCount below 2 rules out 0 and 1, and Y < p-1 rules out p-1
        // and anything above it.
        if (y->BitCount() < 2 || !y->LessThan(*top)) throw EScError(seWrongExtensionData);
        entry.PublicValue = std::move(y);
      } else {
        auto curve = CreateNamedECCryptography(static_cast<TScECName>(entry.Group));
        std::unique_ptr<TScCustomECPoint> point = curve->DecodePoint(value, 0, n);
        auto* bi = dynamic_cast<TScECPointBI*>(point.get());
        // A point that does not decode, or a projective point whose Z is missing or zero, is
        // refused.
        if (!point || (bi && (!bi->Z || bi->Z->BitCount() == 0))) throw EScError(seWrongECPointFormat);
        entry.PeerPoint = std::move(point);
      }
    }
  }
  // Value lengths that overrun the list drive left below zero and are refused.
  if (left != 0) throw EScError(seInvalidMessage);
  // The server's answer must hold exactly one share; zero shares or several are refused.
  if (!ServerSide && EntryCount != 1) throw EScError(seInvalidEllipticCurveName);
}

void TTLSKeyShareExtension::CopyTo(TTLSKeyShareExtension& d) const {
  d.Clear();
  d.GreaseIndex = GreaseIndex;
  d.EntryCount = EntryCount;
  // Only the groups are copied; the keys and values in the copy stay empty.
  for (int32_t i = 0; i < EntryCount; ++i) d.Entries[static_cast<size_t>(i)].Group = Entries[static_cast<size_t>(i)].Group;
}

}  // namespace zbx::secure
