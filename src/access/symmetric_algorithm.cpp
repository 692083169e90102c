// The code of symmetric_algorithm.h: base of the ciphers: checks key sizes. Used by the data-access framework and
// the secure package.
#include "access/symmetric_algorithm.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "access/cipher_messages.h"
#include "access/crypto_bytes.h"
#include "foundation/errors.h"
#include "foundation/format_text.h"
#include "platform/random_bytes.h"
#include "platform/secure_wipe.h"

namespace zbx {

// KeySize starts at the largest allowed key in bytes, MaxSize bits divided by 8 (MaxSize 256 gives
// 32), which is the length GenerateKey draws unless SetKey has changed it.
TSymmetricAlgorithm::TSymmetricAlgorithm(const TCipherInfo& info)
    : KeySize(info.KeySizes.MaxSize / 8),
      BlockSize(info.BlockSize),
      ContextSize(info.ContextSize),
      keySizes_(info.KeySizes) {
  // The feedback register, the IV and the scratch block are each exactly one block and start
  // zeroed; the mode code indexes them up to BlockSize - 1, and later swaps and copies keep all
  // three at that size.
  feedback_.assign(static_cast<size_t>(BlockSize), 0);
  iv_.assign(static_cast<size_t>(BlockSize), 0);
  scratch_.assign(static_cast<size_t>(BlockSize), 0);
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() { Burn(); }

// Walks MinSize, MinSize + SkipSize, ... until it reaches or passes `bits`. With MinSize 128,
// SkipSize 64 and MaxSize 256: 192 hits the second step and is valid; 200 sees 128, 192, 256 and
// fails; 320 stops once the step reaches MaxSize + SkipSize. Anything below MinSize fails at once.
bool TSymmetricAlgorithm::IsValidKeySize(int32_t bits) const {
  int32_t k = keySizes_.MinSize;
  while (bits >= k) {
    if (bits == k) return true;
    if (keySizes_.SkipSize <= 0) break;
    k += keySizes_.SkipSize;
    if (k >= keySizes_.MaxSize + keySizes_.SkipSize) break;
  }
  return false;
}

// The old key is forgotten and all state wiped before the check, so a rejected length leaves an
// object that refuses to run. The 1 << 24 byte limit keeps keyLength * 8 inside int32_t.
void TSymmetricAlgorithm::CheckKeySize(int32_t keyLength) {
  keySet_ = false;
  Burn();
  if (keyLength < 0 || keyLength > (1 << 24) || !IsValidKeySize(keyLength * 8))
    throw Exception(FormatText(SInvalidKeyLength, {ClassName(), int64_t{keySizes_.MinSize / 8},
                                                    int64_t{keySizes_.MaxSize / 8}}));
}

// The caller's IV is copied at full block size, so it must hold BlockSize bytes. The copy is
// skipped when `iv` is the IV block itself, which SetKey passes; Burn has zeroed that block
// already, so the new key starts with a zero IV.
void TSymmetricAlgorithm::FinishInit(const uint8_t* iv) {
  if (iv != nullptr && iv != iv_.data()) std::memcpy(iv_.data(), iv, iv_.size());
  feedback_ = iv_;
  keySet_ = true;
  if (mode_ == cmGCM) PrepareGCM();
}

// The order matters: CheckKeySize wipes and validates, so MakeKeySchedule only ever sees an
// allowed length, and FinishInit marks the key set last.
void TSymmetricAlgorithm::Init(const uint8_t* key, int32_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  MakeKeySchedule(key, keyLength);
  FinishInit(iv);
}

// KeySize records the new length before Init runs; passing iv_ itself keeps Init from copying
// while the IV stays zero.
void TSymmetricAlgorithm::SetKey(const uint8_t* key, int32_t length) {
  KeySize = length;
  Init(key, length, iv_.data());
}

// The random key lives only in this local buffer and is wiped after SetKey has built the schedule
// from it.
void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(static_cast<size_t>(KeySize));
  platform::GetRandomBytes(key.data(), key.size());
  SetKey(key);
  platform::SecureWipe(key.data(), key.size());
}

void TSymmetricAlgorithm::CheckKeySet() const {
  if (!keySet_) throw Exception(FormatText(SCipherNotInitialized, {ClassName()}));
}

void TSymmetricAlgorithm::SetIV(const TBytes& iv) {
  if (!iv.empty()) SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
}

// The stream cipher (IV size 1) takes an empty buffer as "no IV". A count below BlockSize
// overwrites only the leading IV bytes and keeps the rest; the feedback then restarts from the new
// IV.
void TSymmetricAlgorithm::SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (GetIVSize() == 1 && count == 0) return;
  if (count <= 0 || count > BlockSize) throw Exception(SInvalidIV);
  std::memcpy(iv_.data(), buffer + offset, static_cast<size_t>(count));
  feedback_ = iv_;
}

