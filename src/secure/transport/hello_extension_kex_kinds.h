#pragma once
// The hello extension kinds of key negotiation and resumption: signature_algorithms (and its
// _cert form), ec_point_formats, supported_groups, psk_key_exchange_modes and pre_shared_key.
// The scheme and group arrays have fixed capacities (every scheme, every group) and never grow.
#include <array>
#include <cstdint>
#include <functional>

#include "secure/base/big_integer.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/ec_cryptography.h"
#include "secure/transport/finite_field_dh.h"
#include "secure/transport/hello_extension_kinds.h"

namespace zbx::secure {

// The capacities of the scheme and group arrays.
constexpr int32_t kSignatureSchemeCapacity = kScSSLSignatureSchemeCount;
constexpr int32_t kNamedGroupCapacity = kScKExNamedGroupCount;

class TTLSSignatureAlgorithmsExtension
    : public TTLSExtensionOf<TTLSSignatureAlgorithmsExtension, ekSignatureAlgorithms> {
public:
  static constexpr const char* kClassName = "TTLSSignatureAlgorithmsExtension";
  // Every scheme, the SHA-1 ones after the SHA-2 and PSS ones and Ed25519 last.
  static std::unique_ptr<TTLSSignatureAlgorithmsExtension> CreateDefault();
  void WriteData(THandshakeMessage& message) override;
  // Known codes up to the capacity, duplicates kept; unknown codes skipped.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSSignatureAlgorithmsExtension& d) const {
    d.Schemes = Schemes;
    d.SchemeCount = SchemeCount;
  }
  // An index outside 0..SchemeCount - 1 raises "List index out of bounds (%d)".
  TScSSLSignatureScheme GetScheme(int32_t index) const;
  // Appends a scheme; a full array raises seInvalidInputArgs.
  void AddScheme(TScSSLSignatureScheme scheme);

  std::array<TScSSLSignatureScheme, kSignatureSchemeCapacity> Schemes{};
  int32_t SchemeCount = 0;
};

class TTLSSignatureAlgorithmsCertExtension
    : public TTLSExtensionOf<TTLSSignatureAlgorithmsCertExtension, ekSignatureAlgorithmsCert,
                             TTLSSignatureAlgorithmsExtension> {
public:
  static constexpr const char* kClassName = "TTLSSignatureAlgorithmsCertExtension";
  void CopyTo(TTLSSignatureAlgorithmsCertExtension& d) const { TTLSSignatureAlgorithmsExtension::CopyTo(d); }
};

// Bits: 0 uncompressed, 1 ansiX962_compressed_prime, 2 ansiX962_compressed_char2.
class TTLSEllipticCurvePointFormatsExtension
    : public TTLSExtensionOf<TTLSEllipticCurvePointFormatsExtension, ekEllipticCurvePointFormats> {
public:
  static constexpr const char* kClassName = "TTLSEllipticCurvePointFormatsExtension";
  // Always offers uncompressed points alone.
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSEllipticCurvePointFormatsExtension& d) const {
    d.PointFormats = PointFormats;
    d.Malformed = Malformed;
  }

  // Bit n: point format n (0 uncompressed).
  uint8_t PointFormats = 1;
  // The received list was empty or its length did not fill the body.
  bool Malformed = false;
};

class TTLSSupportedGroupsExtension : public TTLSExtensionOf<TTLSSupportedGroupsExtension, ekSupportedGroups> {
public:
  static constexpr const char* kClassName = "TTLSSupportedGroupsExtension";
  void WriteData(THandshakeMessage& message) override;
  // Known codes up to the capacity (no duplicate check); unknown and GREASE codes skipped.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSSupportedGroupsExtension& d) const {
    d.Groups = Groups;
    d.GroupCount = GroupCount;
    d.GreaseIndex = GreaseIndex;
    d.FiniteFieldCodeListed = FiniteFieldCodeListed;
  }
  // A group already present raises seDuplicateKExNamedGroup.
  void AddGroup(TScKExNamedGroupType group);
  void AddCurve(TScECName curve) { AddGroup(static_cast<TScKExNamedGroupType>(curve)); }
  // index 0..4: ffdhe2048..ffdhe8192.
  void AddFFDHEGroup(int32_t index);
  void Clear() {
    GroupCount = 0;
    GreaseIndex = 0;
    FiniteFieldCodeListed = false;
  }
  TScKExNamedGroupType GetGroup(int32_t index) const;

  std::array<TScKExNamedGroupType, kNamedGroupCapacity> Groups{};
  int32_t GroupCount = 0;
  // 1..16 sends that GREASE value first; 0 none.
  uint8_t GreaseIndex = 0;
  // The read list held a code of the finite-field range 256..511, known or not (RFC 7919, 4).
  bool FiniteFieldCodeListed = false;
  // Written without the groups TLS 1.3 does not define (RFC 8446, B.3.1.4: obsolete there, never
  // offered): set for a hello that offers TLS 1.3 alone, whatever the list holds for older versions.
  bool Tls13Only = false;
};

