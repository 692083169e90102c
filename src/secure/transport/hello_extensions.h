#pragma once
// TLS hello extensions: TTLSHelloExtension, the base of every extension kind, and
// TTLSHelloExtensions, the extensions of one side of a handshake with its duplicate rules, its
// writer (ordering, TLS 1.3 message filtering, ClientHello padding) and its reader.
//
// The reader never goes past its data: a block or an extension whose length runs past what is
// left raises seInvalidMessage, as does a kind's reader that leaves bytes of its own extension
// unread; the next extension always starts at the end of the previous one.
#include <cstdint>
#include <memory>

#include "foundation/object_list.h"
#include "foundation/persistent.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

// The kind numbers; each indexes the table of type codes and classes.
enum TTLSExtensionKind : uint8_t {
  ekUnknown,
  ekServerName,
  ekMaxFragmentLength,
  ekRecordSizeLimit,
  ekExtendedMasterSecret,
  ekSessionTicket,
  ekSignatureAlgorithms,
  ekCertificateStatusRequest,
  ekSignedCertificateTimestamp,
  ekApplicationLayerProtocolNegotiation,
  ekChannelId,
  ekSupportedGroups,
  ekEllipticCurvePointFormats,
  ekRenegotiationIndication,
  ekClientHelloPadding,
  ekSupportedVersions,
  ekPskKeyExchangeModes,
  ekPreSharedKey,
  ekEarlyData,
  ekCookie,
  ekSignatureAlgorithmsCert,
  ekKeyShare,
  ekPostHandshakeAuth,
  ekGrease,
};
constexpr int32_t kExtensionKindCount = 24;

// The wire code of each kind (0xFFFF for the unknown placeholder, 0x7A7A for GREASE).
uint16_t ExtensionKindCode(TTLSExtensionKind kind);

// GREASE values (RFC 8701): entry i (1..16) is 0x0A0A + (i - 1) * 0x1010; entry 0 is 0, unused.
constexpr int32_t kGreaseCount = 17;
uint16_t GreaseValue(int32_t index);

class TTLSHelloExtension : public TPersistent {
public:
  // The wire code; the kind's code except for the kinds that hold the code they were read with.
  virtual uint16_t GetExtensionType() const { return ExtensionKindCode(GetKind()); }
  virtual TTLSExtensionKind GetKind() const = 0;
  // Appends the extension_data.
  virtual void WriteData(THandshakeMessage& message) {}
  // Reads the extension_data; the message's Finish is the end of this extension's data.
  virtual void ReadData(THandshakeMessage& message) {}
  // A new extension of the same class with default values.
  virtual std::unique_ptr<TTLSHelloExtension> CreateSame() const = 0;

  // The local end is the server; set by the list before every read and write.
  bool ServerSide = false;
};

using TTLSExtensionFactory = std::unique_ptr<TTLSHelloExtension> (*)();

class TTLSHelloExtensions {
public:
  TTLSHelloExtensions() = default;
  TTLSHelloExtensions(const TTLSHelloExtensions&) = delete;
  TTLSHelloExtensions& operator=(const TTLSHelloExtensions&) = delete;

  int32_t Count() const { return items_.Count(); }
  // An index outside the list raises the list's index error.
  TTLSHelloExtension* Items(int32_t index) const { return items_.Items(index); }
  void Delete(int32_t index) { items_.Delete(index); }
  void Clear() { items_.Clear(); }

  // Appends and answers the index. A second extension of one kind (for unknown extensions, of one
  // type code) raises seExtensionClassDuplicated; a second GREASE extension answers -1 and is
  // handed back in `extension` (nothing is added).
  int32_t Add(std::unique_ptr<TTLSHelloExtension>& extension);
  int32_t Add(std::unique_ptr<TTLSHelloExtension>&& extension);
  // Clears, then adds a copy of each of source's extensions, same classes.
  void Assign(const TTLSHelloExtensions& source);

  // The first item of class T or a descendant; nullptr when none.
  template <class T>
  T* FindByClass() const {
    for (int32_t i = 0; i < Count(); ++i)
      if (auto* found = dynamic_cast<T*>(Items(i))) return found;
    return nullptr;
  }
  template <class T>
  T* GetOrAdd() {
    if (T* found = FindByClass<T>()) return found;
    auto created = std::make_unique<T>();
    T* raw = created.get();
    Add(std::move(created));
    return raw;
  }
  template <class T>
  void RemoveByClass() {
    for (int32_t i = 0; i < Count(); ++i)
      if (dynamic_cast<T*>(Items(i))) return Delete(i);
  }

  // Appends the extensions block. A client passes spTls12 whatever the version.
  void WriteExtensions(THandshakeMessage& message, bool serverSide, TScSSLProtocol version);
  // Reads an extensions block at the message's Position; nothing when no bytes remain.
  void ReadExtensions(THandshakeMessage& message, bool serverSide);

  // The class of a type code: the kind table, then the GREASE values, else the unknown class.
  static TTLSExtensionFactory ClassByCode(uint16_t code);

private:
  void MoveItem(int32_t from, int32_t to);
  void WriteOne(THandshakeMessage& message, TTLSHelloExtension& extension);

  TCRObjectList<TTLSHelloExtension> items_;
};

// A TLS 1.3 session ticket with the extensions of its NewSessionTicket message.
class TScNewSessionTicketExt : public TScNewSessionTicket {
public:
  const char* ClassName() const override { return "TScNewSessionTicketExt"; }
  std::unique_ptr<TScNewSessionTicket> CreateSame() const override { return std::make_unique<TScNewSessionTicketExt>(); }
  void AssignTo(TScNewSessionTicket& dest) const override;

  TTLSHelloExtensions Extensions;
};

}  // namespace zbx::secure
