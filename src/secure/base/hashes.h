#pragma once
// The package's hash classes beside the access layer's: MD2, SHA-224, SHA-384 and BLAKE2b.
// The key files, signatures, TLS and the password-based derivations reach them by class.
#include <cstdint>

#include "access/hash_algorithm.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"

namespace zbx::secure {

// MD2 (RFC 1319, with the corrected checksum step). The byte count is 32 bits wide: the
// padding depends only on the count modulo 16.
class THash_MD2 : public THashAlgorithm {
public:
  static constexpr int32_t HashSize = 16;
  static constexpr int32_t BlockSize = 16;

  THash_MD2() { THash_MD2::Initialize(); }
  ~THash_MD2() override;

  const char* ClassName() const override { return "THash_MD2"; }
  int32_t GetHashSize() const override { return HashSize; }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

private:
  void ProcessBlock(const uint8_t* block);
  void MixState(const uint8_t* block);

  uint32_t count_ = 0;
  uint8_t buffer_[16] = {};
  uint8_t checksum_[16] = {};
  uint8_t x_[48] = {};
};

// SHA-224: SHA-256 with its own initial values, the first 28 bytes of the state.
class THash_SHA2_224 : public THash_SHA2_256 {
public:
  static constexpr int32_t HashSize = 28;

  THash_SHA2_224() { THash_SHA2_224::Initialize(); }

  const char* ClassName() const override { return "THash_SHA2_224"; }
  int32_t GetHashSize() const override { return HashSize; }
  void Initialize() override;
};

// SHA-384: SHA-512 with its own initial values, the first 48 bytes of the state.
class THash_SHA2_384 : public THash_SHA2_512 {
public:
  static constexpr int32_t HashSize = 48;

  THash_SHA2_384() { THash_SHA2_384::Initialize(); }

  const char* ClassName() const override { return "THash_SHA2_384"; }
  int32_t GetHashSize() const override { return HashSize; }
  void Initialize() override;
};

// SHA-512/256 (FIPS 180-4): SHA-512 with its own initial values, the first 32 bytes of the state.
class THash_SHA2_512_256 : public THash_SHA2_512 {
public:
  static constexpr int32_t HashSize = 32;

  THash_SHA2_512_256() { THash_SHA2_512_256::Initialize(); }

  const char* ClassName() const override { return "THash_SHA2_512_256"; }
  int32_t GetHashSize() const override { return HashSize; }
  void Initialize() override;
};

// Unkeyed BLAKE2b (RFC 7693) emitting DigestSize bytes (1 to 64). HashSize is the class's 64
// whatever the digest size; GetHashSize answers the digest size.
class THash_Blake2b : public THashAlgorithm {
public:
  static constexpr int32_t HashSize = 64;
  static constexpr int32_t BlockSize = 128;

  THash_Blake2b() { THash_Blake2b::Initialize(); }
  ~THash_Blake2b() override;

  const char* ClassName() const override { return "THash_Blake2b"; }
  int32_t GetHashSize() const override { return digestSize_; }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

  int32_t DigestSize() const { return digestSize_; }
  // Outside 1 to 64 raises EScError seInvalidInputArgs; otherwise re-initialises.
  void SetDigestSize(int32_t size);

private:
  void Compress(const uint8_t* block, bool last);

  int32_t digestSize_ = 64;
  uint64_t count_ = 0;
  int32_t used_ = 0;
  uint8_t buffer_[BlockSize] = {};
  uint64_t h_[8] = {};
};

}  // namespace zbx::secure
