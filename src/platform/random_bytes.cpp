// The code of random_bytes.h: fills `count` bytes from the operating system's random source (getrandom(2)). Used by
// the data-access framework, the secure package and the SQL engine.
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/exception.h"

namespace zbx::platform {

void GetRandomBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t got = getrandom(p, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      EOSError::Raise(code, std::strerror(code));
    }
    p += got;
    count -= static_cast<size_t>(got);
  }
}

}  // namespace zbx::platform
