// TMontgomeryModulus: the fused multiply-reduce kernel (unrolled for the common sizes), double-width
// reduction, and the two exponentiations.
#include "secure/base/montgomery.h"

#include <algorithm>
#include <bit>

#include "platform/cpu_features.h"
#include "secure/base/montgomery_ifma.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"

namespace zbx::secure {
namespace {

using Wide = unsigned __int128;

// Answers the low limb of a * b + t + c and leaves the high one in c. Carries are plain
// comparisons, which compile to carry flags rather than branches.
inline __attribute__((always_inline)) uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t t, uint64_t& c) {
  const Wide p = Wide{a} * b;
  uint64_t lo = static_cast<uint64_t>(p);
  uint64_t hi = static_cast<uint64_t>(p >> 64);
  lo += t;
  hi += lo < t;
  lo += c;
  hi += lo < c;
  c = hi;
  return lo;
}

// out = a - b over k limbs; answers the borrow out (0 or 1).
inline uint64_t SubtractLimbs(const uint64_t* a, const uint64_t* b, size_t k, uint64_t* out) {
  uint64_t borrow = 0;
  for (size_t j = 0; j < k; ++j) {
    const uint64_t d = a[j] - b[j];
    const uint64_t b1 = a[j] < b[j];
    out[j] = d - borrow;
    borrow = b1 | (d < borrow);
  }
  return borrow;
}

// out = t - n when t (k limbs and the carry limb t[k]) is at least n, else t, chosen by mask.
inline void SubtractIfAtLeast(const uint64_t* t, const uint64_t* n, size_t k, uint64_t* out) {
  const uint64_t borrow = SubtractLimbs(t, n, k, out);
  const uint64_t keepT = uint64_t{0} - (borrow & (t[k] ^ 1));
  for (size_t j = 0; j < k; ++j) out[j] = (t[j] & keepT) | (out[j] & ~keepT);
}

// One row of the product: t = (t + a * bi + m * n) / 2^64 with m chosen to clear the low limb.
template <size_t K>
inline __attribute__((always_inline)) void MulRow(const uint64_t* __restrict a, uint64_t bi,
                                                  const uint64_t* __restrict n, size_t k, uint64_t n0inv,
                                                  uint64_t* __restrict t) {
  uint64_t c1 = 0, c2 = 0;
  const uint64_t low = MulAdd(a[0], bi, t[0], c1);
  const uint64_t m = low * n0inv;
  MulAdd(m, n[0], low, c2);  // the low limb becomes zero
  if constexpr (K != 0) {
#pragma GCC unroll 128
    for (size_t j = 1; j < K; ++j) t[j - 1] = MulAdd(m, n[j], MulAdd(a[j], bi, t[j], c1), c2);
  } else {
#pragma GCC unroll 4
    for (size_t j = 1; j < k; ++j) t[j - 1] = MulAdd(m, n[j], MulAdd(a[j], bi, t[j], c1), c2);
  }
  const uint64_t top = t[k] + c1;
  uint64_t carry = top < c1;
  t[k - 1] = top + c2;
  carry += t[k - 1] < c2;
  t[k] = carry;
}

// out = a * b / R mod n (the operands' product below R * n): one pass that multiplies and reduces
// a limb at a time. K is the limb count, or 0 to take k at run time. t has k + 1 limbs and is
// no operand; `out` is written last, so it may be one.
template <size_t K>
void MulKernel(const uint64_t* a, const uint64_t* b, const uint64_t* n, size_t kRuntime, uint64_t n0inv,
               uint64_t* __restrict t, uint64_t* out) {
  const size_t k = K != 0 ? K : kRuntime;
  std::fill(t, t + k + 1, uint64_t{0});
  for (size_t i = 0; i < k; ++i) MulRow<K>(a, b[i], n, k, n0inv, t);
  SubtractIfAtLeast(t, n, k, out);
}

// The kernels unrolled at their size: moduli of 256 to 8192 bits as keys and groups have them.
struct TSizedKernel {
  size_t limbs;
  void (*kernel)(const uint64_t*, const uint64_t*, const uint64_t*, size_t, uint64_t, uint64_t*, uint64_t*);
};
constexpr TSizedKernel kSizedKernels[] = {
    {4, MulKernel<4>},   {6, MulKernel<6>},   {8, MulKernel<8>},   {12, MulKernel<12>},
    {16, MulKernel<16>}, {24, MulKernel<24>}, {32, MulKernel<32>}, {48, MulKernel<48>},
    {64, MulKernel<64>}, {96, MulKernel<96>}, {128, MulKernel<128>},
};

int SecretWindowBits(size_t bits) { return bits >= 512 ? 5 : 4; }

}  // namespace

