#pragma once
// The small shared types of the TLS engine: protocol versions and their wire bytes, compression
// methods, the cipher-suite collection, session tickets and the session information kept for
// resumption, and the finite-field Diffie-Hellman groups of RFC 7919.
#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/object_list.h"
#include "secure/base/big_integer.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/collection.h"
#include "secure/transport/message_buffers.h"

namespace zbx::secure {

class TScCertificate;

enum TScSSLProtocol : uint8_t { spSsl3, spTls1, spTls11, spTls12, spTls13 };
// A set of protocols, bit i for value i.
using TScSSLProtocols = uint8_t;
constexpr TScSSLProtocols ProtocolBit(TScSSLProtocol p) { return static_cast<TScSSLProtocols>(1u << p); }

class TScSSLVersionHelper {
public:
  TScSSLVersionHelper() = delete;
  // The highest member not above limit (a limit outside spTls1..spTls13 considers spSsl3 only).
  static bool FindHighestVersion(TScSSLProtocols protocols, TScSSLProtocol limit, TScSSLProtocol& version);
  // As above; none raises seNotAgreeOnProtocol.
  static TScSSLProtocol GetHighestVersion(TScSSLProtocols protocols, TScSSLProtocol limit);
  // TLS 1.3 never comes from these bytes: 3.3 and above is TLS 1.2.
  static TScSSLProtocol WireToProtocol(uint8_t major, uint8_t minor);
  static std::array<uint8_t, 2> ProtocolToWire(TScSSLProtocol protocol);
  // spSsl3 for an empty set.
  static TScSSLProtocol LowestProtocol(TScSSLProtocols protocols);
  static TScSSLProtocol HighestProtocol(TScSSLProtocols protocols);
};

class TScCompressionHelper {
public:
  TScCompressionHelper() = delete;
  // 0 null, 1 DEFLATE; anything else raises seInvalidCompressionAlgorithm.
  static TScCompression WireToCompression(uint8_t method);
  // The methods offered, null first.
  static TBytes CompressionToWireList(TScCompression compression);
};

class TScLayersHelper {
public:
  TScLayersHelper() = delete;
  static TScContentType ContentTypeFromWire(uint8_t code) { return secure::ContentTypeFromWire(code); }
  static TScHandshakeType HandshakeTypeFromWire(uint8_t code) { return secure::HandshakeTypeFromWire(code); }
};

// Text form: the suite name ("ECDHE_RSA_AES_128_GCM_SHA256", "NONE" for caNone); setting it
// parses a name or a registry name, blanks trimmed.
class TScSSLCipherSuiteItem : public TScCollectionItem {
public:
  using TScCollectionItem::TScCollectionItem;
  std::string GetAsString() const override;
  void SetAsString(std::string_view value) override;
  TScSSLCipherAlgorithm GetCipherAlgorithm() const { return cipherAlgorithm_; }
  void SetCipherAlgorithm(TScSSLCipherAlgorithm value);

private:
  TScSSLCipherAlgorithm cipherAlgorithm_ = caNone;
};

// In preference order.
class TScSSLCipherSuites : public TScCollection {
public:
  explicit TScSSLCipherSuites(void* owner)
      : TScCollection(owner, &TScCollection::ItemClass<TScSSLCipherSuiteItem>) {}
  TScSSLCipherSuiteItem* AddSuite(TScSSLCipherAlgorithm algorithm);
  std::vector<TScSSLCipherAlgorithm> GetCipherAlgorithms() const;
  // Replaces the content with source's suites.
  void Assign(const TScSSLCipherSuites& source);
};

class TScNewSessionTicket {
public:
  TScNewSessionTicket() = default;
  TScNewSessionTicket(const TScNewSessionTicket&) = delete;
  TScNewSessionTicket& operator=(const TScNewSessionTicket&) = delete;
  virtual ~TScNewSessionTicket() = default;

