#pragma once
// Curve25519 arithmetic over fixed-size values: X25519 key agreement (RFC 7748) and Ed25519
// signatures (RFC 8032, PureEdDSA with SHA-512). Field elements are five 51-bit limbs in 64-bit
// words multiplied through 128-bit products; points use the extended twisted-Edwards forms. Everything on secret data runs
// without secret-dependent branches or addresses; verification (public data) is variable-time.
#include <cstddef>
#include <cstdint>
#include <span>

#include <vector>

#include "foundation/encoding.h"

namespace zbx::secure::curve25519 {

// h0 + h1*2^51 + h2*2^102 + h3*2^153 + h4*2^204 modulo p = 2^255 - 19; every operation leaves
// the limbs carried (below 2^52).
struct FieldElement {
  uint64_t v[5];
};
// (X : Y : Z)
struct GeP2 {
  FieldElement X, Y, Z;
};
// (X : Y : Z : T), T = XY/Z
struct GeP3 {
  FieldElement X, Y, Z, T;
};
// ((X : Z), (Y : T))
struct GeP1P1 {
  FieldElement X, Y, Z, T;
};
// (y + x, y - x, 2dxy)
struct GePrecomp {
  FieldElement yplusx, yminusx, xy2d;
};
// (Y + X, Y - X, Z, 2dT)
struct GeCached {
  FieldElement YplusX, YminusX, Z, T2d;
};

// Public entry points.
// Out = X25519(scalar, u); an all-zero result is returned like any other.
void X25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t u[32]);
void Ed25519PublicKey(const uint8_t seed[32], uint8_t out[32]);
// The 64-byte signature R || S. The public key must be the seed's (it is recomputed): another
// raises EScError seInvalidInputArgs, since signing one message under two keys would reveal s.
std::vector<uint8_t> Ed25519Sign(std::span<const uint8_t> message, const uint8_t seed[32], const uint8_t publicKey[32]);
// RFC 8032 verification with strict decoding: S below L, the key's y below p, no x = 0 with the
// sign bit set. Every malformed input answers false.
bool Ed25519Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                   std::span<const uint8_t> publicKey);

// The curve constants and tables, derived from their definitions on first use (the start-up
// step forces it).
struct Constants {
  FieldElement d, d2, sqrtm1;
  GePrecomp BaseTable[32][8];  // (j + 1) * 16^(2i) * B
  GePrecomp BiTable[8];        // B, 3B, ..., 15B
};
const Constants& CurveConstants();

// Internals, exposed for the tests.
void FeFromBytes(FieldElement& h, const uint8_t s[32]);
void FeToBytes(uint8_t s[32], const FieldElement& h);
void FeMul(FieldElement& h, const FieldElement& f, const FieldElement& g);
void FeSq(FieldElement& h, const FieldElement& f);
void FeInvert(FieldElement& out, const FieldElement& z);
void FePow22523(FieldElement& out, const FieldElement& z);
// Affine x and y (canonical bytes) of a precomputed point.
void PrecompToAffine(uint8_t x[32], uint8_t y[32], const GePrecomp& p);
// s = in mod L (in: 64 bytes).
void ScReduce(uint8_t s[32], const uint8_t in[64]);
// s = (a*b + c) mod L.
void ScMulAdd(uint8_t s[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);

// Test hook for the constant-time check: a fixed-base selection that reads only the wanted
// entry (the fault the check must catch) when set.
void SetLeakySelectForTest(bool leaky);
// Called on values computed from secrets that are public by nature (the signer's recomputed
// public key before it is compared): the constant-time check marks them defined.
using DeclassifyHook = void (*)(const void* data, size_t size);
void SetDeclassifyHookForTest(DeclassifyHook hook);

}  // namespace zbx::secure::curve25519
