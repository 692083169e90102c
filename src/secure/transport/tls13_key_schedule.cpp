// The code of tls13_key_schedule.h.
#include "secure/transport/tls13_key_schedule.h"

#include <algorithm>

#include "access/crypto_bytes.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

namespace {

// The expand counter is a single byte, so at most 255 blocks can be produced.
constexpr int32_t kMaxExpandBlocks = 255;
constexpr std::string_view kLabelPrefix = "tls13 ";
// The per-record nonce base length of all three AEAD suites.
constexpr int32_t kTrafficIvLength = 12;
// A label context must fit the one length byte of the encoded label.
constexpr int32_t kMaxContextLength = 255;

// Used for HKDF-Extract (the salt is the HMAC key), for Finished values and for binders.
TBytes HmacOf(THashClass hashClass, const TBytes& key, std::span<const uint8_t> data) {
  THMAC hmac(hashClass, key);
  return hmac.ComputeHash(data);
}

}  // namespace

void ZeroAndClear(TBytes& bytes) {
  // Writing through a volatile pointer keeps the zeroing from being dropped as a dead store before
  // clear().
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

// --- THMACDeriveKeyBytes ---

THMACDeriveKeyBytes::THMACDeriveKeyBytes(THashClass hashClass, const TBytes& prk, const TBytes& info) {
  if (hashClass == nullptr || prk.empty()) throw EScError(seInvalidInputArgs);
  hmac_ = std::make_unique<THMAC>(hashClass, prk);
  info_ = info;
  // The trailing counter starts at 0 and NextBlock increments it before hashing, so the first
  // block uses counter 1.
  info_.push_back(0);
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  ZeroAndClear(block_);
  ZeroAndClear(t_);
}

void THMACDeriveKeyBytes::NextBlock() {
  uint8_t& counter = info_.back();
  // Example: with SHA-256 the counter cap limits output to 255 * 32 = 8160 bytes; asking for more
  // throws here.
  if (counter == kMaxExpandBlocks) throw EScError(seInvalidInputArgs);
  ++counter;
  hmac_->Initialize();
  // t_ starts empty, so the first block is HMAC(PRK, info || 1) and every later block chains the
  // previous one.
  hmac_->HashCore(t_.data(), static_cast<int64_t>(t_.size()));
  hmac_->HashCore(info_.data(), static_cast<int64_t>(info_.size()));
  TBytes next;
  hmac_->HashFinal(next);
  ZeroAndClear(t_);
  t_ = next;
  // t_ keeps the chaining value while block_ holds the same bytes for handing out from position_.
  block_ = std::move(next);
  position_ = 0;
}

TBytes THMACDeriveKeyBytes::GetBytes(int32_t count) {
  if (count < 0) throw EScError(seInvalidInputArgs);
  TBytes out;
  out.reserve(static_cast<size_t>(count));
  // Requests may span blocks. For example, 48 bytes from SHA-256 take 32 from block 1 and 16 from
  // block 2, leaving position_ at 16 for a later call.
  while (static_cast<int32_t>(out.size()) < count) {
    // block_ starts empty with position_ 0, so the first call always produces a block.
    if (position_ >= static_cast<int32_t>(block_.size())) NextBlock();
    const int32_t take =
        std::min(count - static_cast<int32_t>(out.size()), static_cast<int32_t>(block_.size()) - position_);
    out.insert(out.end(), block_.begin() + position_, block_.begin() + position_ + take);
    position_ += take;
  }
  return out;
}

// --- TTls13KeySchedule ---

TTls13KeySchedule::TTls13KeySchedule(TScHashAlgorithm hash) : hash_(hash) {
  // Only these two hashes are accepted, which is what SuiteHash can return.
  if (hash != shSHA256 && hash != shSHA384) throw EScError(seInvalidInputArgs);
  hashClass_ = CipherFactory::GetHashClass(hash);
  hashLength_ = CipherFactory::GetHashSize(hash);
}

TTls13KeySchedule::~TTls13KeySchedule() {
  for (TBytes* b : {&Secret, &BinderKey, &BinderFinishedKey, &ClientTrafficSecret, &ServerTrafficSecret,
                    &ClientHandshakeTrafficSecret, &ServerHandshakeTrafficSecret, &ClientApplicationTrafficSecret,
                    &ServerApplicationTrafficSecret, &ResumptionMasterSecret})
    ZeroAndClear(*b);
}

TScHashAlgorithm TTls13KeySchedule::SuiteHash(TScSSLCipherAlgorithm suite) {
  // caAES_128_GCM_SHA256, caCHACHA20_POLY1305_SHA256 and any other value all map to SHA-256.
  return suite == caAES_256_GCM_SHA384 ? shSHA384 : shSHA256;
}

void TTls13KeySchedule::Fail(TScAlertDescription description, TScErrorCode code) {
  // The handler is expected to throw. If it returns, the throw below still ends the call, so Fail
  // never returns.
  if (FatalAlert) FatalAlert(description, code);
  throw EScAlertError(code);
}

const TBytes& TTls13KeySchedule::GetEmptyHash() {
  // The empty hash is cached; it is the context of both the "derived" and the "res binder" steps.
  if (emptyHash_.empty()) emptyHash_ = Hash({});
  return emptyHash_;
}

TBytes TTls13KeySchedule::Hash(std::span<const uint8_t> data) const { return hashClass_()->ComputeHash(data); }

TBytes TTls13KeySchedule::HkdfExtract(const TBytes& salt, const TBytes& ikm) const {
  return HmacOf(hashClass_, salt, ikm);
}

TBytes TTls13KeySchedule::HkdfExpand(const TBytes& prk, const TBytes& info, int32_t length) const {
  THMACDeriveKeyBytes bytes(hashClass_, prk, info);
  return bytes.GetBytes(length);
}

TBytes TTls13KeySchedule::HkdfExpandLabel(const TBytes& secret, std::string_view label,
                                          std::span<const uint8_t> context, int32_t length) {
  // An oversized context is treated as a peer fault and raises an alert, while a bad length or
  // label is a local error thrown without one.
  if (context.size() > static_cast<size_t>(kMaxContextLength)) Fail(adDecodeError, seInvalidInputArgs);
  if (length < 0 || length > 0xFFFF || label.size() + kLabelPrefix.size() > 255)
    throw EScError(seInvalidInputArgs);
  TBytes info;
  info.reserve(4 + kLabelPrefix.size() + label.size() + context.size());
  // Layout: a two-byte length, a one-byte label length, "tls13 " plus the label, a one-byte
  // context length and the context. For "key" with 16 bytes: 00 10 09 "tls13 key" 00.
  info.push_back(static_cast<uint8_t>(length >> 8));
  info.push_back(static_cast<uint8_t>(length));
  info.push_back(static_cast<uint8_t>(kLabelPrefix.size() + label.size()));
  info.insert(info.end(), kLabelPrefix.begin(), kLabelPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(static_cast<uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  return HkdfExpand(secret, info, length);
}

TBytes TTls13KeySchedule::DeriveSecret(const TBytes& secret, std::string_view label, const TBytes& transcriptHash) {
  // The output is as long as the transcript hash, which is HashLen.
  return HkdfExpandLabel(secret, label, transcriptHash, static_cast<int32_t>(transcriptHash.size()));
}

void TTls13KeySchedule::DeriveEarlySecret(const TBytes& psk) {
  // Without a PSK the input keying material is HashLen zero bytes, 32 for SHA-256.
  TBytes ikm = psk.empty() ? TBytes(static_cast<size_t>(hashLength_), 0) : psk;
  TBytes early = HkdfExtract({}, ikm);
  ZeroAndClear(ikm);
  // The binder keys are cleared first, so a run without a PSK leaves none behind from an earlier
  // PSK.
  ZeroAndClear(BinderKey);
  ZeroAndClear(BinderFinishedKey);
  if (!psk.empty()) {
    BinderKey = DeriveSecret(early, "res binder", GetEmptyHash());
    BinderFinishedKey = HkdfExpandLabel(BinderKey, "finished", {}, hashLength_);
  }
  ZeroAndClear(Secret);
  // Secret now holds the salt for the handshake stage.
  Secret = DeriveSecret(early, "derived", GetEmptyHash());
  ZeroAndClear(early);
}

void TTls13KeySchedule::DeriveHandshakeSecrets(const TBytes& sharedSecret, const TBytes& transcriptHash) {
  if (Secret.empty()) DeriveEarlySecret({});
  TBytes handshake = HkdfExtract(Secret, sharedSecret);
  ClientHandshakeTrafficSecret = DeriveSecret(handshake, "c hs traffic", transcriptHash);
  // The current traffic secrets point at the handshake secrets until DeriveApplicationSecrets
  // replaces them.
  ClientTrafficSecret = ClientHandshakeTrafficSecret;
  ServerHandshakeTrafficSecret = DeriveSecret(handshake, "s hs traffic", transcriptHash);
  ServerTrafficSecret = ServerHandshakeTrafficSecret;
  ZeroAndClear(Secret);
  // Secret is replaced by the salt for the master stage, and the handshake secret is wiped.
  Secret = DeriveSecret(handshake, "derived", GetEmptyHash());
  ZeroAndClear(handshake);
}

void TTls13KeySchedule::DeriveApplicationSecrets(const TBytes& transcriptHash) {
  // The master secret is extracted over HashLen zero bytes.
  TBytes master = HkdfExtract(Secret, TBytes(static_cast<size_t>(hashLength_), 0));
  ClientApplicationTrafficSecret = DeriveSecret(master, "c ap traffic", transcriptHash);
  ServerApplicationTrafficSecret = DeriveSecret(master, "s ap traffic", transcriptHash);
  ClientTrafficSecret = ClientApplicationTrafficSecret;
  ServerTrafficSecret = ServerApplicationTrafficSecret;
  ZeroAndClear(Secret);
  // Secret becomes the master secret, which DeriveResumptionSecret consumes and wipes.
  Secret = std::move(master);
}

void TTls13KeySchedule::DeriveResumptionSecret(const TBytes& transcriptHash) {
  ZeroAndClear(ResumptionMasterSecret);
  ResumptionMasterSecret = DeriveSecret(Secret, "res master", transcriptHash);
  // Once this runs Secret is empty, so no further stage can be derived from it.
  ZeroAndClear(Secret);
}

void TTls13KeySchedule::UpdateClientTrafficSecret() {
  // Each update expands the current application secret and makes the result the current traffic
  // secret as well; the handshake secrets are untouched.
  TBytes next = HkdfExpandLabel(ClientApplicationTrafficSecret, "traffic upd", {}, hashLength_);
  ZeroAndClear(ClientApplicationTrafficSecret);
  ClientApplicationTrafficSecret = next;
  ClientTrafficSecret = std::move(next);
}

void TTls13KeySchedule::UpdateServerTrafficSecret() {
  TBytes next = HkdfExpandLabel(ServerApplicationTrafficSecret, "traffic upd", {}, hashLength_);
  ZeroAndClear(ServerApplicationTrafficSecret);
  ServerApplicationTrafficSecret = next;
  ServerTrafficSecret = std::move(next);
}

void TTls13KeySchedule::TrafficKeys(const TBytes& secret, int32_t keySize, TBytes& key, TBytes& iv) {
  key = HkdfExpandLabel(secret, "key", {}, keySize);
  iv = HkdfExpandLabel(secret, "iv", {}, kTrafficIvLength);
}

TBytes TTls13KeySchedule::FinishedValue(bool client, const TBytes& transcriptHash) {
  const TBytes& handshakeSecret = client ? ClientHandshakeTrafficSecret : ServerHandshakeTrafficSecret;
  // The handshake secret is used while it is non-empty. After ComputeFinished or VerifyFinished
  // has emptied it, the current traffic secret keys a post-handshake Finished.
  const TBytes& base =
      !handshakeSecret.empty() ? handshakeSecret : (client ? ClientTrafficSecret : ServerTrafficSecret);
  TBytes finishedKey = HkdfExpandLabel(base, "finished", {}, static_cast<int32_t>(transcriptHash.size()));
  TBytes value = HmacOf(hashClass_, finishedKey, transcriptHash);
  ZeroAndClear(finishedKey);
  return value;
}

TBytes TTls13KeySchedule::ComputeFinished(bool client, const TBytes& transcriptHash) {
  TBytes value = FinishedValue(client, transcriptHash);
  // Emptying this secret is what switches the next Finished of this side to the traffic secret.
  ZeroAndClear(client ? ClientHandshakeTrafficSecret : ServerHandshakeTrafficSecret);
  return value;
}

void TTls13KeySchedule::VerifyFinished(bool client, std::span<const uint8_t> data, const TBytes& transcriptHash) {
  // The length is checked first, so the constant-time comparison reads buffers of equal length.
  if (data.size() != transcriptHash.size()) Fail(adDecodeError, seInvalidMessage);
  const TBytes expected = FinishedValue(client, transcriptHash);
  if (ConstantTimeDiff(expected.data(), data.data(), static_cast<int32_t>(expected.size())) != 0)
    Fail(adDecryptError, seHashVerificationNotCorrespond);
  // This is reached only when the values match, because Fail does not return.
  ZeroAndClear(client ? ClientHandshakeTrafficSecret : ServerHandshakeTrafficSecret);
}

TBytes TTls13KeySchedule::ResumptionPsk(const TBytes& resumptionSecret, const TBytes& nonce) {
  return HkdfExpandLabel(resumptionSecret, "resumption", nonce, hashLength_);
}

TBytes TTls13KeySchedule::ComputeBinder(std::span<const uint8_t> data, const TBytes& resumptionSecret,
                                        const TBytes& nonce) {
  TBytes psk = ResumptionPsk(resumptionSecret, nonce);
  // This overwrites Secret and the binder keys, so after the call the early stage belongs to this
  // ticket's PSK.
  DeriveEarlySecret(psk);
  ZeroAndClear(psk);
  // The binder is the HMAC, under the binder finished key, of the hash of the caller's data.
  return HmacOf(hashClass_, BinderFinishedKey, Hash(data));
}

TBytes TTls13KeySchedule::CertificateVerifyContent(bool serverSigns, const TBytes& transcriptHash) {
  constexpr std::string_view kServer = "TLS 1.3, server CertificateVerify";
  constexpr std::string_view kClient = "TLS 1.3, client CertificateVerify";
  const std::string_view context = serverSigns ? kServer : kClient;
  // Example: with SHA-256 the content is 64 spaces, the 33-byte context string, a zero byte and 32
  // hash bytes, 130 bytes in all.
  TBytes content(64, 0x20);
  content.insert(content.end(), context.begin(), context.end());
  content.push_back(0);
  content.insert(content.end(), transcriptHash.begin(), transcriptHash.end());
  return content;
}

}  // namespace zbx::secure