TLimbs TMontgomeryModulus::LimbsOfWords(std::span<const uint32_t> words, size_t limbs) {
  TLimbs r(limbs, 0);
  const size_t count = std::min(words.size(), 2 * limbs);
  for (size_t i = 0; i < count; ++i) r[i / 2] |= uint64_t{words[i]} << (32 * (i % 2));
  return r;
}

TLimbs TMontgomeryModulus::LimbsOfBytes(std::span<const uint8_t> bytes, size_t limbs) {
  TLimbs r(limbs, 0);
  const size_t count = std::min(bytes.size(), 8 * limbs);
  for (size_t i = 0; i < count; ++i) r[i / 8] |= uint64_t{bytes[bytes.size() - 1 - i]} << (8 * (i % 8));
  return r;
}

std::vector<uint8_t> TMontgomeryModulus::BytesOfLimbs(std::span<const uint64_t> limbs, size_t length) {
  std::vector<uint8_t> out(length, 0);
  const size_t count = std::min(length, 8 * limbs.size());
  for (size_t i = 0; i < count; ++i) out[length - 1 - i] = static_cast<uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  return out;
}

TMontgomeryModulus::TMontgomeryModulus(std::span<const uint32_t> words, size_t limbs, bool secret) {
  if (words.empty()) throw EScError(seInvalidInputArgs);
  k_ = std::max(limbs, (words.size() + 1) / 2);
  n_ = LimbsOfWords(words, k_);
  // An even or unit modulus has no Montgomery form. A prime's low bit is public; its size is not
  // looked at (a secret modulus is trusted to be a prime).
  uint32_t odd = words[0] & 1;
  if (secret) ReleaseSecret(&odd, sizeof odd);
  if (odd == 0) throw EScError(seInvalidInputArgs);
  if (!secret && words.size() == 1 && words[0] == 1) throw EScError(seInvalidInputArgs);
  uint64_t inv = 1;  // Newton's iteration: n0 * inv = 1 mod 2^64
  for (int i = 0; i < 6; ++i) inv *= 2 - n_[0] * inv;
  n0inv_ = uint64_t{0} - inv;
  secret_ = secret;
  multiply_ = MulKernel<0>;
  for (const TSizedKernel& sized : kSizedKernels)
    if (sized.limbs == k_) multiply_ = sized.kernel;
  PrepareSquareOfR(secret, words);
}

void TMontgomeryModulus::PrepareSquareOfR(bool secret, std::span<const uint32_t> words) {
  if (!secret) {  // 2^(128k) mod n by long division
    const auto modulus = TBigInteger::CreateFromBytes(TBigInteger::BytesOfWords(words, 4 * words.size()));
    const auto rr = TBigInteger::CreateFromInt64(1)->ShiftLeft(static_cast<int32_t>(128 * k_))->Mod(*modulus);
    rr_ = LimbsOfWords(std::span<const uint32_t>(rr->Data(), static_cast<size_t>(rr->DataLength())), k_);
    return;
  }
  // 2^(64k + s) mod n by doubling from 1, with a masked subtraction each step; that is s in
  // Montgomery form. Squaring it j times gives 2^(s * 2^j) = 2^(64k) in Montgomery form: R^2.
  const size_t k = k_;
  const int j = 6 + std::countr_zero(k);
  const size_t s = k >> std::countr_zero(k);
  TLimbs x(k + 1, 0), d(k + 1, 0);
  x[0] = 1;
  for (size_t step = 0; step < 64 * k + s; ++step) {
    x[k] = x[k - 1] >> 63;
    for (size_t i = k - 1; i > 0; --i) x[i] = (x[i] << 1) | (x[i - 1] >> 63);
    x[0] <<= 1;
    SubtractIfAtLeast(x.data(), n_.data(), k, d.data());
    std::copy(d.begin(), d.begin() + static_cast<ptrdiff_t>(k), x.begin());
  }
  TLimbs scratch(ScratchLimbs());
  rr_.assign(k, 0);
  std::copy(x.begin(), x.begin() + static_cast<ptrdiff_t>(k), rr_.begin());
  for (int i = 0; i < j; ++i) Multiply(rr_.data(), rr_.data(), rr_.data(), scratch.data());
}

