#pragma once
// TBigInteger, the package's arbitrary-precision signed integer: arithmetic, text and byte
// conversions, Barrett and Montgomery reduction, modular exponentiation and inversion, and
// polynomial arithmetic over GF(2). RSA, DSA, Diffie-Hellman and the curves compute with it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/persistent.h"

namespace zbx::secure {

// Allocator of the word arrays: wipes every array before it is released.
template <class T>
struct TWipingAllocator {
  using value_type = T;
  TWipingAllocator() = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept;
  template <class U>
  bool operator==(const TWipingAllocator<U>&) const noexcept { return true; }
};

using TWordArray = std::vector<uint32_t, TWipingAllocator<uint32_t>>;

// Tests watch word arrays as they are released (after the wipe); null switches it off.
using TWordReleaseObserver = void (*)(const void* data, size_t bytes);
void SetWordReleaseObserver(TWordReleaseObserver observer);
void ReleaseWords(void* data, size_t bytes) noexcept;

template <class T>
void TWipingAllocator<T>::deallocate(T* p, size_t n) noexcept {
  ReleaseWords(p, n * sizeof(T));
}

class TBigInteger;
using TBigIntegerPtr = std::unique_ptr<TBigInteger>;
class TMontgomeryModulus;

// Value: 32-bit words, least significant first, DataLength of them in use, then a sign word
// (0 or 0xFFFFFFFF): a two's-complement number. Non-negative values carry no zero words above
// the lowest; negative ones no all-ones words above the lowest. Every operation returns a new
// value; only SetBit, XorInPlace and the preparations change the receiver. Failures raise
// EScError.
class TBigInteger : public TPersistent {
public:
  TBigInteger();  // 0
  ~TBigInteger() override = default;

  static TBigIntegerPtr Create() { return std::make_unique<TBigInteger>(); }
  static TBigIntegerPtr CreateFromInt64(int64_t value);
  static TBigIntegerPtr CreateCopy(const TBigInteger& source);
  // Radix 2..36, digits 0-9 and A-Z in either case, blanks (below 33) trimmed, a leading "-".
  // A bad digit or an empty text raises seInvalidInputArgs, "-" with only zeros
  // seNegativeUnderflow, a radix outside 2..36 seInvalidBigIntegerRadix.
  static TBigIntegerPtr CreateFromString(std::string_view text, int32_t radix);
  // Big-endian unsigned bytes.
  static TBigIntegerPtr CreateFromBytes(std::span<const uint8_t> bytes);
  // Count bytes at offset; a range outside the buffer raises seInvalidInputArgs.
  static TBigIntegerPtr CreateFromBuffer(std::span<const uint8_t> buffer, int32_t offset, int32_t count);

  const char* ClassName() const override { return "TBigInteger"; }
  // Copies the words and length of another TBigInteger (not its cached data).
  void Assign(const TPersistent& source) override;

  TBigIntegerPtr Add(const TBigInteger& b) const;
  TBigIntegerPtr AddInt64(int64_t v) const;
  TBigIntegerPtr Subtract(const TBigInteger& b) const;
  TBigIntegerPtr Negate() const;
  TBigIntegerPtr Multiply(const TBigInteger& b) const;
  TBigIntegerPtr MultiplyInt64(int64_t v) const;
  // Truncated toward zero; a zero divisor raises seInvalidInputArgs.
  TBigIntegerPtr Divide(const TBigInteger& b) const;
  // This mod |B|, in [0, |B|).
  TBigIntegerPtr Mod(const TBigInteger& b) const;
  // (this * b) reduced by BarrettReduce modulo n, which must be prepared.
  TBigIntegerPtr ModMul(const TBigInteger& b, const TBigInteger& n) const;
  // Extended Euclid (variable time: public values only). No inverse raises seValueHasNoInverse.
  TBigIntegerPtr ModInverse(const TBigInteger& m) const;
  // this^exponent mod |modulus|; an exponent of 0 gives 1. Odd moduli run in time that depends
  // only on the word lengths of the exponent and the modulus; even ones use ModPowRightToLeft.
  TBigIntegerPtr ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const;
  // The same for a public exponent (an RSA e, a verifier's exponents): square-and-multiply, in time
  // that depends on the exponent's bits.
  TBigIntegerPtr ModPowPublic(const TBigInteger& exponent, const TBigInteger& modulus) const;
  // Right-to-left binary exponentiation with Barrett reduction: variable time, never for
  // secrets. The path of even moduli.
  TBigIntegerPtr ModPowRightToLeft(const TBigInteger& exponent, const TBigInteger& modulus) const;
  // The constant-time core: this^exponent mod n (n odd, this below 2^(32 * n's words)) in exactly
  // n's word count of words, not normalised. The exponent is its words (least significant first)
  // read as exactly exponentBits bits, the working length, whatever their values: a private
  // exponent's leading zeros do not show. Bits from exponentBits up are ignored.
  void ModPowWords(std::span<const uint32_t> exponent, int32_t exponentBits, const TBigInteger& n,
                   TWordArray& out) const;
  // Non-negative values only (seInvalidInputArgs otherwise).
  TBigIntegerPtr ShiftLeft(int32_t bits) const;
  TBigIntegerPtr ShiftRight(int32_t bits) const;