void TSymmetricAlgorithm::GenerateIV() {
  TBytes iv(static_cast<size_t>(BlockSize));
  platform::GetRandomBytes(iv.data(), iv.size());
  SetIV(iv);
}

// The swap keeps the previous feedback in the scratch block before the feedback is reloaded from
// the IV.
void TSymmetricAlgorithm::ResetIV() {
  scratch_.swap(feedback_);
  feedback_ = iv_;
}

void TSymmetricAlgorithm::ClearIV() {
  platform::SecureWipe(iv_.data(), iv_.size());
  platform::SecureWipe(feedback_.data(), feedback_.size());
  platform::SecureWipe(tag_, sizeof tag_);
}

// After Burn, every Run and ComputeTag throws until a new Init; the key schedule is wiped only
// when the class registered it with SetContext.
void TSymmetricAlgorithm::Burn() {
  keySet_ = false;
  ClearIV();
  platform::SecureWipe(scratch_.data(), scratch_.size() * sizeof(scratch_[0]));
  if (context_ != nullptr) platform::SecureWipe(context_, contextSize_);
}

// Switching to GCM with a key already set prepares the GCM hooks now; without a key, FinishInit
// prepares them later.
void TSymmetricAlgorithm::SetMode(TScCipherMode mode) {
  if (mode == mode_) return;
  // The stream cipher has a 32-byte "block" but no GCM hooks: it would hand out a tag that
  // authenticates nothing.
  if (mode == cmGCM && (BlockSize % 16 != 0 || IsStreamCipher()))
    throw Exception(SGCMBlockSizeRequired);
  mode_ = mode;
  if (mode == cmGCM && keySet_) PrepareGCM();
}

// A negative count gives an empty AAD; each call replaces the previous AAD.
void TSymmetricAlgorithm::SetAADBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  aad_.assign(buffer + offset, buffer + offset + std::max(count, 0));
}

void TSymmetricAlgorithm::SetTag(const uint8_t* buffer, int32_t offset, int32_t count) {
  expectedTag_.assign(buffer + offset, buffer + offset + std::max(count, 0));
}

TBytes TSymmetricAlgorithm::GetTag() const {
  if (mode_ != cmGCM) throw Exception(SGCMModeRequired);
  return TBytes(tag_, tag_ + 16);
}

// Runs only the GCM hash over the data, without encrypting it: one counter step, then pieces of 16
// bytes with a shorter last one (40 bytes go in as 16, 16, 8), and FinishGCM gets the total
// length.
TBytes TSymmetricAlgorithm::ComputeTag(const uint8_t* buffer, int32_t offset, int32_t count) {
  CheckKeySet();
  StartGCM();
  IncrementCounterGCM();
  for (int32_t done = 0; done < count; done += 16)
    UpdateGCM(buffer + offset + done, std::min(16, count - done));
  FinishGCM(count);
  return TBytes(tag_, tag_ + 16);
}

// Carries from the last byte toward the front and stops at the first byte that did not wrap: bytes
// 14 and 15 holding 01 FF become 02 00.
void TSymmetricAlgorithm::IncrementCounter() {
  for (int32_t i = BlockSize - 1; i >= 1; --i)
    if (++iv_[static_cast<size_t>(i)] != 0) break;
}

// With blocks shorter than 12 bytes the counter starts at the last byte instead: BlockSize 8
// counts over bytes 7 down to 4.
void TSymmetricAlgorithm::IncrementCounter64() {
  for (int32_t i = std::min(11, BlockSize - 1); i >= 4; --i)
    if (++iv_[static_cast<size_t>(i)] != 0) break;
}

void TSymmetricAlgorithm::IncrementCounter32() {
  if (BlockSize < 16) return;
  for (int32_t i = 15; i >= 12; --i)
    if (++iv_[static_cast<size_t>(i)] != 0) break;
}

int32_t TSymmetricAlgorithm::Encrypt(const uint8_t* source, int32_t sourceOffset, int32_t count,
                                     uint8_t* destination, int32_t destinationOffset) {
  EncryptBuffer(source + sourceOffset, destination + destinationOffset, count);
  return count;
}