void TMontgomeryModulus::Multiply(const uint64_t* a, const uint64_t* b, uint64_t* out, uint64_t* scratch) const {
  multiply_(a, b, n_.data(), k_, n0inv_, scratch, out);
}

void TMontgomeryModulus::ToMontgomery(const uint64_t* a, uint64_t* out, uint64_t* scratch) const {
  Multiply(a, rr_.data(), out, scratch);
}

void TMontgomeryModulus::FromMontgomery(const uint64_t* a, uint64_t* out, uint64_t* scratch) const {
  uint64_t* one = scratch + k_ + 1;
  std::fill(one, one + k_, uint64_t{0});
  one[0] = 1;
  Multiply(a, one, out, scratch);
}

void TMontgomeryModulus::ReduceDouble(const uint64_t* x, uint64_t* out, uint64_t* scratch) const {
  const size_t k = k_;
  uint64_t* t = scratch;
  std::copy(x, x + 2 * k, t);
  uint64_t top = 0;
  for (size_t i = 0; i < k; ++i) {
    const uint64_t m = t[i] * n0inv_;
    uint64_t c = 0;
    for (size_t j = 0; j < k; ++j) t[i + j] = MulAdd(m, n_[j], t[i + j], c);
    const uint64_t s = t[i + k] + c;
    uint64_t carry = s < c;
    t[i + k] = s + top;
    carry += t[i + k] < top;
    top = carry;
  }
  // x / R mod n is below 2n: t[k..2k) with the carry limb.
  TLimbs reduced(k + 1);
  std::copy(t + k, t + 2 * k, reduced.begin());
  reduced[k] = top;
  SubtractIfAtLeast(reduced.data(), n_.data(), k, out);
  // Times R^2 / R: back from x / R to x.
  Multiply(out, rr_.data(), out, scratch);
}

void TMontgomeryModulus::SubtractMod(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
  const uint64_t borrow = SubtractLimbs(a, b, k_, out);
  const uint64_t addN = uint64_t{0} - borrow;
  uint64_t carry = 0;
  for (size_t j = 0; j < k_; ++j) {
    const uint64_t add = n_[j] & addN;
    const uint64_t s = out[j] + add;
    const uint64_t c1 = s < add;
    out[j] = s + carry;
    carry = c1 | (out[j] < carry);
  }
}

TLimbs TMontgomeryModulus::WorkingExponent(const uint64_t* exponent, size_t exponentLimbs, size_t bits) {
  const size_t limbs = (bits + 63) / 64;
  TLimbs e(limbs + 1, 0);
  std::copy(exponent, exponent + std::min(exponentLimbs, limbs), e.begin());
  if (bits % 64 != 0) e[limbs - 1] &= (uint64_t{1} << (bits % 64)) - 1;
  return e;
}

bool TMontgomeryModulus::UsesIfma() const {
  return 64 * k_ <= ifma::kMaxModulusBits && platform::CurrentCpuFeatures().avx512ifma;
}

