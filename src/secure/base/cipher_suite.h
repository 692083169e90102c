#pragma once
// TCipherSuite: a TLS connection state's record protection, filled by the transport's key
// derivation: the two directions' ciphers, MACs (none for AEAD suites) and fixed IV parts.
#include <memory>

#include "access/symmetric_algorithm.h"
#include "secure/base/hmac.h"

namespace zbx::secure {

// Owns what it holds: when destroyed it burns the ciphers, frees the MACs (which wipe their
// keys) and wipes the fixed IVs.
class TCipherSuite {
public:
  TCipherSuite() = default;
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;
  ~TCipherSuite();

  std::unique_ptr<TSymmetricAlgorithm> FirstCipher;
  std::unique_ptr<TSymmetricAlgorithm> SecondCipher;
  std::unique_ptr<THMAC> FirstHMAC;
  std::unique_ptr<THMAC> SecondHMAC;
  TBytes FirstIV;
  TBytes SecondIV;
};

}  // namespace zbx::secure
