#pragma once
// Finite-field Diffie-Hellman of both handshake sides (the TLS 1.3 key share and the TLS 1.2 DHE
// key exchange): private exponents drawn at a fixed working length and kept as words that are
// never trimmed, so that the exponentiation's time shows nothing of their value; public values;
// shared secrets written at the prime's length.
#include <cstdint>

#include "access/random_generator.h"
#include "secure/base/big_integer.h"

namespace zbx::secure {

// A private exponent below 2^Bits, Bits also being its working length.
struct TDHPrivateExponent {
  TWordArray Words;
  int32_t Bits = 0;
  bool Empty() const { return Words.empty(); }
};

// The exponent length of an FFDHE group (0..4 for ffdhe2048..ffdhe8192): about twice the group's
// strength, the sizes RFC 7919 (section 5.2) gives, 225 bits for ffdhe2048 to 400 for ffdhe8192.
int32_t FFDHEExponentBits(int32_t group);

// A uniform exponent below 2^bits from `random`.
TDHPrivateExponent DrawDHExponent(IScRandom& random, int32_t bits);

// base^x mod p (p odd): a public value (released as public once computed), and a shared secret
// as exactly p's byte length of big-endian bytes, leading zeros kept.
TBigIntegerPtr DHPublicValue(const TBigInteger& base, const TDHPrivateExponent& x, const TBigInteger& p);
TBytes DHSharedSecret(const TBigInteger& peer, const TDHPrivateExponent& x, const TBigInteger& p);

}  // namespace zbx::secure
