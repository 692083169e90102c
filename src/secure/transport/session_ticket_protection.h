#pragma once
// Session tickets a server issues: the process-wide ticket keys with their daily rotation, the
// ticket (key name, IV, AES-128-CBC body, HMAC-SHA-256; 192 bytes, longer when it carries the
// client's certificates), the lifetime and age checks, and the four handlers of the security
// options that may replace each step. The protocol services call it; the key state is made and
// freed by the transport's start-up.
#include <cstdint>
#include <memory>

#include "secure/transport/hello_extensions.h"
#include "secure/transport/security_options.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

// Ticket layout; bytes kTicketEncryptedStart..(size - kTicketMacSize) are encrypted, the rest
// clear. A ticket of a session whose peer sent certificates goes on after byte 159 with them
// (a 24-bit length, then each certificate with a 24-bit length), padded with random bytes to the
// cipher's block; its MAC takes its last 32 bytes.
constexpr int32_t kTicketSize = 192;
constexpr int32_t kTicketKeyNameSize = 16;
constexpr int32_t kTicketKeySize = 16;
constexpr int32_t kTicketIvOffset = 16;
constexpr int32_t kTicketEncryptedStart = 32;
constexpr int32_t kTicketCreationTimeOffset = 32;  // 32-bit little-endian
constexpr int32_t kTicketAgeAddOffset = 36;        // 32-bit little-endian
constexpr int32_t kTicketNonceOffset = 40;
constexpr int32_t kTicketNonceSize = 8;
constexpr int32_t kTicketVersionOffset = 48;
constexpr int32_t kTicketSuiteOffset = 49;  // big-endian, as on the wire
constexpr int32_t kTicketCompressionOffset = 51;
constexpr int32_t kTicketSessionIdLengthOffset = 52;
constexpr int32_t kTicketSessionIdOffset = 53;
constexpr int32_t kTicketMaxSessionId = 32;
constexpr int32_t kTicketMasterSecretLengthOffset = 85;
constexpr int32_t kTicketMasterSecretOffset = 86;
constexpr int32_t kTicketMaxMasterSecret = 48;
constexpr int32_t kTicketFlagsOffset = 134;
constexpr uint8_t kTicketFlagExtendedMasterSecret = 1;
constexpr int32_t kTicketSetupTagOffset = 135;  // kSetupTagSize bytes
constexpr int32_t kTicketFillerOffset = 151;
constexpr int32_t kTicketMacStart = 160;  // of a ticket without certificates
constexpr int32_t kTicketPeerChainOffset = 160;
constexpr int32_t kTicketMacSize = 32;
// The most bytes the certificates of a ticket take (their lengths included); a session whose
// peer sent more gets tickets that never resume.
constexpr int32_t kTicketMaxPeerChain = 16384;
// Seconds a key pair stays current.
constexpr uint32_t kTicketKeyRotationPeriod = 86400;

// Encrypts bytes 32..(size - 33) of a ticket in place with the IV of bytes 16..31 and writes the
// MAC into its last 32 bytes, under two keys the ticket key (16 bytes) gives: HMAC-SHA-256 under
// it of "ticket encryption key" (its first 16 bytes, the AES-128 key) and of "ticket mac key" (the
// HMAC-SHA-256 key). A size other than 192 plus a multiple of 16 raises seInvalidInputArgs.
void SealSessionTicket(const TBytes& key, TBytes& ticket);

// The clock of ticket times, ages and rotation: UTC seconds (GetUnixTime). Tests replace it;
// nullptr restores it.
using TUnixClock = uint32_t (*)();
void SetSessionTicketClock(TUnixClock clock);
uint32_t SessionTicketNow();

// Start-up and shut-down of the process-wide key state (empty keys, no rotation yet).
void InitSessionTicketKeys();
void FiniSessionTicketKeys();

// The ticket operations of one protocol service: sender is the service (handed to the handlers),
// protocolIndex its version index written into the tickets it makes.
class TSessionTicketProtection {
public:
  TSessionTicketProtection(const TScSecurityOptions& options, void* sender, int32_t protocolIndex)
      : options_(options), sender_(sender), protocolIndex_(protocolIndex) {}

  // The current key pair, rotated when the last rotation is more than a day old.
  void GetTicketKeys(TBytes& keyName, TBytes& key);
  // The key whose name starts the ticket bytes (current, then previous); empty when none.
  TBytes FindTicketKey(const TBytes& ticketBytes);
  // A new ticket for the session (whose ticket counter advances). A key name other than 16
  // bytes from OnGetSessionTicketKeys raises EScError seInternalError.
  std::unique_ptr<TScNewSessionTicketExt> EncryptTicket(TScSSLSessionInfo& session);
  // Fills the session from a presented ticket: True when it is authentic, well formed and within
  // its lifetime. Never raises for a bad ticket. Whether the session fits the server that reads
  // it (version, set-up tag, extended master secret) is the server's to judge.
  bool DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session);

private:
  bool ReadTicketBody(TScNewSessionTicket& ticket, TScSSLSessionInfo& session);

  const TScSecurityOptions& options_;
  void* sender_;
  int32_t protocolIndex_;
};

}  // namespace zbx::secure
