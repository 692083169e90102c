// TBigInteger: schoolbook arithmetic on magnitudes, long division, Barrett and Montgomery
// reduction, the constant-time exponentiation, conversions and GF(2) polynomial arithmetic.
#include "secure/base/big_integer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/secure_wipe.h"
#include "secure/base/montgomery.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

using Words = TWordArray;

// ReleaseWords calls this hook after wiping a freed buffer; null means no call. It is atomic, so
// it may be set and read on different threads.
std::atomic<TWordReleaseObserver> releaseObserver{nullptr};

// Every arithmetic failure leaves as an EScError carrying its code.
[[noreturn]] void Fail(TScErrorCode code) { throw EScError(code); }

// Drops zero words from the top, so a magnitude has no leading zero words and zero is the empty
// array. CompareMag and Degree rely on that form.
void Trim(Words& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

// For trimmed magnitudes, more words means larger; otherwise the first differing word from the top
// decides. Answers -1, 0 or 1.
int CompareMag(const Words& a, const Words& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Words AddMag(const Words& a, const Words& b) {
  const Words& longer = a.size() >= b.size() ? a : b;
  const Words& shorter = a.size() >= b.size() ? b : a;
  // One word more than the longer operand holds the last carry; Trim drops it again when it is 0.
  Words r(longer.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < longer.size(); ++i) {
    uint64_t s = uint64_t{longer[i]} + (i < shorter.size() ? shorter[i] : 0) + carry;
    r[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  r[longer.size()] = static_cast<uint32_t>(carry);
  Trim(r);
  return r;
}

// a - b for a >= b.
Words SubMag(const Words& a, const Words& b) {
  Words r(a.size());
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t d = uint64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
    r[i] = static_cast<uint32_t>(d);
    // When the 64-bit difference wraps below zero, its upper half is all ones, so bit 32 is the
    // borrow: 0 - 1 gives the word 0xFFFFFFFF and a borrow of 1. Since a >= b, no borrow is left
    // after the top word.
    borrow = (d >> 32) & 1;
  }
  Trim(r);
  return r;
}

Words MulMag(const Words& a, const Words& b) {
  if (a.empty() || b.empty()) return {};
  Words r(a.size() + b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // This cannot overflow: (2^32 - 1)^2 plus two values of at most 2^32 - 1 is exactly 2^64 -
      // 1.
      uint64_t t = uint64_t{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    // Earlier rows wrote only up to i + b.size() - 1, so this word is still zero and plain
    // assignment is enough.
    r[i + b.size()] = static_cast<uint32_t>(carry);
  }
  Trim(r);
  return r;
}

// a = a * mul + add.
void MulAddSmall(Words& a, uint32_t mul, uint32_t add) {
  // An empty array becomes the single word `add` (or stays empty for 0), which is how
  // CreateFromString starts from nothing.
  uint64_t carry = add;
  for (uint32_t& w : a) {
    uint64_t t = uint64_t{w} * mul + carry;
    w = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) a.push_back(static_cast<uint32_t>(carry));
}

// a = a / d in place; answers the remainder.
uint32_t DivSmall(Words& a, uint32_t d) {
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    // rem < d, so cur < d * 2^32 and each quotient word fits in 32 bits.
    uint64_t cur = (rem << 32) | a[i];
    a[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  Trim(a);
  return static_cast<uint32_t>(rem);
}

Words ShiftLeftMag(const Words& a, size_t bits) {
  if (a.empty()) return {};
  size_t wordShift = bits / 32;
  unsigned s = bits % 32;
  // One word beyond the shifted length takes the bits pushed out of the top word.
  Words r(a.size() + wordShift + 1);
  for (size_t i = 0; i < a.size(); ++i) {
    r[i + wordShift] |= a[i] << s;
    // Skipped when s is 0, where shifting a 32-bit value by 32 would be undefined.
    if (s != 0) r[i + wordShift + 1] |= a[i] >> (32 - s);
  }
  Trim(r);
  return r;
}

Words ShiftRightMag(const Words& a, size_t bits) {
  size_t wordShift = bits / 32;
  // A shift past every word leaves zero.
  if (wordShift >= a.size()) return {};
  unsigned s = bits % 32;
  Words r(a.size() - wordShift);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = a[i + wordShift] >> s;
    if (s != 0 && i + wordShift + 1 < a.size()) r[i] |= a[i + wordShift + 1] << (32 - s);
  }
  Trim(r);
  return r;
}

// Quotient and remainder of magnitudes; b is not zero. Long division with a normalised divisor,
// quotient words estimated from the top two remainder words and corrected.
void DivModMag(const Words& a, const Words& b, Words* q, Words* r) {
  if (CompareMag(a, b) < 0) {
    if (q) q->clear();
    if (r) *r = a;
    return;
  }
  // A one-word divisor goes through DivSmall. The loop below reads the divisor's second word vn[n
  // - 2], so it needs n >= 2.
  if (b.size() == 1) {
    Words quot = a;
    uint32_t rem = DivSmall(quot, b[0]);
    if (q) *q = std::move(quot);
    if (r) {
      r->clear();
      if (rem != 0) r->push_back(rem);
    }
    return;
  }
  const size_t n = b.size();
  const size_t m = a.size();
  // Shifting both operands left by s sets the divisor's top bit, which keeps each quotient-word
  // estimate at most 2 above the true word. un has one extra word for the bits shifted out of a's
  // top.
  const unsigned s = std::countl_zero(b[n - 1]);
  Words vn(n), un(m + 1);
  for (size_t i = n; i-- > 1;) vn[i] = (b[i] << s) | (s ? b[i - 1] >> (32 - s) : 0);
  vn[0] = b[0] << s;
  un[m] = s ? a[m - 1] >> (32 - s) : 0;
  for (size_t i = m; i-- > 1;) un[i] = (a[i] << s) | (s ? a[i - 1] >> (32 - s) : 0);
  un[0] = a[0] << s;
  Words quot(m - n + 1);
  constexpr uint64_t kBase = uint64_t{1} << 32;
  // One quotient word per step, from the top; un[j..j+n] is the running remainder window.
  for (size_t j = m - n + 1; j-- > 0;) {
    uint64_t num = (uint64_t{un[j + n]} << 32) | un[j + n - 1];
    uint64_t qhat = num / vn[n - 1];
    uint64_t rhat = num % vn[n - 1];
    // Lowers qhat while it exceeds a word or the divisor's second word shows it too large. Once
    // rhat reaches 2^32 the test can no longer hold (and rhat << 32 would overflow), so the loop
    // stops.
    while (qhat >= kBase || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= kBase) break;
    }
    int64_t k = 0;
    int64_t t = 0;
    // Subtracts qhat times the divisor from the window. k carries the product's high half plus the
    // borrow; because t is signed, t >> 32 is -1 after a borrow.
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i];
      t = static_cast<int64_t>(un[i + j]) - k - static_cast<int64_t>(p & 0xFFFFFFFFu);
      un[i + j] = static_cast<uint32_t>(t);
      k = static_cast<int64_t>(p >> 32) - (t >> 32);
    }
    t = static_cast<int64_t>(un[j + n]) - k;
    un[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {  // the estimate was one too large: add the divisor back
      --qhat;
      uint64_t carry = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t sum = uint64_t{un[i + j]} + vn[i] + carry;
        un[i + j] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
      }
      un[j + n] += static_cast<uint32_t>(carry);
    }
    quot[j] = static_cast<uint32_t>(qhat);
  }
  if (q) {
    Trim(quot);
    *q = std::move(quot);
  }
  if (r) {
    Words rem(n);
    // Shifts the normalised remainder back right by s; the quotient needs no such step.
    for (size_t i = 0; i < n; ++i) rem[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0);
    Trim(rem);
    *r = std::move(rem);
  }
}

Words PowerOfBase(size_t words) {  // 2^(32 * words)
  Words r(words + 1);
  r[words] = 1;
  return r;
}

// a mod 2^(32 * count), that is, the low count words, trimmed.
Words LowWords(const Words& a, size_t count) {
  Words r(a.begin(), a.begin() + std::min(count, a.size()));
  Trim(r);
  return r;
}


}  // namespace

