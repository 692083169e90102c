#include "secure/base/cipher_suite.h"

namespace zbx::secure {

TCipherSuite::~TCipherSuite() {
  for (auto* cipher : {&FirstCipher, &SecondCipher})
    if (*cipher) (*cipher)->Burn();
}

}  // namespace zbx::secure
