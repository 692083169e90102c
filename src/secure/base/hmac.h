#pragma once
// Keyed hashes: TKeyedHashAlgorithm and HMAC (RFC 2104) over any hash class of the access layer
// or the package. Used by TLS, PBKDF2 and the key files.
#include <cstdint>
#include <memory>

#include "access/hash_algorithm.h"

namespace zbx::secure {

// A hash class: makes a fresh, initialised hash object.
using THashClass = std::unique_ptr<THashAlgorithm> (*)();
template <class T>
std::unique_ptr<THashAlgorithm> CreateHash() {
  return std::make_unique<T>();
}
template <class T>
constexpr THashClass HashClassOf() {
  return &CreateHash<T>;
}

// A hash with a key; the key as given is kept in KeyValue.
class TKeyedHashAlgorithm : public THashAlgorithm {
public:
  TBytes KeyValue;
};

// HMAC over the inner hash class; the pads are 128 bytes for digests of 33 bytes or more,
// else 64.
class THMAC : public TKeyedHashAlgorithm {
public:
  // A null hash class raises Exception "Invalid input arguments".
  THMAC(THashClass hashClass, const TBytes& key);
  ~THMAC() override;

  const char* ClassName() const override { return "THMAC"; }
  int32_t GetHashSize() const override { return hash_->GetHashSize(); }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

  int32_t BlockSize() const { return blockSize_; }
  // The hash the MAC runs over (its class tells the MAC's kind).
  const THashAlgorithm& InnerHash() const { return *hash_; }

private:
  std::unique_ptr<THashAlgorithm> hash_;
  bool innerPadFed_ = false;
  TBytes innerPad_;
  TBytes outerPad_;
  int32_t blockSize_ = 64;
};

}  // namespace zbx::secure
