#pragma once
// TMontgomeryModulus: arithmetic modulo an odd modulus on fixed arrays of 64-bit limbs (least
// significant first, always the modulus's limb count, never trimmed), in Montgomery form with
// R = 2^(64 * Limbs()). Products, reduction of double-width values and exponentiation: in
// constant time for secret exponents of a fixed working length, by square-and-multiply for public
// ones. The big integers' exponentiation and the RSA private operation compute with it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "secure/base/big_integer.h"

namespace zbx::secure {

namespace ifma {
struct TModulus;
}

using TLimbs = std::vector<uint64_t, TWipingAllocator<uint64_t>>;

class TMontgomeryModulus {
public:
  // The modulus from its 32-bit words (least significant first), in at least `limbs` limbs (a
  // larger R serves two moduli of one size, as the RSA primes). It must be odd and above 1
  // (seInvalidInputArgs otherwise). A secret modulus (an RSA prime) is prepared without a branch
  // or an address that depends on its value; a public one faster, by division.
  TMontgomeryModulus(std::span<const uint32_t> words, size_t limbs, bool secret);

  size_t Limbs() const { return k_; }
  const uint64_t* Modulus() const { return n_.data(); }
  // Limbs of the scratch that Multiply and Reduce want.
  size_t ScratchLimbs() const { return 2 * k_ + 1; }

  // The products and reductions below run the same instructions and read the same addresses for
  // every value. Operands are Limbs() limbs; `out` may be an operand but not the scratch.
  // out = a * b / R mod n, for a * b below R * n (a and b below n, or one of them below R).
  void Multiply(const uint64_t* a, const uint64_t* b, uint64_t* out, uint64_t* scratch) const;
  // out = a * R mod n for a below R; and back: out = a / R mod n.
  void ToMontgomery(const uint64_t* a, uint64_t* out, uint64_t* scratch) const;
  void FromMontgomery(const uint64_t* a, uint64_t* out, uint64_t* scratch) const;
  // out = x mod n for x of 2 * Limbs() limbs below n * R.
  void ReduceDouble(const uint64_t* x, uint64_t* out, uint64_t* scratch) const;
  // out = (a - b) mod n for a and b below n.
  void SubtractMod(const uint64_t* a, const uint64_t* b, uint64_t* out) const;

  // out = base^exponent mod n in normal form, base below R. The exponent is read as exactly
  // `bits` bits (the working length), whatever its leading zeros: its limbs beyond count as zero,
  // its bits from `bits` up are ignored. The sequence of products depends on `bits` and Limbs()
  // alone; table entries are read whole and picked by masks.
  void PowSecret(const uint64_t* base, const uint64_t* exponent, size_t exponentLimbs, size_t bits,
                 uint64_t* out) const;
  // Two such exponentiations at once, modulo two moduli of one limb count (an RSA key's primes),
  // each with its base, exponent (`exponentLimbs` limbs each) and result.
  static void PowSecretPair(const TMontgomeryModulus& m1, const uint64_t* base1, const uint64_t* exponent1,
                            uint64_t* out1, const TMontgomeryModulus& m2, const uint64_t* base2,
                            const uint64_t* exponent2, uint64_t* out2, size_t exponentLimbs, size_t bits);
  // The same for a public exponent: square-and-multiply over its set bits (variable time).
  void PowPublic(const uint64_t* base, const uint64_t* exponent, size_t exponentLimbs, uint64_t* out) const;

  // Conversions that never look at the values: 32-bit words (least significant first) packed two
  // to a limb, and big-endian bytes, into `limbs` limbs (what does not fit is dropped); limbs into
  // exactly `length` big-endian bytes (missing limbs read as zero, limbs beyond dropped).
  static TLimbs LimbsOfWords(std::span<const uint32_t> words, size_t limbs);

  // All ones when a == b, else 0, without a branch: how table entries are picked.
  static uint64_t EqualMask(uint64_t a, uint64_t b) {
    const uint64_t x = a ^ b;
    return uint64_t{0} - (((x | (uint64_t{0} - x)) >> 63) ^ 1);
  }
  // `width` bits of an exponent from bit `at`, a public position; e has a limb past the last one
  // the bits need.
  static uint64_t WindowAt(const uint64_t* e, size_t at, int width) {
    const size_t limb = at / 64, shift = at % 64;
    uint64_t v = e[limb] >> shift;
    if (shift + static_cast<size_t>(width) > 64) v |= e[limb + 1] << (64 - shift);
    return v & ((uint64_t{1} << width) - 1);
  }
  static TLimbs LimbsOfBytes(std::span<const uint8_t> bytes, size_t limbs);
  static std::vector<uint8_t> BytesOfLimbs(std::span<const uint64_t> limbs, size_t length);

private:
  using TMulKernel = void (*)(const uint64_t* a, const uint64_t* b, const uint64_t* n, size_t k, uint64_t n0inv,
                              uint64_t* t, uint64_t* out);

  void PrepareSquareOfR(bool secret, std::span<const uint32_t> words);
  // The exponent as the windows read it: the limbs `bits` covers, the bits from `bits` up
  // cleared, and one more limb.
  static TLimbs WorkingExponent(const uint64_t* exponent, size_t exponentLimbs, size_t bits);
  // Whether the AVX-512 IFMA path serves this modulus now; its R^2 (R = 2^(52 * digits)) is made
  // on first use.
  bool UsesIfma() const;
  const TLimbs& SquareOfR52() const;
  // The IFMA path's exponentiation of `count` (1 or 2) bases modulo `moduli`, fully reduced.
  static void PowIfma(int count, const TMontgomeryModulus* const* moduli, const uint64_t* const* bases,
                      const uint64_t* const* exponents, size_t bits, uint64_t* const* out);
  // This modulus as the IFMA path takes it.
  ifma::TModulus IfmaModulus() const;

  size_t k_ = 0;
  TLimbs n_;
  TLimbs rr_;  // R^2 mod n
  uint64_t n0inv_ = 0;  // -n^-1 mod 2^64
  TMulKernel multiply_ = nullptr;
  bool secret_ = false;
  mutable std::once_flag ifmaOnce_;
  mutable TLimbs squareOfR52_;
};

}  // namespace zbx::secure
