#pragma once
// The named-curve catalogue: one row per TScECName with the curve's class, field size, SEC 2
// parameters (upper-case hexadecimal), object identifier and SSH name, and the registry through
// which the curve classes make their rows' class references live at start-up.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "secure/base/shared_types.h"

namespace zbx::secure {

class TScECCryptographyClass;
class TScCustomECCryptography;

// The curve classes a row can name.
enum class TScECClassId : uint8_t { X25519, Fp, F2m };
constexpr int32_t kScECClassIdCount = 3;

struct TScECParameters {
  TScECName ECName;
  TScECClassId CryptographyClass;
  // Field size in bytes: ceil(bits of p / 8), or ceil(m / 8) for GF(2^m).
  int32_t Size;
  // The prime, or for GF(2^m) the reduction polynomial as a bit string.
  std::string_view P;
  std::string_view A, B;
  std::string_view Gx, Gy;
  // The order of the base point.
  std::string_view N;
  std::string_view OID;
  std::string_view SSHName;
};

// Indexed by TScECName. The x25519 row holds p = 2^255 - 19, the Montgomery A, B = 0 and the
// Ed25519 base point and order; its class does not read them.
extern const std::array<TScECParameters, kScECNameCount> ECParametersTable;

// The row of a curve; a value outside the enumeration raises seInvalidEllipticCurveName.
const TScECParameters& ECParametersOf(TScECName name);

// Installs the metaclass of a curve class (the curve modules do at start-up; tests may swap
// one) and answers the previous one; null uninstalls.
const TScECCryptographyClass* RegisterECCryptographyClass(TScECClassId id, const TScECCryptographyClass* cls);
// The installed metaclass, or null.
const TScECCryptographyClass* ECCryptographyClassOf(TScECClassId id);
// A curve object for the named curve from its row; a class not installed yet raises
// seECCryptographyNotInitialized.
std::unique_ptr<TScCustomECCryptography> CreateNamedECCryptography(TScECName name);

}  // namespace zbx::secure