void SetWordReleaseObserver(TWordReleaseObserver observer) { releaseObserver.store(observer); }

// SecureWipe runs on the buffer before the observer sees it, and the buffer is freed only after
// the observer returns.
void ReleaseWords(void* data, size_t bytes) noexcept {
  platform::SecureWipe(data, bytes);
  if (TWordReleaseObserver observer = releaseObserver.load()) observer(data, bytes);
  ::operator delete(data);
}

// ---- construction and representation ----

TBigInteger::TBigInteger() : data_(2, 0u), dataLength_(1) {}

// A value is dataLength_ two's-complement words followed by data_[dataLength_], which is all ones
// for a negative value and 0 otherwise. This drops top words equal to that fill (keeping at least
// one) and rewrites the sign word; the sign is taken first, before the length changes. Example:
// -2^32 arrives as [0, 0xFFFFFFFF] and leaves as [0] with sign word 0xFFFFFFFF.
void TBigInteger::Normalize() {
  bool negative = IsNegative();
  uint32_t fill = negative ? kOnes : 0;
  while (dataLength_ > 1 && data_[dataLength_ - 1] == fill) --dataLength_;
  data_.resize(dataLength_ + 1);
  data_[dataLength_] = fill;
}

// Copies the words, appends a ones word for a negative value, negates in two's complement and
// trims; answers whether the value was negative. Continuing the example: [0] becomes [0,
// 0xFFFFFFFF], whose negation is [0, 1], the magnitude 2^32.
bool TBigInteger::ToMagnitude(Words& mag) const {
  bool negative = IsNegative();
  mag.assign(data_.begin(), data_.begin() + dataLength_);
  if (negative) {
    mag.push_back(kOnes);
    uint64_t carry = 1;
    for (uint32_t& w : mag) {
      uint64_t s = uint64_t{static_cast<uint32_t>(~w)} + carry;
      w = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  Trim(mag);
  return negative;
}

void TBigInteger::SetMagnitude(bool negative, Words mag) {
  Trim(mag);
  // Zero is never negative: a negative empty magnitude becomes plain 0.
  if (mag.empty()) {
    negative = false;
    mag.push_back(0);
  }
  // Two's complement in place: complement each word and add 1; any carry past the top word falls
  // away.
  if (negative) {
    uint64_t carry = 1;
    for (uint32_t& w : mag) {
      uint64_t s = uint64_t{static_cast<uint32_t>(~w)} + carry;
      w = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  dataLength_ = static_cast<int32_t>(mag.size());
  mag.push_back(negative ? kOnes : 0);
  data_ = std::move(mag);
  // Normalize trims words the negation turned into the fill, such as the top word of -2^32.
  Normalize();
}

TBigIntegerPtr TBigInteger::FromMagnitude(bool negative, Words mag) {
  auto r = std::make_unique<TBigInteger>();
  r->SetMagnitude(negative, std::move(mag));
  return r;
}

TBigIntegerPtr TBigInteger::CreateFromInt64(int64_t value) {
  // Subtracting from 0 as unsigned keeps INT64_MIN in range: its magnitude is 2^63, which -value
  // could not give.
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  Words words{static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32)};
  return FromMagnitude(value < 0, std::move(words));
}

// Only the value is copied, not any prepared reduction data.
TBigIntegerPtr TBigInteger::CreateCopy(const TBigInteger& source) {
  auto r = std::make_unique<TBigInteger>();
  r->data_ = source.data_;
  r->dataLength_ = source.dataLength_;
  return r;
}

// Runs on every change of the value. Taking the lock keeps the reset from interleaving with a
// Prepare call filling its data; the data itself stays and is rebuilt at the next preparation.
void TBigInteger::ForgetPrepared() {
  std::lock_guard guard(lock_);
  barrettPrepared_.store(false);
  polyPrepared_.store(false);
  montPrepared_.store(false);
}

void TBigInteger::Assign(const TPersistent& source) {
  auto* other = dynamic_cast<const TBigInteger*>(&source);
  if (other == nullptr) AssignError(&source);
  // Assigning an object to itself changes nothing and keeps its prepared data.
  if (other == this) return;
  data_ = other->data_;
  dataLength_ = other->dataLength_;
  ForgetPrepared();  // cached reduction data belonged to the old value
}

TBigIntegerPtr TBigInteger::CreateFromString(std::string_view text, int32_t radix) {
  if (radix < 2 || radix > 36) Fail(seInvalidBigIntegerRadix);
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) < 33) --last;
  // Bytes below 33 (space and control characters) are stripped from both ends; an input with
  // nothing left fails.
  if (first == last) Fail(seInvalidInputArgs);
  // Only '-' marks a sign; a '+' fails as a digit. Leading zeros after the sign are skipped.
  bool negative = text[first] == '-';
  if (negative) ++first;
  while (first < last && text[first] == '0') ++first;
  // Digits in chunks that keep radix^chunk within a word.
  uint32_t chunkLimit = 1;
  int chunkDigits = 0;
  // chunkDigits is the largest digit count whose radix power fits a word. For radix 10 it is 9,
  // since 10^9 <= 4294967295 < 10^10, so each full chunk becomes one MulAddSmall by 10^9.
  while (uint64_t{chunkLimit} * radix <= 0xFFFFFFFFu) {
    chunkLimit *= radix;
    ++chunkDigits;
  }
  Words mag;
  uint32_t chunk = 0, chunkMul = 1;
  int inChunk = 0;
  for (size_t i = first; i < last; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // No radix reaches this value, so any character that is not a digit or letter fails the check
    // below.
    uint32_t digit = 9999999;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (digit >= static_cast<uint32_t>(radix)) Fail(seInvalidInputArgs);
    chunk = chunk * radix + digit;
    chunkMul *= radix;
    if (++inChunk == chunkDigits) {
      MulAddSmall(mag, chunkMul, chunk);
      chunk = 0;
      chunkMul = 1;
      inChunk = 0;
    }
  }
  // A short last chunk multiplies by radix^inChunk only: "12" in radix 10 gives [] * 100 + 12.
  if (inChunk != 0) MulAddSmall(mag, chunkMul, chunk);
  Trim(mag);
  // "-", "-0" and "-000" fail rather than giving zero.
  if (negative && mag.empty()) Fail(seNegativeUnderflow);
  return FromMagnitude(negative, std::move(mag));
}

TBigIntegerPtr TBigInteger::CreateFromBytes(std::span<const uint8_t> bytes) {
  // Byte counts above INT32_MAX are cut to INT32_MAX.
  return CreateFromBuffer(bytes, 0, static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)));
}

