#pragma once
// TScKeyDERImport: the readers of the DER key structures (PKCS #1 RSA, the traditional DSA forms,
// SEC 1 elliptic-curve private keys, SubjectPublicKeyInfo, PKCS #8 and encrypted PKCS #8) and the
// detection of an unarmoured structure. Each reader fills a cleared key and marks it ready when
// its structure parsed and its values agree; otherwise the key stays not ready (an error is
// raised only where one is documented). Keys whose values disagree (an RSA modulus that is not
// P·Q, a private exponent or CRT value that does not fit E, P and Q, a DSA public value that is not
// G^X mod P, an elliptic-curve scalar outside [1, n - 1] or whose point is not the stored public
// point) are "Key is broken".
#include <cstdint>
#include <string>
#include <string_view>

#include "secure/base/shared_types.h"
#include "access/hash_algorithm.h"
#include "access/symmetric_algorithm.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/key.h"

namespace zbx::secure {

class TScKey;

// RSA moduli and DSA primes above this many bits are refused as broken keys (bounds the work an
// untrusted file can ask for).
constexpr int32_t kScMaxImportKeyBits = 16384;
// The smallest RSA modulus a key may have (OpenSSL's own least for RSA keys).
constexpr int32_t kScMinRSAKeyBits = 512;

// What one signature check may cost is bounded as OpenSSL bounds it: an RSA modulus above 3072 bits
// takes a public exponent of at most 64 bits (seLargeExpLength), and a DSA group has a subgroup
// order Q of 160, 224 or 256 bits and a prime P of at most 10000 bits (seBrokenKey). Every key the
// package fills, certificate keys included, is checked; a refused key never becomes ready.
void CheckRSAKeyLimits(const TScRSAKeyData& rsa);
void CheckDSAKeyLimits(const TScDSAKeyData& dsa);
// seBrokenKey for an RSA modulus below kScMinRSAKeyBits: what a key file, a certificate's key, an
// SSH or CryptoAPI blob holds (a stray SEQUENCE {1, 1} would read as a 1-bit key).
void CheckRSAImportSize(const TScRSAKeyData& rsa);

// seBrokenKey unless the record's public point is the one its private key gives: a damaged
// private key would make another, self-consistent key pair.
void CheckECPublicPoint(const TScKeyECData& ec);
// Whether an elliptic-curve point is the point at infinity, which is no public key.
bool IsPointAtInfinity(const TScCustomECPoint& point);

class TScKeyDERImport {
public:
  TScKeyDERImport() = delete;

  // Clears the key's content and marks it not ready.
  static void Clear(TScKey& key);

  // PKCS #1 RSA, the traditional DSA structures, SEC 1 (elliptic curve, private) or an
  // elliptic-curve SubjectPublicKeyInfo (elliptic curve, public).
  static void ImportPKCS1(TScKey& key, const TBytes& data, TScPublicKeyAlgorithm algorithm, bool publicKeyOnly,
                          TScDERMode mode = TScDERMode::Lenient);
  // SEC 1 ECPrivateKey; outsideParameters (DER domain parameters) serve when the key has none.
  static void ImportECPrivateKey(TScKey& key, const TBytes& data, const TBytes* outsideParameters);
  // An RFC 8410 CurvePrivateKey (one OCTET STRING of 32 bytes).
  static void ImportCurve25519PrivateKey(TScKey& key, const TBytes& data, bool ed25519Mode);
  // SubjectPublicKeyInfo of an RSA (both forms) or DSA key.
  static void ImportOpenSSLPublicKey(TScKey& key, const TBytes& data);
  static void ImportPKCS8(TScKey& key, const TBytes& data);
  // A scheme that gives no cipher leaves the key not ready. A PBES2 scheme without a PRF whose
  // first derivation does not decrypt to a key is tried once more with HMAC-SHA-1.
  static void ImportEncryptedPKCS8(TScKey& key, const TBytes& data, std::string_view password);

  // The algorithm and public-only flag of the first structure the data parses as.
  static bool DetectDERKeyType(const TBytes& data, TScPublicKeyAlgorithm& algorithm, bool& publicKeyOnly);

  // The PUBLIC KEY block: the SubjectPublicKeyInfo readers, then the PKCS #1 public readers.
  static void ImportPublicKeyBlock(TScKey& key, const TBytes& data);
};

// The identifier's dotted text, or "" when its encoding is malformed.
std::string OIDOrEmpty(TScLexemInfo& node);

// Overwrites bytes that held secrets.
void WipeBytes(TBytes& bytes);

// Removes the PKCS #5 padding of data a CBC cipher decrypted: false (nothing removed) when the
// data is no whole number of blocks or its last block holds no such padding (a count of 1 to the
// block size, in each of its last bytes). The padding is read in fixed time. Other modes (a stream
// cipher, counter mode) take no padding: true.
bool RemoveBlockPadding(TBytes& data, const TSymmetricAlgorithm& cipher);

}  // namespace zbx::secure
