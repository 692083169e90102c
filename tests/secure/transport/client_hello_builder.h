/*
 * Builds ClientHello handshake messages byte by byte from a plain struct whose fields a test can
 * set to any value, valid or not. Chainable helpers append extension entries in call order, and
 * Body writes the fields in the fixed wire order of a ClientHello. Message then puts the handshake
 * header in front of that body. FreshPublicValue makes a key_exchange value for a key share by
 * generating a key pair on the named curve.
 */
#pragma once
// A fake client's ClientHello, written byte by byte so a test can send any malformed variant, and
// the small extension bodies the server tests use.
#include <cstdint>
#include <utility>
#include <vector>

#include "secure/base/big_integer.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography.h"
#include "secure/transport/message_buffers.h"
#include "length_prefixed.h"

namespace zbx::secure::testing {

// Writes only the low 16 bits, big-endian, and drops higher bits: 0x12345 gives 0x23 0x45.
inline void PutU16(TBytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// Writes the high byte, then lets PutU16 write the low two: 70000 (0x011170) gives 01 11 70.
inline void PutU24(TBytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 16));
  PutU16(out, v);
}
inline TBytes U16List(const std::vector<uint16_t>& values) {
  TBytes out;
  for (uint16_t v : values) PutU16(out, v);
  return out;
}
// A handshake message: type, 24-bit length, body.
inline TBytes HandshakeMessage(uint8_t type, const TBytes& body) {
  TBytes out{type};
  PutU24(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Extension codes.
constexpr uint16_t kExtMaxFragmentLength = 1, kExtSupportedGroups = 10, kExtPointFormats = 11,
                   kExtSignatureAlgorithms = 13, kExtEncryptThenMac = 22, kExtExtendedMasterSecret = 23,
                   kExtRecordSizeLimit = 28, kExtSessionTicket = 35, kExtPreSharedKey = 41,
                   kExtSupportedVersions = 43, kExtPskModes = 45, kExtKeyShare = 51, kExtRenegotiationInfo = 0xFF01;
// Group codes.
constexpr uint16_t kGroupP256 = 23, kGroupP384 = 24, kGroupX25519 = 29, kGroupFfdhe2048 = 256;

struct TClientHello {
  // 3.3 is the TLS 1.2 value that goes into the legacy_version field, even for a TLS 1.3 offer.
  uint8_t major = 3, minor = 3;
  TBytes random = TBytes(32, 0x5A);
  TBytes sessionId = TBytes(32, 0x11);
  std::vector<uint16_t> suites;
  TBytes compressions{0};
  std::vector<std::pair<uint16_t, TBytes>> extensions;
  // When false, Body leaves out the whole extension block, its length included, so the hello
  // carries no extensions at all.
  bool withExtensionBlock = true;
  TBytes trailing;  // after the extension block

  // Duplicates are not rejected, so a test can send the same extension code twice.
  TClientHello& Ext(uint16_t code, TBytes data) {
    extensions.emplace_back(code, std::move(data));
    return *this;
  }
  TClientHello& Versions(const std::vector<uint16_t>& versions) {
    TBytes list = U16List(versions);
    // The supported_versions list takes Vec8, while the groups and schemes lists take Vec16.
    return Ext(kExtSupportedVersions, Vec8(list));
  }
  TClientHello& Groups(const std::vector<uint16_t>& groups) { return Ext(kExtSupportedGroups, Vec16(U16List(groups))); }
  TClientHello& Schemes(const std::vector<uint16_t>& schemes = {0x0804, 0x0403, 0x0503, 0x0401, 0x0805}) {
    return Ext(kExtSignatureAlgorithms, Vec16(U16List(schemes)));
  }
  // Shares: (group code, key_exchange bytes).
  TClientHello& Shares(const std::vector<std::pair<uint16_t, TBytes>>& shares) {
    TBytes list;
    for (const auto& [group, value] : shares) {
      PutU16(list, group);
      TBytes v = Vec16(value);
      list.insert(list.end(), v.begin(), v.end());
    }
    return Ext(kExtKeyShare, Vec16(list));
  }
  // A TLS 1.3 offer: versions, groups, schemes and the shares.
  TClientHello& Tls13(const std::vector<std::pair<uint16_t, TBytes>>& shares,
                      const std::vector<uint16_t>& groups = {kGroupX25519, kGroupP256}) {
    // 0x0304 (TLS 1.3) comes first and 0x0303 (TLS 1.2) after it, so the server can still pick
    // 1.2.
    Versions({0x0304, 0x0303});
    Groups(groups);
    Schemes();
    return Shares(shares);
  }

  TBytes Body() const {
    TBytes out{major, minor};
    out.insert(out.end(), random.begin(), random.end());
    TBytes id = Vec8(sessionId);
    out.insert(out.end(), id.begin(), id.end());
    TBytes s = Vec16(U16List(suites));
    out.insert(out.end(), s.begin(), s.end());
    TBytes c = Vec8(compressions);
    out.insert(out.end(), c.begin(), c.end());
    if (withExtensionBlock) {
      TBytes block;
      // Each entry is its 16-bit code followed by Vec16 of its data, and the whole block goes
      // through Vec16 again.
      for (const auto& [code, data] : extensions) {
        PutU16(block, code);
        TBytes d = Vec16(data);
        block.insert(block.end(), d.begin(), d.end());
      }
      TBytes b = Vec16(block);
      out.insert(out.end(), b.begin(), b.end());
    }
    // Trailing bytes are added even when the extension block is left out.
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
  }
  // Handshake type 1 is client_hello.
  TBytes Message() const { return HandshakeMessage(1, Body()); }
};

// A public value of a fresh key pair on a named curve (uncompressed point, or the X25519 value).
inline TBytes FreshPublicValue(TScECName curve) {
  TScKeyECData key;
  key.ECName = curve;
  key.ECCryptography = CreateNamedECCryptography(curve);
  key.ECCryptography->GenerateKeyPair(key, nullptr);
  return key.ECCryptography->EncodePoint(*key.PublicPoint);
}

}  // namespace zbx::secure::testing
