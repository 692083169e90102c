/*
 * Builds the fuzz targets' key objects from the hex constants below. Number parses each constant
 * in base 16 into a TBigInteger. RsaKey and DsaKey each construct a TScKey with nullptr and pass
 * it the parsed numbers through SetRSAData or SetDSAData. Every call parses the strings again and
 * returns a new, separately owned key, so a target that reuses one key across runs must keep the
 * returned pointer itself.
 */
#pragma once
// Fixed keys of the key fuzz targets: an RSA 1024-bit key and a DSA 1024/160 key made once by
// `openssl genpkey` (test fixtures, used nowhere else).
#include <memory>

#include "secure/keys/key.h"

namespace zbx::secure::fuzz_keys {

// Each constant is bare hex text split into adjacent literals, which the compiler joins into one
// string; Number turns it into a value.
constexpr const char* kRsaN =
    "b4b315d714e2a34c4dd18d5b90bbbdb1b56f890f62c4248cf1628b83fef6b9d0f397b04d8619b1e3c3ec8eeb262b5103"
    "c22ad21be50784ec612b3cc235469772d2fd6f50edf23d90c7b34ed83de0c4b6701fe5f86799967a24e61344591616ee"
    "edb964eabb1ee5cee4d64ba8c1210d570bfab5b8f688e3b9f531806c2c1d47a3";
constexpr const char* kRsaE = "10001";
constexpr const char* kRsaD =
    "22ac0631c9d91eda424846265ea41766e4d86ce51ddf62e00465133e158b03e67b070d1622f805311de3e31c6dab7c15"
    "0b89a9dd1e5a0e004938c1a4c6123076cdf5c9fa2da492ee1fc8b2c4c3bc87128fa0b4066abaff49f7f0ec9d6a30c420"
    "f01cf51e01a378bfeb89e0a1e08650a7ddb9d9511bc977c6c5439c272313fdb9";
constexpr const char* kRsaP =
    "eb15233a3300261ef5d79f8d95774a8f6c579db2c0d45128e659ad37b4f21d4ad0189911c06133849822fb7e52a07716"
    "20599a2cfa2f537109b00bb71c1fe25d";
constexpr const char* kRsaQ =
    "c4c72d200aa1a02c9173132867d9f015694d34af74c89beb9cfd9e20dc48a74cb1b69848289e2cb1abc1607f6c284022"
    "dd4d9e827f32ca713f7e93b273b331ff";
constexpr const char* kRsaU =
    "74979fcf94cd8125cf3bf543600acd8b57b9d63263c2b4e933682e306fd5667577b717e7a094f11984be69fa19f7c243"
    "cfacd435ea0155c118c5ea88a2a75044";
constexpr const char* kDsaP =
    "f215bd28f14dbb9c7cf632401b14de597716ed5d2b8cc12cbc03e5c340d51369d02dfec270c40aae8d22b513133632b7"
    "4c3f0126fed334d99836c26643d9930923e72a2e41a4facca92f4e18a2bfba3c22b3533da6cd6ea9e26aae57ff7a257e"
    "569e24396b379f0db149bb3f66a762fb2faef553722d1db5d5c94dcd11945821";
constexpr const char* kDsaQ = "d14b7ed37cb3bb0461f6e2be6a64555262ca6a27";
constexpr const char* kDsaG =
    "1e4747a570f08d1a01e98c912720589e6f320c1020367522d3bdaf9108b4a3f7b88a0d8d3aa7a42d934ac9941dc48a4f"
    "31ac9d5eb759ef1b4d093dc4971fa1a2233b83c5395400ab9bcbd2cea630b3d9aabc75ea616b4320d9962db5040cc3a3"
    "07e2d61ddce7e72c8474faff160408e333a1a62b2a91405dc11c118137805549";
constexpr const char* kDsaY =
    "53708f613548ef310b0c67fdc2dee0744c31cd590e3f301c2a08238c6108388271ff966a59e009207818d7eafae11236"
    "b712a5b012b5951a94cb991bea7828782b4aba697850ed3805bff623c0837e8a408116401cc8266ff191ea53ceca90d6"
    "98aff92d93ad462bbdd7f4368abb9667030b6be9dc74e3665f141a48af66a32c";

// Radix 16 matches the constants above, which carry no 0x prefix.
inline TBigIntegerPtr Number(const char* hex) { return TBigInteger::CreateFromString(hex, 16); }

inline std::unique_ptr<TScKey> RsaKey() {
  auto key = std::make_unique<TScKey>(nullptr);
  // The eight slots follow the order SetRSAData expects, with the two nullptr slots left unset.
  // Reordering the list would feed the numbers into the wrong fields.
  key->SetRSAData({Number(kRsaD), Number(kRsaP), Number(kRsaQ), Number(kRsaU), nullptr, nullptr, Number(kRsaE),
                   Number(kRsaN)});
  return key;
}

inline std::unique_ptr<TScKey> DsaKey() {
  auto key = std::make_unique<TScKey>(nullptr);
  // The first of the five slots stays nullptr; as with the RSA list, the order of the values
  // decides which field each one fills.
  key->SetDSAData({nullptr, Number(kDsaG), Number(kDsaP), Number(kDsaQ), Number(kDsaY)});
  return key;
}

}  // namespace zbx::secure::fuzz_keys
