// The code of session_ticket_protection.h.
#include "secure/transport/session_ticket_protection.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>

#include "access/crypto_bytes.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/base/system_routines.h"
#include "secure/transport/tls13_key_schedule.h"

namespace zbx::secure {

namespace {

// Every connection of the process shares it; the arrays are replaced whole under the lock.
struct TicketKeyState {
  // Guards all five fields below; Reset, GetTicketKeys and FindTicketKey each hold it for their
  // whole body, so no reader sees a key name paired with the other key.
  TCriticalSection lock;
  // Sixteen random bytes written at the start of every ticket sealed with currentKey;
  // FindTicketKey picks the key by matching this prefix.
  TBytes currentKeyName;
  TBytes currentKey;
  // The pair replaced at the last rotation, kept so tickets sealed during the previous period
  // still open; the pair before it is wiped when the next rotation happens.
  TBytes previousKeyName;
  TBytes previousKey;
  // SessionTicketNow() at the last rotation; 0 until the first one, which an empty currentKey
  // forces anyway.
  uint32_t lastKeyRotation = 0;

  // Wipes all four arrays and clears the rotation time, so the next GetTicketKeys makes a fresh
  // pair and every ticket issued before stops opening.
  void Reset() {
    std::lock_guard guard(lock);
    for (TBytes* b : {&currentKeyName, &currentKey, &previousKeyName, &previousKey}) ZeroAndClear(*b);
    lastKeyRotation = 0;
  }
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
TicketKeyState& KeyState() {
  static TicketKeyState state;
  return state;
}

// Null means GetUnixTime; atomic because a test may swap the clock while connections read it.
std::atomic<TUnixClock> ticketClock{nullptr};

// The returned array holds exactly count random bytes.
TBytes RandomBytes(int32_t count) {
  TBytes out(static_cast<size_t>(count));
  PackageRandom().GetBytes(out.data(), count);
  return out;
}

// Whether a ticket may have this size: 192 bytes, or more by whole cipher blocks up to the
// largest list of certificates a ticket carries.
bool ValidTicketSize(size_t size) {
  // Example: 192 and 208 pass, 200 fails (8 is not a whole block), and the largest that passes is
  // 192 + 16384 = 16576.
  return size >= static_cast<size_t>(kTicketSize) && (size - kTicketSize) % 16 == 0 &&
         size <= static_cast<size_t>(kTicketSize + kTicketMaxPeerChain);
}

// Returns the 32-byte SHA-256 HMAC of data under key.
TBytes HmacSha256(const TBytes& key, std::span<const uint8_t> data) {
  THMAC hmac(CipherFactory::GetHashClass(shSHA256), key);
  return hmac.ComputeHash(data);
}

// The two keys a ticket key gives, so that no key both encrypts and authenticates: each the
// HMAC-SHA-256 under the ticket key of its label, the cipher's cut to AES-128's 16 bytes.
struct TTicketKeys {
  // Cipher ends up 16 bytes (AES-128), Mac keeps all 32 bytes of its HMAC.
  TBytes Cipher, Mac;

  explicit TTicketKeys(const TBytes& key) {
    static constexpr std::string_view kCipherLabel = "ticket encryption key", kMacLabel = "ticket mac key";
    auto bytes = [](std::string_view label) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label.data()), label.size());
    };
    Cipher = HmacSha256(key, bytes(kCipherLabel));
    // The 16 bytes beyond the AES key are zeroed before resize, since shrinking a vector keeps
    // them in its storage.
    platform::SecureWipe(Cipher.data() + kTicketKeySize, Cipher.size() - kTicketKeySize);
    Cipher.resize(kTicketKeySize);
    Mac = HmacSha256(key, bytes(kMacLabel));
  }
  // Both derived keys are wiped when the object leaves scope, on normal return or exception.
  ~TTicketKeys() {
    ZeroAndClear(Cipher);
    ZeroAndClear(Mac);
  }
  // Copying is deleted so there is only one copy of the derived keys to wipe.
  TTicketKeys(const TTicketKeys&) = delete;
  TTicketKeys& operator=(const TTicketKeys&) = delete;
};