const TLimbs& TMontgomeryModulus::SquareOfR52() const {
  std::call_once(ifmaOnce_, [this] {
    const size_t bits = 2 * 52 * ifma::Digits(64 * k_);
    if (!secret_) {  // by long division
      const auto n = TBigInteger::CreateFromBytes(BytesOfLimbs(n_, 8 * k_));
      const auto rr = TBigInteger::CreateFromInt64(1)->ShiftLeft(static_cast<int32_t>(bits))->Mod(*n);
      squareOfR52_ = LimbsOfWords(std::span<const uint32_t>(rr->Data(), static_cast<size_t>(rr->DataLength())), k_);
      return;
    }
    // 2^bits through the portable kernel and a public exponent: the steps do not depend on n.
    TLimbs two(k_, 0), exponent{bits}, scratch(ScratchLimbs()), acc(k_), b(k_);
    two[0] = 2;
    ToMontgomery(two.data(), b.data(), scratch.data());
    acc = b;
    for (size_t i = static_cast<size_t>(std::bit_width(bits)) - 1; i-- > 0;) {
      Multiply(acc.data(), acc.data(), acc.data(), scratch.data());
      if ((bits >> i) & 1) Multiply(acc.data(), b.data(), acc.data(), scratch.data());
    }
    squareOfR52_.resize(k_);
    FromMontgomery(acc.data(), squareOfR52_.data(), scratch.data());
  });
  return squareOfR52_;
}

ifma::TModulus TMontgomeryModulus::IfmaModulus() const {
  return {n_.data(), k_, n0inv_, ifma::Digits(64 * k_), SquareOfR52().data()};
}

void TMontgomeryModulus::PowIfma(int count, const TMontgomeryModulus* const* moduli, const uint64_t* const* bases,
                                 const uint64_t* const* exponents, size_t bits, uint64_t* const* out) {
  ifma::TModulus m[2];
  for (int c = 0; c < count; ++c) m[c] = moduli[c]->IfmaModulus();
  ifma::PowSecret(count, m, bases, exponents, bits, SecretWindowBits(bits), out);
  // The path leaves results at most n.
  for (int c = 0; c < count; ++c) {
    const TMontgomeryModulus& mod = *moduli[c];
    TLimbs t(out[c], out[c] + mod.k_);
    t.push_back(0);
    SubtractIfAtLeast(t.data(), mod.n_.data(), mod.k_, out[c]);
  }
}

void TMontgomeryModulus::PowSecret(const uint64_t* base, const uint64_t* exponent, size_t exponentLimbs, size_t bits,
                                   uint64_t* out) const {
  const size_t k = k_;
  if (bits == 0) {  // x^0 = 1, and n > 1
    std::fill(out, out + k, uint64_t{0});
    out[0] = 1;
    return;
  }
  const TLimbs e = WorkingExponent(exponent, exponentLimbs, bits);
  if (UsesIfma()) {
    const TMontgomeryModulus* self = this;
    const uint64_t* eData = e.data();
    PowIfma(1, &self, &base, &eData, bits, &out);
    return;
  }
  TLimbs scratch(ScratchLimbs()), acc(k), selected(k);
  const int width = SecretWindowBits(bits);
  const size_t entries = size_t{1} << width;
  TLimbs table(entries * k);
  std::fill(acc.begin(), acc.end(), uint64_t{0});
  acc[0] = 1;
  ToMontgomery(acc.data(), table.data(), scratch.data());          // 1
  ToMontgomery(base, table.data() + k, scratch.data());            // base
  for (size_t i = 2; i < entries; ++i)
    Multiply(table.data() + (i - 1) * k, table.data() + k, table.data() + i * k, scratch.data());
  // Every entry is read; the wanted one kept by mask.
  auto select = [&](uint64_t window) {
    std::fill(selected.begin(), selected.end(), uint64_t{0});
    for (size_t i = 0; i < entries; ++i) {
      const uint64_t mask = EqualMask(i, window);
      const uint64_t* entry = table.data() + i * k;
      for (size_t j = 0; j < k; ++j) selected[j] |= entry[j] & mask;
    }
  };
  const size_t windows = (bits + static_cast<size_t>(width) - 1) / static_cast<size_t>(width);
  select(WindowAt(e.data(), (windows - 1) * static_cast<size_t>(width), width));
  acc = selected;
  for (size_t w = windows - 1; w-- > 0;) {
    for (int s = 0; s < width; ++s) Multiply(acc.data(), acc.data(), acc.data(), scratch.data());
    select(WindowAt(e.data(), w * static_cast<size_t>(width), width));
    Multiply(acc.data(), selected.data(), acc.data(), scratch.data());
  }
  FromMontgomery(acc.data(), out, scratch.data());
}

