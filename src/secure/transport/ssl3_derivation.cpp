// The SSL 3.0 formulas (see ssl3_derivation.h).
#include "secure/transport/ssl3_derivation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "platform/exception.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/transport/key_block.h"
#include "secure/transport/md5_sha1_hash.h"

namespace zbx::secure {

TSsl3DeriveBytes::TSsl3DeriveBytes(const TBytes& secret, const TBytes& random, bool clientRandomFirst) {
  // The size is checked before anything is copied; a secret of any length, even empty, is
  // accepted.
  if (random.size() != 64) throw EScError(seInvalidInputArgs);
  secret_ = secret;
  seed_ = random;
  // With clientRandomFirst false the 32-byte halves swap, giving server random || client random.
  if (!clientRandomFirst) std::rotate(seed_.begin(), seed_.begin() + 32, seed_.end());
  // The first block is made here, so block_ is never empty when GetBytes takes its size.
  NextBlock();
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  platform::SecureWipe(secret_);
  platform::SecureWipe(block_);
  platform::SecureWipe(seed_);
}

void TSsl3DeriveBytes::NextBlock() {
  // counter_ runs from 1 and salt i is i copies of letter i ("CCC" for 3); a 27th block raises,
  // capping output at 26 × 16 = 416 bytes.
  if (counter_ > kMaxBlocks) throw EScError(seSsl3PseudoRandomError);
  TBytes salt(static_cast<size_t>(counter_), static_cast<uint8_t>('A' + counter_ - 1));
  THash_SHA1 sha1;
  sha1.HashCore(salt.data(), static_cast<int64_t>(salt.size()));
  sha1.HashCore(secret_.data(), static_cast<int64_t>(secret_.size()));
  sha1.HashCore(seed_.data(), static_cast<int64_t>(seed_.size()));
  TBytes inner;
  sha1.HashFinal(inner);
  THash_MD5 md5;
  md5.HashCore(secret_.data(), static_cast<int64_t>(secret_.size()));
  md5.HashCore(inner.data(), static_cast<int64_t>(inner.size()));
  platform::SecureWipe(block_);
  md5.HashFinal(block_);
  platform::SecureWipe(inner);
  sha1.Initialize();
  md5.Initialize();
  position_ = 0;
  ++counter_;
}

// Blocks are made only when the current one is used up. Example: GetBytes(48) right after
// construction uses block 1, makes blocks 2 and 3, and leaves position_ 16 and counter_ 4; a later
// GetBytes(1) makes block 4. So exactly 416 bytes can be drawn in all, and byte 417 raises.
TBytes TSsl3DeriveBytes::GetBytes(int32_t count) {
  if (count < 0) throw EScError(seInvalidInputArgs);
  TBytes result(static_cast<size_t>(count));
  auto blockSize = static_cast<int32_t>(block_.size());
  for (int32_t done = 0; done < count;) {
    if (position_ == blockSize) NextBlock();
    int32_t n = std::min(count - done, blockSize - position_);
    std::memcpy(result.data() + done, block_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    done += n;
  }
  return result;
}

// Any hash other than shMD5 gets 40; the MAC constructors reject other hashes separately through
// Ssl3Hash.
int32_t Ssl3PadLength(TScHashAlgorithm hashAlgorithm) { return hashAlgorithm == shMD5 ? 48 : 40; }

namespace {

// Only MD5 and SHA-1 are built; anything else raises a plain Exception naming the calling method
// and the numeric hash value.
std::unique_ptr<THashAlgorithm> Ssl3Hash(TScHashAlgorithm hashAlgorithm, const char* method) {
  if (hashAlgorithm == shMD5) return std::make_unique<THash_MD5>();
  if (hashAlgorithm == shSHA1) return std::make_unique<THash_SHA1>();
  throw Exception(std::string("Internal error in ") + method + ".\r\nInvalid HashAlg: " +
                  std::to_string(static_cast<int>(hashAlgorithm)));
}

// hash(secret || pad2 || inner) on a fresh computation of `hash`, which is left initialised.
void OuterHash(THashAlgorithm& hash, const TBytes& secret, const TBytes& pad2, const TBytes& inner, TBytes& digest) {
  // Resetting first makes the outer pass independent of whatever the object held; resetting after
  // leaves it ready for reuse.
  hash.Initialize();
  hash.HashCore(secret.data(), static_cast<int64_t>(secret.size()));
  hash.HashCore(pad2.data(), static_cast<int64_t>(pad2.size()));
  hash.HashCore(inner.data(), static_cast<int64_t>(inner.size()));
  hash.HashFinal(digest);
  hash.Initialize();
}

}  // namespace

TSsl3RecordMAC::TSsl3RecordMAC(TScHashAlgorithm hashAlgorithm, const TBytes& key) {
  // This check comes before the hash check, so an empty key with a bad hash reports
  // seInvalidInputArgs.
  if (key.empty()) throw EScError(seInvalidInputArgs);
  innerHash_ = Ssl3Hash(hashAlgorithm, "TSsl3RecordMAC.Create");
  KeyValue = key;
  pad1_.assign(static_cast<size_t>(Ssl3PadLength(hashAlgorithm)), 0x36);
  pad2_.assign(pad1_.size(), 0x5C);
}

TSsl3RecordMAC::~TSsl3RecordMAC() {
  platform::SecureWipe(KeyValue);
  platform::SecureWipe(HashValue);
  innerHash_->Initialize();
}

void TSsl3RecordMAC::Initialize() {
  innerHash_->Initialize();
  started_ = false;
}

void TSsl3RecordMAC::HashCore(const uint8_t* buffer, int64_t count) {
  // The key || pad1 prefix is fed on the first data of each MAC, so Initialize only has to clear
  // started_.
  if (!started_) {
    innerHash_->HashCore(KeyValue.data(), static_cast<int64_t>(KeyValue.size()));
    innerHash_->HashCore(pad1_.data(), static_cast<int64_t>(pad1_.size()));
    started_ = true;
  }
  innerHash_->HashCore(buffer, count);
}

void TSsl3RecordMAC::HashFinal(TBytes& digest) {
  // A MAC over no data still needs the key || pad1 prefix, so an empty feed forces it.
  if (!started_) HashCore(nullptr, 0);
  TBytes inner;
  innerHash_->HashFinal(inner);
  // The inner hash object is reused for the outer pass, and clearing started_ makes the next
  // record begin with a fresh prefix.
  OuterHash(*innerHash_, KeyValue, pad2_, inner, digest);
  platform::SecureWipe(inner);
  started_ = false;
}

TSsl3HandshakeMac::TSsl3HandshakeMac(TScHashAlgorithm hashAlgorithm, THashAlgorithm* innerHash,
                                     const TBytes& masterSecret)
    : innerHash_(innerHash) {
  // The hash is borrowed: Initialize and HashCore act directly on the caller's object, which the
  // caller keeps owning.
  if (masterSecret.empty() || innerHash == nullptr) throw EScError(seInvalidInputArgs);
  // The built hash is discarded; the call only makes a hash other than MD5 or SHA-1 raise its
  // internal error.
  Ssl3Hash(hashAlgorithm, "TSsl3HandshakeMac.Create");
  KeyValue = masterSecret;
}

TSsl3HandshakeMac::~TSsl3HandshakeMac() {
  platform::SecureWipe(KeyValue);
  platform::SecureWipe(HashValue);
}

void TSsl3HandshakeMac::Initialize() { innerHash_->Initialize(); }

void TSsl3HandshakeMac::HashCore(const uint8_t* buffer, int64_t count) { innerHash_->HashCore(buffer, count); }

void TSsl3HandshakeMac::HashFinal(TBytes& digest) { digest = Ssl3HandshakeMacFinal(*innerHash_, KeyValue); }

TBytes Ssl3MasterSecret(const TBytes& preMasterSecret, const TBytes& randoms) {
  // 48 bytes are three 16-byte blocks, salts "A", "BB" and "CCC", with the randoms in client-first
  // order.
  return TSsl3DeriveBytes(preMasterSecret, randoms, true).GetBytes(48);
}

namespace {

std::unique_ptr<TKeyedHashAlgorithm> CreateSsl3RecordMac(TScHashAlgorithm hashAlgorithm, const TBytes& key) {
  return std::make_unique<TSsl3RecordMAC>(hashAlgorithm, key);
}

}  // namespace

std::unique_ptr<TCipherSuite> CreateSsl3CipherSuite(const TCipherSuiteInfo& info, const TBytes& masterSecret,
                                                    const TBytes& randoms, bool isServer) {
  if (info.CipherClass == nullptr) throw EScError(seInvalidInputArgs);
  // ECB-mode suites take no IV; others take one block of the cipher.
  int32_t ivSize = info.CipherMode == cmECB ? 0 : info.CipherClass()->BlockSize;
  TKeyBlockLayout layout{CipherFactory::GetHashSize(info.HashAlgorithm), info.KeySize, ivSize, false};
  // false swaps the randoms to server || client; SplitKeyBlock draws the layout's bytes from this
  // source, so a layout needing more than 416 bytes raises seSsl3PseudoRandomError.
  TSsl3DeriveBytes material(masterSecret, randoms, false);
  return SplitKeyBlock(info, layout, material, isServer, &CreateSsl3RecordMac);
}

}  // namespace zbx::secure
