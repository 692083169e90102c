#pragma once
// TRSAOperation: the RSA operations of one key on fixed-size limbs. The public one is
// square-and-multiply over E. The private one runs in time that depends only on the key's size:
// the input is blinded by a pair (r^e, r^-1) kept between uses, squared after each use and drawn
// afresh every kBlindingUses uses (the one inverse computed then sees only r times a second random
// factor); the two half-size exponentiations of the CRT, their recombination and the unblinding are
// Montgomery products; the result is written into its bytes without looking at its value. TScKey
// makes one per key on first use and shares it with the copies its operations run on: signers of
// one key wait for each other only while the kept pair is squared.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "access/random_generator.h"
#include "secure/base/montgomery.h"

namespace zbx::secure {

struct TScRSAKeyData;

class TRSAOperation {
public:
  static constexpr int kBlindingUses = 32;

  // From N and E, with P, Q, DP, DQ and U = Q^-1 mod P for the private operation when the key has
  // D. No N or E, or a private part with one of them absent, raises seBrokenKey.
  explicit TRSAOperation(const TScRSAKeyData& key);
  // Whether this serves the key: the same N and E, and a private operation exactly when the key has
  // a private part (any private part of such a key gives the same operation).
  bool Serves(const TScRSAKeyData& key) const;
  // input^E mod N as exactly `size` big-endian bytes, and input^D mod N the same way (a key
  // without a private part raises seBrokenKey); `size` at least N's byte length, else
  // seInvalidInputArgs. An input of N or more is reduced first. Blinding values come from `random`.
  std::vector<uint8_t> Public(std::span<const uint8_t> input, size_t size) const;
  std::vector<uint8_t> Private(std::span<const uint8_t> input, size_t size, IScRandom& random);

private:
  // The input as limbs below N (reduced the plain way: it is public); the size checked.
  TLimbs InputBelowN(std::span<const uint8_t> input, size_t size) const;
  // A value below N in N's limbs, from 64 more random bits than N has, reduced in constant time.
  TLimbs RandomBelowN(IScRandom& random) const;
  // A fresh blinding pair in Montgomery form (r^e * R and r^-1 * R mod N), drawn without the lock.
  void DrawBlinding(IScRandom& random, TLimbs& blind, TLimbs& unblind) const;
  // The pair for one use: the kept one, whose squares are kept for the next use, or a fresh one
  // after kBlindingUses uses (its squares then kept).
  void TakeBlinding(IScRandom& random, TLimbs& blind, TLimbs& unblind);

  TBigIntegerPtr n_, e_;
  std::unique_ptr<TMontgomeryModulus> nMont_, pMont_, qMont_;  // no prime moduli: no private part
  int32_t nBits_ = 0;
  TLimbs e64_, q_, dp_, dq_;
  TLimbs uR_;  // U * R mod P

  std::mutex blindingLock_;  // held for the squaring only, never while drawing
  TLimbs blindR_, unblindR_;  // r^e * R and r^-1 * R mod N
  int blindingUses_ = kBlindingUses;
};

}  // namespace zbx::secure
