#pragma once
// TScSignatureAlgorithmIdentifier: an algorithm identifier that names a signature algorithm and
// derives the hash, the padding and, for RSASSA-PSS, the PSS parameters from it.
#include <memory>

#include "secure/keys/algorithm_identifier.h"
#include "secure/keys/padding_mode.h"
#include "secure/keys/rsa_padding_params.h"

namespace zbx::secure {

class TScSignatureAlgorithmIdentifier : public TScASN1AlgorithmIdentifier {
public:
  static const TClassInfo ClassInfo;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  // HashAlgorithm and Padding from the algorithm's identifier; PSS reads its parameters, every
  // other algorithm resets them. An identifier that names no signature algorithm raises
  // seUnknownHashAlgorithm and leaves the fields as they were.
  void Parse() override;

  TScHashAlgorithm HashAlgorithm = shNone;
  TScPaddingMode Padding = pmPKCS1Signature;
  TScPSSParams& PSSParams() { return pssParams_; }
  const TScPSSParams& PSSParams() const { return pssParams_; }

private:
  TScPSSParams pssParams_;
};

}  // namespace zbx::secure