int32_t TSymmetricAlgorithm::Decrypt(const uint8_t* source, int32_t sourceOffset, int32_t count,
                                     uint8_t* destination, int32_t destinationOffset) {
  DecryptBuffer(source + sourceOffset, destination + destinationOffset, count);
  return count;
}

// The transform is this object itself, so an encryptor and a decryptor from one object share the
// key, IV and feedback.
ICryptoTransform* TSymmetricAlgorithm::CreateEncryptor() {
  Transform = &TSymmetricAlgorithm::Encrypt;
  return this;
}

ICryptoTransform* TSymmetricAlgorithm::CreateDecryptor() {
  Transform = &TSymmetricAlgorithm::Decrypt;
  return this;
}

// memmove allows overlapping source and destination; the data is then transformed in place at the
// destination.
void TSymmetricAlgorithm::EncryptBuffer(const uint8_t* source, uint8_t* destination, int32_t count) {
  if (count > 0 && source != destination) std::memmove(destination, source, static_cast<size_t>(count));
  EncryptData(destination, count);
}

void TSymmetricAlgorithm::DecryptBuffer(const uint8_t* source, uint8_t* destination, int32_t count) {
  if (count > 0 && source != destination) std::memmove(destination, source, static_cast<size_t>(count));
  DecryptData(destination, count);
}

// Resetting after encryption makes the next call start from the same IV, so equal inputs give
// equal outputs.
void TSymmetricAlgorithm::EncryptInPlaceAndReset(uint8_t* buffer, int32_t count) {
  EncryptData(buffer, count);
  ResetIV();
}

void TSymmetricAlgorithm::TransformInPlace(uint8_t* buffer, int32_t offset, int32_t count) {
  TransformBlock(buffer, offset, count, buffer, offset);
}

// CreateEncryptor or CreateDecryptor must have run first, or the assertion fails.
int32_t TSymmetricAlgorithm::TransformBlock(const uint8_t* source, int32_t sourceOffset, int32_t count,
                                            uint8_t* destination, int32_t destinationOffset) {
  ZBX_ASSERT(Transform != nullptr, "CRSymmetricAlgorithm");
  return (this->*Transform)(source, sourceOffset, count, destination, destinationOffset);
}

void TSymmetricAlgorithm::TransformFinalBlock(uint8_t* buffer, int32_t offset, int32_t count) {
  TransformInPlace(buffer, offset, count);
}

void TSymmetricAlgorithm::EncryptData(uint8_t* buffer, int32_t count) { Run(buffer, count, true); }

void TSymmetricAlgorithm::DecryptData(uint8_t* buffer, int32_t count) { Run(buffer, count, false); }

// An empty buffer is skipped in every mode but GCM, where an empty message still yields a tag and
// still has its tag checked on decryption.
void TSymmetricAlgorithm::Run(uint8_t* buffer, int32_t count, bool encrypt) {
  CheckKeySet();
  if (count <= 0 && mode_ != cmGCM) return;
  switch (mode_) {
    case cmECB: ProcessECB(buffer, count, encrypt); break;
    case cmCBC: encrypt ? EncryptCBC(buffer, count) : DecryptCBC(buffer, count); break;
    case cmCTR: ProcessCTR(buffer, count); break;
    case cmGCM: ProcessGCM(buffer, count, encrypt); break;
  }
}

// With BlockSize 16 and 40 bytes the tail is 8, which a block cipher refuses. The stream cipher's
// tail goes through the scratch block with EncodeBlock in both directions.
void TSymmetricAlgorithm::ProcessECB(uint8_t* buffer, int32_t count, bool encrypt) {
  int32_t tail = count % BlockSize;
  // A partial block cannot come back through a block cipher in ECB; only the stream
  // cipher has one.
  if (tail != 0 && !IsStreamCipher())
    throw Exception("ECB mode needs whole blocks of " + std::to_string(BlockSize) + " bytes");
  int32_t whole = count - tail;
  for (int32_t i = 0; i < whole; i += BlockSize) {
    if (encrypt)
      EncodeBlock(buffer + i, 0);
    else
      DecodeBlock(buffer + i, 0);
  }
  if (tail != 0) {
    std::memcpy(scratch_.data(), buffer + whole, static_cast<size_t>(tail));
    EncodeBlock(scratch_.data(), tail);
    std::memcpy(buffer + whole, scratch_.data(), static_cast<size_t>(tail));
  }
}

