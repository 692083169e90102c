#pragma once
// TCipherSuite: a TLS connection state's record protection, filled by the transport's key
// derivation: the two directions' ciphers, keyed-hash MACs (HMAC, or the SSL 3.0 MAC; none for
// AEAD suites) and fixed IV parts.
#include <memory>

#include "access/symmetric_algorithm.h"
#include "secure/base/big_integer.h"
#include "secure/base/hmac.h"

namespace zbx::secure {

// Bytes whose storage is wiped whenever it is released.
using TSecretBytes = std::vector<uint8_t, TWipingAllocator<uint8_t>>;

// Owns what it holds: when destroyed it burns the ciphers and frees them and the MACs (which
// wipe their keys); the fixed IVs' storage is wiped when released.
class TCipherSuite {
public:
  TCipherSuite() = default;
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;
  ~TCipherSuite();

  std::unique_ptr<TSymmetricAlgorithm> FirstCipher;
  std::unique_ptr<TSymmetricAlgorithm> SecondCipher;
  std::unique_ptr<TKeyedHashAlgorithm> FirstHMAC;
  std::unique_ptr<TKeyedHashAlgorithm> SecondHMAC;
  TSecretBytes FirstIV;
  TSecretBytes SecondIV;
};

}  // namespace zbx::secure
