#pragma once
// The Diffie-Hellman MODP group primes, read-only values built at start-up; the key exchanges
// of the package take their moduli from here.
#include "secure/base/big_integer.h"

namespace zbx::secure {

// Eight slots: the 1024-bit group 2, then the 1536-, 2048-, 3072-, 4096-, 6144- and 8192-bit
// groups 5 and 14 to 18; the eighth slot is empty.
constexpr int kModpPrimeCount = 8;
constexpr int kModp1024 = 0;
constexpr int kModp1536 = 1;
constexpr int kModp2048 = 2;
constexpr int kModp3072 = 3;
constexpr int kModp4096 = 4;
constexpr int kModp6144 = 5;
constexpr int kModp8192 = 6;

// The prime of a slot; null for the empty slot and outside 0..7.
const TBigInteger* ModpPrime(int slot);

// Start-up and shut-down steps.
void InitModpPrimes();
void FiniModpPrimes();

}  // namespace zbx::secure
