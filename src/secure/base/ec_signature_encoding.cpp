// The process-wide ECDSA signature encoding the curve classes call; the key library installs it.
#include "secure/base/ec_signature_encoding.h"

#include <atomic>

#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

std::atomic<const IScECSignatureEncoding*> installed{nullptr};

}  // namespace

const IScECSignatureEncoding* RegisterECSignatureEncoding(const IScECSignatureEncoding* encoding) {
  return installed.exchange(encoding, std::memory_order_acq_rel);
}

const IScECSignatureEncoding& ECSignatureEncoding() {
  const IScECSignatureEncoding* encoding = installed.load(std::memory_order_acquire);
  if (encoding == nullptr) throw EScError(seInternalError);
  return *encoding;
}

}  // namespace zbx::secure
