#pragma once
// The parameter records of RSASSA-PSS (TScPSSParams, RFC 4055) and RSAES-OAEP (TScOAEPParams)
// that signature algorithm identifiers fill and the RSA operations read.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "secure/base/shared_types.h"

namespace zbx::secure {

inline constexpr const char* kMGF1Oid = "1.2.840.113549.1.1.8";

class TScPSSParams {
public:
  TScPSSParams() { SetDefaults(); }

  // SHA-1, MGF1 with SHA-1, salt length 20, trailer field 0.
  void SetDefaults();
  // No source raises seInvalidInputArgs.
  void Assign(const TScPSSParams* source);
  // RSASSA-PSS-params from DER (read strictly). Empty bytes raise seInvalidInputArgs, data of
  // another shape seWrongDataFormat, a mask generation function other than MGF1 seUnknownMGFId, an
  // unknown hash seUnknownHashAlgorithm; a negative salt length or trailer field, or one above
  // 2^31 - 1, seWrongDataFormat. Fields read before a failure keep their new values.
  void Decode(std::span<const uint8_t> bytes);

  TScHashAlgorithm HashAlgorithm = shSHA1;
  std::string MGFAlgorithm = kMGF1Oid;
  TScHashAlgorithm MGFHashAlgorithm = shSHA1;
  int32_t SaltLength = 20;
  int32_t TrailerField = 0;
};

class TScOAEPParams {
public:
  // The digest of the empty label under HashAlgorithm, computed again when the hash changed
  // since it was cached. shNone raises seInvalidHashAlgorithm.
  std::vector<uint8_t> GetLabelHash();

  TScHashAlgorithm HashAlgorithm = shSHA1;
  std::string MGFAlgorithm = kMGF1Oid;
  TScHashAlgorithm MGFHashAlgorithm = shSHA1;

private:
  std::vector<uint8_t> labelHash_;
  TScHashAlgorithm labelHashAlgorithm_ = shNone;
};

}  // namespace zbx::secure
