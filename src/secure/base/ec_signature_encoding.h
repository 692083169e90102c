#pragma once
// The encoding of ECDSA signatures (R, S) that the curve classes call: a DER SEQUENCE of two
// INTEGERs. The key library owns the ASN.1 compiler and installs its implementation at start-up;
// with nothing installed, signing and verification raise seInternalError.
#include "secure/base/big_integer.h"
#include "access/hash_algorithm.h"

namespace zbx::secure {

class IScECSignatureEncoding {
public:
  virtual ~IScECSignatureEncoding() = default;
  // R and S non-negative; the encoding of SEQ {"R" INT, "S" INT}.
  virtual TBytes Encode(const TBigInteger& r, const TBigInteger& s) const = 0;
  // False when the bytes are not that encoding (nothing may follow it).
  virtual bool Decode(const TBytes& signature, TBigIntegerPtr& r, TBigIntegerPtr& s) const = 0;
};

// Installs the encoding and answers the previous one; null uninstalls.
const IScECSignatureEncoding* RegisterECSignatureEncoding(const IScECSignatureEncoding* encoding);
// The installed encoding; none raises seInternalError.
const IScECSignatureEncoding& ECSignatureEncoding();

}  // namespace zbx::secure
