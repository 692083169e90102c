#pragma once
// The SSL 3.0 formulas (RFC 6101): the MD5/SHA-1 key derivation behind the master secret and the
// key block, the record MAC, and the handshake MAC behind Finished and CertificateVerify.
#include <cstdint>
#include <memory>

#include "secure/base/cipher_suite.h"
#include "secure/base/hmac.h"
#include "secure/base/shared_types.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/derive_bytes.h"

namespace zbx::secure {

// Block i = MD5(secret || SHA-1(salt_i || secret || seed)), salt_i = i copies of letter i ("A",
// "BB", ...); 26 blocks (416 bytes) at most.
class TSsl3DeriveBytes : public TDeriveBytes {
public:
  static constexpr int32_t kMaxBlocks = 26;

  // `random` is client random || server random (64 bytes, else EScError seInvalidInputArgs);
  // clientRandomFirst False swaps the halves (the key block's seed).
  TSsl3DeriveBytes(const TBytes& secret, const TBytes& random, bool clientRandomFirst);
  ~TSsl3DeriveBytes() override;

  // Past 416 bytes in all: EScError seSsl3PseudoRandomError.
  TBytes GetBytes(int32_t count) override;

private:
  void NextBlock();

  TBytes secret_;
  TBytes block_;
  int32_t position_ = 0;
  TBytes seed_;
  int32_t counter_ = 1;
};

// The pad bytes of the SSL 3.0 MACs: 48 with MD5, 40 with SHA-1.
int32_t Ssl3PadLength(TScHashAlgorithm hashAlgorithm);

// The record MAC: hash(key || pad2 || hash(key || pad1 || data)). The record layer feeds the
// sequence number, type, length and fragment.
class TSsl3RecordMAC : public TKeyedHashAlgorithm {
public:
  // An empty key: EScError seInvalidInputArgs; a hash other than MD5 or SHA-1: an internal error.
  TSsl3RecordMAC(TScHashAlgorithm hashAlgorithm, const TBytes& key);
  ~TSsl3RecordMAC() override;

  const char* ClassName() const override { return "TSsl3RecordMAC"; }
  int32_t GetHashSize() const override { return innerHash_->GetHashSize(); }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

private:
  std::unique_ptr<THashAlgorithm> innerHash_;
  bool started_ = false;
  TBytes pad1_;
  TBytes pad2_;
};

// The handshake MAC over a hash the caller owns and feeds:
// hash(master || pad2 || hash(data || master || pad1)).
class TSsl3HandshakeMac : public TKeyedHashAlgorithm {
public:
  // An empty master secret: EScError seInvalidInputArgs; a hash other than MD5 or SHA-1: an
  // internal error.
  TSsl3HandshakeMac(TScHashAlgorithm hashAlgorithm, THashAlgorithm* innerHash, const TBytes& masterSecret);
  ~TSsl3HandshakeMac() override;

  const char* ClassName() const override { return "TSsl3HandshakeMac"; }
  int32_t GetHashSize() const override { return innerHash_->GetHashSize(); }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

private:
  THashAlgorithm* innerHash_;
};

// The SSL 3.0 master secret: the first 48 bytes derived from the pre-master secret and client
// random || server random (64 bytes, else EScError seInvalidInputArgs).
TBytes Ssl3MasterSecret(const TBytes& preMasterSecret, const TBytes& randoms);

// The SSL 3.0 record keys, derived from the master secret with the randoms' halves swapped: MAC
// secrets of the suite hash's size, keys, and IVs of the cipher's block size (none for RC4).
// MACs are TSsl3RecordMAC, so a suite hash other than MD5 or SHA-1 fails with its internal error.
std::unique_ptr<TCipherSuite> CreateSsl3CipherSuite(const TCipherSuiteInfo& info, const TBytes& masterSecret,
                                                    const TBytes& randoms, bool isServer);

}  // namespace zbx::secure