TBigIntegerPtr TBigInteger::CreateFromBuffer(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > static_cast<int64_t>(buffer.size()))
    Fail(seInvalidInputArgs);
  // Big-endian bytes become little-endian words: the byte fromEnd places from the end lands in
  // word fromEnd / 4 at byte fromEnd % 4. So {01 02 03 04 05} gives [0x02030405, 0x01]. The result
  // is non-negative, and a count of 0 gives zero.
  Words mag((static_cast<size_t>(count) + 3) / 4);
  for (int32_t i = 0; i < count; ++i) {
    size_t fromEnd = static_cast<size_t>(count - 1 - i);
    mag[fromEnd / 4] |= uint32_t{buffer[offset + i]} << (8 * (fromEnd % 4));
  }
  return FromMagnitude(false, std::move(mag));
}

// ---- arithmetic ----

TBigIntegerPtr TBigInteger::Add(const TBigInteger& b) const {
  Words ma, mb;
  bool na = ToMagnitude(ma), nb = b.ToMagnitude(mb);
  // Like signs add magnitudes. Unlike signs subtract the smaller magnitude from the larger and
  // take the larger's sign: 5 + (-7) is -(7 - 5) = -2. Equal magnitudes give a non-negative zero.
  if (na == nb) return FromMagnitude(na, AddMag(ma, mb));
  int c = CompareMag(ma, mb);
  if (c >= 0) return FromMagnitude(na, SubMag(ma, mb));
  return FromMagnitude(nb, SubMag(mb, ma));
}

TBigIntegerPtr TBigInteger::AddInt64(int64_t v) const { return Add(*CreateFromInt64(v)); }

TBigIntegerPtr TBigInteger::Subtract(const TBigInteger& b) const { return Add(*b.Negate()); }

TBigIntegerPtr TBigInteger::Negate() const {
  Words m;
  bool negative = ToMagnitude(m);
  return FromMagnitude(!negative, std::move(m));
}

TBigIntegerPtr TBigInteger::Multiply(const TBigInteger& b) const {
  Words ma, mb;
  bool na = ToMagnitude(ma), nb = b.ToMagnitude(mb);
  return FromMagnitude(na != nb, MulMag(ma, mb));
}

TBigIntegerPtr TBigInteger::MultiplyInt64(int64_t v) const { return Multiply(*CreateFromInt64(v)); }