// The MAC of the bytes before macStart.
TBytes TicketMac(const TTicketKeys& keys, const uint8_t* ticket, size_t macStart) {
  // The MAC covers the clear key name and IV as well as the ciphertext, so changing any of them
  // makes the ticket fail.
  return HmacSha256(keys.Mac, std::span<const uint8_t>(ticket, macStart));
}

// AES-128-CBC over the encrypted part (up to macStart), in place, with the ticket's own IV.
void CryptBody(const TTicketKeys& keys, uint8_t* ticket, size_t macStart, bool encrypt) {
  // The IV sits at bytes 16..31, outside the encrypted range starting at 32, so it is still
  // readable when the ticket is opened.
  TBytes iv(ticket + kTicketIvOffset, ticket + kTicketIvOffset + 16);
  auto cipher = CipherFactory::CreateCipher(saAES128_cbc, keys.Cipher, iv);
  // For a 192-byte ticket macStart is 160, so 128 bytes (8 blocks) are encrypted; each extra 16
  // bytes of ticket adds one block, so the length is always whole blocks and no cipher padding is
  // needed.
  const auto length = static_cast<int32_t>(macStart) - kTicketEncryptedStart;
  if (encrypt)
    cipher->Encrypt(ticket, kTicketEncryptedStart, length, ticket, kTicketEncryptedStart);
  else
    cipher->Decrypt(ticket, kTicketEncryptedStart, length, ticket, kTicketEncryptedStart);
}

