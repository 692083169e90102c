#pragma once
// TRSAPrivateOperation: the RSA private operation of one key, on fixed-size limbs in time that
// depends only on the key's size. The input is blinded by a pair (r^e, r^-1) kept between uses:
// squared after each use, drawn afresh every kBlindingUses uses (the one inverse computed then
// sees only r times a second random factor). The two half-size exponentiations of the CRT, their
// recombination and the unblinding are Montgomery products; the result is written into its bytes
// without looking at its value. TScKey makes one per key on first use.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "access/random_generator.h"
#include "secure/base/montgomery.h"

namespace zbx::secure {

struct TScRSAKeyData;

class TRSAPrivateOperation {
public:
  static constexpr int kBlindingUses = 32;

  // From N, E, P, Q, DP, DQ and U = Q^-1 mod P; an absent one raises seBrokenKey.
  explicit TRSAPrivateOperation(const TScRSAKeyData& key);
  // Whether the key still has its private part and the same N and E as this was made for (any
  // private part of such a key gives the same operation).
  bool Serves(const TScRSAKeyData& key) const;
  // input^D mod N as exactly `size` big-endian bytes (size at least N's byte length, else
  // seInvalidInputArgs); an input of N or more is reduced first. Blinding values come from
  // `random`.
  std::vector<uint8_t> Apply(std::span<const uint8_t> input, size_t size, IScRandom& random);

private:
  // A value below N in N's limbs, from 64 more random bits than N has, reduced in constant time.
  TLimbs RandomBelowN(IScRandom& random) const;
  // A fresh blinding pair in Montgomery form.
  void DrawBlinding(IScRandom& random);

  TBigIntegerPtr n_, e_;
  std::unique_ptr<TMontgomeryModulus> nMont_, pMont_, qMont_;
  int32_t nBits_ = 0;
  TLimbs q_, dp_, dq_;
  TLimbs uR_;  // U * R mod P

  std::mutex blindingLock_;
  TLimbs blindR_, unblindR_;  // r^e * R and r^-1 * R mod N
  int blindingUses_ = kBlindingUses;
};

}  // namespace zbx::secure
