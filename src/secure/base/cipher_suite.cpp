#include "secure/base/cipher_suite.h"

#include "platform/secure_wipe.h"

namespace zbx::secure {

TCipherSuite::~TCipherSuite() {
  for (auto* cipher : {&FirstCipher, &SecondCipher})
    if (*cipher) (*cipher)->Burn();
  FirstCipher.reset();
  SecondCipher.reset();
  FirstHMAC.reset();
  SecondHMAC.reset();
  platform::SecureWipe(FirstIV.data(), FirstIV.size());
  platform::SecureWipe(SecondIV.data(), SecondIV.size());
}

}  // namespace zbx::secure
