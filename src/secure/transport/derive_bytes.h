#pragma once
// TDeriveBytes: a stream of key material that each call continues (the TLS PRFs, the SSL 3.0
// derivation). The key-block split reads the record keys from one.
#include <cstdint>

#include "access/hash_algorithm.h"

namespace zbx::secure {

class TDeriveBytes {
public:
  TDeriveBytes() = default;
  TDeriveBytes(const TDeriveBytes&) = delete;
  TDeriveBytes& operator=(const TDeriveBytes&) = delete;
  virtual ~TDeriveBytes() = default;

  // The next `count` bytes of the stream; a negative count raises EScError seInvalidInputArgs.
  virtual TBytes GetBytes(int32_t count) = 0;
};

}  // namespace zbx::secure
