// SEC 1 points and DER signatures from input bytes. The first byte picks a curve and the mode:
// decoding (whatever decodes is on the curve, in the field and in the subgroup, and encodes back to
// the same bytes) or verifying the rest as a signature with a fixed key (only seWrongDataFormat
// may escape). No other failure, crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_bi.h"
#include "secure/base/sc_error.h"
#include "secure/base/der_signature_encoding.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

namespace {

constexpr TScECName kCurves[] = {secp256r1, secp521r1, secp256k1, sect163k1, sect571r1};
constexpr size_t kCurveCount = sizeof kCurves / sizeof kCurves[0];

struct FuzzCurve {
  std::unique_ptr<TScCustomECCryptography> owner;
  const TScECCryptographyBI* curve = nullptr;
  std::unique_ptr<TScCustomECPoint> key;
};
FuzzCurve curves[kCurveCount];

void CheckDecoded(const TScECCryptographyBI& c, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<TScCustomECPoint> point;
  try {
    point = c.DecodePoint(bytes, 0, static_cast<int32_t>(bytes.size()));
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongECPointFormat) std::abort();
    return;
  }
  auto& p = dynamic_cast<const TScECPointBI&>(*point);
  if (c.EncodePoint(p) != bytes) std::abort();
  if (p.Z->BitCount() == 0) return;
  if (!c.ValidatePoint(p)) std::abort();
  // n·Q is the point at infinity.
  try {
    c.MultiplyPointPublic(p, *c.Order);
    std::abort();
  } catch (const EScError& e) {
    if (e.ErrorCode() != sePointInfinitive) std::abort();
  }
}

void CheckVerify(const FuzzCurve& f, const std::vector<uint8_t>& signature) {
  std::vector<uint8_t> hash(32, 0xA5);
  try {
    f.curve->Verify(hash, signature, *f.key);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  RegisterECSignatureEncoding(&test_crypto::TDerSignatureEncoding::Instance());
  for (size_t i = 0; i < kCurveCount; ++i) {
    if (ECCryptographyClassOf(ECParametersOf(kCurves[i]).CryptographyClass) == nullptr) continue;
    curves[i].owner = CreateNamedECCryptography(kCurves[i]);
    curves[i].curve = dynamic_cast<const TScECCryptographyBI*>(curves[i].owner.get());
    curves[i].key = curves[i].curve->MultiplyPoint(*curves[i].curve->BasePoint, *TBigInteger::CreateFromInt64(0x5EC1));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const FuzzCurve& f = curves[(data[0] >> 1) % kCurveCount];
  if (f.curve == nullptr) return 0;
  std::vector<uint8_t> rest(data + 1, data + size);
  if (data[0] & 1)
    CheckVerify(f, rest);
  else
    CheckDecoded(*f.curve, rest);
  return 0;
}
