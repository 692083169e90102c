// Key export: TScKey::ExportTo and its writers (traditional PEM with legacy encryption, PKCS #1,
// SEC 1, SubjectPublicKeyInfo, PKCS #8 plain and PBES2-encrypted, and the armour around the SSH
// family's bodies). Used by the file storage and the user records.
#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/base64.h"
#include "foundation/errors.h"
#include "platform/exception.h"
#include "platform/secure_wipe.h"
#include "secure/base/big_integer.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/ec_cryptography_bi.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/key.h"
#include "secure/keys/key_derivation_processor.h"

namespace zbx::secure {
namespace {

// Line feed ends every armour line, header and body line, whatever the platform.
constexpr char kLineFeed = '\n';
// Base64 lines of PEM armour, and of SSH2 public-key armour, are wrapped at this width.
constexpr int32_t kPemLineWidth = 64;
// Wrap width for the body of an SSH2 private-key armour only.
constexpr int32_t kSSH2PrivateLineWidth = 70;

// Algorithm identifier written into an EC SubjectPublicKeyInfo for a curve other than curve25519;
// the curve itself goes into the parameters.
constexpr std::string_view kEcPublicKeyOid = "1.2.840.10045.2.1";
// Algorithm identifier of a curve25519 SubjectPublicKeyInfo; its parameters come from
// EncodeCurve25519Parameters.
constexpr std::string_view kCurve25519Oid = "1.3.101.100";
// Replaces the Ed25519 identifier in a PKCS #8 body when the curve object is not in Ed25519 mode.
constexpr std::string_view kX25519Oid = "1.3.101.110";

// PBES2 as written here: the iteration count, and hmacWithSHA256 for a PRF other than SHA-1.
constexpr int32_t kPKCS8Iterations = 10000;
// Named as the PBKDF2 PRF only when the derivation used SHA-256; SHA-1 is left implicit.
constexpr std::string_view kHmacWithSHA256Oid = "1.2.840.113549.2.9";
// DER NULL (tag 0x05, length 0), written as the parameters field of the PRF's AlgorithmIdentifier.
constexpr std::array<uint8_t, 2> kDerNull = {0x05, 0x00};

// The ciphers of the legacy "DEK-Info: " header.
struct DekName {
  TScSymmetricAlgorithm algorithm;
  // Text written after "DEK-Info: ", followed by a comma and the IV in lower-case hex.
  std::string_view name;
  // Counter-mode ciphers encrypt the body unpadded; the others get PKCS #7 padding first.
  bool counterMode;
};

// Looked up by algorithm in WritePEMEncryption; a cipher outside these seven rows is refused with
// seCipherNotSupported.
constexpr std::array<DekName, 7> kDekNames = {{
    {saAES256_ctr, "AES-256-CTR", true},
    {saAES192_ctr, "AES-192-CTR", true},
    {saAES128_ctr, "AES-128-CTR", true},
    {saAES256_cbc, "AES-256-CBC", false},
    {saAES192_cbc, "AES-192-CBC", false},
    {saAES128_cbc, "AES-128-CBC", false},
    {saTripleDES_cbc, "DES-EDE3-CBC", false},
}};

// PEM armour: five dashes on each side of the label, with no space.
std::string PemBeginLine(std::string_view label) { return "-----BEGIN " + std::string(label) + "-----"; }
std::string PemEndLine(std::string_view label) { return "-----END " + std::string(label) + "-----"; }
// SSH2 armour: four dashes and a space on each side, unlike PEM's five.
std::string SSH2BeginLine(std::string_view label) { return "---- BEGIN " + std::string(label) + " ----"; }
std::string SSH2EndLine(std::string_view label) { return "---- END " + std::string(label) + " ----"; }

// PKCS #7 padding of 1 to b bytes: a whole-block body gets a full block, so that every reader can
// take the padding off.
void AppendBlockPadding(TBytes& data, int32_t blockSize) {
  // Example: block size 16 and a 35-byte body give 35 % 16 = 3, so 13 bytes of value 13 are added
  // (48 bytes). A 32-byte body gets 16 bytes of value 16. The count fits uint8_t for block sizes
  // up to 255.
  const auto count = static_cast<uint8_t>(blockSize - static_cast<int32_t>(data.size() % blockSize));
  data.insert(data.end(), count, count);
}

// Draws from the key-operation random source. With no source set, the export stops with an
// exception before any output is built.
TBytes RandomBytes(int32_t count) {
  IScRandom* random = GetKeyOperationRandom();
  if (random == nullptr) throw Exception("Internal Error");
  TBytes out(static_cast<size_t>(count));
  random->GetBytes(out.data(), count);
  return out;
}

// The big integer's bytes are copied into a local vector for the node, and that vector is wiped
// afterwards because it may hold private key material.
void SetInteger(TScLexemInfo* node, const TBigIntegerPtr& value) {
  TBytes bytes = value->GetBytes();
  node->SetAsIntegerBytes(bytes);
  platform::SecureWipe(bytes);
}

// Each pair names a child of parent and the key member that fills it; GetLexemByName resolves the
// name in the prepared description.
void SetIntegers(TScLexemInfo* parent, std::initializer_list<std::pair<const char*, const TBigIntegerPtr*>> values) {
  for (const auto& [name, value] : values) SetInteger(parent->GetLexemByName(name), *value);
}

// The domain parameters go into the CHOICE as its chosen alternative: a named curve's identifier
// or the specified curve's SEQUENCE.
void SetECParametersChoice(TScLexemInfo* choice, const TBytes& parameters) {
  // 0x06 is the DER tag of an OBJECT IDENTIFIER, so parameters starting with it are a named curve.
  // Anything else, empty included, is taken as a specified curve's SEQUENCE.
  choice->SetChoice(!parameters.empty() && parameters[0] == 0x06 ? "Named" : "Specified");
  choice->GetChosen()->SetEncoded(parameters);
}

// Two lower-case digits per byte, high nibble first: {0x0A, 0xF3} becomes "0af3". Empty input
// gives an empty string.
std::string LowerHex(const TBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

// Checks run before any encoding. The key must be ready; public-only output allows only kfDefault,
// kfSSH2 and kfPEM, and no password; private output needs a private key. The body is then built by
// format and written as raw DER, as one OpenSSH line, or inside armour.
void TScKey::ExportTo(std::ostream& stream, bool publicKeyOnly, std::string_view password,
                      TScSymmetricAlgorithm cipher, TScKeyFormat keyFormat, std::string_view comment) {
  std::lock_guard guard(GetLock());
  if (!GetReady()) throw EScError(seKeyNotReady);
  if (publicKeyOnly) {
    if (keyFormat != kfDefault && keyFormat != kfSSH2 && keyFormat != kfPEM)
      throw EScError(seNotCompatibleFormatWithPublicKeyOnly);
    if (!password.empty()) throw EScError(seNotCompatibleFormatWithPassphrase);
  } else if (!GetIsPrivate()) {
    throw EScError(seKeyNotPrivate);
  }
  // Plain PKCS #8 has nowhere to record encryption, so a password is refused there rather than
  // dropped.
  if (!password.empty() && (keyFormat == kfPKCS8DER || keyFormat == kfPKCS8))
    throw EScError(seNotCompatibleFormatWithPassphrase);
  // A comment is written only as an armour header of public-key output or of an SSH2 private key;
  // other private formats reject it.
  if (!comment.empty() && !publicKeyOnly && keyFormat != kfSSH2) throw EScError(seNotCompatibleFormatWithComment);

  // A curve25519 key is recognised by the runtime type of its curve object. Such private keys go
  // out in OpenSSH format even under a PEM request.
  const bool curve25519 =
      algorithm_ == pkEC && dynamic_cast<const TScECCryptographyX25519*>(ec_.ECCryptography.get()) != nullptr;
  TBytes body;
  // The body holds private key bytes, so it is wiped on every way out, exceptions included.
  platform::SecureWipeOnExit wipeBody(body);
  std::string label;
  bool ssh2Armour = false;
  switch (keyFormat) {
    case kfPKCS8DER:
    case kfPKCS8:
      EncodePKCS8(body);
      label = "PRIVATE KEY";
      break;
    case kfPKCS8Encrypted:
      EncodeEncryptedPKCS8(body, password, cipher);
      label = "ENCRYPTED PRIVATE KEY";
      break;
    case kfSSH2:
      ssh2Armour = true;
      if (publicKeyOnly) {
        EncodeSSHPublicKey(body);
        label = "SSH2 PUBLIC KEY";
      } else {
        // SSH2 private export covers RSA and DSA keys only.
        if (algorithm_ == pkEC) throw EScError(seNotCompatibleFormatWithECKey);
        // Encrypted SSH2 private keys accept only Triple-DES CBC; without a password the cipher
        // argument is not checked.
        if (!password.empty() && cipher != saTripleDES_cbc) throw EScError(seCipherNotSupported);
        EncodeSSH2PrivateKey(body, password);
        label = "SSH2 ENCRYPTED PRIVATE KEY";
      }
      break;
    case kfDefault:
    case kfPEM:
      if (!publicKeyOnly) {
        // The label follows the algorithm. A curve25519 key takes the OpenSSH label because
        // EncodePKCS1 hands it to EncodeOpenSSHPrivateKey, which also applies the password itself.
        label = algorithm_ == pkRSA ? "RSA PRIVATE KEY"
                : algorithm_ == pkDSA ? "DSA PRIVATE KEY"
                : curve25519          ? "OPENSSH PRIVATE KEY"
                                      : "EC PRIVATE KEY";
        EncodePKCS1(body, false, password, cipher);
      } else if (keyFormat == kfDefault) {
        EncodeSSHPublicKey(body);
        std::ostringstream line;
        WriteOpenSSHPublicKeyLine(line, body, comment);
        stream << line.str();
        return;
      } else {
        // An EC public key has no PKCS #1 form, so it gets the generic label over a
        // SubjectPublicKeyInfo body.
        label = algorithm_ == pkRSA ? "RSA PUBLIC KEY" : algorithm_ == pkDSA ? "DSA PUBLIC KEY" : "PUBLIC KEY";
        EncodePKCS1(body, true, {}, cipher);
      }
      break;
    default:
      ZBX_ASSERT(false, "ScKey");
  }
  ZBX_ASSERT(!body.empty(), "ScKey");
  // kfPKCS8DER is the one binary format: the DER body goes out unarmoured, and nothing else is
  // written.
  if (keyFormat == kfPKCS8DER) {
    stream.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    return;
  }
  // The whole text is built first, so that a failure part-way leaves the stream untouched.
  std::ostringstream out;
  out << (ssh2Armour ? SSH2BeginLine(label) : PemBeginLine(label)) << kLineFeed;
  // Legacy PEM encryption writes the Proc-Type and DEK-Info headers and encrypts body in place, so
  // it must run before the Base64 lines. Curve25519 bodies are skipped because the OpenSSH encoder
  // has already applied the password.
  if ((keyFormat == kfDefault || keyFormat == kfPEM) && !publicKeyOnly && !password.empty() && !curve25519)
    WritePEMEncryption(out, password, cipher, body);
  const int32_t width = keyFormat == kfSSH2 && !publicKeyOnly ? kSSH2PrivateLineWidth : kPemLineWidth;
  if (!comment.empty()) {
    // The comment header is wrapped at the same width as the body.
    const std::string header = "Comment: " + std::string(comment);
    WriteLines(out, std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()), width, true);
  }
  WriteLines(out, TBase64::Encode(body), width, false);
  out << (ssh2Armour ? SSH2EndLine(label) : PemEndLine(label)) << kLineFeed;
  std::string text = out.str();
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The assembled text holds the Base64 of the key, so the local copy is wiped once it has been
  // written.
  platform::SecureWipe(text);
}

// Encrypts data in place and writes the two legacy headers plus the blank line that separates them
// from the body. The random IV also serves as the salt of DeriveKeyPBKDF1 over MD5 with a single
// iteration, sized to the cipher's key. A reader recovers the IV from the hex in DEK-Info.
void TScKey::WritePEMEncryption(std::ostream& stream, std::string_view password, TScSymmetricAlgorithm cipher,
                                TBytes& data) {
  const auto row =
      std::find_if(kDekNames.begin(), kDekNames.end(), [&](const DekName& r) { return r.algorithm == cipher; });
  if (row == kDekNames.end()) throw EScError(seCipherNotSupported);
  const int32_t blockSize = CipherFactory::GetBlockSize(cipher);
  const TBytes iv = RandomBytes(blockSize);
  // Padding comes before encryption and only for block modes; CTR output keeps the body's length.
  if (!row->counterMode) AppendBlockPadding(data, blockSize);
  TBytes key;
  platform::SecureWipeOnExit wipeKey(key);
  TScKeyDerivationProcessor::DeriveKeyPBKDF1(key, shMD5, password, iv, CipherFactory::GetKeySize(cipher), 1, false);
  std::unique_ptr<TSymmetricAlgorithm> encryptor = CipherFactory::CreateCipher(cipher, key, iv);
  encryptor->EncryptData(data.data(), static_cast<int32_t>(data.size()));
  stream << "Proc-Type: 4,ENCRYPTED" << kLineFeed << "DEK-Info: " << row->name << ',' << LowerHex(iv) << kLineFeed
         << kLineFeed;
}

// Fills data with the DER of the key's traditional structure: PKCS #1 for RSA, the DSA SEQUENCE,
// SubjectPublicKeyInfo for EC public keys and SEC 1 for EC private keys. A curve25519 private key
// is handed to the OpenSSH encoder instead, the only path here that uses password and cipher.
void TScKey::EncodePKCS1(TBytes& data, bool publicKeyOnly, std::string_view password, TScSymmetricAlgorithm cipher) {
  std::lock_guard guard(GetLock());
  if (!GetReady()) throw EScError(seKeyNotReady);
  if (!publicKeyOnly && !GetIsPrivate()) throw EScError(seKeyNotPrivate);
  TScASN1Compiler compiler;
  switch (algorithm_) {
    case pkRSA:
      if (publicKeyOnly) {
        compiler.Prepare(asn1_RSA_PUBLIC_KEY_PKCS1_DESC);
        SetIntegers(compiler.GetRootLexem(), {{"PubMod", &rsa_.N}, {"PubExp", &rsa_.E}});
      } else {
        compiler.Prepare(asn1_RSA_PRIVATE_KEY_PKCS1_DESC);
        TScLexemInfo* root = compiler.GetRootLexem();
        // Version 0 marks the two-prime RSA form, with all eight integers following.
        root->GetLexemByName("Version")->SetAsInteger(0);
        SetIntegers(root, {{"PubMod", &rsa_.N}, {"PubExp", &rsa_.E}, {"D", &rsa_.D}, {"P", &rsa_.P},
                           {"Q", &rsa_.Q}, {"DP", &rsa_.DP}, {"DQ", &rsa_.DQ}, {"U", &rsa_.U}});
      }
      break;
    case pkDSA:
      if (publicKeyOnly) {
        // OpenSSL's order (Y, P, Q, G) into the description's four INTEGERs, which are named
        // after the order the package wrote before (the import reads both).
        compiler.Prepare(asn1_DSA_PUBLIC_KEY_PKCS1_DESC);
        SetIntegers(compiler.GetRootLexem(), {{"P", &dsa_.Y}, {"Q", &dsa_.P}, {"G", &dsa_.Q}, {"Y", &dsa_.G}});
      } else {
        compiler.Prepare(asn1_DSA_PRIVATE_KEY_PKCS1_DESC);
        TScLexemInfo* root = compiler.GetRootLexem();
        // Version 0, then the domain parameters, the public Y and the private X.
        root->GetLexemByName("Version")->SetAsInteger(0);
        SetIntegers(root, {{"P", &dsa_.P}, {"Q", &dsa_.Q}, {"G", &dsa_.G}, {"Y", &dsa_.Y}, {"X", &dsa_.X}});
      }
      break;
    case pkEC: {
      const bool curve25519 = dynamic_cast<const TScECCryptographyX25519*>(ec_.ECCryptography.get()) != nullptr;
      TBytes parameters;
      if (publicKeyOnly) {
        compiler.Prepare(asn1_EC_PUBLIC_KEY_DESC);
        // The outer Algorithm node is the AlgorithmIdentifier. Its inner Algorithm child takes the
        // OID, and its Parameters child takes the already encoded curve parameters.
        TScLexemInfo* algorithm = compiler.GetLexem("Algorithm");
        if (curve25519) {
          algorithm->GetLexemByName("Algorithm")->SetAsOID(kCurve25519Oid);
          EncodeCurve25519Parameters(parameters);
        } else {
          algorithm->GetLexemByName("Algorithm")->SetAsOID(kEcPublicKeyOid);
          EncodeECParameters(parameters);
        }
        algorithm->GetLexemByName("Parameters")->SetEncoded(parameters);
        compiler.GetLexem("SubjectPublicKey")->SetAsBytes(ec_.ECCryptography->EncodePoint(*ec_.PublicPoint));
      } else if (curve25519) {
        EncodeOpenSSHPrivateKey(data, password, cipher);
        return;
      } else {
        compiler.Prepare(asn1_EC_PRIVATE_KEY_DESC);
        // Version 1, as in the SEC 1 ECPrivateKey.
        compiler.GetLexem("Version")->SetAsInteger(1);
        // The scalar is written as the curve's field-length bytes, and the temporary is wiped once
        // it has been handed to the node.
        TBytes scalar = ec_.ECCryptography->IntegerToFieldBytes(dynamic_cast<const TBigInteger&>(*ec_.PrivateKey));
        compiler.GetLexem("PrivateKey")->SetAsBytes(scalar);
        platform::SecureWipe(scalar);
        EncodeECParameters(parameters);
        // Here the curve parameters go into a CHOICE, whereas the SubjectPublicKeyInfo above takes
        // them as an already encoded field.
        SetECParametersChoice(compiler.GetRootLexem()->GetLexemByName("Params"), parameters);
        compiler.GetLexem("PublicKey")->SetAsBytes(ec_.ECCryptography->EncodePoint(*ec_.PublicPoint));
      }
      break;
    }
  }
  data = compiler.Build();
}

// Builds unencrypted PKCS #8 with outer version 0 and an algorithm-specific description. RSA nests
// its PKCS #1 private key; DSA carries P, Q, G and X only; curve25519 uses the Ed25519
// description; other curves nest a SEC 1 key.
void TScKey::EncodePKCS8(TBytes& data) {
  std::lock_guard guard(GetLock());
  if (!GetReady()) throw EScError(seKeyNotReady);
  if (!GetIsPrivate()) throw EScError(seKeyNotPrivate);
  TScASN1Compiler compiler;
  switch (algorithm_) {
    case pkRSA: {
      compiler.Prepare(asn1_RSA_PKCS8_KEY_DESC);
      compiler.GetLexem("Version")->SetAsInteger(0);
      TScLexemInfo* inner = compiler.GetLexem("PrivateKey");
      inner->GetLexemByName("Version")->SetAsInteger(0);
      SetIntegers(inner, {{"PubMod", &rsa_.N}, {"PubExp", &rsa_.E}, {"D", &rsa_.D}, {"P", &rsa_.P}, {"Q", &rsa_.Q},
                          {"DP", &rsa_.DP}, {"DQ", &rsa_.DQ}, {"U", &rsa_.U}});
      break;
    }
    case pkDSA:
      compiler.Prepare(asn1_DSA_PKCS8_KEY_DESC);
      compiler.GetLexem("Version")->SetAsInteger(0);
      SetIntegers(compiler.GetRootLexem(), {{"P", &dsa_.P}, {"Q", &dsa_.Q}, {"G", &dsa_.G}, {"X", &dsa_.X}});
      break;
    case pkEC: {
      if (const auto* curve = dynamic_cast<const TScECCryptographyX25519*>(ec_.ECCryptography.get())) {
        compiler.Prepare(asn1_Ed25519_PKCS8_KEY_DESC);
        compiler.GetLexem("Version")->SetAsInteger(0);
        // An X25519 key keeps its own identifier; the description's is Ed25519's.
        if (curve->Mode != TScECCryptographyX25519::kModeEd25519) compiler.GetLexem("Algorithm")->SetAsOID(kX25519Oid);
        // The curve25519 private key is held as a 32-byte field. Its bytes go into the node, then
        // the copy is wiped.
        TBytes value = dynamic_cast<const T32BytesField&>(*ec_.PrivateKey).GetBytes();
        compiler.GetLexem("PrivateKeyPoint")->SetAsBytes(value);
        platform::SecureWipe(value);
        break;
      }
      // Reached only for curves other than curve25519, whose branch breaks out above.
      compiler.Prepare(asn1_EC_PKCS8_KEY_DESC);
      compiler.GetLexem("Version")->SetAsInteger(0);
      TBytes parameters;
      EncodeECParameters(parameters);
      // The curve parameters sit in the outer AlgorithmIdentifier here. The inner SEC 1 key
      // carries version 1, the scalar and the public point.
      compiler.GetLexem("Parameters")->SetEncoded(parameters);
      TScLexemInfo* inner = compiler.GetLexem("PrivateKey");
      inner->GetLexemByName("Version")->SetAsInteger(1);
      TBytes scalar = ec_.ECCryptography->IntegerToFieldBytes(dynamic_cast<const TBigInteger&>(*ec_.PrivateKey));
      inner->GetLexemByName("PrivateKey")->SetAsBytes(scalar);
      platform::SecureWipe(scalar);
      inner->GetLexemByName("PublicKey")->SetAsBytes(ec_.ECCryptography->EncodePoint(*ec_.PublicPoint));
      break;
    }
  }
  data = compiler.Build();
}

// Produces PBES2-encrypted PKCS #8. The plain PKCS #8 is padded and encrypted with a PBKDF2 key
// derived at kPKCS8Iterations from a random salt. It is then wrapped together with the salt, the
// iteration count, the PRF when it is not SHA-1, the cipher OID and the IV.
void TScKey::EncodeEncryptedPKCS8(TBytes& data, std::string_view password, TScSymmetricAlgorithm cipher) {
  TBytes plain;
  platform::SecureWipeOnExit wipePlain(plain);
  EncodePKCS8(plain);
  const std::string cipherOid = CipherFactory::CipherAlgorithmToOid(cipher);
  // Salt and IV both take the cipher's block size in random bytes, for example 16 each for AES.
  const int32_t blockSize = CipherFactory::GetBlockSize(cipher);
  AppendBlockPadding(plain, blockSize);
  const TBytes salt = RandomBytes(blockSize);
  const TBytes iv = RandomBytes(blockSize);
  const int32_t keySize = CipherFactory::GetKeySize(cipher);
  // At 10000 iterations the PRF depends on key size alone: a 32-byte key gives HMAC-SHA-256, while
  // a 16- or 24-byte key gives HMAC-SHA-1.
  const TScHashAlgorithm prf = TScKeyDerivationProcessor::DefaultPBKDF2Prf(keySize, kPKCS8Iterations);
  TBytes key;
  platform::SecureWipeOnExit wipeKey(key);
  TScKeyDerivationProcessor::DeriveKeyPBKDF2(key, password, salt, keySize, kPKCS8Iterations, prf);
  std::unique_ptr<TSymmetricAlgorithm> encryptor = CipherFactory::CreateCipher(cipher, key, iv);
  // Encrypts in place, so plain holds ciphertext from here on, and that is what goes into
  // EncryptedData.
  encryptor->EncryptData(plain.data(), static_cast<int32_t>(plain.size()));

  TScASN1Compiler compiler;
  compiler.Prepare(asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC);
  compiler.GetLexem("Salt")->SetAsBytes(salt);
  compiler.GetLexem("Iters")->SetAsInteger(kPKCS8Iterations);
  // The PRF is named when it is not RFC 8018's default, so that other readers derive the same key.
  if (prf != shSHA1) {
    // DefaultPBKDF2Prf yields only SHA-1 or SHA-256, and only the SHA-256 identifier is written
    // here.
    ZBX_ASSERT(prf == shSHA256, "ScKey");
    TScLexemInfo* prfNode = compiler.GetLexem("Prf");
    prfNode->GetLexemByName("Algorithm")->SetAsOID(kHmacWithSHA256Oid);
    prfNode->GetLexemByName("Parameters")->SetEncoded(kDerNull);
  }
  compiler.GetLexem("Algo")->SetAsOID(cipherOid);
  compiler.GetLexem("IV")->SetAsBytes(iv);
  compiler.GetLexem("EncryptedData")->SetAsBytes(plain);
  data = compiler.Build();
}

}  // namespace zbx::secure
