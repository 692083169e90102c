#pragma once
// The key-block split shared by SSL 3.0 and TLS 1.0-1.2: client and server MAC keys, client and
// server keys, client and server IVs taken in that order from the version's key material, made
// into a TCipherSuite whose first half is the own side's write state and second half the read
// state (the client's write keys are the server's read keys).
#include <cstdint>
#include <memory>

#include "secure/base/cipher_suite.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/derive_bytes.h"
#include "secure/transport/tls_prf.h"

namespace zbx::secure {

// A record MAC class: a keyed hash of the suite's hash over a MAC key.
using TRecordMacClass = std::unique_ptr<TKeyedHashAlgorithm> (*)(TScHashAlgorithm hashAlgorithm, const TBytes& key);

struct TKeyBlockLayout {
  int32_t MacKeySize;  // per side; 0 for AEAD suites
  int32_t KeySize;
  int32_t IVSize;
  // The IVs become the suite's fixed IVs (AEAD) instead of the ciphers' chaining blocks.
  bool FixedIVs;
};

// TLS 1.0-1.2: MAC keys of the hash's digest size (none for cmGCM), the suite's key and fixed IV
// sizes; AEAD suites keep their IVs as fixed IVs.
TKeyBlockLayout TlsKeyBlockLayout(const TCipherSuiteInfo& info);

// Reads the key block from `material` and builds the ciphers (and, unless the layout has no MAC
// keys, the MACs of `macClass`). Every temporary key byte is wiped.
std::unique_ptr<TCipherSuite> SplitKeyBlock(const TCipherSuiteInfo& info, const TKeyBlockLayout& layout,
                                            TDeriveBytes& material, bool isServer, TRecordMacClass macClass);

// The TLS 1.0-1.2 record keys: the version's PRF over the master secret, "key expansion" and
// server_random || client_random (`randoms` holds client random || server random, 64 bytes).
std::unique_ptr<TCipherSuite> CreateTlsCipherSuite(TPseudoRandomClass prfClass, const TCipherSuiteInfo& info,
                                                   const TBytes& masterSecret, const TBytes& randoms, bool isServer);

// HMAC over the hash's class (the TLS record MAC).
std::unique_ptr<TKeyedHashAlgorithm> CreateRecordHMAC(TScHashAlgorithm hashAlgorithm, const TBytes& key);

}  // namespace zbx::secure
