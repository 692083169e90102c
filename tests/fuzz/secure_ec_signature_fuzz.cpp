// Arbitrary bytes as a DER ECDSA signature: refused, or read into two values that encode back to
// exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "secure/keys/ec_der_signature_encoding.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  using namespace zbx::secure;
  const TBytes signature(data, data + size);
  TBigIntegerPtr r, s;
  const auto& encoding = TScECDerSignatureEncoding::Instance();
  if (encoding.Decode(signature, r, s) && encoding.Encode(*r, *s) != signature) std::abort();
  return 0;
}