// Bits: 0 psk_ke, 1 psk_dhe_ke.
class TTLSPskKeyExchangeModesExtension
    : public TTLSExtensionOf<TTLSPskKeyExchangeModesExtension, ekPskKeyExchangeModes> {
public:
  static constexpr const char* kClassName = "TTLSPskKeyExchangeModesExtension";
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSPskKeyExchangeModesExtension& d) const { d.Modes = Modes; }

  uint8_t Modes = 3;
};

class TTLSPreSharedKeyExtension : public TTLSExtensionOf<TTLSPreSharedKeyExtension, ekPreSharedKey> {
public:
  static constexpr const char* kClassName = "TTLSPreSharedKeyExtension";
  // Client: the identities with their obfuscated ages, then a zeroed binder of the hash's size for
  // each (filled later by the TLS 1.3 service); a ticket older than its lifetime raises
  // seSesionTicketTimeExpired. Server: the selected identity.
  void WriteData(THandshakeMessage& message) override;
  // Server: the identities (as TScNewSessionTicketExt, Lifetime holding the obfuscated age) and
  // their binders; more binders than identities raise the list's index error. Client: the
  // selected identity.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSPreSharedKeyExtension& d) const;

  int32_t IdentityCount() const { return Identities.Count(); }
  // A copy of the ticket, of its own class.
  void AddIdentity(const TScNewSessionTicket& ticket);
  TScNewSessionTicket* GetIdentity(int32_t index) const { return Identities.Items(index); }

  TScNewSessionTicketList Identities;
  uint16_t SelectedIdentity = 0;
  TScHashAlgorithm BinderHashAlgorithm = shSHA256;
  // Unix seconds; the system clock unless a test sets another.
  std::function<uint32_t()> Clock;
};

struct TScKeyShareEntry {
  TScKExNamedGroupType Group = kex_x25519;
  // An own elliptic-curve key pair (with its curve object), made only for sending.
  std::unique_ptr<TScKeyECData> Key;
  // The peer's point, decoded by the group's curve object.
  std::unique_ptr<TScCustomECPoint> PeerPoint;
  // Finite-field groups: the own exponent, and the own or the peer's public value.
  TDHPrivateExponent PrivateValue;
  TBigIntegerPtr PublicValue;
};

class TTLSKeyShareExtension : public TTLSExtensionOf<TTLSKeyShareExtension, ekKeyShare> {
public:
  static constexpr const char* kClassName = "TTLSKeyShareExtension";
  // Makes the own values of entries that have none (a server only for its first entry); a client
  // writes the list (a GREASE entry first when GreaseIndex is set), a server its first entry, a
  // HelloRetryRequest only the group code.
  void WriteData(THandshakeMessage& message) override;
  // Never generates keys: peer points are decoded (infinity refused with seWrongECPointFormat),
  // finite-field values checked to lie strictly between 1 and p - 1 (else seWrongExtensionData). A
  // client refuses unknown groups and anything but one entry (seInvalidEllipticCurveName); a server
  // skips unknown groups.
  void ReadData(THandshakeMessage& message) override;
  // Clears the destination, then copies GreaseIndex and the groups (no keys or values).
  void CopyTo(TTLSKeyShareExtension& d) const;

  // An entry for the group with a fresh own key pair or value; a group present raises
  // seDuplicateKExNamedGroup.
  void AddKeyShare(TScECName curve) { AddKeyShareGroup(static_cast<TScKExNamedGroupType>(curve)); }
  void AddKeyShareGroup(TScKExNamedGroupType group);
  void Clear();
  int32_t GetEntryCount() const { return EntryCount; }
  // An index outside 0..EntryCount - 1 raises "List index out of bounds (%d)".
  const TScKeyShareEntry& GetEntry(int32_t index) const;
  TScKExNamedGroupType GetGroup(int32_t index) const { return GetEntry(index).Group; }

  std::array<TScKeyShareEntry, kNamedGroupCapacity> Entries;
  int32_t EntryCount = 0;
  bool RetryRequest = false;
  uint8_t GreaseIndex = 0;

private:
  // Adds an entry; a duplicate group raises seDuplicateKExNamedGroup.
  TScKeyShareEntry& AppendEntry(TScKExNamedGroupType group);
  static void MakeOwnValue(TScKeyShareEntry& entry);
  static TBytes OwnValue(const TScKeyShareEntry& entry);
};

}  // namespace zbx::secure