// The quotient of the magnitudes, negative for unlike signs, so it truncates toward zero: -7 / 2
// is -3. A zero divisor fails.
TBigIntegerPtr TBigInteger::Divide(const TBigInteger& b) const {
  Words ma, mb, q;
  bool na = ToMagnitude(ma), nb = b.ToMagnitude(mb);
  if (mb.empty()) Fail(seInvalidInputArgs);
  DivModMag(ma, mb, &q, nullptr);
  return FromMagnitude(na != nb, std::move(q));
}

// The result is never negative and the divisor's sign is ignored. A negative dividend with a
// non-zero remainder r gives |b| - r, so -7 mod 3 is 3 - 1 = 2.
TBigIntegerPtr TBigInteger::Mod(const TBigInteger& b) const {
  Words ma, mb, r;
  bool na = ToMagnitude(ma);
  b.ToMagnitude(mb);
  if (mb.empty()) Fail(seInvalidInputArgs);
  DivModMag(ma, mb, nullptr, &r);
  if (na && !r.empty()) r = SubMag(mb, r);
  return FromMagnitude(false, std::move(r));
}

TBigIntegerPtr TBigInteger::ShiftLeft(int32_t bits) const {
  // Shifts take only non-negative values and counts.
  if (IsNegative() || bits < 0) Fail(seInvalidInputArgs);
  Words m;
  ToMagnitude(m);
  return FromMagnitude(false, ShiftLeftMag(m, static_cast<size_t>(bits)));
}

TBigIntegerPtr TBigInteger::ShiftRight(int32_t bits) const {
  if (IsNegative() || bits < 0) Fail(seInvalidInputArgs);
  Words m;
  ToMagnitude(m);
  return FromMagnitude(false, ShiftRightMag(m, static_cast<size_t>(bits)));
}

// ---- comparison and bits ----

int TBigInteger::Compare(const TBigInteger& b) const {
  Words ma, mb;
  bool na = ToMagnitude(ma), nb = b.ToMagnitude(mb);
  // Any negative value is below any non-negative one. Among negatives the larger magnitude is the
  // smaller value, hence the negated comparison.
  if (na != nb) return na ? -1 : 1;
  int c = CompareMag(ma, mb);
  return na ? -c : c;
}

bool TBigInteger::IsEqual(const TBigInteger* b) const {
  if (b == nullptr) return false;
  if (IsNegative() != b->IsNegative() || dataLength_ != b->dataLength_) return false;
  // Relies on both values being normalised, so equal values have equal lengths and words.
  return std::equal(data_.begin(), data_.begin() + dataLength_, b->data_.begin());
}

int TBigInteger::TestBit(int32_t n) const {
  // Bits in words at or past dataLength_ answer 0, whatever the sign.
  if (n < 0 || n / 32 >= dataLength_) return 0;
  return (data_[n / 32] >> (n % 32)) & 1;
}

int32_t TBigInteger::BitCount() const {
  if (dataLength_ == 0) return 0;
  if (IsNegative()) Fail(seNegativeUnderflow);
  int32_t top = dataLength_;
  while (top > 1 && data_[top - 1] == 0) --top;
  if (top == 1 && data_[0] == 0) return 0;
  // The loop above skips zero top words. 2^32, stored as [0, 1], gives 32 + bit_width(1) = 33.
  return 32 * (top - 1) + static_cast<int32_t>(std::bit_width(data_[top - 1]));
}

void TBigInteger::SetBit(int32_t n) {
  if (n < 0) Fail(seInvalidInputArgs);
  int32_t word = n / 32;
  if (word >= dataLength_) {
    if (IsNegative()) return;  // the sign extension already has the bit
    // Grows to word + 1 value words plus the sign word; the new words are zero.
    data_.resize(word + 2, 0u);
    dataLength_ = word + 1;
  }
  data_[word] |= uint32_t{1} << (n % 32);
  Normalize();
  // The changed value invalidates any prepared reduction data.
  ForgetPrepared();
}

// ---- conversions ----

