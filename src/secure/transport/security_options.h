#pragma once
// TScSecurityOptions, the settings of one TLS connection: versions, suites and compression, the
// side played, how the peer's chain is judged, record-layer switches, the server's policy, the two
// hello extension lists and the handlers that may replace the session-ticket protection. It owns
// nothing but its own values: lists, certificates, storage and session are references; a CA
// certificate taken from a storage is held by a counted reference (HoldCACertificate).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/class_info.h"
#include "foundation/persistent.h"
#include "secure/keys/certificate_status.h"
#include "secure/keys/storage_item.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

class TScCertificate;
class TScCertificateList;
class TScCRL;
class TScDistinguishedNameList;
class TScStorage;
class TTLSHelloExtensions;

// Bit n: the group of ordinal n.
using TScKExNamedGroupTypes = uint32_t;

enum TScSSLEntity : uint8_t { ceClient, ceServer };

using TScSelectCertificatesEvent =
    std::function<void(const TScDistinguishedNameList* acceptableIssuers, TScCertificateList* certificates)>;
using TScRemoteCertificateValidationEvent = std::function<void(
    void* sender, TScCertificate* certificate, TScCertificateList* certificates, TScCertificateStatusSet& status)>;
// Sees the chain (leaf first, the anchor included) and the status of each chain check before
// OnServerCertificateValidation; it changes nothing, so it does not make a chain without an anchor
// worth checking as that handler does.
using TScCertificateCheckedEvent = std::function<void(const std::vector<TScCertificate*>& chain, uint16_t status)>;
using TScNeedCertificateValidationEvent = std::function<void(void* sender, bool& validate)>;
using TScClientHelloEvent = std::function<void(void* sender, bool& reject)>;
// Fills the ticket (its Ticket bytes at least) from the session.
using TScEncryptSessionTicketEvent =
    std::function<void(void* sender, TScSSLSessionInfo& session, TScNewSessionTicket& ticket)>;
// Restores the session from a presented ticket; valid (False on entry) is the final answer.
using TScDecryptSessionTicketEvent =
    std::function<void(void* sender, TScNewSessionTicket& ticket, TScSSLSessionInfo& session, bool& valid)>;
// The current key name (16 bytes) and key.
using TScGetSessionTicketKeysEvent = std::function<void(void* sender, TBytes& keyName, TBytes& key)>;
// The key of a presented ticket's bytes; empty when none.
using TScFindSessionTicketKeyEvent = std::function<void(void* sender, const TBytes& ticketBytes, TBytes& key)>;

// The groups a server accepts for a key exchange of any version: kex_x25519, the secp256r1/k1,
// secp384r1 and secp521r1 curves, the binary curves from sect283 up and the five finite-field
// groups (the curves under 256 bits are left out). Under TLS 1.3 only the groups of that version
// count (group_preference.h).
constexpr TScKExNamedGroupTypes kDefaultAllowedGroups = 0x7FF00F01;

class TScSecurityOptions : public TPersistent, public IClassTyped {
public:
  static const TClassInfo ClassInfo;

  TScSecurityOptions() = default;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  const char* ClassName() const override { return ClassType().Name; }
  // Copies every field into a destination of this class (by class name); references stay shared.
  // Any other destination raises the persistent base's assignment error and changes nothing.
  void AssignTo(TPersistent& dest) const override;

  // A copy of the array; later changes of the source do not reach it.
  void SetCipherSuites(const std::vector<TScSSLCipherAlgorithm>& suites) { CipherSuites = suites; }
  // The tickets a server issues: TicketCount, or none when it could not resume them. Tickets sealed
  // with OnGetSessionTicketKeys's keys open only with OnFindSessionTicketKey (or through
  // OnDecryptSessionTicket): a server with the first handler alone issues none.
  int32_t TicketsToIssue() const;
  // CACertificate := the certificate (of a storage's list), held by a counted reference of these
  // options and of their copies: the list may let it go at any time (the storage's Invalidate),
  // while a connection checks each later handshake (a renegotiation) against it. Null clears both.
  void HoldCACertificate(Ref<TScStorageItem> certificate);

  std::vector<TScSSLCipherAlgorithm> CipherSuites;
  TScCompression Compression = csNone;
  TScSSLProtocols Protocols = 0;
  TScSSLEntity Entity = ceClient;
  TScSelectCertificatesEvent OnSelectCertificates;
  TScRemoteCertificateValidationEvent OnServerCertificateValidation;
  TScCertificateCheckedEvent OnCertificateChecked;
  TScObtainCRLEvent OnObtainCRL;
  TScNeedCertificateValidationEvent OnNeedCertificateValidation;
  TScCertificate* CACertificate = nullptr;
  TScStorage* TrustedStorage = nullptr;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  std::string ExpectedHostName;
  bool OrderCertificateChain = false;
  bool DisableInsertEmptyFragment = false;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool KeepOpenOnDestroy = false;
  bool AsyncReceive = false;
  bool StartAsyncReceive = false;
  int32_t MinDHKeySize = 1024;  // bits
  bool UseClientInitiatedRenegotiation = false;
  int32_t Timeout = 0;  // milliseconds
  // 0 off, 1 accepted, 2 required.
  uint8_t ExtendedMasterSecretMode = 1;
  TTLSHelloExtensions* ClientHelloExtensions = nullptr;
  TTLSHelloExtensions* ServerHelloExtensions = nullptr;
  TScSSLSessionInfo* SessionToResume = nullptr;
  bool AllowRenegotiation = false;
  int32_t RecordSizeLimit = 0;
  TScDistinguishedNameList* AcceptableIssuers = nullptr;
  bool RequestClientCertificate = false;
  int32_t TicketLifetime = 600;  // seconds
  int32_t TicketCount = 0;
  TScKExNamedGroupTypes AllowedGroups = kDefaultAllowedGroups;
  TScClientHelloEvent OnClientHello;
  TScEncryptSessionTicketEvent OnEncryptSessionTicket;
  TScDecryptSessionTicketEvent OnDecryptSessionTicket;
  TScGetSessionTicketKeysEvent OnGetSessionTicketKeys;  // needs OnFindSessionTicketKey (TicketsToIssue)
  TScFindSessionTicketKeyEvent OnFindSessionTicketKey;

private:
  Ref<TScStorageItem> heldCACertificate_;
};

}  // namespace zbx::secure
