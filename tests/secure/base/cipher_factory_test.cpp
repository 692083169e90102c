// The algorithm catalogue: the symmetric, kind, hash and public-key tables against the OpenSSH
// and OpenSSL command lines, `cryptography`, pycryptodome and the RFCs' names.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "access/cipher_messages.h"
#include "crypto_test_support.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/error_codes.h"

namespace zbx::secure {
namespace {

using test::ToHex;
using test_crypto::ExceptionMessageOf;
using test_crypto::ScErrorOf;
using Bytes = std::vector<uint8_t>;

// One row of what the factory must report for a symmetric algorithm: the class it builds, that
// class's mode, the key and block sizes in bytes, and the SSH name that has to convert both ways.
struct SymmetricCase {
  TScSymmetricAlgorithm value;
  const char* className;
  TScCipherMode mode;
  int32_t keySize;
  int32_t blockSize;
  const char* sshName;
};

// The reference file has to hold exactly one record per row, keyed by sshName, so a new row needs
// a matching record in catalogue_ciphers.txt. The ChaCha20 row gives 64 as its block size, and the
// two Blowfish rows take different key sizes: 32 bytes in CTR and 16 in CBC.
const SymmetricCase kSymmetric[] = {
    {saAES256_ctr, "TCipher_Rijndael", cmCTR, 32, 16, "aes256-ctr"},
    {saAES192_ctr, "TCipher_Rijndael", cmCTR, 24, 16, "aes192-ctr"},
    {saAES128_ctr, "TCipher_Rijndael", cmCTR, 16, 16, "aes128-ctr"},
    {saAES256_gcm, "TCipher_Rijndael", cmGCM, 32, 16, "aes256-gcm@openssh.com"},
    {saAES128_gcm, "TCipher_Rijndael", cmGCM, 16, 16, "aes128-gcm@openssh.com"},
    {saAES256_cbc, "TCipher_Rijndael", cmCBC, 32, 16, "aes256-cbc"},
    {saAES192_cbc, "TCipher_Rijndael", cmCBC, 24, 16, "aes192-cbc"},
    {saAES128_cbc, "TCipher_Rijndael", cmCBC, 16, 16, "aes128-cbc"},
    {saChacha20Poly1305, "TCipher_Chacha20Poly1305", cmCTR, 32, 64, "chacha20-poly1305@openssh.com"},
    {saBlowfish_ctr, "TCipher_Blowfish", cmCTR, 32, 8, "blowfish-ctr"},
    {saBlowfish_cbc, "TCipher_Blowfish", cmCBC, 16, 8, "blowfish-cbc"},
    {saCast128_cbc, "TCipher_Cast128", cmCBC, 16, 8, "cast128-cbc"},
    {saTripleDES_ctr, "TCipher_3DES", cmCTR, 24, 8, "3des-ctr"},
    {saTripleDES_cbc, "TCipher_3DES", cmCBC, 24, 8, "3des-cbc"},
};

// Indexes the records by their Name field. If two records share a name, the later one wins, so the
// map ends up smaller than the list.
std::map<std::string, test::VectorRecord> ByName(const std::vector<test::VectorRecord>& records) {
  std::map<std::string, test::VectorRecord> out;
  for (const auto& r : records) out[r.Get("Name")] = r;
  return out;
}

// One row per value: class, mode, sizes, the SSH name both ways, and one encryption with the
// reference's generated key and IV equal to cryptography's or pycryptodome's.
TEST(CipherFactory, SymmetricTableEncryptsLikeTheReferences) {
  // The count check below and the at() lookup together make the table and the file agree one to
  // one. A missing name throws from at(), and a duplicate or extra record breaks the count.
  auto reference = ByName(test_crypto::ReadReference("catalogue_ciphers.txt"));
  ASSERT_EQ(reference.size(), std::size(kSymmetric));
  for (const SymmetricCase& c : kSymmetric) {
    SCOPED_TRACE(c.sshName);
    const test::VectorRecord& r = reference.at(c.sshName);
    // The key and IV are the reference's own bytes. For the GCM rows the IV is the nonce.
    std::unique_ptr<TSymmetricAlgorithm> cipher = CipherFactory::CreateCipher(c.value, r.Hex("Key"), r.Hex("IV"));
    EXPECT_STREQ(cipher->ClassName(), c.className);
    EXPECT_EQ(cipher->GetMode(), c.mode);
    EXPECT_EQ(CipherFactory::GetKeySize(c.value), c.keySize);
    EXPECT_EQ(CipherFactory::GetBlockSize(c.value), c.blockSize);
    EXPECT_EQ(CipherFactory::CipherAlgorithmToSSHName(c.value), c.sshName);
    EXPECT_EQ(CipherFactory::SSHNameToCipherAlgorithm(c.sshName), c.value);

    // The whole plaintext goes through one EncryptBuffer call into a buffer of the same size.
    Bytes text = r.Hex("Plaintext");
    Bytes out(text.size());
    cipher->EncryptBuffer(text.data(), out.data(), static_cast<int32_t>(text.size()));
    // In GCM rows the 16-byte tag is appended so the result matches a reference ciphertext that
    // carries the tag. The ChaCha20 row reports cmCTR, so its expected bytes are compared without
    // a tag.
    if (c.mode == cmGCM) {
      Bytes tag = cipher->GetTag();
      out.insert(out.end(), tag.begin(), tag.end());
    }
    EXPECT_EQ(ToHex(out), r.Get("Ciphertext"));
  }
}

// Every name in the space-separated OpenSSH list must convert to a value and back to the same
// spelling. Requiring at least ten names stops an empty or truncated file from passing.
TEST(CipherFactory, EveryOpenSshCipherNameMapsBothWays) {
  auto names = test::ReadLineVectorFileAt(test_crypto::ReferenceFile("ssh_ciphers.txt"), ' ', {"Name"});
  ASSERT_GE(names.size(), 10u);
  for (const auto& r : names) {
    SCOPED_TRACE(r.Get("Name"));
    TScSymmetricAlgorithm value = CipherFactory::SSHNameToCipherAlgorithm(r.Get("Name"));
    EXPECT_EQ(CipherFactory::CipherAlgorithmToSSHName(value), r.Get("Name"));
  }
  // Names OpenSSH 9.2 no longer lists: RFC 4253 section 6.3 and RFC 4344 section 4.
  for (const char* name : {"3des-ctr", "blowfish-cbc", "blowfish-ctr", "cast128-cbc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CipherFactory::CipherAlgorithmToSSHName(CipherFactory::SSHNameToCipherAlgorithm(name)), name);
  }
}

// Name lookup ignores case but does not trim: a trailing space is refused. A GCM name without its
// "@openssh.com" suffix is also refused, as are "none" and a bare "aes256".
TEST(CipherFactory, SshCipherNameLookupEdges) {
  EXPECT_EQ(CipherFactory::SSHNameToCipherAlgorithm("AES256-CTR"), saAES256_ctr);
  EXPECT_EQ(CipherFactory::SSHNameToCipherAlgorithm("ChaCha20-Poly1305@OpenSSH.com"), saChacha20Poly1305);
  for (const char* bad : {"aes256-ctr ", "", "aes256", "none", "aes256-gcm"})
    EXPECT_EQ(ScErrorOf([&] { CipherFactory::SSHNameToCipherAlgorithm(bad); }), seInvalidCipherAlgorithm) << bad;
  // For values outside the table, the name conversion is pinned to fall back to "aes128-ctr"
  // instead of raising. The size lookups and CreateCipher raise seInvalidCipherAlgorithm.
  auto outside = static_cast<TScSymmetricAlgorithm>(14);
  EXPECT_EQ(CipherFactory::CipherAlgorithmToSSHName(outside), "aes128-ctr");
  EXPECT_EQ(CipherFactory::CipherAlgorithmToSSHName(static_cast<TScSymmetricAlgorithm>(255)), "aes128-ctr");
  EXPECT_EQ(ScErrorOf([&] { CipherFactory::GetKeySize(outside); }), seInvalidCipherAlgorithm);
  EXPECT_EQ(ScErrorOf([&] { CipherFactory::GetBlockSize(outside); }), seInvalidCipherAlgorithm);
  EXPECT_EQ(ScErrorOf([&] { CipherFactory::CreateCipher(outside, Bytes(16), Bytes(16)); }), seInvalidCipherAlgorithm);
}

// The key must have the algorithm's size and the IV must cover the block (the nonce in the
// authenticated modes): an empty or short IV would leave zero bytes in place.
TEST(CipherFactory, CreateCipherRefusesShortIvsAndOtherKeySizes) {
  // Each case gives the key and IV lengths to build with and a substring the exception message
  // must contain.
  struct Case {
    TScSymmetricAlgorithm value;
    size_t key, iv;
    const char* message;
  };
  // An IV shorter than the block or nonce is refused, and a 17-byte IV for 16-byte-block CTR is
  // refused as well. The key-size messages read "32-32", so those classes accept exactly one key
  // length.
  const Case cases[] = {
      {saChacha20Poly1305, 32, 0, SInvalidIV},  {saChacha20Poly1305, 32, 11, SInvalidIV},
      {saAES128_gcm, 16, 0, SInvalidIV},        {saAES128_gcm, 16, 8, SInvalidIV},
      {saAES128_cbc, 16, 0, SInvalidIV},        {saAES128_cbc, 16, 15, SInvalidIV},
      {saAES128_ctr, 16, 17, SInvalidIV},       {saTripleDES_cbc, 24, 7, SInvalidIV},
      {saAES256_ctr, 16, 16, "Keysize for TCipher_Rijndael must be 32-32 bytes"},
      {saBlowfish_ctr, 16, 8, "Keysize for TCipher_Blowfish must be 32-32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CipherFactory::CipherAlgorithmToSSHName(c.value) + " key " + std::to_string(c.key) + " iv " +
                 std::to_string(c.iv));
    std::string message =
        ExceptionMessageOf([&] { CipherFactory::CreateCipher(c.value, Bytes(c.key, 1), Bytes(c.iv, 2)); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // A nonce of 12 bytes is taken whole, with the block counter at 0.
  auto chacha = CipherFactory::CreateCipher(saChacha20Poly1305, Bytes(32, 1), Bytes(12, 2));
  // The IV is compared from its end, so only its last twelve bytes are required to hold the nonce.
  EXPECT_EQ(Bytes(chacha->IV().end() - 12, chacha->IV().end()), Bytes(12, 2));
}

// Each kind must build its class in every mode asked for, with no key set, so the caller has to
// key the cipher before use. A kind of 9 is refused.
TEST(CipherFactory, CipherKindsGiveTheirClassInTheModeAsked) {
  const std::pair<TScCipherKind, const char*> kinds[] = {
      {ckDES, "TCipher_1DES"},         {ckTripleDES, "TCipher_3DES"},    {ckBlowfish, "TCipher_Blowfish"},
      {ckAES128, "TCipher_Rijndael"},  {ckAES192, "TCipher_Rijndael"},   {ckAES256, "TCipher_Rijndael"},
      {ckCast128, "TCipher_Cast128"},  {ckRC2, "TCipher_RC2"},           {ckRC4, "TCipher_RC4"},
  };
  for (auto [kind, name] : kinds)
    for (TScCipherMode mode : {cmECB, cmCBC, cmCTR}) {
      auto cipher = CipherFactory::CreateCipherByKind(kind, mode);
      EXPECT_STREQ(cipher->ClassName(), name);
      EXPECT_EQ(cipher->GetMode(), mode) << name;
      // The cipher comes back unkeyed, so a caller has to call SetKey before encrypting.
      EXPECT_FALSE(cipher->KeySet());
    }
  EXPECT_EQ(ScErrorOf([] { CipherFactory::CreateCipherByKind(static_cast<TScCipherKind>(9), cmCBC); }),
            seInvalidCipherAlgorithm);
}

// Checks class name, digest size in bytes and short name for each hash, and the OID lookup against
// the pycryptodome OID file.
TEST(CipherFactory, HashTableAgainstPycryptodomeOids) {
  struct Case {
    TScHashAlgorithm value;
    const char* className;
    int32_t size;
    const char* name;
  };
  const Case cases[] = {
      {shSHA1, "THash_SHA1", 20, "SHA1"},         {shSHA256, "THash_SHA2_256", 32, "SHA256"},
      {shSHA512, "THash_SHA2_512", 64, "SHA512"}, {shSHA224, "THash_SHA2_224", 28, "SHA224"},
      {shSHA384, "THash_SHA2_384", 48, "SHA384"}, {shMD5, "THash_MD5", 16, "MD5"},
      {shMD4, "THash_MD4", 16, "MD4"},            {shMD2, "THash_MD2", 16, "MD2"},
  };
  // The OIDs are keyed by the same short names that HashAlgorithmToName returns.
  auto oids = ByName(test_crypto::ReadReference("hash_oids.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hash = CipherFactory::CreateHash(c.value);
    EXPECT_STREQ(hash->ClassName(), c.className);
    EXPECT_EQ(hash->GetHashSize(), c.size);
    // GetHashClass returns a callable. Calling it builds a hash, which must be of the same class
    // that CreateHash builds.
    EXPECT_STREQ(CipherFactory::GetHashClass(c.value)()->ClassName(), c.className);
    EXPECT_EQ(CipherFactory::GetHashSize(c.value), c.size);
    EXPECT_EQ(CipherFactory::HashAlgorithmToName(c.value), c.name);
    EXPECT_EQ(CipherFactory::OidToHashAlgorithm(oids.at(c.name).Get("OID")), c.value);
  }
  // shNone has a size of 0 and the name "NONE", but building it or asking for its class raises.
  EXPECT_EQ(CipherFactory::GetHashSize(shNone), 0);
  EXPECT_EQ(CipherFactory::HashAlgorithmToName(shNone), "NONE");
  EXPECT_EQ(ScErrorOf([] { CipherFactory::CreateHash(shNone); }), seInvalidHashAlgorithm);
  EXPECT_EQ(ScErrorOf([] { CipherFactory::GetHashClass(shNone); }), seInvalidHashAlgorithm);
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type.
  for (auto* body : {+[] { CipherFactory::CreateHash(static_cast<TScHashAlgorithm>(9)); },
                     +[] { CipherFactory::GetHashSize(static_cast<TScHashAlgorithm>(9)); },
                     +[] { CipherFactory::HashAlgorithmToName(static_cast<TScHashAlgorithm>(9)); }})
    EXPECT_EQ(ScErrorOf(body), seInvalidHashAlgorithm);

  // An empty OID yields shNone rather than an error.
  EXPECT_EQ(CipherFactory::OidToHashAlgorithm(""), shNone);
  EXPECT_EQ(CipherFactory::OidToHashAlgorithm("2.16.840.1.101.3.4.2.2"), shSHA384);
  EXPECT_EQ(CipherFactory::OidToHashAlgorithm("2.16.840.1.101.3.4.2.3"), shSHA512);
  // An OID with a trailing space, a truncated prefix or a hash name in place of an OID gives
  // seUnknownHashAlgorithm, not seInvalidHashAlgorithm.
  for (const char* bad : {"1.2.3", "2.16.840.1.101.3.4.2.1 ", "SHA1", "1.3.14.3.2"})
    EXPECT_EQ(ScErrorOf([&] { CipherFactory::OidToHashAlgorithm(bad); }), seUnknownHashAlgorithm) << bad;
}

// The AES-CBC and 3DES-CBC OIDs have to match OpenSSL's, and must convert in both directions.
TEST(CipherFactory, CipherOidsEqualOpenSslDer) {
  const std::pair<const char*, TScSymmetricAlgorithm> names[] = {
      {"aes-128-cbc", saAES128_cbc}, {"aes-192-cbc", saAES192_cbc},
      {"aes-256-cbc", saAES256_cbc}, {"des-ede3-cbc", saTripleDES_cbc}};
  auto oids = ByName(test_crypto::ReadReference("cipher_oids.txt"));
  for (auto [name, value] : names) {
    const std::string& oid = oids.at(name).Get("OID");
    EXPECT_EQ(CipherFactory::OidToCipherAlgorithm(oid), value) << name;
    EXPECT_EQ(CipherFactory::CipherAlgorithmToOid(value), oid) << name;
  }
  // An empty OID, an unlisted one and a listed one with an extra arc are all refused with
  // seCipherNotSupported.
  for (const char* bad : {"", "2.16.840.1.101.3.4.1.6", "2.16.840.1.101.3.4.1.2.0"})
    EXPECT_EQ(ScErrorOf([&] { CipherFactory::OidToCipherAlgorithm(bad); }), seCipherNotSupported) << bad;
  // The CTR, GCM, ChaCha20 and CAST-128 algorithms have no OID, and asking for one raises.
  for (TScSymmetricAlgorithm value : {saAES128_ctr, saAES256_gcm, saChacha20Poly1305, saTripleDES_ctr, saCast128_cbc})
    EXPECT_EQ(ScErrorOf([&] { CipherFactory::CipherAlgorithmToOid(value); }), seCipherNotSupported);
}

// Key-type names ignore case. Any name starting with "ecdsa" is EC, while "x-ecdsa" is not.
// rsa-sha2-256 and rsa-sha2-512 are RSA, but rsa-sha2-384 is refused.
TEST(CipherFactory, PublicKeyNames) {
  const std::pair<const char*, TScPublicKeyAlgorithm> names[] = {
      {"ssh-dss", pkDSA},       {"SSH-DSS", pkDSA},           {"ssh-rsa", pkRSA},
      {"rsa-sha2-256", pkRSA},  {"RSA-SHA2-512", pkRSA},      {"ssh-ed25519", pkEC},
      {"SSH-Ed25519", pkEC},    {"ecdsa", pkEC},              {"ECDSA-sha2-nistp256", pkEC},
      {"ecdsaanything", pkEC},
  };
  for (auto [name, value] : names) EXPECT_EQ(CipherFactory::SSHNameToPublicKeyAlgorithm(name), value) << name;
  for (const char* bad : {"", "ecds", "ssh-rsa ", "ssh-ed448", "x-ecdsa", "rsa-sha2-384"})
    EXPECT_EQ(ScErrorOf([&] { CipherFactory::SSHNameToPublicKeyAlgorithm(bad); }), seInvalidPublicKeyAlgorithm)
        << bad;

  // For DSA and RSA the curve argument is ignored. For EC, x25519 gives ssh-ed25519 and the other
  // curves give "ecdsa-sha2-" plus a curve name, which is the OID for secp256k1.
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSHName(pkDSA, x25519), "ssh-dss");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSHName(pkRSA, secp256r1), "ssh-rsa");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, x25519), "ssh-ed25519");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, secp256r1), "ecdsa-sha2-nistp256");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, secp256k1), "ecdsa-sha2-1.3.132.0.10");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, sect571k1), "ecdsa-sha2-nistt571");
  // A key algorithm outside the enum is refused by both name conversions.
  auto outside = static_cast<TScPublicKeyAlgorithm>(3);
  EXPECT_EQ(ScErrorOf([&] { CipherFactory::PublicKeyAlgorithmToSSHName(outside, x25519); }),
            seInvalidPublicKeyAlgorithm);
  // Curve 26 is refused only on the EC path, with its own error code.
  EXPECT_EQ(ScErrorOf([] { CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, static_cast<TScECName>(26)); }),
            seInvalidEllipticCurveName);

  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(pkDSA), "DSA");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(pkRSA), "RSA");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(pkEC), "EC");
  EXPECT_EQ(ScErrorOf([&] { CipherFactory::PublicKeyAlgorithmToName(outside); }),
            seInvalidPublicKeyAlgorithm);
}

}  // namespace
}  // namespace zbx::secure