std::string TBigInteger::ToStringRadix(int32_t radix) const {
  if (radix < 2 || radix > 36) Fail(seInvalidBigIntegerRadix);
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  Words m;
  bool negative = ToMagnitude(m);
  if (m.empty()) return "0";
  // As in CreateFromString, each DivSmall by radix^chunkDigits peels off chunkDigits digits at
  // once.
  uint32_t chunkDivisor = 1;
  int chunkDigits = 0;
  while (uint64_t{chunkDivisor} * radix <= 0xFFFFFFFFu) {
    chunkDivisor *= radix;
    ++chunkDigits;
  }
  std::string reversed;
  while (!m.empty()) {
    uint32_t rem = DivSmall(m, chunkDivisor);
    // Lower chunks always write all their digits, keeping inner zeros; only the top chunk stops
    // when rem runs out. For 1000000001 in radix 10, the chunks are 1 (written as 000000001) and
    // then 1, giving "1000000001".
    for (int i = 0; i < chunkDigits && (rem != 0 || !m.empty()); ++i) {
      reversed.push_back(kDigits[rem % radix]);
      rem /= radix;
    }
  }
  if (negative) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

std::vector<uint8_t> TBigInteger::GetBytesPadded(int32_t length) const {
  if (IsNegative()) Fail(seNegativeUnderflow);
  if (length < 1) Fail(seInvalidInputArgs);
  // If all value words fit in length bytes, no check is needed. Otherwise the minimal byte count
  // must fit: 0x01000000 has 25 bits, needs 4 bytes, and fails for a length of 3.
  if (int64_t{dataLength_} * 4 > length) {  // only then can the value be too long
    int32_t bits = BitCount();
    int32_t needed = bits == 0 ? 1 : (bits - 1) / 8 + 1;
    if (length < needed) Fail(seInvalidInputArgs);
  }
  // Big-endian, zero-padded on the left to length bytes.
  return BytesOfWords(std::span<const uint32_t>(data_.data(), static_cast<size_t>(dataLength_)),
                      static_cast<size_t>(length));
}

// The inverse of BytesOfWords: big-endian bytes into little-endian words, untrimmed.
TWordArray TBigInteger::WordsOfBytes(std::span<const uint8_t> bytes) {
  TWordArray words((bytes.size() + 3) / 4, 0u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t fromEnd = bytes.size() - 1 - i;
    words[fromEnd / 4] |= uint32_t{bytes[i]} << (8 * (fromEnd % 4));
  }
  return words;
}

std::vector<uint8_t> TBigInteger::BytesOfWords(std::span<const uint32_t> words, size_t length) {
  std::vector<uint8_t> out(length, 0);
  // Bytes beyond length are dropped from the top; bytes with no word behind them stay zero.
  const size_t count = std::min(length, 4 * words.size());
  for (size_t i = 0; i < count; ++i) out[length - 1 - i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return out;
}

std::vector<uint8_t> TBigInteger::GetBytes() const {
  int32_t bits = BitCount();
  // The minimal big-endian form. Zero gives one zero byte; a negative value fails in BitCount.
  return GetBytesPadded(bits == 0 ? 1 : (bits - 1) / 8 + 1);
}

std::vector<uint8_t> TBigInteger::GetBytesLE() const {
  int32_t bits = BitCount();
  // The little-endian counterpart, also one byte for zero.
  int32_t count = bits == 0 ? 1 : (bits + 7) / 8;
  std::vector<uint8_t> out(count, 0);
  for (int32_t i = 0; i < count && i / 4 < dataLength_; ++i) out[i] = static_cast<uint8_t>(data_[i / 4] >> (8 * (i % 4)));
  return out;
}

std::vector<uint8_t> TBigInteger::ReverseTrimBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > static_cast<int64_t>(buffer.size()))
    Fail(seInvalidInputArgs);
  // Drops trailing zero bytes (keeping at least one), then reverses: {05 01 00 00} gives {01 05},
  // and a count of 0 gives {00}.
  int32_t top = count;
  while (top > 1 && buffer[offset + top - 1] == 0) --top;
  std::vector<uint8_t> out;
  for (int32_t i = top; i-- > 0;) out.push_back(buffer[offset + i]);
  if (out.empty()) out.push_back(0);
  return out;
}

// ---- Barrett reduction ----

void TBigInteger::PrepareBarrett() const {
  // The flag is checked once without the lock and again under it. The release store after
  // barrettMu_ is set pairs with this acquire load, so a thread that sees the flag also sees mu.
  if (barrettPrepared_.load(std::memory_order_acquire)) return;
  std::lock_guard guard(lock_);
  if (barrettPrepared_.load(std::memory_order_relaxed)) return;
  Words n;
  // A negative or zero modulus fails.
  if (ToMagnitude(n) || n.empty()) Fail(seInvalidInputArgs);
  Words mu;
  // mu = floor(2^(64k) / n) for a modulus of k words: the constant BarrettReduce multiplies by.
  DivModMag(PowerOfBase(2 * n.size()), n, &mu, nullptr);
  barrettMu_ = std::move(mu);
  barrettPrepared_.store(true, std::memory_order_release);
}

// Scratch words are the call's own, so reductions modulo one shared modulus run side by side.
TBigIntegerPtr TBigInteger::BarrettReduce(const TBigInteger& x, const TBigInteger& n) {
  // x must be non-negative, and n must have been prepared with PrepareBarrett.
  if (!n.IsBarrettPrepared()) Fail(seInvalidInputArgs);
  Words xm, nm;
  if (x.ToMagnitude(xm)) Fail(seInvalidInputArgs);
  n.ToMagnitude(nm);
  const size_t k = nm.size();
  if (xm.size() > 2 * k) {  // beyond the method's range: plain division gives the same value
    Words r;
    DivModMag(xm, nm, nullptr, &r);
    return FromMagnitude(false, std::move(r));
  }
  // q1 = floor(x / 2^(32(k-1))) and q3 = floor(q1 * mu / 2^(32(k+1))) estimate x / n from below. r
  // = x - q3 * n is then computed modulo 2^(32(k+1)) from low words only.
  Words q1 = ShiftRightMag(xm, 32 * (k - 1));
  Words q3 = ShiftRightMag(MulMag(q1, n.barrettMu_), 32 * (k + 1));
  Words r1 = LowWords(xm, k + 1);
  Words r2 = LowWords(MulMag(q3, nm), k + 1);
  Words r;
  if (CompareMag(r1, r2) >= 0) {
    r = SubMag(r1, r2);
  } else {
    // A negative low-word difference is wrapped by adding 2^(32(k+1)).
    r = SubMag(AddMag(r1, PowerOfBase(k + 1)), r2);
  }
  while (CompareMag(r, nm) >= 0) r = SubMag(r, nm);
  return FromMagnitude(false, std::move(r));
}

TBigIntegerPtr TBigInteger::ModMul(const TBigInteger& b, const TBigInteger& n) const {
  if (!n.IsBarrettPrepared()) Fail(seInvalidInputArgs);
  // The product of two values below n stays within 2k words, the range BarrettReduce handles
  // without division.
  return BarrettReduce(*Multiply(b), n);
}

// ---- exponentiation ----

