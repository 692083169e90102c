#pragma once
// The private values of an RSA key checked against its public part, in fixed-length arithmetic on
// the secrets: every loop runs over word counts (the key's size, public) and no branch or memory
// address depends on a secret value; only the verdicts are released.
#include "secure/base/big_integer.h"

namespace zbx::secure {

// Whether U * Q = 1 mod P with U below P (P above 1).
bool RSACoefficientFits(const TBigInteger& u, const TBigInteger& p, const TBigInteger& q);

// The CRT exponent D mod (P - 1) in P's word count, and whether P is odd and above 1, E times that
// exponent is 1 mod P - 1, and `given` (the exponent a key file carries; null when it has none)
// equals it. Both primes passing means D * E = 1 mod lcm(P - 1, Q - 1).
bool RSAPrimeExponentFits(const TBigInteger& d, const TBigInteger& e, const TBigInteger& p, const TBigInteger* given,
                          TWordArray& exponent);

}  // namespace zbx::secure
