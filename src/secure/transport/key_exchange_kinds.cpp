/*
 * Creates EC key pairs on a named group and computes ECDH shared secrets, turning any curve
 * failure and each degenerate result into seIllegalKeyShareParameters.
 */
#include "secure/transport/key_exchange_kinds.h"

#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

std::unique_ptr<TScKeyECData> NewECKeyPair(TScKExNamedGroupType group) {
  auto key = std::make_unique<TScKeyECData>();
  // The group value is cast straight to the curve name, so the two enumerations must share their
  // values for curve groups.
  key->ECName = static_cast<TScECName>(group);
  key->ECCryptography = CreateNamedECCryptography(key->ECName);
  key->ECCryptography->GenerateKeyPair(*key, nullptr);
  return key;
}

TBytes EcdhSharedSecret(const TScKeyECData& own, const TScCustomECPoint& peer) {
  std::unique_ptr<TScCustomECPoint> shared;
  try {
    shared = own.ECCryptography->MultiplyPoint(peer, *own.PrivateKey);
  } catch (const EScError&) {
    throw EScError(seIllegalKeyShareParameters);
  }
  if (auto* x25519 = dynamic_cast<TScECPointX25519*>(shared.get())) {
    uint8_t any = 0;
    // The OR over all bytes is taken before the point's bytes are wiped; the all-zero check
    // follows the wipe.
    for (uint8_t b : x25519->Value) any |= b;
    TBytes secret(x25519->Value, x25519->Value + 32);
    platform::SecureWipe(x25519->Value, sizeof x25519->Value);
    if (any == 0) throw EScError(seIllegalKeyShareParameters);
    return secret;
  }
  auto* point = dynamic_cast<TScECPointBI*>(shared.get());
  if (point == nullptr || !point->X || (point->Z && point->Z->BitCount() == 0))
    throw EScError(seIllegalKeyShareParameters);
  return own.ECCryptography->IntegerToFieldBytes(*point->X);
}

}  // namespace zbx::secure