TBigIntegerPtr TBigInteger::ModPowRightToLeft(const TBigInteger& exponent, const TBigInteger& modulus) const {
  if (IsNegative() || exponent.IsNegative()) Fail(seNotPositiveExponents);
  Words nm;
  modulus.ToMagnitude(nm);
  if (nm.empty()) Fail(seInvalidInputArgs);
  TBigIntegerPtr absolute;
  const TBigInteger* n = &modulus;
  // A negative modulus is replaced by its absolute value.
  if (modulus.IsNegative()) {
    absolute = FromMagnitude(false, nm);
    n = absolute.get();
  }
  n->PrepareBarrett();
  TBigIntegerPtr t = Mod(*n);
  TBigIntegerPtr r = CreateFromInt64(1);
  // Reads the exponent's bits from the lowest: t holds base^(2^i) and r collects the powers of set
  // bits. For exponent 5 (101b), r = t at bit 0, then t^4 is multiplied in at bit 2 to give t^5.
  int32_t e = exponent.BitCount();
  for (int32_t i = 0; i < e; ++i) {
    if (exponent.TestBit(i)) {
      r = r->Multiply(*t);
      // A value with fewer words than n is already below it, since n's top word is non-zero, so
      // reduction waits until the length reaches n's.
      if (r->dataLength_ >= n->dataLength_) r = BarrettReduce(*r, *n);
    }
    // No squaring follows the last bit. Once t is 1, every later square stays 1 and multiplying by
    // it changes nothing, so the loop also stops.
    if (i == e - 1) break;
    t = t->Multiply(*t);
    if (t->dataLength_ >= n->dataLength_) t = BarrettReduce(*t, *n);
    if (t->dataLength_ == 1 && t->data_[0] == 1) break;
  }
  return r;
}

const TMontgomeryModulus& TBigInteger::PrepareMontgomery() const {
  if (montPrepared_.load(std::memory_order_acquire)) return *mont_;
  std::lock_guard guard(lock_);
  if (montPrepared_.load(std::memory_order_relaxed)) return *mont_;
  Words n;
  // Montgomery form needs an odd, positive modulus.
  if (ToMagnitude(n) || n.empty() || (n[0] & 1) == 0) Fail(seInvalidInputArgs);
  mont_ = std::make_shared<const TMontgomeryModulus>(n, 0, false);
  montPrepared_.store(true, std::memory_order_release);
  return *mont_;
}

void TBigInteger::ModPowWords(std::span<const uint32_t> exponent, int32_t exponentBits, const TBigInteger& n,
                              TWordArray& out) const {
  const TMontgomeryModulus& mont = n.PrepareMontgomery();
  const size_t words = static_cast<size_t>(n.dataLength_);
  // The base may have no more words than the modulus; ModPowOdd reduces a longer one first.
  if (static_cast<size_t>(dataLength_) > words || IsNegative() || exponentBits < 0) Fail(seInvalidInputArgs);
  const size_t k = mont.Limbs();
  const std::span<const uint32_t> baseWords(data_.data(), static_cast<size_t>(dataLength_));
  TLimbs base = TMontgomeryModulus::LimbsOfWords(baseWords, k);
  // Each limb holds two 32-bit words, as the unpacking below shows, so exponent.size() words need
  // (size + 1) / 2 limbs.
  TLimbs e = TMontgomeryModulus::LimbsOfWords(exponent, (exponent.size() + 1) / 2);
  TLimbs result(k);
  mont.PowSecret(base.data(), e.data(), e.size(), static_cast<size_t>(exponentBits), result.data());
  out.assign(words, 0u);
  // Each limb unpacks into its low and high word; only n's word count is kept.
  for (size_t i = 0; i < words; ++i) out[i] = static_cast<uint32_t>(result[i / 2] >> (32 * (i % 2)));
}

namespace {

// The shared steps of the two exponentiations: odd moduli reach `power` with a base reduced
// below the positive modulus; even ones go right to left.
template <class Power>
TBigIntegerPtr ModPowOdd(const TBigInteger& self, const TBigInteger& exponent, const TBigInteger& modulus,
                         Power&& power) {
  if (self.IsNegative() || exponent.IsNegative()) throw EScError(seNotPositiveExponents);
  TBigIntegerPtr absolute = modulus.IsNegative() ? modulus.Negate() : nullptr;
  const TBigInteger& n = absolute ? *absolute : modulus;
  // A zero modulus fails.
  if (n.DataLength() == 1 && n.LowWord() == 0) throw EScError(seInvalidInputArgs);
  // An even modulus goes right to left with the original modulus, whose sign that path handles
  // itself.
  if (!n.IsOdd()) return self.ModPowRightToLeft(exponent, modulus);
  if (n.DataLength() == 1 && n.LowWord() == 1) {  // everything is 0 modulo 1, except that x^0 is 1
    bool zeroExponent = exponent.DataLength() == 1 && exponent.LowWord() == 0;
    return TBigInteger::CreateFromInt64(zeroExponent ? 1 : 0);
  }
  // Only a base with more words than the modulus is reduced; one of equal length goes on as it is.
  TBigIntegerPtr reduced = self.DataLength() > n.DataLength() ? self.Mod(n) : nullptr;  // a longer base
  return power(reduced ? *reduced : self, n);
}

}  // namespace

TBigIntegerPtr TBigInteger::ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const {
  return ModPowOdd(*this, exponent, modulus, [&](const TBigInteger& base, const TBigInteger& n) {
    Words out;
    base.ModPowWords(std::span<const uint32_t>(exponent.data_.data(), static_cast<size_t>(exponent.dataLength_)),
                     32 * exponent.dataLength_, n, out);
    return FromMagnitude(false, std::move(out));
  });
}

