// The AVX-512 IFMA exponentiation (see montgomery_ifma.h).
#include "secure/base/montgomery_ifma.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "secure/base/montgomery.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx::secure::ifma {

#if defined(__x86_64__)
// GCC's AVX-512 intrinsics start some results from an undefined register and then warn about it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Functions marked with this may use AVX-512 F, VL and IFMA instructions whatever flags the file
// is built with, so they may run only on a processor that has those features.
#define ZBX_IFMA __attribute__((target("avx512f,avx512vl,avx512ifma")))

// 52 bits is the digit size because the madd52 instructions multiply the low 52 bits of each lane.
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

// 64-bit limbs into 52-bit digits (zeros past the value), and back (digits below 2^52, the value
// below 2^(64k)).
void ToDigits(const uint64_t* limbs, size_t k, uint64_t* digits, size_t count) {
  for (size_t d = 0; d < count; ++d) {
    // Digit d starts at bit 52d. For d = 1: limb 0, shift 52, so its low 12 bits come from limb 0
    // and its next 40 bits from limb 1. A shift of 12 or less leaves at least 52 bits in one limb.
    const size_t bit = 52 * d, limb = bit / 64, shift = bit % 64;
    uint64_t v = limb < k ? limbs[limb] >> shift : 0;
    if (shift > 12 && limb + 1 < k) v |= limbs[limb + 1] << (64 - shift);
    digits[d] = v & kMask52;
  }
}

void FromDigits(const uint64_t* digits, size_t count, uint64_t* limbs, size_t k) {
  // Digits are ORed in, so the limbs are cleared first. Digits below 2^52 never overlap, so the OR
  // acts as addition.
  std::fill(limbs, limbs + k, uint64_t{0});
  for (size_t d = 0; d < count; ++d) {
    const size_t bit = 52 * d, limb = bit / 64, shift = bit % 64;
    if (limb < k) limbs[limb] |= digits[d] << shift;
    if (shift > 12 && limb + 1 < k) limbs[limb + 1] |= digits[d] >> (64 - shift);
  }
}

// Lanes back to digits below 2^52: each lane's excess one lane up, then the single carries that
// leaves, resolved for all lanes at once by adding masks (generate and propagate).
template <int V>
ZBX_IFMA __attribute__((always_inline)) inline void NormalizeLanes(__m512i (&t)[V]) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
  __m512i carry[V];
  #pragma GCC unroll 16
  for (int v = 0; v < V; ++v) {
    // A lane holds a 64-bit sum. Its bits from 52 up are the carry it owes the next lane.
    carry[v] = _mm512_srli_epi64(t[v], 52);
    t[v] = _mm512_and_si512(t[v], mask);
  }
  #pragma GCC unroll 16
  for (int v = 0; v < V; ++v)
    t[v] = _mm512_add_epi64(t[v], _mm512_alignr_epi64(carry[v], v == 0 ? zero : carry[v - 1], 7));
  using TLaneMask = unsigned __int128;  // a bit per lane, up to 128 lanes
  TLaneMask generate = 0, propagate = 0;
  #pragma GCC unroll 16
  for (int v = 0; v < V; ++v) {
    // Each lane is now below 2^52 + 2^12, so it owes at most one carry. It owes that carry when it
    // is above the mask; it passes an incoming carry on when it equals the mask.
    generate |= TLaneMask{_mm512_cmpgt_epu64_mask(t[v], mask)} << (8 * v);
    propagate |= TLaneMask{_mm512_cmpeq_epu64_mask(t[v], mask)} << (8 * v);
  }
  // Carry-lookahead by integer addition. With lane 0 generating, lane 1 equal to the mask and lane
  // 2 below it: g = 001 and p = 010, so (010 + 010) ^ 010 = 110, and lanes 1 and 2 receive one.
  const TLaneMask in = ((generate << 1) + propagate) ^ propagate;
  #pragma GCC unroll 16
  for (int v = 0; v < V; ++v)
    t[v] = _mm512_and_si512(_mm512_mask_add_epi64(t[v], static_cast<__mmask8>(in >> (8 * v)), t[v], one), mask);
}

// C independent exponentiations modulo moduli of V registers of digits each.
template <int V, int C>
class TEngine {
public:
  static constexpr size_t kLanes = 8 * V;

