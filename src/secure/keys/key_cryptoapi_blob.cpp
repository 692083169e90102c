// CryptoAPI key blobs of RSA and DSA keys (PUBLICKEYBLOB and PRIVATEKEYBLOB with RSAPUBKEY or
// DSSPUBKEY headers): TScKey::ImportFromCryptoAPIBlob and ExportToCryptoAPIBlob. All numbers are
// little-endian; big numbers sit least significant byte first in slots sized from the bit length.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/secure_wipe.h"
#include "secure/base/big_integer.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "secure/keys/key_der_import.h"

namespace zbx::secure {
namespace {

// The 16-byte header.
constexpr size_t kBlobTypeOffset = 0;
// The header layout is: type in byte 0, version in byte 1, bytes 2 and 3 left zero on export,
// algorithm in bytes 4 to 7, magic in bytes 8 to 11 and bit length in bytes 12 to 15.
constexpr size_t kVersionOffset = 1;
constexpr size_t kAlgorithmOffset = 4;
constexpr size_t kMagicOffset = 8;
constexpr size_t kBitLengthOffset = 12;
constexpr size_t kHeaderSize = 16;

constexpr uint8_t kPublicKeyBlob = 6;
constexpr uint8_t kPrivateKeyBlob = 7;
constexpr uint8_t kBlobVersion = 2;

// Import accepts both RSA ids, but export always writes kCalgRsaKeyx.
constexpr uint32_t kCalgRsaSign = 0x2400;
constexpr uint32_t kCalgRsaKeyx = 0xA400;
constexpr uint32_t kCalgDssSign = 0x2200;

// Four ASCII bytes, compared with the raw header bytes.
constexpr std::string_view kMagicRsaPublic = "RSA1";
constexpr std::string_view kMagicRsaPrivate = "RSA2";
constexpr std::string_view kMagicDsaPublic = "DSS1";
constexpr std::string_view kMagicDsaPrivate = "DSS2";

// RSA: the exponent follows the header; DSA: Q, X and the seed have fixed sizes.
constexpr size_t kRsaExponentSize = 4;
// The DSA Q and X slots are 20 bytes each, which matches a 160-bit Q.
constexpr size_t kDsaQSize = 20;
constexpr size_t kDsaSeedCounterSize = 4;
constexpr size_t kDsaSeedSize = 20;
// On export this counter is written with an all-zero seed.
constexpr uint32_t kDsaNoSeedCounter = 0xFFFFFFFF;

// Builds the value from byte 3 down to byte 0, so bytes 00 04 00 00 give 0x400 (1024). The caller
// must make sure offset + 4 is within the data, which the 16-byte header check does.
uint32_t LoadUInt32LE(const TBytes& data, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | data[offset + i];
  return value;
}

void StoreUInt32LE(TBytes& data, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads the slots of a blob in order; a slot past the end raises seInvalidInputArgs.
class TSlotReader {
public:
  // Keeps a reference to the data, so the blob must outlive the reader.
  TSlotReader(const TBytes& data, uint64_t offset) : data_(data), offset_(offset) {}

  TBigIntegerPtr Next(uint64_t size) {
    // The offset is tested first, so the subtraction in the size test cannot wrap.
    if (offset_ > data_.size() || size > data_.size() - offset_) throw EScError(seInvalidInputArgs);
    // Reverse iterators copy the slot backwards into big-endian order. For example, slot bytes 01
    // 00 01 00 become 00 01 00 01, which is 65537.
    TBytes bigEndian(data_.rend() - static_cast<ptrdiff_t>(offset_ + size), data_.rend() - static_cast<ptrdiff_t>(offset_));
    offset_ += size;
    TBigIntegerPtr value = TBigInteger::CreateFromBytes(bigEndian);
    // The temporary copy of the number is wiped once the value is built.
    platform::SecureWipe(bigEndian);
    return value;
  }
  void Skip(uint64_t size) { offset_ += size; }

private:
  const TBytes& data_;
  uint64_t offset_;
};

// Writes the slots of a blob in order, each value least significant byte first.
class TSlotWriter {
public:
  // The caller sizes and zero-fills the blob before writing, since Next writes without checking
  // bounds.
  TSlotWriter(TBytes& data, size_t offset) : data_(data), offset_(offset) {}

  void Next(const TBigInteger& value, size_t size) {
    TBytes littleEndian = value.GetBytesLE();
    // Copies at most size bytes. Slot bytes past the value's length keep the zeros from assign.
    std::memcpy(data_.data() + offset_, littleEndian.data(), std::min(littleEndian.size(), size));
    platform::SecureWipe(littleEndian);
    offset_ += size;
  }
  void NextUInt32(uint32_t value) {
    StoreUInt32LE(data_, offset_, value);
    offset_ += 4;
  }
  // The skipped bytes keep their zero fill.
  void Skip(size_t size) { offset_ += size; }

private:
  TBytes& data_;
  size_t offset_;
};

// Bytes of a non-negative value's minimal form (0 for zero).
size_t ByteLength(const TBigInteger& value) { return static_cast<size_t>((value.BitCount() + 7) / 8); }

void RequireFit(const TBigIntegerPtr& value, size_t slot) {
  if (ByteLength(*value) > slot) throw EScError(seWrongDataFormat);
}

bool IsZero(const TBigIntegerPtr& value) { return value->BitCount() == 0; }

}  // namespace

void TScKey::ImportFromCryptoAPIBlob(const TBytes& data) {
  // Marking the key not ready first means any throw below leaves it not ready.
  SetReady(false);
  if (data.size() < kHeaderSize) throw EScError(seBrokenKey);
  const uint8_t blobType = data[kBlobTypeOffset];
  if (blobType != kPublicKeyBlob && blobType != kPrivateKeyBlob) throw EScError(seWrongDataFormat);
  const bool isPrivate = blobType == kPrivateKeyBlob;
  const uint32_t algorithm = LoadUInt32LE(data, kAlgorithmOffset);
  const std::string_view magic(reinterpret_cast<const char*>(data.data() + kMagicOffset), 4);
  // Held in 64 bits so that the slot sizes and offsets derived from it cannot overflow.
  const uint64_t bits = LoadUInt32LE(data, kBitLengthOffset);
  if (algorithm == kCalgRsaSign || algorithm == kCalgRsaKeyx) {
    if (magic != (isPrivate ? kMagicRsaPrivate : kMagicRsaPublic)) throw EScError(seBrokenKey);
    // For example, 2048 bits give full = 256 and half = 128. A bit length that is not a multiple
    // of 16 is floored.
    const uint64_t full = bits / 8, half = bits / 16;
    TSlotReader slots(data, kHeaderSize);
    TScRSAKeyData rsa;
    rsa.E = slots.Next(kRsaExponentSize);
    rsa.N = slots.Next(full);
    // Private slots follow N in this order: P, Q, DP, DQ, U, then D at full size.
    if (isPrivate) {
      rsa.P = slots.Next(half);
      rsa.Q = slots.Next(half);
      rsa.DP = slots.Next(half);
      rsa.DQ = slots.Next(half);
      rsa.U = slots.Next(half);
      rsa.D = slots.Next(full);
      // The two primes must be nonzero and their product must equal N.
      if (IsZero(rsa.P) || IsZero(rsa.Q) || !rsa.P->Multiply(*rsa.Q)->IsEqual(rsa.N.get()))
        throw EScError(seBrokenKey);
    }
    if (IsZero(rsa.N) || IsZero(rsa.E)) throw EScError(seBrokenKey);
    // Refuses a modulus below 512 bits.
    CheckRSAImportSize(rsa);
    SetRSAData(std::move(rsa));
  } else if (algorithm == kCalgDssSign) {
    if (magic != (isPrivate ? kMagicDsaPrivate : kMagicDsaPublic)) throw EScError(seBrokenKey);
    // For example, 1024 bits give 128-byte slots for P, G and Y.
    const uint64_t size = bits / 8;
    TSlotReader slots(data, kHeaderSize);
    TScDSAKeyData dsa;
    dsa.P = slots.Next(size);
    dsa.Q = slots.Next(kDsaQSize);
    dsa.G = slots.Next(size);
    // A private blob carries X but no Y; a public blob carries Y. The seed counter and seed after
    // these slots are not read.
    if (isPrivate)
      dsa.X = slots.Next(kDsaQSize);
    else
      dsa.Y = slots.Next(size);
    // Y and X are each tested only when present.
    if (IsZero(dsa.P) || IsZero(dsa.Q) || IsZero(dsa.G) || (dsa.Y && IsZero(dsa.Y)) || (dsa.X && IsZero(dsa.X)))
      throw EScError(seBrokenKey);
    SetDSAData(std::move(dsa));
  } else {
    throw EScError(seWrongDataFormat);
  }
}

void TScKey::ExportToCryptoAPIBlob(TBytes& data) {
  // Holds the key lock for the whole export.
  std::lock_guard guard(GetLock());
  if (!GetReady()) throw EScError(seKeyNotReady);
  if (algorithm_ == pkEC) throw EScError(seNotCompatibleFormatWithECKey);
  const auto bits = static_cast<uint32_t>(GetBitCount());
  const bool isPrivate = GetIsPrivate();
  TBytes blob;
  if (algorithm_ == pkRSA) {
    // The exponent must fit its 4-byte slot. For example, 65537 takes 3 bytes.
    if (ByteLength(*rsa_.E) > kRsaExponentSize) throw EScError(seLargeExpLength);
    // The slots are sized from the bit length: keys whose values do not fit are refused.
    if (bits % 16 != 0) throw EScError(seWrongDataFormat);
    const size_t full = bits / 8, half = bits / 16;
    if (isPrivate)
      for (const TBigIntegerPtr* value : {&rsa_.P, &rsa_.Q, &rsa_.DP, &rsa_.DQ, &rsa_.U}) RequireFit(*value, half);
    // For a private 2048-bit key this is 16 + 4 + 256 + 640 + 256 = 1172 bytes; for a public one
    // it is 276 bytes.
    blob.assign(kHeaderSize + kRsaExponentSize + full + (isPrivate ? 5 * half + full : 0), 0);
    TSlotWriter slots(blob, kHeaderSize);
    // A 32-bit write is enough, since E was checked to fit 4 bytes.
    slots.NextUInt32(static_cast<uint32_t>(rsa_.E->LowWord()));
    slots.Next(*rsa_.N, full);
    if (isPrivate) {
      for (const TBigIntegerPtr* value : {&rsa_.P, &rsa_.Q, &rsa_.DP, &rsa_.DQ, &rsa_.U}) slots.Next(**value, half);
      slots.Next(*rsa_.D, full);
    }
  } else {
    // Q must be exactly 160 bits to fill the 20-byte Q slot.
    if (bits % 8 != 0 || dsa_.Q->BitCount() != 160) throw EScError(seWrongDataFormat);
    const size_t size = bits / 8;
    // For a public 1024-bit key this is 16 + 128·2 + 20 + 128 + 4 + 20 = 444 bytes; for a private
    // one it is 336 bytes.
    blob.assign(kHeaderSize + 2 * size + kDsaQSize + (isPrivate ? kDsaQSize : size) + kDsaSeedCounterSize + kDsaSeedSize,
                0);
    // X must fit its 20-byte slot.
    if (isPrivate) RequireFit(dsa_.X, kDsaQSize);
    TSlotWriter slots(blob, kHeaderSize);
    slots.Next(*dsa_.P, size);
    slots.Next(*dsa_.Q, kDsaQSize);
    slots.Next(*dsa_.G, size);
    if (isPrivate)
      slots.Next(*dsa_.X, kDsaQSize);
    else
      slots.Next(*dsa_.Y, size);
    slots.NextUInt32(kDsaNoSeedCounter);
    slots.Skip(kDsaSeedSize);
  }
  // The header is written after the slots, and bytes 2 and 3 stay zero.
  blob[kBlobTypeOffset] = isPrivate ? kPrivateKeyBlob : kPublicKeyBlob;
  blob[kVersionOffset] = kBlobVersion;
  StoreUInt32LE(blob, kAlgorithmOffset, algorithm_ == pkRSA ? kCalgRsaKeyx : kCalgDssSign);
  const std::string_view magic = algorithm_ == pkRSA ? (isPrivate ? kMagicRsaPrivate : kMagicRsaPublic)
                                                     : (isPrivate ? kMagicDsaPrivate : kMagicDsaPublic);
  std::memcpy(blob.data() + kMagicOffset, magic.data(), magic.size());
  StoreUInt32LE(blob, kBitLengthOffset, bits);
  // The output is replaced only once the whole blob is built, so a throw leaves data untouched.
  data = std::move(blob);
}

}  // namespace zbx::secure