  virtual const char* ClassName() const { return "TScNewSessionTicket"; }
  // A new empty ticket of the same class.
  virtual std::unique_ptr<TScNewSessionTicket> CreateSame() const { return std::make_unique<TScNewSessionTicket>(); }
  // Copies the six fields (a derived class copies its own as well).
  virtual void AssignTo(TScNewSessionTicket& dest) const;

  uint32_t CreationTime = 0;
  // Seconds; in a presented TLS 1.3 identity, the obfuscated ticket age.
  uint32_t Lifetime = 0;
  uint32_t AgeAdd = 0;
  TBytes Nonce;
  TBytes Ticket;
  TBytes Binder;
};

class TScNewSessionTicketList {
public:
  int32_t Count() const { return items_.Count(); }
  // An index outside the list raises the list's index error.
  TScNewSessionTicket* Items(int32_t index) const { return items_.Items(index); }
  void Add(std::unique_ptr<TScNewSessionTicket> ticket) { items_.Add(std::move(ticket)); }
  void Delete(int32_t index) { items_.Delete(index); }
  void Clear() { items_.Clear(); }
  // Clears, then adds a copy of each source ticket of the same class.
  void Assign(const TScNewSessionTicketList& source);

private:
  TCRObjectList<TScNewSessionTicket> items_;
};

// The size of a server session's set-up tag.
constexpr int32_t kSetupTagSize = 16;

class TScSSLSessionInfo {
public:
  TScSSLSessionInfo() = default;
  TScSSLSessionInfo(const TScSSLSessionInfo&) = delete;
  TScSSLSessionInfo& operator=(const TScSSLSessionInfo&) = delete;
  ~TScSSLSessionInfo() { Clear(); }

  void AssignTo(TScSSLSessionInfo& dest) const;
  // False wipes the secrets (Clear).
  void SetResumable(bool value);
  bool GetResumable() const { return resumable_; }
  // Zeroes and empties the master secret, clears the extended flag and the tickets.
  void Clear();
  void SetMasterSecret(const TBytes& secret);
  const TBytes& GetMasterSecret() const { return masterSecret_; }

  TScSSLCipherAlgorithm CipherAlgorithm = caNone;
  TScCompression Compression = csNone;
  TScSSLProtocol ProtocolVersion = spSsl3;
  // The peer's leaf: in a connection's own session, the certificate its handshake layer holds; a
  // copy made by AssignTo holds its own (shared among copies of copies), so it outlives the
  // connection.
  TScCertificate* PeerCertificate = nullptr;
  bool DisableInsertEmptyFragment = false;
  TBytes SessionID;
  bool ExtendedMasterSecret = false;
  TBytes TicketNonce;
  TScNewSessionTicketList Tickets;
  int32_t TicketCounter = 0;
  // The certificates the peer sent, DER, leaf first (empty: none). A connection that resumes the
  // session shows its leaf as PeerCertificate; a server checks them again before it resumes.
  std::vector<TBytes> PeerChain;
  // A server's session: the tag of the set-up that made it (its own chain, whether it asks for
  // client certificates and ServerName, kSetupTagSize bytes). A ticket resumes only where the tags
  // match.
  TBytes SetupTag;
  // A server's session: the host name the client's server_name named, lower-cased (empty: none).
  std::string ServerName;

private:
  bool resumable_ = false;
  TBytes masterSecret_;
  std::shared_ptr<TScCertificate> ownedPeer_;
};

// The certificate of DER bytes, or null when they are no certificate or hold more than one.
std::unique_ptr<TScCertificate> DecodeCertificate(const TBytes& der);

constexpr int32_t kFFDHEGroupCount = 5;
// group: 0..4 for ffdhe2048..ffdhe8192 (a TScKExNamedGroupType minus kex_ffDHE2048); any other
// value raises the internal-error exception.
const TBigInteger& GetFFDHEPrime(int32_t group);
const TBigInteger& FFDHEGenerator();

// Start-up and shut-down steps.
void InitFFDHEGroups();
void FiniFFDHEGroups();

}  // namespace zbx::secure