TBigIntegerPtr TBigInteger::ModPowPublic(const TBigInteger& exponent, const TBigInteger& modulus) const {
  return ModPowOdd(*this, exponent, modulus, [&](const TBigInteger& base, const TBigInteger& n) {
    const TMontgomeryModulus& mont = n.PrepareMontgomery();
    const size_t k = mont.Limbs();
    const std::span<const uint32_t> words(base.data_.data(), static_cast<size_t>(base.dataLength_));
    TLimbs b = TMontgomeryModulus::LimbsOfWords(words, k);
    TLimbs e = TMontgomeryModulus::LimbsOfWords(
        std::span<const uint32_t>(exponent.data_.data(), static_cast<size_t>(exponent.dataLength_)),
        (static_cast<size_t>(exponent.dataLength_) + 1) / 2);
    TLimbs result(k);
    mont.PowPublic(b.data(), e.data(), e.size(), result.data());
    // k limbs give 2k words; FromMagnitude trims the unused top.
    Words out(2 * k);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(result[i / 2] >> (32 * (i % 2)));
    return FromMagnitude(false, std::move(out));
  });
}

TBigIntegerPtr TBigInteger::ModInverse(const TBigInteger& m) const {
  Words mm;
  m.ToMagnitude(mm);
  if (mm.empty()) Fail(seInvalidInputArgs);
  // A value of exactly 1 answers 1 at once.
  if (!IsNegative() && dataLength_ == 1 && data_[0] == 1) return CreateFromInt64(1);
  TBigIntegerPtr modulus = FromMagnitude(false, mm);
  TBigIntegerPtr r0 = CreateCopy(*modulus);
  TBigIntegerPtr r1 = Mod(*modulus);
  TBigIntegerPtr t0 = Create();
  TBigIntegerPtr t1 = CreateFromInt64(1);
  Words a, b, q, r;
  // Extended Euclid on |m|: each step keeps t1 * this ≡ r1 (mod |m|), with t reduced mod |m| so it
  // stays non-negative. When r1 reaches 0, r0 is the gcd. For 3 mod 7, the remainders run 7, 3, 1,
  // 0 and the t values 0, 1, 5, 0, so the inverse is 5 (3 * 5 = 15 ≡ 1).
  while (!(r1->dataLength_ == 1 && r1->data_[0] == 0)) {
    r0->ToMagnitude(a);
    r1->ToMagnitude(b);
    DivModMag(a, b, &q, &r);
    TBigIntegerPtr next = t0->Subtract(*FromMagnitude(false, q)->Multiply(*t1));
    t0 = std::move(t1);
    t1 = next->Mod(*modulus);
    r0 = std::move(r1);
    r1 = FromMagnitude(false, r);
  }
  // A gcd other than 1 means there is no inverse.
  if (!(r0->dataLength_ == 1 && r0->data_[0] == 1)) Fail(seValueHasNoInverse);
  return t0->Mod(*modulus);
}

// ---- GF(2) polynomials ----

namespace {

Words NonNegativeWords(const TBigInteger& v) {
  // The words without the sign word; negative values fail.
  if (v.IsNegative()) throw EScError(seInvalidInputArgs);
  Words w(v.Data(), v.Data() + v.DataLength());
  Trim(w);
  return w;
}

int Degree(const Words& a) {  // -1 for 0
  // Index of the highest set bit: [0, 1] has degree 32.
  if (a.empty()) return -1;
  return static_cast<int>(32 * (a.size() - 1) + std::bit_width(a.back())) - 1;
}

void FlipBit(Words& a, size_t bit) {
  // Grows the array as needed; adds or removes one term of a polynomial.
  if (bit / 32 >= a.size()) a.resize(bit / 32 + 1, 0u);
  a[bit / 32] ^= uint32_t{1} << (bit % 32);
}

// Carry-less product of two words.
uint64_t ClMul(uint32_t a, uint32_t b) {
  // Shifted copies are XORed instead of added, so nothing carries: 0b11 times 0b11 is 0b101, that
  // is, (x + 1)^2 = x^2 + 1.
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i)
    if ((b >> i) & 1) r ^= uint64_t{a} << i;
  return r;
}

Words PolyMul(const Words& a, const Words& b) {
  // Each 64-bit word product lands in two adjacent words, hence one spare word.
  Words r(a.size() + b.size() + 1, 0u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    for (size_t j = 0; j < b.size(); ++j) {
      uint64_t p = ClMul(a[i], b[j]);
      r[i + j] ^= static_cast<uint32_t>(p);
      r[i + j + 1] ^= static_cast<uint32_t>(p >> 32);
    }
  }
  Trim(r);
  return r;
}

// Shifting involves no carries, so the integer shift serves polynomials too.
Words PolyShiftLeft(const Words& a, size_t bits) { return ShiftLeftMag(a, bits); }

// Polynomial addition over GF(2).
void XorInto(Words& a, const Words& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0u);
  for (size_t i = 0; i < b.size(); ++i) a[i] ^= b[i];
  Trim(a);
}

// a mod p, p given by its exponents (highest first, ending with 0).
Words PolyReduce(Words a, const std::vector<int32_t>& exps) {
  // exps[0] is the degree d of p. p = 1 (d = 0) leaves every remainder zero.
  const int d = exps[0];
  if (d == 0) return {};
  // Going from the top, each set bit i >= d is cancelled by adding p times x^(i-d). That flips bit
  // i and only bits below it, which later steps handle. With p = x^3 + x + 1, x^4 becomes x^2 + x.
  for (int i = Degree(a); i >= d; --i) {
    if (((a[i / 32] >> (i % 32)) & 1) == 0) continue;
    for (int32_t e : exps) FlipBit(a, static_cast<size_t>(i - d + e));
  }
  Trim(a);
  return a;
}

}  // namespace