void TMontgomeryModulus::PowSecretPair(const TMontgomeryModulus& m1, const uint64_t* base1, const uint64_t* exponent1,
                                       uint64_t* out1, const TMontgomeryModulus& m2, const uint64_t* base2,
                                       const uint64_t* exponent2, uint64_t* out2, size_t exponentLimbs, size_t bits) {
  if (bits == 0 || m1.k_ != m2.k_ || 64 * m1.k_ > ifma::kMaxPairModulusBits || !m1.UsesIfma() || !m2.UsesIfma()) {
    m1.PowSecret(base1, exponent1, exponentLimbs, bits, out1);
    m2.PowSecret(base2, exponent2, exponentLimbs, bits, out2);
    return;
  }
  const TLimbs e1 = WorkingExponent(exponent1, exponentLimbs, bits);
  const TLimbs e2 = WorkingExponent(exponent2, exponentLimbs, bits);
  const TMontgomeryModulus* moduli[2] = {&m1, &m2};
  const uint64_t* bases[2] = {base1, base2};
  const uint64_t* exponents[2] = {e1.data(), e2.data()};
  uint64_t* out[2] = {out1, out2};
  PowIfma(2, moduli, bases, exponents, bits, out);
}

void TMontgomeryModulus::PowPublic(const uint64_t* base, const uint64_t* exponent, size_t exponentLimbs,
                                   uint64_t* out) const {
  const size_t k = k_;
  size_t bits = 0;
  for (size_t i = exponentLimbs; i-- > 0;)
    if (exponent[i] != 0) {
      bits = 64 * i + static_cast<size_t>(std::bit_width(exponent[i]));
      break;
    }
  if (bits == 0) {
    std::fill(out, out + k, uint64_t{0});
    out[0] = 1;
    return;
  }
  if (UsesIfma()) {  // at most n from the path
    ifma::PowPublic(IfmaModulus(), base, exponent, exponentLimbs, out);
    TLimbs t(out, out + k);
    t.push_back(0);
    SubtractIfAtLeast(t.data(), n_.data(), k, out);
    return;
  }
  TLimbs scratch(ScratchLimbs()), acc(k);
  auto bit = [&](size_t i) { return (exponent[i / 64] >> (i % 64)) & 1; };
  if (bits <= 64) {  // short exponents (e = 65537): plain square-and-multiply
    TLimbs b(k);
    ToMontgomery(base, b.data(), scratch.data());
    acc = b;
    for (size_t i = bits - 1; i-- > 0;) {
      Multiply(acc.data(), acc.data(), acc.data(), scratch.data());
      if (bit(i)) Multiply(acc.data(), b.data(), acc.data(), scratch.data());
    }
  } else {  // 4-bit windows read straight from a table; zero windows skip their product
    constexpr int kWidth = 4;
    TLimbs table(16 * k);
    std::fill(acc.begin(), acc.end(), uint64_t{0});
    acc[0] = 1;
    ToMontgomery(acc.data(), table.data(), scratch.data());
    ToMontgomery(base, table.data() + k, scratch.data());
    for (size_t i = 2; i < 16; ++i)
      Multiply(table.data() + (i - 1) * k, table.data() + k, table.data() + i * k, scratch.data());
    TLimbs e(exponent, exponent + exponentLimbs);
    e.push_back(0);
    const size_t windows = (bits + kWidth - 1) / kWidth;
    const uint64_t top = WindowAt(e.data(), (windows - 1) * kWidth, kWidth);
    std::copy(table.begin() + static_cast<ptrdiff_t>(top * k), table.begin() + static_cast<ptrdiff_t>((top + 1) * k),
              acc.begin());
    for (size_t w = windows - 1; w-- > 0;) {
      for (int s = 0; s < kWidth; ++s) Multiply(acc.data(), acc.data(), acc.data(), scratch.data());
      const uint64_t window = WindowAt(e.data(), w * kWidth, kWidth);
      if (window != 0) Multiply(acc.data(), table.data() + window * k, acc.data(), scratch.data());
    }
  }
  FromMontgomery(acc.data(), out, scratch.data());
}

}  // namespace zbx::secure
