#pragma once
// The server's choice of a key-exchange group. The server has one preference order, cheap groups
// first: x25519, the NIST prime curves from the smallest, secp256k1, the binary curves, the curves
// under 256 bits, then the finite-field groups from ffdhe2048 up. It picks the first group of that
// order that the client offers and AllowedGroups holds; the client's order does not count, and a
// group the client did not offer is never chosen.
#include <cstdint>
#include <span>

#include "secure/base/cipher_suites.h"
#include "secure/transport/security_options.h"

namespace zbx::secure {

class TTLSSupportedGroupsExtension;

// The place of a group in the server's order; lower is preferred.
int32_t ServerGroupRank(TScKExNamedGroupType group);
// The groups TLS 1.3 defines (RFC 8446, 4.2.7): x25519, secp256r1, secp384r1, secp521r1 and
// ffdhe2048..ffdhe8192. Binary curves and secp256k1 belong to TLS 1.0-1.2 only.
bool IsTls13Group(TScKExNamedGroupType group);

// The preferred group among candidates that allowed holds and `fits` accepts; false for none.
bool PickServerGroup(std::span<const TScKExNamedGroupType> candidates, TScKExNamedGroupTypes allowed,
                     bool (*fits)(TScKExNamedGroupType), TScKExNamedGroupType& chosen);

// TLS 1.0-1.2 ECDHE: a curve of the client's supported_groups. False when no allowed curve is
// common, or when the client sent no supported_groups (null): the ECDHE suites are then passed
// over, as OpenSSL does, whose clients send none when they know no curve.
bool ChooseEcdheGroup(const TTLSSupportedGroupsExtension* offered, TScKExNamedGroupTypes allowed,
                      TScKExNamedGroupType& chosen);
// The curve for a client without supported_groups that no other suite serves: one of the prime
// curves every ECC client knows (secp256r1, secp384r1, secp521r1), the server being free to
// choose (RFC 8422, 4).
bool AssumedEcdheGroup(TScKExNamedGroupTypes allowed, TScKExNamedGroupType& chosen);
// TLS 1.0-1.2 DHE: a client listing any finite-field code (RFC 7919, known or not) gets one of its
// known ffdhe groups or, when none is allowed, no DHE suite; a client listing none (or sending no
// supported_groups) leaves the group to the server.
bool ChooseDheGroup(const TTLSSupportedGroupsExtension* offered, TScKExNamedGroupTypes allowed,
                    TScKExNamedGroupType& chosen);

}  // namespace zbx::secure