TBigIntegerPtr TBigInteger::Xor(const TBigInteger& b) const {
  // Words past the shorter operand's length take its sign fill, so this is the XOR of the
  // two's-complement values. The sign word is the XOR of the two signs.
  int32_t len = std::max(dataLength_, b.dataLength_);
  uint32_t signA = IsNegative() ? kOnes : 0, signB = b.IsNegative() ? kOnes : 0;
  auto r = std::make_unique<TBigInteger>();
  r->data_.assign(len + 1, 0u);
  for (int32_t i = 0; i < len; ++i)
    r->data_[i] = (i < dataLength_ ? data_[i] : signA) ^ (i < b.dataLength_ ? b.data_[i] : signB);
  r->data_[len] = signA ^ signB;
  r->dataLength_ = len;
  r->Normalize();
  return r;
}

void TBigInteger::XorInPlace(const TBigInteger& b) {
  TBigIntegerPtr r = Xor(b);
  data_ = std::move(r->data_);
  dataLength_ = r->dataLength_;
  // The changed value invalidates any prepared data.
  ForgetPrepared();
}

void TBigInteger::PreparePolynomial() const {
  if (polyPrepared_.load(std::memory_order_acquire)) return;
  std::lock_guard guard(lock_);
  if (polyPrepared_.load(std::memory_order_relaxed)) return;
  // Cleared first, so a failure leaves no exponents behind.
  polyExponents_.clear();
  if (IsNegative()) Fail(seInvalidInputArgs);
  std::vector<int32_t> exps;
  // Exponents of the set bits, highest first: the form PolyReduce takes.
  for (int32_t i = dataLength_ * 32; i-- > 0;)
    if (TestBit(i)) exps.push_back(i);
  // Only polynomials of three or five terms are accepted.
  if (exps.size() != 3 && exps.size() != 5) Fail(seInvalidInputArgs);
  polyExponents_ = std::move(exps);
  polyPrepared_.store(true, std::memory_order_release);
}

const std::vector<int32_t>& TBigInteger::PolynomialOf(const TBigInteger* p) {
  // The GF(2^m) operations need p prepared beforehand through PreparePolynomial or
  // GetPolynomialExponents; they do not prepare it themselves.
  if (p == nullptr || !p->polyPrepared_.load(std::memory_order_acquire)) Fail(seInvalidInputArgs);
  return p->polyExponents_;
}

std::vector<int32_t> TBigInteger::GetPolynomialExponents() const {
  PreparePolynomial();
  return polyExponents_;
}

TBigIntegerPtr TBigInteger::GF2mReduce(const TBigInteger& a, const TBigInteger* p) {
  const auto& exps = PolynomialOf(p);
  return FromMagnitude(false, PolyReduce(NonNegativeWords(a), exps));
}

TBigIntegerPtr TBigInteger::GF2mSquare(const TBigInteger& a, const TBigInteger* p) {
  const auto& exps = PolynomialOf(p);
  // Each bit spread to every other position, a nibble at a time.
  static constexpr uint8_t kSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                          0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
  // Over GF(2) the cross terms of a square cancel, so squaring moves bit i to bit 2i; each word
  // spreads into two.
  Words w = NonNegativeWords(a);
  Words sq(2 * w.size(), 0u);
  for (size_t i = 0; i < w.size(); ++i) {
    uint64_t s = 0;
    for (int nib = 0; nib < 8; ++nib) s |= uint64_t{kSpread[(w[i] >> (4 * nib)) & 15]} << (8 * nib);
    sq[2 * i] = static_cast<uint32_t>(s);
    sq[2 * i + 1] = static_cast<uint32_t>(s >> 32);
  }
  Trim(sq);
  return FromMagnitude(false, PolyReduce(std::move(sq), exps));
}

TBigIntegerPtr TBigInteger::GF2mMultiply(const TBigInteger& a, const TBigInteger& b, const TBigInteger* p) {
  // When both operands are the same object, the squaring path is used.
  if (&a == &b) return GF2mSquare(a, p);
  const auto& exps = PolynomialOf(p);
  return FromMagnitude(false, PolyReduce(PolyMul(NonNegativeWords(a), NonNegativeWords(b)), exps));
}

TBigIntegerPtr TBigInteger::GF2mInverse(const TBigInteger& a, const TBigInteger* p) {
  const auto& exps = PolynomialOf(p);
  Words u = PolyReduce(NonNegativeWords(a), exps);
  // A value whose remainder is zero has no inverse.
  if (u.empty()) Fail(seInvalidInputArgs);
  Words v = NonNegativeWords(*p);
  Words g1{1u}, g2;
  // Keeps g1 * a ≡ u and g2 * a ≡ v (mod p). Each step cancels u's top term with v times x^j,
  // swapping first when v has the higher degree, until u is 1 and g1 is the inverse.
  while (Degree(u) != 0) {
    if (u.empty()) Fail(seInvalidInputArgs);  // a reducible polynomial: no inverse
    int j = Degree(u) - Degree(v);
    if (j < 0) {
      u.swap(v);
      g1.swap(g2);
      j = -j;
    }
    XorInto(u, PolyShiftLeft(v, static_cast<size_t>(j)));
    XorInto(g1, PolyShiftLeft(g2, static_cast<size_t>(j)));
  }
  return FromMagnitude(false, PolyReduce(std::move(g1), exps));
}

TBigIntegerPtr TBigInteger::GF2mDivide(const TBigInteger& a, const TBigInteger& b, const TBigInteger* p) {
  // a / b is a times the inverse of b, so a zero b fails in GF2mInverse.
  TBigIntegerPtr inverse = GF2mInverse(b, p);
  return GF2mMultiply(a, *inverse, p);
}

}  // namespace zbx::secure