  // All C moduli must share the first one's digit count.
  ZBX_IFMA TEngine(const TModulus* moduli) : digits_(moduli[0].Digits) {
    #pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
      uint64_t n[kLanes];
      ToDigits(moduli[c].Limbs64, moduli[c].Limbs, n, kLanes);
      #pragma GCC unroll 16
      for (int v = 0; v < V; ++v) n_[c][v] = _mm512_loadu_si512(n + 8 * v);
      n0_[c] = n[0];
      // -n^-1 mod 2^64 taken modulo 2^52 is still -n^-1 modulo 2^52.
      k0_[c] = moduli[c].N0Inv & kMask52;
    }
  }

  // r[c] = x[c] * y[c] / R mod n[c], below 2n[c] for operands below 2n[c]. Operands are kLanes
  // digits; r may be x or y.
  ZBX_IFMA void Multiply(const uint64_t* const* x, const uint64_t* const* y, uint64_t* const* r) const {
    __m512i a[C][V], t[C][V];
    #pragma GCC unroll 16
    for (int c = 0; c < C; ++c)
      #pragma GCC unroll 16
      for (int v = 0; v < V; ++v) {
        a[c][v] = _mm512_loadu_si512(x[c] + 8 * v);
        t[c][v] = _mm512_setzero_si512();
      }
    const __m512i zero = _mm512_setzero_si512();
    // One iteration per digit of y. Each term added to a lane is below 2^52, and at most four
    // reach a lane per digit, so with at most 128 digits a lane stays below 2^61 and normalization
    // can wait until the end.
    for (size_t i = 0; i < digits_; ++i) {
      __m512i b[C], m[C];
      uint64_t carry[C];
      #pragma GCC unroll 16
      for (int c = 0; c < C; ++c) {
        b[c] = _mm512_set1_epi64(static_cast<long long>(y[c][i]));
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v) t[c][v] = _mm512_madd52lo_epu64(t[c][v], a[c][v], b[c]);
      }
      #pragma GCC unroll 16
      for (int c = 0; c < C; ++c) {
        // The digit that clears the lowest lane; that lane's carry goes on in a scalar.
        const uint64_t t0 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(t[c][0])));
        // Choosing m = t0 * (-n^-1) mod 2^52 makes t0 + m * n0 a multiple of 2^52.
        const uint64_t digit = (t0 * k0_[c]) & kMask52;
        m[c] = _mm512_set1_epi64(static_cast<long long>(digit));
        carry[c] = (t0 + ((n0_[c] * digit) & kMask52)) >> 52;
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v) t[c][v] = _mm512_madd52lo_epu64(t[c][v], n_[c][v], m[c]);
      }
      #pragma GCC unroll 16
      for (int c = 0; c < C; ++c) {
        // Down one lane (the lowest is zero modulo 2^52); the high halves land one lane up.
        #pragma GCC unroll 16
        for (int v = 0; v + 1 < V; ++v) t[c][v] = _mm512_alignr_epi64(t[c][v + 1], t[c][v], 1);
        t[c][V - 1] = _mm512_alignr_epi64(zero, t[c][V - 1], 1);
        // Only lane 0 receives the carry from the dropped lowest lane. Shifting one lane down
        // divides by 2^52.
        t[c][0] = _mm512_add_epi64(t[c][0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry[c])));
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
          t[c][v] = _mm512_madd52hi_epu64(t[c][v], a[c][v], b[c]);
          t[c][v] = _mm512_madd52hi_epu64(t[c][v], n_[c][v], m[c]);
        }
      }
    }
    #pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
      NormalizeLanes<V>(t[c]);
      #pragma GCC unroll 16
      for (int v = 0; v < V; ++v) _mm512_storeu_si512(r[c] + 8 * v, t[c][v]);
    }
  }

  // sel[c] = table[c] entry window[c], every entry read.
  ZBX_IFMA void Select(const uint64_t* const* table, int entries, const uint64_t* window, uint64_t* const* sel) const {
    #pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
      __m512i acc[V];
      #pragma GCC unroll 16
      for (int v = 0; v < V; ++v) acc[v] = _mm512_setzero_si512();
      for (int i = 0; i < entries; ++i) {
        // Any window that is not below `entries` matches nothing and selects zero.
        const uint64_t wanted = TMontgomeryModulus::EqualMask(static_cast<uint64_t>(i), window[c]);
        const __m512i mask = _mm512_set1_epi64(static_cast<long long>(wanted));
        const uint64_t* entry = table[c] + static_cast<size_t>(i) * kLanes;
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
          acc[v] = _mm512_or_si512(acc[v], _mm512_and_si512(_mm512_loadu_si512(entry + 8 * v), mask));
      }
      #pragma GCC unroll 16
      for (int v = 0; v < V; ++v) _mm512_storeu_si512(sel[c] + 8 * v, acc[v]);
    }
  }

