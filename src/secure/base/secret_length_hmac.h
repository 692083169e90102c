#pragma once
// TSecretLengthHMAC: HMAC-SHA1, HMAC-SHA256 and HMAC-SHA384 of a message whose length is secret
// within a public range, as the CBC record check needs (the length follows from the padding):
// the inner hash runs over the most blocks the range allows, each built by masks from the message
// bytes, its padding byte and the bit length, and keeps the state after the block the true length
// ends in, picked by mask. The number of compressions, the bytes read and every branch depend on
// the public range alone.
#include <cstdint>
#include <memory>

#include "secure/base/hmac.h"

namespace zbx::secure {

class TSecretLengthHMAC {
public:
  // For an HMAC over SHA-1, SHA-256 or SHA-384 with its key; null for any other MAC.
  static std::unique_ptr<TSecretLengthHMAC> Create(const THashAlgorithm& mac);
  virtual ~TSecretLengthHMAC() = default;

  virtual int32_t DigestSize() const = 0;
  // The MAC of header[0, headerLength) followed by data[0, length) into `digest`: headerLength,
  // minLength and maxLength are public, length (minLength <= length <= maxLength) and every byte
  // may be secret; data[0, maxLength) must be readable. Lengths below 2^30.
  virtual void Compute(const uint8_t* header, uint32_t headerLength, const uint8_t* data, uint32_t length,
                       uint32_t minLength, uint32_t maxLength, uint8_t* digest) = 0;
};

}  // namespace zbx::secure
