// The code of cipher_suite.h: TCipherSuite: a TLS connection state's record protection, filled by the transport's
// key derivation. Used by its tests.
#include "secure/base/cipher_suite.h"

namespace zbx::secure {

TCipherSuite::~TCipherSuite() {
  for (auto* cipher : {&FirstCipher, &SecondCipher})
    if (*cipher) (*cipher)->Burn();
}

}  // namespace zbx::secure