// A partial last block is encrypted feedback XORed into the tail, and the feedback is then XORed
// with that same keystream; encryption and decryption take this identical path.
void TSymmetricAlgorithm::CBCTail(uint8_t* tail, int32_t count) {
  scratch_ = feedback_;
  EncodeBlock(scratch_.data(), count);
  XorBuffer(tail, 0, scratch_.data(), count);
  XorBuffer(feedback_.data(), 0, scratch_.data(), BlockSize);
}

// Each block is XORed with the previous ciphertext block (the feedback for the first) and
// encrypted; the last ciphertext block becomes the feedback so a later call continues the chain.
// 35 bytes with BlockSize 16 give two blocks and a 3-byte tail.
void TSymmetricAlgorithm::EncryptCBC(uint8_t* buffer, int32_t count) {
  int32_t whole = count - count % BlockSize;
  const uint8_t* previous = feedback_.data();
  for (int32_t i = 0; i < whole; i += BlockSize) {
    XorBuffer(buffer + i, 0, previous, BlockSize);
    EncodeBlock(buffer + i, 0);
    previous = buffer + i;
  }
  if (whole > 0) std::memcpy(feedback_.data(), buffer + whole - BlockSize, static_cast<size_t>(BlockSize));
  if (whole < count) CBCTail(buffer + whole, count - whole);
}

// The ciphertext is saved before in-place decryption overwrites it; the swap then makes it the
// next feedback, and the old feedback lands in the scratch block, which the next round overwrites.
void TSymmetricAlgorithm::DecryptCBC(uint8_t* buffer, int32_t count) {
  int32_t whole = count - count % BlockSize;
  for (int32_t i = 0; i < whole; i += BlockSize) {
    std::memcpy(scratch_.data(), buffer + i, static_cast<size_t>(BlockSize));
    DecodeBlock(buffer + i, 0);
    XorBuffer(buffer + i, 0, feedback_.data(), BlockSize);
    feedback_.swap(scratch_);
  }
  if (whole < count) CBCTail(buffer + whole, count - whole);
}

// Working on a copy leaves the counter in the IV untouched; a full block passes count 0, as
// EncodeBlock expects.
void TSymmetricAlgorithm::XorCounterStream(uint8_t* data, int32_t count) {
  scratch_ = iv_;
  EncodeBlock(scratch_.data(), count == BlockSize ? 0 : count);
  XorBuffer(data, 0, scratch_.data(), count);
}

// CounterBlocks may take some whole blocks in bulk; the loop starts after them and steps the
// counter after every block, a partial last one included. For 50 bytes with BlockSize 16 and no
// bulk work, the blocks are 16, 16, 16 and 2 bytes, and the counter moves four times.
void TSymmetricAlgorithm::ProcessCTR(uint8_t* buffer, int32_t count) {
  int32_t start = count >= BlockSize ? CounterBlocks(buffer, count / BlockSize, TCounterUse::Ctr) * BlockSize : 0;
  for (int32_t i = start; i < count; i += BlockSize) {
    XorCounterStream(buffer + i, std::min(BlockSize, count - i));
    IncrementCounter();
  }
}

// The counter steps before each block, and the hash always takes ciphertext: before the XOR when
// decrypting, after it when encrypting. FinishGCM leaves the tag in tag_, where GetTag reads it.
void TSymmetricAlgorithm::ProcessGCM(uint8_t* buffer, int32_t count, bool encrypt) {
  StartGCM();
  int32_t start = count >= BlockSize ? CounterBlocks(buffer, count / BlockSize,
                                                     encrypt ? TCounterUse::GcmEncrypt : TCounterUse::GcmDecrypt) *
                                           BlockSize
                                     : 0;
  for (int32_t i = start; i < count; i += BlockSize) {
    int32_t n = std::min(BlockSize, count - i);
    if (!encrypt) UpdateGCM(buffer + i, n);
    IncrementCounterGCM();
    XorCounterStream(buffer + i, n);
    if (encrypt) UpdateGCM(buffer + i, n);
  }
  FinishGCM(count);
  // Decryption needs a 16-byte tag from SetTag, compared in constant time; a missing tag or a
  // mismatch zeroes the output before throwing.
  if (!encrypt && (expectedTag_.size() != 16 || ConstantTimeDiff(expectedTag_.data(), tag_, 16) != 0)) {
    // Unauthenticated plaintext is never handed out.
    if (count > 0) std::memset(buffer, 0, static_cast<size_t>(count));
    throw Exception(SEncryptedDataCorrupt);
  }
}

}  // namespace zbx
