// The key operations: PKCS #1 signatures (v1.5 and PSS) and encryption (v1.5 and OAEP) over a
// blinded CRT private operation, DSA, and the elliptic curves through their curve objects.
#include <atomic>
#include <mutex>

#include "access/crypto_bytes.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"
#include "secure/keys/key.h"
#include "secure/keys/rsa_operation.h"

namespace zbx::secure {
namespace {

// One process-wide pointer to the random source, starting at the package generator.
// SetKeyOperationRandom swaps it, and every key operation reads it through Random().
std::atomic<IScRandom*>& RandomSlot() {
  static std::atomic<IScRandom*> slot{&PackageRandom()};
  return slot;
}

IScRandom& Random() {
  // Acquire pairs with the exchange in SetKeyOperationRandom. If a caller has installed nullptr,
  // every operation that needs randomness throws here instead of dereferencing it.
  IScRandom* random = RandomSlot().load(std::memory_order_acquire);
  if (random == nullptr) throw Exception("Internal Error");
  return *random;
}

TBytes RandomBytes(int32_t count) {
  TBytes out(static_cast<size_t>(count));
  // A zero count returns an empty buffer without calling the random source. A PSS salt length of
  // zero takes this path.
  if (count > 0) Random().GetBytes(out.data(), count);
  return out;
}

TBytes Digest(TScHashAlgorithm hash, std::span<const uint8_t> data) {
  auto h = CipherFactory::CreateHash(hash);
  return h->ComputeHash(data);
}

// Every length failure in the encoders ends as seErrorEncryptingData with the reason filled in.
// The signature encoders use it too, not just encryption.
[[noreturn]] void EncryptingError(const char* reason) { throw EScError::CreateFmt(seErrorEncryptingData, {reason}); }

// XORs mask.size() bytes into target. Each call site builds the mask at exactly the length of the
// buffer it masks, so the write stays inside it.
void XorInto(uint8_t* target, const TBytes& mask) {
  for (size_t i = 0; i < mask.size(); ++i) target[i] ^= mask[i];
}

// All ones when a == b, else zero, without a branch.
uint32_t EqualMask(uint32_t a, uint32_t b) {
  const uint32_t x = a ^ b;
  // x is zero only when a equals b. Widened to 64 bits, 0 - 1 wraps to all ones and its top 32
  // bits are 0xFFFFFFFF. Any x from 1 to 2^32 - 1 gives x - 1 below 2^32, whose top half is zero.
  return static_cast<uint32_t>((static_cast<uint64_t>(x) - 1) >> 32);
}

// A value in 1..bound - 1 drawn with 64 extra bits, so the bias is negligible.
TBigIntegerPtr RandomBelow(const TBigInteger& bound) {
  // For a 160-bit bound this draws 20 + 8 = 28 bytes. It reduces them modulo bound - 1 and adds
  // one, so zero can never come out.
  const int32_t bytes = (bound.BitCount() + 7) / 8 + 8;
  TBytes raw = RandomBytes(bytes);
  const auto one = TBigInteger::CreateFromInt64(1);
  auto value = TBigInteger::CreateFromBytes(raw)->Mod(*bound.Subtract(*one))->Add(*one);
  // The raw bytes fix the result, which DSASign uses as its per-signature secret k, so they are
  // wiped.
  platform::SecureWipe(raw);
  return value;
}

}  // namespace

// Returns the previous source so the caller can put it back. The pointer is not owned here, so the
// object must outlive every operation that may still read it.
IScRandom* SetKeyOperationRandom(IScRandom* random) { return RandomSlot().exchange(random); }

IScRandom* GetKeyOperationRandom() { return RandomSlot().load(std::memory_order_acquire); }

TBytes TScKey::GetDigestInfoPrefix(TScHashAlgorithm hash) {
  static const TBytes kSHA1{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  static const TBytes kMD5{0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                           0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  // SHA-2: the NIST hash arc 2.16.840.1.101.3.4.2.<n> with the digest length.
  auto sha2 = [](uint8_t arc, uint8_t length) {
    // The second byte is the length of everything after it: 17 fixed bytes plus the digest. For
    // SHA-256 that is 0x11 + 32 = 49.
    return TBytes{0x30, static_cast<uint8_t>(0x11 + length), 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, arc, 0x05, 0x00, 0x04, length};
  };
  // md is a copy of the static MD5 prefix, so the MD4 and MD2 cases can change byte 13 without
  // touching the table.
  TBytes md = kMD5;
  switch (hash) {
    case shNone:
      // With shNone the PKCS #1 signature block carries the digest bytes alone, with no prefix.
      return {};
    case shSHA1:
      return kSHA1;
    case shSHA256:
      return sha2(1, 32);
    case shSHA384:
      return sha2(2, 48);
    case shSHA512:
      return sha2(3, 64);
    case shSHA224:
      return sha2(4, 28);
    case shMD5:
      return md;
    case shMD4:
      md[13] = 4;
      return md;
    case shMD2:
      md[13] = 2;
      return md;
    default:
      throw EScError(seInvalidHashAlgorithm);
  }
}

// Hashes seed followed by a 4-byte big-endian counter starting at 0, and appends each output until
// maskLength is reached, then truncates. For example, 100 bytes with SHA-256 takes four 32-byte
// blocks (128 bytes) cut down to 100.
TBytes TScKey::MGF1(const TBytes& seed, int32_t maskLength, TScHashAlgorithm hash) {
  auto h = CipherFactory::CreateHash(hash);
  TBytes input(seed);
  input.resize(seed.size() + 4);
  TBytes mask;
  // The extra 64 bytes cover the overshoot of the last block for hashes of up to 64 bytes, so the
  // loop need not reallocate.
  mask.reserve(static_cast<size_t>(maskLength) + 64);
  for (uint32_t counter = 0; mask.size() < static_cast<size_t>(maskLength); ++counter) {
    // The counter overwrites the four bytes after the seed in place, so the seed copy is built
    // only once.
    WriteUInt32BE(counter, input.data(), static_cast<int32_t>(seed.size()));
    const TBytes block = h->ComputeHash(input);
    mask.insert(mask.end(), block.begin(), block.end());
  }
  mask.resize(static_cast<size_t>(maskLength));
  platform::SecureWipe(input);
  return mask;
}

TBytes TScKey::RSAPublicOperation(const TBytes& value) const {
  // Both RSA operations size their output to GetKeySize() bytes. The encoders and decoders rely on
  // that block length.
  return RSAOperation()->Public(value, static_cast<size_t>(GetKeySize()));
}

TBytes TScKey::RSAPrivateOperation(const TBytes& value) const {
  // The shared random source from RandomSlot is passed into the private operation.
  return RSAOperation()->Private(value, static_cast<size_t>(GetKeySize()), Random());
}

std::shared_ptr<TRSAOperation> TScKey::RSAOperation() const {
  // The lock guards the lazily built rsaOperation_. It is rebuilt whenever Serves says it does not
  // match rsa_, for example after new RSA data, so a prepared operation for an older modulus is
  // not reused.
  std::lock_guard guard(rsaOperationLock_);
  if (!rsaOperation_ || !rsaOperation_->Serves(rsa_)) rsaOperation_ = std::make_shared<TRSAOperation>(rsa_);
  return rsaOperation_;
}

TBytes TScKey::EncodeEME(const TBytes& message, TScPaddingMode padding) {
  const int32_t k = GetKeySize();
  const int32_t mLen = static_cast<int32_t>(message.size());
  switch (padding) {
    case pmPKCS1: {
      // PKCS #1 v1.5 needs three fixed bytes and at least eight padding bytes, so k - mLen must be
      // at least 11. A 128-byte key therefore takes at most 117 message bytes.
      if (k - mLen < 11) EncryptingError("Message too long");
      TBytes block(static_cast<size_t>(k));
      block[1] = 2;
      // Only the padding region is filled at random. block[0] and the separator at k - mLen - 1
      // stay zero from construction. For k = 128 and mLen = 20: padding is 2..106, the zero is at
      // 107, and the message is at 108..127.
      Random().GetBytesRange(block, 2, k - mLen - 3);
      // Any zero among indexes 2 through k - mLen - 2 is redrawn byte by byte. A zero inside the
      // padding would be read as the separator on decoding.
      for (int32_t i = 2; i < k - mLen - 1; ++i)
        while (block[i] == 0) Random().GetBytes(&block[i], 1);
      std::copy(message.begin(), message.end(), block.end() - mLen);
      return block;
    }
    case pmOAEP: {
      const int32_t hLen = CipherFactory::GetHashSize(oaepParams_.HashAlgorithm);
      // OAEP leaves k - 2hLen - 2 bytes for the message. SHA-1 (hLen 20) with k = 128 allows 86
      // bytes.
      if (k - mLen < 2 * hLen + 2) EncryptingError("Message too long");
      const TBytes lHash = oaepParams_.GetLabelHash();
      // DB is lHash, zero padding, 01, message, with length k - hLen - 1. The 01 sits just before
      // the message, and the zeros between come from construction.
      TBytes db(static_cast<size_t>(k - hLen - 1));
      std::copy(lHash.begin(), lHash.end(), db.begin());
      db[db.size() - mLen - 1] = 1;
      std::copy(message.begin(), message.end(), db.end() - mLen);
      TBytes seed = RandomBytes(hLen);
      // Masking order: first DB with MGF1 of the seed, then the seed with MGF1 of the masked DB.
      // DecodeEME undoes these steps in reverse.
      XorInto(db.data(), MGF1(seed, k - hLen - 1, oaepParams_.MGFHashAlgorithm));
      XorInto(seed.data(), MGF1(db, hLen, oaepParams_.MGFHashAlgorithm));
      // The leading zero byte plus seed plus DB gives 1 + hLen + (k - hLen - 1) = k bytes.
      TBytes block{0};
      block.insert(block.end(), seed.begin(), seed.end());
      block.insert(block.end(), db.begin(), db.end());
      platform::SecureWipe(db);
      return block;
    }
    case pmRaw:
      // In raw mode the message is the block itself and must be exactly k bytes.
      if (mLen != k) EncryptingError("Invalid message length");
      return message;
    default:
      throw EScError(seInvalidInputArgs);
  }
}

// The checks run over the whole block and end in the one error, so neither the text nor the time
// tells which of them failed.
TBytes TScKey::DecodeEME(const TBytes& block, TScPaddingMode padding) {
  const int32_t emLen = static_cast<int32_t>(block.size());
  switch (padding) {
    case pmPKCS1: {
      // Blocks under 12 bytes are rejected before any content is examined. This test depends only
      // on the public length.
      if (emLen < 12) throw EScError(seIPCorruptData);
      uint32_t good = EqualMask(block[0], 0) & EqualMask(block[1], 2);
      // The index of the first zero from position 2 on; at least eight padding bytes before it.
      uint32_t lookingForZero = ~0u, zeroIndex = 0;
      for (int32_t i = 2; i < emLen; ++i) {
        const uint32_t isZero = EqualMask(block[i], 0);
        // Only the first zero is recorded. lookingForZero is all ones until a zero is met and zero
        // afterwards, so later zeros add nothing to zeroIndex.
        zeroIndex |= lookingForZero & isZero & static_cast<uint32_t>(i);
        lookingForZero &= ~isZero;
      }
      // A block with no zero at all leaves lookingForZero set, which clears good.
      good &= ~lookingForZero;
      // zeroIndex - 10 is negative as int32 exactly when the separator is before index 10, meaning
      // fewer than eight padding bytes. For example, 9 gives -1, an all-ones mask, and rejection.
      // 10 gives 0 and the block is kept.
      good &= ~static_cast<uint32_t>(static_cast<int32_t>(zeroIndex - 10) >> 31);
      // The verdict and, on success, the message's place are what the caller learns anyway.
      ReleaseSecret(&good, sizeof good);
      if (good == 0) throw EScError(seIPCorruptData);
      ReleaseSecret(&zeroIndex, sizeof zeroIndex);
      // The message begins right after the separator. A zero at 107 in a 128-byte block yields
      // bytes 108..127.
      return TBytes(block.begin() + zeroIndex + 1, block.end());
    }
    case pmOAEP: {
      const int32_t hLen = CipherFactory::GetHashSize(oaepParams_.HashAlgorithm);
      // The block must hold 00, the seed, lHash and a 01. Anything of 2hLen + 2 bytes or less is
      // rejected by length alone.
      if (emLen <= 2 * hLen + 2) throw EScError(seIPCorruptData);
      const TBytes lHash = oaepParams_.GetLabelHash();
      TBytes seed(block.begin() + 1, block.begin() + 1 + hLen);
      TBytes db(block.begin() + 1 + hLen, block.end());
      // Unmasking runs in the reverse order of EncodeEME. The seed comes back first from the
      // masked DB, then DB from the recovered seed.
      XorInto(seed.data(), MGF1(db, hLen, oaepParams_.MGFHashAlgorithm));
      XorInto(db.data(), MGF1(seed, emLen - hLen - 1, oaepParams_.MGFHashAlgorithm));
      // good requires a leading zero and the first hLen bytes of DB equal to the label hash. Both
      // checks are folded without branching.
      uint32_t good = EqualMask(block[0], 0) & EqualMask(ConstantTimeDiff(db.data(), lHash.data(), hLen), 0);
      uint32_t lookingForOne = ~0u, oneIndex = 0;
      for (size_t i = static_cast<size_t>(hLen); i < db.size(); ++i) {
        // After lHash, zero bytes are padding and the first 01 marks the message start. A byte
        // that is neither, seen before that 01, clears good.
        const uint32_t isOne = EqualMask(db[i], 1), isZero = EqualMask(db[i], 0);
        oneIndex |= lookingForOne & isOne & static_cast<uint32_t>(i);
        good &= ~(lookingForOne & ~isOne & ~isZero);  // a byte other than 00 before the 01
        lookingForOne &= ~isOne;
      }
      // A DB without any 01 after lHash clears good.
      good &= ~lookingForOne;
      ReleaseSecret(&good, sizeof good);
      // oneIndex is released only on success. A rejected block therefore does not reveal where its
      // scan would have stopped.
      if (good != 0) ReleaseSecret(&oneIndex, sizeof oneIndex);
      TBytes message;
      if (good != 0) message.assign(db.begin() + oneIndex + 1, db.end());
      // DB and seed hold unmasked data, so both are wiped before the error is thrown or the
      // message returned.
      platform::SecureWipe(db);
      platform::SecureWipe(seed);
      if (good == 0) throw EScError(seIPCorruptData);
      return message;
    }
    case pmRaw:
      // Raw mode returns the private result unchanged.
      return block;
    default:
      throw EScError(seInvalidInputArgs);
  }
}

TBytes TScKey::EncodeEMSA(const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding) {
  // The overloads without PSS parameters use a snapshot from CurrentPSSParams, taken under the key
  // lock.
  return EncodeEMSA(digest, hash, padding, CurrentPSSParams());
}

TBytes TScKey::EncodeEMSA(const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding,
                          const TScPSSParams& pss) {
  const int32_t k = GetKeySize();
  const int32_t hLen = static_cast<int32_t>(digest.size());
  switch (padding) {
    case pmPKCS1Signature: {
      // T is the DigestInfo prefix followed by the digest. For SHA-256, T is 19 + 32 = 51 bytes,
      // and a 256-byte key gets 00 01, 202 FF bytes, 00, then T.
      TBytes t = GetDigestInfoPrefix(hash);
      t.insert(t.end(), digest.begin(), digest.end());
      const int32_t tLen = static_cast<int32_t>(t.size());
      if (k - tLen < 11) EncryptingError("Message too long");
      TBytes block(static_cast<size_t>(k), 0xFF);
      block[0] = 0;
      block[1] = 1;
      block[k - tLen - 1] = 0;
      std::copy(t.begin(), t.end(), block.end() - tLen);
      return block;
    }
    case pmPSS: {
      // emBits = bits of n - 1; when that is a multiple of 8 the block starts with a zero byte.
      const int32_t emBits = rsa_.N->BitCount() - 1;
      const int32_t emLen = (emBits + 7) / 8;
      const int32_t sLen = pss.SaltLength;
      // emLen must fit the hash, the salt, DB's 01 and the trailing BC. A negative salt length is
      // rejected here too.
      if (sLen < 0 || emLen < sLen + hLen + 2) EncryptingError("Invalid salt length");
      const TBytes salt = RandomBytes(sLen);
      TBytes mPrime(8, 0);
      mPrime.insert(mPrime.end(), digest.begin(), digest.end());
      mPrime.insert(mPrime.end(), salt.begin(), salt.end());
      const TBytes hPrime = Digest(hash, mPrime);
      // hLen is taken from the digest passed in. If the hash does not produce that many bytes, the
      // block layout would not hold, so the mismatch throws.
      if (static_cast<int32_t>(hPrime.size()) != hLen) throw EScError(seInvalidHashAlgorithm);
      TBytes db(static_cast<size_t>(emLen - hLen - 1));
      // DB is zeros, then 01, then the salt, with length emLen - hLen - 1.
      db[db.size() - sLen - 1] = 1;
      std::copy(salt.begin(), salt.end(), db.end() - sLen);
      XorInto(db.data(), MGF1(hPrime, emLen - hLen - 1, pss.MGFHashAlgorithm));
      // Clears the top 8*emLen - emBits bits so the encoded value fits in emBits. For a 2048-bit
      // modulus that is one bit, so the mask is 0x7F.
      db[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
      // The block is left-padded with k - emLen zero bytes so it is always k long. This is one
      // byte when the modulus bit count is 1 mod 8: 2049 bits gives emLen 256 and k 257.
      TBytes block(static_cast<size_t>(k - emLen), 0);
      block.insert(block.end(), db.begin(), db.end());
      block.insert(block.end(), hPrime.begin(), hPrime.end());
      block.push_back(0xBC);
      return block;
    }
    default:
      throw EScError(seInvalidInputArgs);
  }
}

bool TScKey::VerifyEMSA(const TBytes& digest, const TBytes& block, TScHashAlgorithm hash, TScPaddingMode padding) {
  return VerifyEMSA(digest, block, hash, padding, CurrentPSSParams());
}

bool TScKey::VerifyEMSA(const TBytes& digest, const TBytes& block, TScHashAlgorithm hash, TScPaddingMode padding,
                        const TScPSSParams& pss) {
  const int32_t hLen = static_cast<int32_t>(digest.size());
  switch (padding) {
    case pmPKCS1Signature: {
      // Malformed blocks throw seIPCorruptData. A well-formed block whose prefix or digest differs
      // returns false.
      if (block.size() < 12 || block[0] != 0 || block[1] != 1) throw EScError(seIPCorruptData);
      size_t i = 2;
      while (i < block.size() && block[i] == 0xFF) ++i;
      // After the FF run, the next byte must be the zero separator. A block of FF bytes to the
      // very end also throws.
      if (i == block.size() || block[i] != 0) throw EScError(seIPCorruptData);
      const TBytes prefix = GetDigestInfoPrefix(hash);
      const size_t rest = block.size() - i - 1;
      // The length is checked first so both std::equal calls stay inside the block.
      if (rest != prefix.size() + digest.size()) return false;
      return std::equal(prefix.begin(), prefix.end(), block.begin() + static_cast<std::ptrdiff_t>(i) + 1) &&
             std::equal(digest.begin(), digest.end(), block.end() - hLen);
    }
    case pmPSS: {
      const int32_t emBits = rsa_.N->BitCount() - 1;
      const int32_t emLen = (emBits + 7) / 8;
      const int32_t sLen = pss.SaltLength;
      // lead counts bytes in front of the emLen-byte message. It is zero unless the modulus bit
      // count is 1 mod 8, and all such bytes must be zero.
      const int32_t lead = static_cast<int32_t>(block.size()) - emLen;
      // Rejects layouts that cannot fit and blocks shorter than emLen, before any indexing.
      if (sLen < 0 || emLen < sLen + hLen + 2 || lead < 0) throw EScError(seIPCorruptData);
      for (int32_t i = 0; i < lead; ++i)
        if (block[i] != 0) return false;
      const uint8_t* em = block.data() + lead;
      if (em[emLen - 1] != 0xBC) return false;
      // The bits EncodeEMSA cleared must be zero. With emBits 2047 and emLen 256 the mask is 0x80.
      // When emBits is a multiple of 8 the shift would be 8, so the check is skipped.
      const uint8_t topMask = static_cast<uint8_t>(0xFF << (8 - (8 * emLen - emBits)));
      if (8 * emLen - emBits > 0 && (em[0] & topMask) != 0) return false;
      // hPrime is the hLen bytes just before the final BC, and DB is everything ahead of hPrime.
      const TBytes hPrime(em + emLen - hLen - 1, em + emLen - 1);
      TBytes db(em, em + emLen - hLen - 1);
      XorInto(db.data(), MGF1(hPrime, emLen - hLen - 1, pss.MGFHashAlgorithm));
      db[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
      // For emLen 256, SHA-256 and sLen 32: DB is 223 bytes, with 190 zeros, the 01 at 190, and
      // the salt at 191..222.
      const size_t zeros = static_cast<size_t>(emLen - hLen - sLen - 2);
      for (size_t i = 0; i < zeros; ++i)
        if (db[i] != 0) return false;
      if (db[zeros] != 1) return false;
      TBytes mPrime(8, 0);
      mPrime.insert(mPrime.end(), digest.begin(), digest.end());
      mPrime.insert(mPrime.end(), db.end() - sLen, db.end());
      // H is recomputed over eight zero bytes, the digest and the recovered salt, then compared
      // with the H from the block.
      return Digest(hash, mPrime) == hPrime;
    }
    default:
      throw EScError(seInvalidInputArgs);
  }
}

TBytes TScKey::RSASign(const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding, const TScPSSParams& pss) {
  if (padding != pmPKCS1Signature && padding != pmPSS) throw EScError(seImproperPaddingMode);
  // Length errors from EncodeEMSA are thrown before any private-key work is done.
  TBytes block = EncodeEMSA(digest, hash, padding, pss);
  TBytes signature = RSAPrivateOperation(block);
  platform::SecureWipe(block);
  // The fresh signature is checked with the public operation before it is returned. One that does
  // not verify throws seErrorSigningData instead.
  if (!RSAVerify(digest, signature, hash, padding, pss)) throw EScError(seErrorSigningData);
  return signature;
}

bool TScKey::RSAVerify(const TBytes& digest, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding,
                       const TScPSSParams& pss) {
  if (padding != pmPKCS1Signature && padding != pmPSS) throw EScError(seImproperPaddingMode);
  // A signature representative must be below n and no longer than k bytes.
  if (static_cast<int32_t>(signature.size()) > GetKeySize()) return false;
  if (!TBigInteger::CreateFromBytes(signature)->LessThan(*rsa_.N)) return false;
  // VerifyEMSA may throw seIPCorruptData for a malformed PKCS #1 block rather than return false.
  // Callers can see either outcome.
  return VerifyEMSA(digest, RSAPublicOperation(signature), hash, padding, pss);
}

TBigIntegerPtr TScKey::DSADigestValue(const TBytes& digest) const {
  auto e = TBigInteger::CreateFromBytes(digest);
  // DSA uses the leftmost digest bits, up to q's bit length. A 32-byte SHA-256 digest with a
  // 160-bit q has 96 bits shifted off. A shorter digest is used whole.
  const int32_t excess = static_cast<int32_t>(digest.size()) * 8 - dsa_.Q->BitCount();
  return excess > 0 ? e->ShiftRight(excess) : std::move(e);
}

TBytes TScKey::DSASign(const TBytes& digest) const {
  const TBigInteger& q = *dsa_.Q;
  const auto e = DSADigestValue(digest);
  const auto qMinusTwo = q.Subtract(*TBigInteger::CreateFromInt64(2));
  // r and s are each padded to the larger of the digest length and q's byte length. DSAVerify
  // splits the signature at its midpoint. A 20-byte q with a 32-byte digest gives two 32-byte
  // halves.
  const int32_t half = std::max(static_cast<int32_t>(digest.size()), (q.BitCount() + 7) / 8);
  for (;;) {
    // k is drawn from 1..q-1. A zero r or s sends the loop round for a fresh k.
    const auto k = RandomBelow(q);
    const auto r = dsa_.G->ModPow(*k, *dsa_.P)->Mod(q);
    if (r->BitCount() == 0) continue;
    // k^-1 by Fermat through the constant-time ModPow.
    const auto kInverse = k->ModPow(*qMinusTwo, q);
    // s = k^-1 (e + x r) mod q. The sum is reduced only once, after the multiplication.
    const auto s = kInverse->Multiply(*e->Add(*dsa_.X->Multiply(*r)))->Mod(q);
    if (s->BitCount() == 0) continue;
    TBytes signature = r->GetBytesPadded(half);
    const TBytes second = s->GetBytesPadded(half);
    signature.insert(signature.end(), second.begin(), second.end());
    return signature;
  }
}

bool TScKey::DSAVerify(const TBytes& digest, const TBytes& signature) const {
  const TBigInteger& q = *dsa_.Q;
  // The signature splits at its midpoint into r and s. An empty or one-byte signature gives half 0
  // and is rejected.
  const size_t half = signature.size() / 2;
  if (half == 0) return false;
  const auto r = TBigInteger::CreateFromBuffer(signature, 0, static_cast<int32_t>(half));
  const auto s = TBigInteger::CreateFromBuffer(signature, static_cast<int32_t>(half), static_cast<int32_t>(half));
  auto inRange = [&](const TBigInteger& v) { return v.BitCount() > 0 && v.LessThan(q); };
  // r and s must both lie in 1..q-1 before s is inverted.
  if (!inRange(*r) || !inRange(*s)) return false;
  const auto w = s->ModInverse(q);
  const auto u1 = DSADigestValue(digest)->Multiply(*w)->Mod(q);
  const auto u2 = r->Multiply(*w)->Mod(q);
  const TBigInteger& p = *dsa_.P;
  // v = (g^u1 · y^u2 mod p) mod q. The signature holds when v equals r.
  const auto v = dsa_.G->ModPow(*u1, p)->Multiply(*dsa_.Y->ModPow(*u2, p))->Mod(p)->Mod(q);
  return v->IsEqual(r.get());
}

void TScKey::Sign(TBytes& signature, const TBytes& data, TScHashAlgorithm hash, TScPaddingMode padding) {
  Sign(signature, data, hash, padding, CurrentPSSParams());
}

void TScKey::Sign(TBytes& signature, const TBytes& data, TScHashAlgorithm hash, TScPaddingMode padding,
                  const TScPSSParams& pss) {
  // With shNone the data is taken to be the digest already and is passed on unhashed.
  SignHash(signature, hash == shNone ? data : Digest(hash, data), hash, padding, pss);
}

bool TScKey::Verify(const TBytes& data, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding) {
  return Verify(data, signature, hash, padding, CurrentPSSParams());
}

bool TScKey::Verify(const TBytes& data, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding,
                    const TScPSSParams& pss) {
  return VerifyHash(hash == shNone ? data : Digest(hash, data), signature, hash, padding, pss);
}

TScPSSParams TScKey::CurrentPSSParams() const {
  // The PSS parameters are copied under the key lock, so a concurrent change is never seen half
  // made.
  std::lock_guard guard(GetLock());
  TScPSSParams pss;
  pss.Assign(&pssParams_);
  return pss;
}

// Copies the key under its lock. Signing and verifying then run on this snapshot without holding
// the lock.
std::unique_ptr<TScKey> TScKey::OperationCopy() const {
  std::lock_guard guard(GetLock());
  auto copy = std::make_unique<TScKey>(nullptr);
  copy->InternalAssign(*this);
  // The RSA operations (prepared moduli, the blinding pair) are the key's, made once and shared.
  if (algorithm_ == pkRSA && rsa_.N && rsa_.E) copy->rsaOperation_ = RSAOperation();
  return copy;
}

void TScKey::SignHash(TBytes& signature, const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding) {
  SignHash(signature, digest, hash, padding, CurrentPSSParams());
}

void TScKey::SignHash(TBytes& signature, const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding,
                      const TScPSSParams& pss) {
  CheckReady();
  if (!GetIsPrivate()) throw EScError(seCannotSignData);
  // All later work reads the copy, so a concurrent change to this key cannot alter it
  // mid-operation.
  const std::unique_ptr<TScKey> key = OperationCopy();
  switch (key->GetAlgorithm()) {
    case pkDSA:
      signature = key->DSASign(digest);
      break;
    case pkRSA:
      signature = key->RSASign(digest, hash, padding, pss);
      break;
    case pkEC:
      // EC signing is handed to the curve object together with the private scalar and the public
      // point.
      signature = key->ECData().ECCryptography->Sign(digest, *key->ECData().PrivateKey, *key->ECData().PublicPoint);
      break;
  }
}

bool TScKey::VerifyHash(const TBytes& digest, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding) {
  return VerifyHash(digest, signature, hash, padding, CurrentPSSParams());
}

bool TScKey::VerifyHash(const TBytes& digest, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding,
                        const TScPSSParams& pss) {
  CheckReady();
  const std::unique_ptr<TScKey> key = OperationCopy();
  switch (key->GetAlgorithm()) {
    case pkDSA:
      return key->DSAVerify(digest, signature);
    case pkRSA:
      return key->RSAVerify(digest, signature, hash, padding, pss);
    case pkEC:
      return key->ECData().ECCryptography->Verify(digest, signature, *key->ECData().PublicPoint);
  }
  // Algorithms other than DSA, RSA and EC verify as false.
  return false;
}

namespace {

void CheckEncryptingKey(TScPublicKeyAlgorithm algorithm, TScPaddingMode padding) {
  // Only RSA reaches the padding check. PKCS #1, OAEP and raw are the only accepted encryption
  // paddings.
  if (algorithm == pkDSA) throw EScError(seDSACannotEncrypt);
  if (algorithm == pkEC) throw EScError(seECCannotEncrypt);
  if (padding != pmPKCS1 && padding != pmOAEP && padding != pmRaw) throw EScError(seImproperPaddingMode);
}

}  // namespace

void TScKey::Encrypt(TBytes& encrypted, const TBytes& data, TScPaddingMode padding) {
  CheckReady();
  CheckEncryptingKey(GetAlgorithm(), padding);
  // The lock covers the encoding, which reads oaepParams_, and the public operation. Unlike
  // signing, no copy of the key is made.
  std::lock_guard guard(GetLock());
  TBytes block = EncodeEME(data, padding);
  encrypted = RSAPublicOperation(block);
  platform::SecureWipe(block);
}

void TScKey::Decrypt(TBytes& decrypted, const TBytes& data, TScPaddingMode padding) {
  CheckReady();
  // DSA and EC keys are rejected before the private-key test so they report their own errors.
  if (GetAlgorithm() == pkDSA) throw EScError(seDSACannotEncrypt);
  if (GetAlgorithm() == pkEC) throw EScError(seECCannotEncrypt);
  if (!GetIsPrivate()) throw EScError(seCannotDecryptData);
  CheckEncryptingKey(GetAlgorithm(), padding);
  // Ciphertext must be exactly k bytes. Shorter input is not left-padded.
  if (static_cast<int32_t>(data.size()) != GetKeySize()) EncryptingError("Invalid message length");
  std::lock_guard guard(GetLock());
  // A value of n or more is no ciphertext; it fails like bad padding.
  if (!TBigInteger::CreateFromBytes(data)->LessThan(*RSAData().N)) throw EScError(seIPCorruptData);
  // The decrypted block is wiped on the success path and when DecodeEME throws.
  TBytes block = RSAPrivateOperation(data);
  try {
    decrypted = DecodeEME(block, padding);
  } catch (...) {
    platform::SecureWipe(block);
    throw;
  }
  platform::SecureWipe(block);
}

}  // namespace zbx::secure