private:

  size_t digits_;
  __m512i n_[C][V];
  uint64_t n0_[C], k0_[C];
};

template <int V, int C>
ZBX_IFMA void Pow(const TModulus* moduli, const uint64_t* const* bases, const uint64_t* const* exponents, size_t bits,
                  int width, uint64_t* const* out) {
  constexpr size_t kLanes = TEngine<V, C>::kLanes;
  const TEngine<V, C> engine(moduli);
  // The table holds base^0 to base^(2^width - 1): for a width of 4, 16 entries built with 14
  // further products.
  const int entries = 1 << width;
  TLimbs store[C], tables[C];
  uint64_t *acc[C], *sel[C], *one[C], *rr[C], *table[C];
  #pragma GCC unroll 16
  for (int c = 0; c < C; ++c) {
    // Four kLanes-digit buffers in one allocation: the accumulator, the selected entry, the number
    // one and R^2 mod n.
    store[c].assign(4 * kLanes, 0);
    acc[c] = store[c].data();
    sel[c] = acc[c] + kLanes;
    one[c] = sel[c] + kLanes;
    rr[c] = one[c] + kLanes;
    // Multiplying by plain 1 divides by R, which takes a value out of Montgomery form.
    one[c][0] = 1;
    ToDigits(moduli[c].SquareOfR, moduli[c].Limbs, rr[c], kLanes);
    tables[c].assign(static_cast<size_t>(entries) * kLanes, 0);
    table[c] = tables[c].data();
    ToDigits(bases[c], moduli[c].Limbs, table[c] + kLanes, kLanes);
  }
  auto entry = [&](int i, uint64_t* (&p)[C]) {
    #pragma GCC unroll 16
    for (int c = 0; c < C; ++c) p[c] = table[c] + static_cast<size_t>(i) * kLanes;
  };
  uint64_t *e0[C], *e1[C], *ei[C], *prev[C];
  entry(0, e0);
  entry(1, e1);
  engine.Multiply(one, rr, e0);  // R: one in Montgomery form
  engine.Multiply(e1, rr, e1);   // the base
  // Entry i = entry i-1 times the base, so each entry is base^i in Montgomery form.
  for (int i = 2; i < entries; ++i) {
    entry(i, ei);
    entry(i - 1, prev);
    engine.Multiply(prev, e1, ei);
  }
  const uint64_t* const* tableView = table;
  // The window count rounds up. For 1024 bits with a width of 5 it is 205, and the top window
  // reaches past bit 1023 into bits that are cleared.
  const size_t windows = (bits + static_cast<size_t>(width) - 1) / static_cast<size_t>(width);
  uint64_t window[C];
  auto windowsAt = [&](size_t w) {
    #pragma GCC unroll 16
    for (int c = 0; c < C; ++c)
      window[c] = TMontgomeryModulus::WindowAt(exponents[c], w * static_cast<size_t>(width), width);
  };
  // The top window's entry seeds the accumulator, which saves squaring the number one.
  windowsAt(windows - 1);
  engine.Select(tableView, entries, window, acc);
  // Windows go from windows-2 down to 0. Each window costs width squarings and one product, even
  // for a zero window (entry 0 is R), so the sequence of products depends only on bits and width.
  for (size_t w = windows - 1; w-- > 0;) {
    for (int s = 0; s < width; ++s) engine.Multiply(acc, acc, acc);
    windowsAt(w);
    engine.Select(tableView, entries, window, sel);
    engine.Multiply(acc, sel, acc);
  }
  engine.Multiply(acc, one, acc);  // out of Montgomery form: at most n
  #pragma GCC unroll 16
  for (int c = 0; c < C; ++c) FromDigits(acc[c], kLanes, out[c], moduli[c].Limbs);
}