  bool IsNegative() const { return static_cast<size_t>(dataLength_) < data_.size() && data_[dataLength_] == kOnes; }
  bool IsEqual(const TBigInteger* b) const;
  bool GreaterThan(const TBigInteger& b) const { return Compare(b) > 0; }
  bool LessThan(const TBigInteger& b) const { return Compare(b) < 0; }
  bool GreaterOrEqual(const TBigInteger& b) const { return Compare(b) >= 0; }
  int Compare(const TBigInteger& b) const;
  bool IsOdd() const { return dataLength_ > 0 && (data_[0] & 1) != 0; }
  // 0 for a bit above DataLength words.
  int TestBit(int32_t n) const;
  uint32_t LowWord() const { return dataLength_ == 0 ? 0 : data_[0]; }
  // Significant bits; a negative value raises seNegativeUnderflow.
  int32_t BitCount() const;
  // In place.
  void SetBit(int32_t n);

  std::string ToString() const { return ToStringRadix(10); }
  std::string ToStringRadix(int32_t radix) const;
  std::vector<uint8_t> GetBytes() const;
  // Exactly `length` bytes; a value too long for them raises seInvalidInputArgs. The bytes are
  // written without looking at the value when its words fit.
  std::vector<uint8_t> GetBytesPadded(int32_t length) const;
  std::vector<uint8_t> GetBytesLE() const;
  static std::vector<uint8_t> ReverseTrimBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count);
  // Fixed-length conversions of secrets, which never look at the values: big-endian bytes to
  // words (least significant first, ceil(size / 4) of them), and words to exactly `length`
  // big-endian bytes (missing words read as zero, words beyond dropped).
  static TWordArray WordsOfBytes(std::span<const uint8_t> bytes);
  static std::vector<uint8_t> BytesOfWords(std::span<const uint32_t> words, size_t length);

  // Barrett data of this value as a modulus, computed once under the lock.
  void PrepareBarrett() const;
  bool IsBarrettPrepared() const { return barrettPrepared_.load(std::memory_order_acquire); }
  // x mod n for a non-negative x; n must be prepared (seInvalidInputArgs otherwise).
  static TBigIntegerPtr BarrettReduce(const TBigInteger& x, const TBigInteger& n);

  TBigIntegerPtr Xor(const TBigInteger& b) const;
  void XorInPlace(const TBigInteger& b);
  // The set bits' positions, highest first; only trinomials and pentanomials (else
  // seInvalidInputArgs and an empty list).
  void PreparePolynomial() const;
  std::vector<int32_t> GetPolynomialExponents() const;
  static TBigIntegerPtr GF2mReduce(const TBigInteger& a, const TBigInteger* p);
  static TBigIntegerPtr GF2mSquare(const TBigInteger& a, const TBigInteger* p);
  static TBigIntegerPtr GF2mMultiply(const TBigInteger& a, const TBigInteger& b, const TBigInteger* p);
  // 0 has no inverse: seInvalidInputArgs.
  static TBigIntegerPtr GF2mInverse(const TBigInteger& a, const TBigInteger* p);
  static TBigIntegerPtr GF2mDivide(const TBigInteger& a, const TBigInteger& b, const TBigInteger* p);

  int32_t DataLength() const { return dataLength_; }
  // The words: DataLength value words, then the sign word.
  const uint32_t* Data() const { return data_.data(); }

private:
  static constexpr uint32_t kOnes = 0xFFFFFFFFu;

  // Sign and magnitude (trimmed) of the value.
  bool ToMagnitude(TWordArray& mag) const;
  void SetMagnitude(bool negative, TWordArray mag);
  static TBigIntegerPtr FromMagnitude(bool negative, TWordArray mag);
  // The Montgomery data of this value as a public odd modulus, made once under the lock.
  const TMontgomeryModulus& PrepareMontgomery() const;
  // The exponents of a prepared reduction polynomial; none or unprepared raises seInvalidInputArgs.
  static const std::vector<int32_t>& PolynomialOf(const TBigInteger* p);
  void Normalize();
  void ForgetPrepared();

  TWordArray data_;
  int32_t dataLength_ = 1;

  mutable std::mutex lock_;
  mutable std::atomic<bool> barrettPrepared_{false};
  mutable TWordArray barrettMu_;  // floor(2^(64k) / n)
  mutable std::atomic<bool> polyPrepared_{false};
  mutable std::vector<int32_t> polyExponents_;
  mutable std::atomic<bool> montPrepared_{false};
  mutable std::shared_ptr<const TMontgomeryModulus> mont_;
};

}  // namespace zbx::secure
