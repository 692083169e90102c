#pragma once
// The AVX-512 IFMA path of TMontgomeryModulus's exponentiations: numbers as 52-bit digits
// in the 64-bit lanes of ZMM registers, almost-Montgomery products (results below 2n, R =
// 2^(52 * digits) above 4n) a digit of the multiplier at a time, two independent exponentiations
// of one size interleaved so that each hides the other's latency (the two primes of an RSA key).
// Every product runs the same instructions on every value; table entries are read whole and
// picked by masks; carries are resolved by mask arithmetic, not branches.
#include <cstddef>
#include <cstdint>

namespace zbx::secure::ifma {

// Moduli of up to this many bits fit: 128 digits, sixteen registers; two interleaved
// exponentiations take moduli of up to 64 digits.
constexpr size_t kMaxModulusBits = 128 * 52 - 2;
constexpr size_t kMaxPairModulusBits = 64 * 52 - 2;

// The digits R = 2^(52 * Digits(bits)) needs for a modulus of `bits` bits.
inline size_t Digits(size_t bits) { return (bits + 2 + 51) / 52; }

// A modulus as the path wants it: its 64-bit limbs (Limbs of them), -n^-1 mod 2^64, its digit
// count and R^2 mod n (in Limbs 64-bit limbs).
struct TModulus {
  const uint64_t* Limbs64 = nullptr;
  size_t Limbs = 0;
  uint64_t N0Inv = 0;
  size_t Digits = 0;
  const uint64_t* SquareOfR = nullptr;
};

// Lanes of 64-bit sums of 52-bit digits (8 * registers of them, registers 1 to 16) back to digits
// below 2^52 with the same value, the last lane's excess dropped; what the products end with.
void NormalizeDigits(uint64_t* lanes, int registers);

// out = base^exponent mod n, at most n, for a public exponent of `exponentLimbs` limbs: square
// and multiply over its bits.
void PowPublic(const TModulus& modulus, const uint64_t* base, const uint64_t* exponent, size_t exponentLimbs,
               uint64_t* out);

// out[c] = base[c]^exponent[c] mod n[c] for c below count (1 or 2), all moduli of one digit
// count. Bases and results are Limbs 64-bit limbs (bases below n); exponents are read as exactly
// `bits` bits in windows of `width` bits and have a limb past the last that bit needs.
void PowSecret(int count, const TModulus* moduli, const uint64_t* const* bases, const uint64_t* const* exponents,
               size_t bits, int width, uint64_t* const* out);

}  // namespace zbx::secure::ifma
