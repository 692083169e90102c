#pragma once
// The ECDSA signature encoding the curve classes use once the keys module has started: the DER of
// asn1_EC_SIGN_DESC, read strictly, with nothing after it and no negative value.
#include "secure/base/ec_signature_encoding.h"

namespace zbx::secure {

class TScECDerSignatureEncoding final : public IScECSignatureEncoding {
public:
  TBytes Encode(const TBigInteger& r, const TBigInteger& s) const override;
  bool Decode(const TBytes& signature, TBigIntegerPtr& r, TBigIntegerPtr& s) const override;

  static const TScECDerSignatureEncoding& Instance();
};

// Start-up steps: install the encoding, and take it away again if it is still the installed one.
void InitECDerSignatureEncoding();
void FiniECDerSignatureEncoding();

}  // namespace zbx::secure
