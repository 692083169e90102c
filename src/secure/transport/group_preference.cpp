// The server's key-exchange group order and choice (see group_preference.h).
#include "secure/transport/group_preference.h"

#include <array>

#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/key_exchange_kinds.h"

namespace zbx::secure {

namespace {

// Every group once, most preferred first.
constexpr std::array<TScKExNamedGroupType, kScKExNamedGroupCount> kServerOrder = {
    kex_x25519,    kex_secp256r1, kex_secp384r1, kex_secp521r1, kex_secp256k1, kex_sect283k1, kex_sect283r1,
    kex_sect409k1, kex_sect409r1, kex_sect571k1, kex_sect571r1, kex_secp224r1, kex_secp224k1, kex_sect239k1,
    kex_sect233k1, kex_sect233r1, kex_secp192r1, kex_secp192k1, kex_sect193r1, kex_sect193r2, kex_sect163k1,
    kex_sect163r1, kex_sect163r2, kex_secp160r1, kex_secp160r2, kex_secp160k1, kex_ffDHE2048, kex_ffDHE3072,
    kex_ffDHE4096, kex_ffDHE6144, kex_ffDHE8192};

// The order of these lists does not matter: PickServerGroup ranks the candidates by kServerOrder.
constexpr std::array<TScKExNamedGroupType, 3> kAssumedCurves = {kex_secp256r1, kex_secp384r1, kex_secp521r1};
constexpr std::array<TScKExNamedGroupType, 5> kFiniteFieldGroups = {kex_ffDHE2048, kex_ffDHE3072, kex_ffDHE4096,
                                                                    kex_ffDHE6144, kex_ffDHE8192};

// Any group that is not finite-field counts as a curve, x25519 included.
bool IsCurve(TScKExNamedGroupType group) { return !IsFiniteFieldGroup(group); }

// Only the first GroupCount entries of Groups are read.
std::span<const TScKExNamedGroupType> Listed(const TTLSSupportedGroupsExtension& offered) {
  return {offered.Groups.data(), static_cast<size_t>(offered.GroupCount)};
}

}  // namespace

int32_t ServerGroupRank(TScKExNamedGroupType group) {
  for (size_t i = 0; i < kServerOrder.size(); ++i)
    if (kServerOrder[i] == group) return static_cast<int32_t>(i);
  // A group missing from the order ranks after every listed one.
  return static_cast<int32_t>(kServerOrder.size());
}

bool IsTls13Group(TScKExNamedGroupType group) {
  return group == kex_x25519 || group == kex_secp256r1 || group == kex_secp384r1 || group == kex_secp521r1 ||
         IsFiniteFieldGroup(group);
}

bool PickServerGroup(std::span<const TScKExNamedGroupType> candidates, TScKExNamedGroupTypes allowed,
                     bool (*fits)(TScKExNamedGroupType), TScKExNamedGroupType& chosen) {
  bool found = false;
  for (TScKExNamedGroupType group : candidates) {
    // The range check comes first because the shift into allowed needs a group below the count;
    // codes the server does not know are skipped.
    if (group >= kScKExNamedGroupCount || ((allowed >> group) & 1u) == 0 || !fits(group)) continue;
    // With candidates {secp384r1, x25519}, both allowed, the ranks are 2 and 0, so chosen ends as
    // x25519; an equal rank, as from a duplicate, does not replace it.
    if (!found || ServerGroupRank(group) < ServerGroupRank(chosen)) chosen = group;
    found = true;
  }
  return found;
}

bool ChooseEcdheGroup(const TTLSSupportedGroupsExtension* offered, TScKExNamedGroupTypes allowed,
                      TScKExNamedGroupType& chosen) {
  // A null list returns false and leaves chosen as it was.
  return offered != nullptr && PickServerGroup(Listed(*offered), allowed, IsCurve, chosen);
}

bool AssumedEcdheGroup(TScKExNamedGroupTypes allowed, TScKExNamedGroupType& chosen) {
  return PickServerGroup(kAssumedCurves, allowed, IsCurve, chosen);
}

bool ChooseDheGroup(const TTLSSupportedGroupsExtension* offered, TScKExNamedGroupTypes allowed,
                    TScKExNamedGroupType& chosen) {
  // The flag covers finite-field codes outside the known groups, which the loop below cannot
  // recognise.
  bool listsFiniteField = offered != nullptr && offered->FiniteFieldCodeListed;
  if (offered != nullptr)
    for (TScKExNamedGroupType group : Listed(*offered)) listsFiniteField = listsFiniteField || IsFiniteFieldGroup(group);
  // Once the client lists any finite-field code, only its list is searched, and no allowed match
  // gives false rather than a server pick.
  if (listsFiniteField) return PickServerGroup(Listed(*offered), allowed, IsFiniteFieldGroup, chosen);
  // Otherwise the server takes the first allowed group from ffdhe2048 upward.
  return PickServerGroup(kFiniteFieldGroups, allowed, IsFiniteFieldGroup, chosen);
}

}  // namespace zbx::secure