bool StartsWith(const TBytes& bytes, const TBytes& prefix) {
  // An empty prefix never matches, so before the second rotation the empty previous name cannot
  // select the empty previous key.
  return !prefix.empty() && bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Writes the low 24 bits big-endian; the kTicketMaxPeerChain limit keeps the values passed here
// far below 2^24.
void PutUInt24(TBytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Big-endian counterpart of PutUInt24.
size_t ReadUInt24(const uint8_t* p) { return size_t{p[0]} << 16 | size_t{p[1]} << 8 | p[2]; }

// The certificates as a ticket holds them: a 24-bit length, then each with a 24-bit length.
// Empty when there are none or they take more than kTicketMaxPeerChain bytes (tooLarge).
TBytes EncodePeerChain(const std::vector<TBytes>& chain, bool& tooLarge) {
  // Set on every call so a caller's flag reads false unless this call found the chain too large.
  tooLarge = false;
  TBytes out;
  if (chain.empty()) return out;
  size_t total = 0;
  // Each certificate costs its 3-byte length plus its bytes: certificates of 1000 and 500 bytes
  // give total 1506 and an encoding of 1509.
  for (const TBytes& certificate : chain) total += 3 + certificate.size();
  // The limit counts the outer 3-byte length too.
  if (total + 3 > static_cast<size_t>(kTicketMaxPeerChain)) {
    tooLarge = true;
    return out;
  }
  PutUInt24(out, total);
  for (const TBytes& certificate : chain) {
    PutUInt24(out, certificate.size());
    out.insert(out.end(), certificate.begin(), certificate.end());
  }
  return out;
}

// Reads the certificates of a ticket's tail (length bytes at p, random padding of less than a
// block after them). False for anything else.
bool ReadPeerChain(const uint8_t* p, size_t length, std::vector<TBytes>& chain) {
  if (length < 3) return false;
  const size_t total = ReadUInt24(p);
  // Rejects an empty list, a total running past the tail, and 16 or more bytes left over. Example:
  // a 1509-byte encoding padded to 1520 gives total 1506 and leaves 1520 - 3 - 1506 = 11 bytes of
  // padding.
  if (total == 0 || total > length - 3 || length - 3 - total >= 16) return false;
  for (size_t at = 3; at < 3 + total;) {
    // At least three bytes must remain for the next certificate's length.
    if (3 + total - at < 3) return false;
    const size_t size = ReadUInt24(p + at);
    at += 3;
    // A zero-length certificate, or one running past total, makes the whole chain invalid.
    if (size == 0 || size > 3 + total - at) return false;
    chain.emplace_back(p + at, p + at + size);
    at += size;
  }
  return true;
}

}  // namespace

void SealSessionTicket(const TBytes& key, TBytes& ticket) {
  if (!ValidTicketSize(ticket.size()) || key.size() != static_cast<size_t>(kTicketKeySize))
    throw EScError(seInvalidInputArgs);
  // For a 192-byte ticket the MAC occupies bytes 160..191.
  const size_t macStart = ticket.size() - kTicketMacSize;
  const TTicketKeys keys(key);
  // Encrypt first, then MAC the ciphertext; ReadTicketBody checks in the reverse order.
  CryptBody(keys, ticket.data(), macStart, true);
  const TBytes mac = TicketMac(keys, ticket.data(), macStart);
  std::memcpy(ticket.data() + macStart, mac.data(), kTicketMacSize);
}

void SetSessionTicketClock(TUnixClock clock) { ticketClock.store(clock); }

uint32_t SessionTicketNow() {
  TUnixClock clock = ticketClock.load();
  return clock ? clock() : GetUnixTime();
}

// Init and Fini do the same wipe, so calling either leaves empty keys and no rotation yet.
void InitSessionTicketKeys() { KeyState().Reset(); }
void FiniSessionTicketKeys() { KeyState().Reset(); }

void TSessionTicketProtection::GetTicketKeys(TBytes& keyName, TBytes& key) {
  // A handler replaces the shared key state entirely; EncryptTicket checks the sizes it returns.
  if (options_.OnGetSessionTicketKeys) {
    options_.OnGetSessionTicketKeys(sender_, keyName, key);
    return;
  }
  TicketKeyState& state = KeyState();
  std::lock_guard guard(state.lock);
  const uint32_t age = SessionTicketNow() - state.lastKeyRotation;  // a clock gone back rotates
  // First call: lastKeyRotation is 0, so age equals the clock's time, far above 86400, and a
  // rotation happens even if currentKey were set.
  if (age > kTicketKeyRotationPeriod || state.currentKey.empty()) {
    // The oldest key is wiped before its array is overwritten by the move.
    ZeroAndClear(state.previousKey);
    state.previousKeyName = std::move(state.currentKeyName);
    state.previousKey = std::move(state.currentKey);
    state.currentKeyName = RandomBytes(kTicketKeyNameSize);
    state.currentKey = RandomBytes(kTicketKeySize);
    state.lastKeyRotation = SessionTicketNow();
  }
  // Copies taken under the lock; EncryptTicket wipes its key copy once the ticket is sealed.
  keyName = state.currentKeyName;
  key = state.currentKey;
}

TBytes TSessionTicketProtection::FindTicketKey(const TBytes& ticketBytes) {
  TBytes key;
  // Whatever the handler sets is returned as is; ReadTicketBody rejects a key that is not 16
  // bytes.
  if (options_.OnFindSessionTicketKey) {
    options_.OnFindSessionTicketKey(sender_, ticketBytes, key);
    return key;
  }
  // Read under the lock: a lookup during a rotation sees either pair whole.
  TicketKeyState& state = KeyState();
  std::lock_guard guard(state.lock);
  // The current pair is tried first; a name matching neither pair gives an empty key.
  if (StartsWith(ticketBytes, state.currentKeyName)) return state.currentKey;
  if (StartsWith(ticketBytes, state.previousKeyName)) return state.previousKey;
  return key;
}

std::unique_ptr<TScNewSessionTicketExt> TSessionTicketProtection::EncryptTicket(TScSSLSessionInfo& session) {
  auto ticket = std::make_unique<TScNewSessionTicketExt>();
  ticket->CreationTime = SessionTicketNow();
  ticket->Lifetime = static_cast<uint32_t>(options_.TicketLifetime);
  PackageRandom().GetBytes(reinterpret_cast<uint8_t*>(&ticket->AgeAdd), 4);
  ticket->Nonce.assign(kTicketNonceSize, 0);
  // Only the low 8 bits of the counter reach the nonce, in its last byte; the other seven bytes
  // stay zero.
  ticket->Nonce.back() = static_cast<uint8_t>(session.TicketCounter);
  ++session.TicketCounter;
  // The handler receives the ticket with times, nonce and age value already set and the counter
  // already advanced, and must fill Ticket itself.
  if (options_.OnEncryptSessionTicket) {
    options_.OnEncryptSessionTicket(sender_, session, *ticket);
    return ticket;
  }

  TBytes keyName, key;
  GetTicketKeys(keyName, key);
  if (keyName.size() != static_cast<size_t>(kTicketKeyNameSize) || key.size() != static_cast<size_t>(kTicketKeySize))
    throw EScError(seInternalError);

  bool chainTooLarge = false;
  const TBytes chain = EncodePeerChain(session.PeerChain, chainTooLarge);
  // Whole blocks of chain added to 192: no chain gives 192; a 1509-byte chain gives 192 + 1520 =
  // 1712.
  const size_t size = kTicketSize + (chain.size() + 15) / 16 * 16;
  // Zero-filled, so fields left unwritten below (session ID tail, set-up tag of the wrong size,
  // master secret when omitted) read as zeros.
  TBytes buffer(size, 0);
  uint8_t* b = buffer.data();
  std::memcpy(b, keyName.data(), kTicketKeyNameSize);
  // A fresh random IV for every ticket, so equal sessions give different ciphertexts.
  PackageRandom().GetBytes(b + kTicketIvOffset, 16);
  WriteUInt32LE(ticket->CreationTime, b + kTicketCreationTimeOffset);
  WriteUInt32LE(ticket->AgeAdd, b + kTicketAgeAddOffset);
  std::memcpy(b + kTicketNonceOffset, ticket->Nonce.data(), kTicketNonceSize);
  b[kTicketVersionOffset] = static_cast<uint8_t>(protocolIndex_);
  const uint16_t code = TCipherSuites::CipherAlgorithmCode(session.CipherAlgorithm);
  b[kTicketSuiteOffset] = static_cast<uint8_t>(code >> 8);
  b[kTicketSuiteOffset + 1] = static_cast<uint8_t>(code);
  b[kTicketCompressionOffset] = session.Compression == csRequired ? 1 : 0;
  const size_t idLength = session.SessionID.size();
  // A session ID longer than 32 bytes is recorded as length 0 with no bytes.
  b[kTicketSessionIdLengthOffset] = static_cast<uint8_t>(idLength <= kTicketMaxSessionId ? idLength : 0);
  if (idLength >= 1 && idLength <= kTicketMaxSessionId)
    std::memcpy(b + kTicketSessionIdOffset, session.SessionID.data(), idLength);
  // A session whose peer's certificates do not fit gets no master secret: its ticket never
  // resumes, as a resumption without them would not know the peer.
  const TBytes& master = session.GetMasterSecret();
  const bool withMaster = !chainTooLarge && !master.empty() && master.size() <= kTicketMaxMasterSecret;
  b[kTicketMasterSecretLengthOffset] = static_cast<uint8_t>(withMaster ? master.size() : 0);
  if (withMaster) std::memcpy(b + kTicketMasterSecretOffset, master.data(), master.size());
  b[kTicketFlagsOffset] = session.ExtendedMasterSecret ? kTicketFlagExtendedMasterSecret : 0;
  if (session.SetupTag.size() == static_cast<size_t>(kSetupTagSize))
    std::memcpy(b + kTicketSetupTagOffset, session.SetupTag.data(), kSetupTagSize);
  // Bytes 151..159 are filled with random bytes.
  PackageRandom().GetBytes(b + kTicketFillerOffset, kTicketMacStart - kTicketFillerOffset);
  if (!chain.empty()) {
    std::memcpy(b + kTicketPeerChainOffset, chain.data(), chain.size());
    // Random bytes pad the chain to the cipher block: 1520 - 1509 = 11 bytes in the example above.
    const size_t padding = size - kTicketMacSize - kTicketPeerChainOffset - chain.size();
    if (padding > 0) PackageRandom().GetBytes(b + kTicketPeerChainOffset + chain.size(), static_cast<int32_t>(padding));
  }

  SealSessionTicket(key, buffer);
  ZeroAndClear(key);
  ticket->Ticket = std::move(buffer);
  return ticket;
}

// Steps run in a fixed order: size, key lookup, MAC check, decryption, then parsing; fields
// already written into ticket or session stay there when a later check returns false.
bool TSessionTicketProtection::ReadTicketBody(TScNewSessionTicket& ticket, TScSSLSessionInfo& session) {
  if (!ValidTicketSize(ticket.Ticket.size())) return false;
  TBytes key = FindTicketKey(ticket.Ticket);
  if (key.size() != static_cast<size_t>(kTicketKeySize)) return false;
  // The key and the decrypted copy are wiped on every return path.
  platform::SecureWipeOnExit wipeKey(key);
  // Works on a copy so the presented ticket bytes stay as received.
  TBytes data = ticket.Ticket;
  platform::SecureWipeOnExit wipeData(data);
  uint8_t* b = data.data();
  const size_t macStart = data.size() - kTicketMacSize;
  const TTicketKeys keys(key);
  const TBytes mac = TicketMac(keys, b, macStart);
  // The MAC is checked before any decryption, so altered bytes never reach the cipher or the
  // parser.
  if (ConstantTimeDiff(mac.data(), b + macStart, kTicketMacSize) != 0) return false;
  CryptBody(keys, b, macStart, false);
  ticket.CreationTime = ReadUInt32LE(b + kTicketCreationTimeOffset);
  ticket.AgeAdd = ReadUInt32LE(b + kTicketAgeAddOffset);
  session.TicketNonce.assign(b + kTicketNonceOffset, b + kTicketNonceOffset + kTicketNonceSize);
  // Version bytes above spTls13 are rejected.
  if (b[kTicketVersionOffset] > spTls13) return false;
  session.ProtocolVersion = static_cast<TScSSLProtocol>(b[kTicketVersionOffset]);
  const uint16_t code = static_cast<uint16_t>(b[kTicketSuiteOffset] << 8 | b[kTicketSuiteOffset + 1]);
  session.CipherAlgorithm = TCipherSuites::CodeToCipherAlgorithm(code);
  // A suite code with no known algorithm fails the ticket.
  if (session.CipherAlgorithm == caNone) return false;
  // Compression is never negotiated: a ticket that claims it is not ours to honour.
  if (b[kTicketCompressionOffset] != 0) return false;
  session.Compression = csNone;
  const uint8_t idLength = b[kTicketSessionIdLengthOffset];
  if (idLength == 0 || idLength > kTicketMaxSessionId)
    session.SessionID.clear();
  else
    session.SessionID.assign(b + kTicketSessionIdOffset, b + kTicketSessionIdOffset + idLength);
  session.ExtendedMasterSecret = (b[kTicketFlagsOffset] & kTicketFlagExtendedMasterSecret) != 0;
  // Always 16 bytes; zeros when the issuing session had no tag of that size.
  session.SetupTag.assign(b + kTicketSetupTagOffset, b + kTicketSetupTagOffset + kSetupTagSize);
  session.PeerChain.clear();
  // Only tickets longer than 192 bytes carry certificates; a 192-byte ticket leaves PeerChain
  // empty.
  if (macStart > static_cast<size_t>(kTicketPeerChainOffset) &&
      !ReadPeerChain(b + kTicketPeerChainOffset, macStart - kTicketPeerChainOffset, session.PeerChain))
    return false;
  const uint8_t masterLength = b[kTicketMasterSecretLengthOffset];
  // A ticket written without a master secret (none, too long, or a chain too large) never resumes.
  if (masterLength == 0 || masterLength > kTicketMaxMasterSecret) {
    session.SetMasterSecret({});
    return false;
  }
  TBytes master(b + kTicketMasterSecretOffset, b + kTicketMasterSecretOffset + masterLength);
  session.SetMasterSecret(master);
  // The local copy is wiped once the session holds the secret.
  ZeroAndClear(master);
  return true;
}

bool TSessionTicketProtection::DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session) {
  bool valid = false;
  if (options_.OnDecryptSessionTicket) {
    options_.OnDecryptSessionTicket(sender_, ticket, session, valid);
    return valid;
  }
  if (!ReadTicketBody(ticket, session)) return false;
  const int64_t lifetime = options_.TicketLifetime;
  // Example: AgeAdd 1000 and Lifetime 61000 give an age of 60000 ms, within a 7200-second lifetime
  // (7200000 ms).
  if (ticket.Lifetime != 0) {
    // A TLS 1.3 identity carries the obfuscated age (milliseconds) in the lifetime field.
    const auto age = static_cast<int32_t>(ticket.Lifetime - ticket.AgeAdd);
    if (age > lifetime * 1000) return false;
  }
  // Example: created at T, read at T + 7201 with a lifetime of 7200 gives false; a creation time
  // ahead of the clock gives a negative elapsed and also false.
  const auto elapsed = static_cast<int32_t>(SessionTicketNow() - ticket.CreationTime);
  return elapsed >= 0 && elapsed <= lifetime;
}

}  // namespace zbx::secure