template <int V>
ZBX_IFMA void PowPublicV(const TModulus& modulus, const uint64_t* base, const uint64_t* exponent, size_t bits,
                         uint64_t* out) {
  constexpr size_t kLanes = TEngine<V, 1>::kLanes;
  const TEngine<V, 1> engine(&modulus);
  TLimbs store(4 * kLanes, 0);
  // The same four-buffer layout as Pow, with the Montgomery base in place of the selected entry.
  uint64_t *acc = store.data(), *b = acc + kLanes, *one = b + kLanes, *rr = one + kLanes;
  one[0] = 1;
  ToDigits(modulus.SquareOfR, modulus.Limbs, rr, kLanes);
  ToDigits(base, modulus.Limbs, b, kLanes);
  engine.Multiply(&b, &rr, &b);
  // The accumulator starts at the base, which accounts for the top set bit, bits-1.
  std::copy(b, b + kLanes, acc);
  for (size_t i = bits - 1; i-- > 0;) {
    engine.Multiply(&acc, &acc, &acc);
    // This branch on the exponent bit makes the run time depend on the exponent, which is
    // acceptable only because the exponent is public.
    if ((exponent[i / 64] >> (i % 64)) & 1) engine.Multiply(&acc, &b, &acc);
  }
  engine.Multiply(&acc, &one, &acc);
  FromDigits(acc, kLanes, out, modulus.Limbs);
}

// Calls f with std::integral_constant<int, V> for the registers `digits` digits take.
template <int Most, class F>
void BySize(size_t digits, F&& f) {
  // v is the number of registers, rounded up. For 2048 bits, Digits gives 40, so 5 registers.
  const int v = static_cast<int>((digits + 7) / 8);
  // The fold instantiates every V from 1 to Most and calls f only for the one that matches. A v of
  // 0 or above Most calls nothing.
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((v == I + 1 ? (f(std::integral_constant<int, I + 1>{}), 0) : 0), ...);
  }(std::make_integer_sequence<int, Most>{});
}

template <int V>
ZBX_IFMA void NormalizeMemory(uint64_t* lanes) {
  __m512i t[V];
  for (int v = 0; v < V; ++v) t[v] = _mm512_loadu_si512(lanes + 8 * v);
  NormalizeLanes<V>(t);
  for (int v = 0; v < V; ++v) _mm512_storeu_si512(lanes + 8 * v, t[v]);
}

}  // namespace

void NormalizeDigits(uint64_t* lanes, int registers) {
  // 8 * registers digits maps back to exactly `registers`.
  BySize<16>(static_cast<size_t>(8 * registers), [&](auto v) { NormalizeMemory<decltype(v)::value>(lanes); });
}

void PowPublic(const TModulus& modulus, const uint64_t* base, const uint64_t* exponent, size_t exponentLimbs,
               uint64_t* out) {
  size_t bits = 0;
  for (size_t i = exponentLimbs; i-- > 0 && bits == 0;)
    if (exponent[i] != 0) bits = 64 * i + 64 - static_cast<size_t>(__builtin_clzll(exponent[i]));
  if (bits == 0) {
    // A zero exponent gives 1 without any product.
    std::fill(out, out + modulus.Limbs, uint64_t{0});
    out[0] = 1;
    return;
  }
  BySize<16>(modulus.Digits, [&](auto v) { PowPublicV<decltype(v)::value>(modulus, base, exponent, bits, out); });
}

void PowSecret(int count, const TModulus* moduli, const uint64_t* const* bases, const uint64_t* const* exponents,
               size_t bits, int width, uint64_t* const* out) {
  auto pow = [&](auto v, auto c) {
    Pow<decltype(v)::value, decltype(c)::value>(moduli, bases, exponents, bits, width, out);
  };
  // Interleaving two exponentiations doubles the registers they hold, so pairs stop at 8 registers
  // (64 digits). Any count other than 2 runs a single exponentiation.
  if (count == 2)
    BySize<8>(moduli[0].Digits, [&](auto v) { pow(v, std::integral_constant<int, 2>{}); });
  else
    BySize<16>(moduli[0].Digits, [&](auto v) { pow(v, std::integral_constant<int, 1>{}); });
}

#else

// Without x86-64 these do nothing and leave their outputs untouched.
void NormalizeDigits(uint64_t*, int) {}

void PowPublic(const TModulus&, const uint64_t*, const uint64_t*, size_t, uint64_t*) {}

void PowSecret(int, const TModulus*, const uint64_t* const*, const uint64_t* const*, size_t, int, uint64_t* const*) {}

#endif

}  // namespace zbx::secure::ifma
