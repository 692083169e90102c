// SecureWipe over explicit_bzero, which the optimiser treats as an observable write.
#include "platform/secure_wipe.h"

#include <string.h>

namespace zbx::platform {

void SecureWipe(void* data, size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace zbx::platform
