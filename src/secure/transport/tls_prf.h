#pragma once
// The TLS pseudo-random functions: the P_hash expansion (RFC 2246/5246), the TLS 1.0/1.1 PRF
// (P_MD5 XOR P_SHA-1 over the two halves of the secret) and the TLS 1.2 PRF (P_SHA-256, or
// P_SHA-384 for the SHA-384 suites). The TLS services derive master secrets, key blocks and
// Finished values with them.
#include <memory>
#include <string_view>

#include "secure/base/hmac.h"
#include "secure/base/shared_types.h"
#include "secure/transport/derive_bytes.h"

namespace zbx::secure {

// P_hash: HMAC(secret, A(1) || seed) || HMAC(secret, A(2) || seed) || ..., A(i) = HMAC(A(i-1)).
class TExpansionDeriveBytes : public TDeriveBytes {
public:
  // A null hash class or an empty seed raises EScError seInvalidInputArgs.
  TExpansionDeriveBytes(THashClass hashClass, const TBytes& secret, const TBytes& seed);
  ~TExpansionDeriveBytes() override;

  TBytes GetBytes(int32_t count) override;
  // The same stream written to `output`.
  void GetBytesTo(uint8_t* output, int32_t count);

private:
  void NextBlock();

  std::unique_ptr<THMAC> hmac_;
  int32_t hashSize_;
  TBytes seed_;
  TBytes block_;
  int32_t position_ = 0;
  TBytes a_;
};

class TPseudoRandomDeriveBytes : public TDeriveBytes {
public:
  TScHashAlgorithm HashAlgorithm() const { return hashAlgorithm_; }

protected:
  explicit TPseudoRandomDeriveBytes(TScHashAlgorithm hashAlgorithm) : hashAlgorithm_(hashAlgorithm) {}
  // S := label bytes || seed; an empty label raises EScError seInvalidInputArgs.
  static TBytes LabelledSeed(std::string_view label, const TBytes& seed);

private:
  TScHashAlgorithm hashAlgorithm_;
};

// The class reference of a PRF: creates it over (secret, label, seed) with the suite's hash.
using TPseudoRandomClass = std::unique_ptr<TPseudoRandomDeriveBytes> (*)(const TBytes& secret, std::string_view label,
                                                                         const TBytes& seed,
                                                                         TScHashAlgorithm hashAlgorithm);

// TLS 1.0 and 1.1: P_MD5 over the first half of the secret XOR P_SHA-1 over the last half (an odd
// length puts the middle byte in both). The hash algorithm is kept but not used.
class TPseudoRandomDeriveBytes1 : public TPseudoRandomDeriveBytes {
public:
  TPseudoRandomDeriveBytes1(const TBytes& secret, std::string_view label, const TBytes& seed,
                            TScHashAlgorithm hashAlgorithm);
  static std::unique_ptr<TPseudoRandomDeriveBytes> Create(const TBytes& secret, std::string_view label,
                                                          const TBytes& seed, TScHashAlgorithm hashAlgorithm);

  TBytes GetBytes(int32_t count) override;

private:
  std::unique_ptr<TExpansionDeriveBytes> md5Expansion_;
  std::unique_ptr<TExpansionDeriveBytes> sha1Expansion_;
};

// TLS 1.2: P_SHA-384 when the hash algorithm is shSHA384, otherwise P_SHA-256.
class TPseudoRandomDeriveBytes12 : public TPseudoRandomDeriveBytes {
public:
  TPseudoRandomDeriveBytes12(const TBytes& secret, std::string_view label, const TBytes& seed,
                             TScHashAlgorithm hashAlgorithm);
  static std::unique_ptr<TPseudoRandomDeriveBytes> Create(const TBytes& secret, std::string_view label,
                                                          const TBytes& seed, TScHashAlgorithm hashAlgorithm);

  TBytes GetBytes(int32_t count) override;

private:
  std::unique_ptr<TExpansionDeriveBytes> expansion_;
};

// The Finished verify_data: the first 12 bytes of PRF(master secret, label, transcript hash).
constexpr int32_t kVerifyDataLength = 12;
TBytes ComputeVerifyData(TPseudoRandomClass prfClass, const TBytes& masterSecret, std::string_view label,
                         const TBytes& transcriptHash, TScHashAlgorithm hashAlgorithm);

}  // namespace zbx::secure
