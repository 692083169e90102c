#pragma once
// TScKey: an asymmetric key (DSA, RSA or elliptic curve, X25519 and Ed25519 included) with or
// without its private part, kept as a storage item; and its operations: signing, verification and
// RSA encryption and decryption.
#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "access/random_generator.h"
#include "secure/base/big_integer.h"
#include "secure/base/ec_cryptography.h"
#include "secure/base/shared_types.h"
#include "secure/keys/padding_mode.h"
#include "secure/keys/rsa_padding_params.h"
#include "secure/keys/storage_item.h"

namespace zbx::secure {

class TScLexemInfo;
class TRSAOperation;

// The formats of TScKey::ExportTo.
enum TScKeyFormat : uint8_t { kfDefault, kfPKCS8DER, kfPKCS8, kfPKCS8Encrypted, kfSSH2, kfPEM };

// The RSA group; the private values are absent in a public key.
struct TScRSAKeyData {
  TBigIntegerPtr D, P, Q, U, DP, DQ, E, N;
};

// The DSA group; X is absent in a public key.
struct TScDSAKeyData {
  TBigIntegerPtr X, G, P, Q, Y;
};

class TScKey;

// What a handshake reads of a key to choose by its kind, read in one step under the key's lock (an
// import on another thread replaces the key's content meanwhile). Nothing but Ready and Algorithm
// is filled for a key that is not ready.
struct TScKeyProfile {
  enum class TCurve25519 : uint8_t { None, X25519, Ed25519 };

  bool Ready = false;
  TScPublicKeyAlgorithm Algorithm = pkRSA;
  bool IsPrivate = false;
  int32_t KeySize = 0;
  int32_t BitCount = 0;
  TScECName ECName = x25519;                   // elliptic-curve keys
  TCurve25519 Curve25519 = TCurve25519::None;  // the mode of a Curve25519 key
};

// Implemented by the certificate kind: after its key is saved it checks that the key still matches
// it and takes over the key's private part.
class IScKeyDependent {
public:
  virtual void KeySaved(TScKey& key) = 0;
  // Raises as KeySaved would were `content` the key's: an import asks before it takes a content.
  virtual void CheckKeyContent(const TScKey& content) = 0;

protected:
  ~IScKeyDependent() = default;
};

class TScKey : public TScStorageItem {
public:
  static const TClassInfo ClassInfo;

  explicit TScKey(TScStorageList* list);
  ~TScKey() override;

  const TScStorageItemClass& GetClass() const override;
  bool IsEqual(const TScStorageItem* item) const override;

  // A key that a certificate depends on may not move to another list (seCertStorageCannotBeChanged).
  void SetOwnerList(TScStorageList* list) override;
  // The item's own saving, then each dependant: a user is saved again, a certificate told.
  void SaveToStorage() override;
  // A ready key a dependent certificate refuses is not taken (seCertKeyCannotBeChanged).
  void Assign(const TScStorageItem& source) override;
  // Appends a user or a certificate (no duplicate check); any other item is ignored.
  void AddDependent(TScStorageItem* item);

  // A new key pair on a named curve (x25519 gives an X25519-mode key); a failure leaves the key
  // cleared and not ready.
  void GenerateEC(TScECName name, IScRandom* random);

  // How the imports (and the tests) fill a key; each clears it first, makes it ready and saves it.
  // RSA: N and E, with D, P, Q and U (and DP and DQ when the source has them) for a private key
  // (checked and completed by CompleteRSAKey).
  void SetRSAData(TScRSAKeyData data);
  // DSA: P, Q, G with Y or X or both (Y computed from X when absent; given, it must be G^X).
  void SetDSAData(TScDSAKeyData data);
  // Elliptic curve: a curve object and public point (not the point at infinity), with or without
  // the private key (whose public point it must be).
  void SetECData(TScKeyECData data);

  // seBrokenKey when the key is not ready.
  void CheckNotBroken() const;
  // Checks U against both orders of P and Q (swapping them when U = P^-1 mod Q), D against E, P
  // and Q (D * E = 1 mod P - 1 and mod Q - 1), and DP and DQ, when present, against D; then sets
  // them from D. seBrokenKey for a mismatch. The checks run in fixed-length arithmetic
  // (rsa_key_check.h).
  void CompleteRSAKey();
  // Y = G^X mod P.
  void ComputeDSAPublicValue();

  TScPublicKeyAlgorithm GetAlgorithm() const { return algorithm_.load(); }
  bool GetIsPrivate() const;
  int32_t GetBitCount() const;
  int32_t GetKeySize() const;

  TScKeyProfile GetProfile() const;
  // A ready copy of the key's content made under its lock, its RSA operations shared: what a
  // caller reads whole (groups, modulus, curve) while another thread may import into the key. The
  // groups below are the key's own, to be read under its lock (GetLock).
  std::unique_ptr<TScKey> Snapshot() const { return OperationCopy(); }

  const TScRSAKeyData& RSAData() const { return rsa_; }
  const TScDSAKeyData& DSAData() const { return dsa_; }
  const TScKeyECData& ECData() const { return ec_; }
  TScPSSParams& PSSParams() { return pssParams_; }
  TScOAEPParams& OAEPParams() { return oaepParams_; }

  // Data is the digest itself with shNone, else hashed first. PSS takes its salt length and mask
  // hash from `pss`; the forms without it take PSSParams(). The key's lock is held only while the
  // operation copies the key: threads sharing one key sign and verify side by side, and a caller
  // that needs other PSS parameters passes them rather than setting them on a shared key.
  void Sign(TBytes& signature, const TBytes& data, TScHashAlgorithm hash, TScPaddingMode padding);
  void Sign(TBytes& signature, const TBytes& data, TScHashAlgorithm hash, TScPaddingMode padding,
            const TScPSSParams& pss);
  void SignHash(TBytes& signature, const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding);
  void SignHash(TBytes& signature, const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding,
                const TScPSSParams& pss);
  bool Verify(const TBytes& data, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding);
  bool Verify(const TBytes& data, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding,
              const TScPSSParams& pss);
  bool VerifyHash(const TBytes& digest, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding);
  bool VerifyHash(const TBytes& digest, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding,
                  const TScPSSParams& pss);
  // RSA only: pmPKCS1, pmOAEP or pmRaw.
  void Encrypt(TBytes& encrypted, const TBytes& data, TScPaddingMode padding);
  void Decrypt(TBytes& decrypted, const TBytes& data, TScPaddingMode padding);

  // The DER DigestInfo header put before a digest of hash (empty for shNone).
  static TBytes GetDigestInfoPrefix(TScHashAlgorithm hash);
  static TBytes MGF1(const TBytes& seed, int32_t maskLength, TScHashAlgorithm hash);

  // Internal steps, public for the fuzz targets and the tests.
  TBytes EncodeEME(const TBytes& message, TScPaddingMode padding);
  TBytes DecodeEME(const TBytes& block, TScPaddingMode padding);
  // PSS with PSSParams() unless `pss` is given.
  TBytes EncodeEMSA(const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding);
  TBytes EncodeEMSA(const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding, const TScPSSParams& pss);
  bool VerifyEMSA(const TBytes& digest, const TBytes& block, TScHashAlgorithm hash, TScPaddingMode padding);
  bool VerifyEMSA(const TBytes& digest, const TBytes& block, TScHashAlgorithm hash, TScPaddingMode padding,
                  const TScPSSParams& pss);
  TBytes RSAPublicOperation(const TBytes& value) const;
  TBytes RSAPrivateOperation(const TBytes& value) const;

  // Key files. ImportFrom recognises the format (PEM and SSH2 armour, PuTTY files, OpenSSH lines,
  // DER) and reads the first key from the stream's position. The imports read into a key of their
  // own and then take its content in one step (TakeContent): a thread that uses this key meanwhile
  // (a server's handshakes) uses the old key or the new one. A failed import raises and leaves the
  // key as it was (not ready when it held nothing).
  void ImportFrom(std::istream& stream, std::string_view password, std::string& comment);
  void ImportFrom(std::istream& stream, std::string_view password);
  // Format 0: PKCS #1 or SEC1 DER of the given algorithm; 1: PKCS #8 DER; 3: CryptoAPI blob.
  void ImportFromBytes(const TBytes& data, uint8_t dataFormat, TScPublicKeyAlgorithm algorithm, bool publicKeyOnly);
  // This key's content := a copy of source's (its algorithm, groups and readiness; the PSS and OAEP
  // parameters stay), in one step under the key's lock and without saving.
  void TakeContent(const TScKey& source);
  // Certificate keys; the key must be fresh (they do not clear it).
  void ImportDSACertificateKey(const TBytes& publicKeyBits, const TBytes& parameters);
  void ImportECCertificateKey(const TBytes& publicKeyBits, const TBytes& parameters);
  void ImportCurve25519CertificateKey(const TBytes& publicKeyBits, bool ed25519Mode);
  void ExportTo(std::ostream& stream, bool publicKeyOnly, std::string_view password, TScSymmetricAlgorithm cipher,
                TScKeyFormat keyFormat, std::string_view comment);
  void EncodePKCS8(TBytes& data);
  void EncodePKCS1(TBytes& data, bool publicKeyOnly, std::string_view password, TScSymmetricAlgorithm cipher);
  void EncodeEncryptedPKCS8(TBytes& data, std::string_view password, TScSymmetricAlgorithm cipher);
  void WritePEMEncryption(std::ostream& stream, std::string_view password, TScSymmetricAlgorithm cipher, TBytes& data);
  // CryptoAPI PUBLICKEYBLOB and PRIVATEKEYBLOB (RSA and DSA).
  void ImportFromCryptoAPIBlob(const TBytes& data);
  void ExportToCryptoAPIBlob(TBytes& data);

  // Elliptic-curve domain parameters (named or specified); the key must hold no curve yet.
  void LoadECParameters(const TBytes& parameters);
  void LoadECParametersFromNode(TScLexemInfo& node);
  void LoadCurve25519Parameters(const TBytes& parameters, bool ed25519Mode);
  void EncodeECParameters(TBytes& parameters);
  void EncodeCurve25519Parameters(TBytes& parameters);

  // SSH family: the public-key blob, the one-line public key, "openssh-key-v1" containers, PuTTY
  // key files and SSH2 private keys.
  void ImportSSHPublicKey(const TBytes& blob);
  void EncodeSSHPublicKey(TBytes& blob);
  static void ParseOpenSSHPublicKeyLine(std::string_view line, TBytes& blob, std::string& comment);
  static void WriteOpenSSHPublicKeyLine(std::ostream& stream, const TBytes& blob, std::string_view comment);
  void ImportOpenSSHPrivateKey(TBytes& data, std::string_view password);
  void EncodeOpenSSHPrivateKey(TBytes& data, std::string_view password, TScSymmetricAlgorithm cipher);
  void ImportPuTTYKey(const std::vector<std::string>& lines, std::string_view password, std::string& comment);
  void ImportSSH2PrivateKey(TBytes& data, std::string_view password);
  void EncodeSSH2PrivateKey(TBytes& data, std::string_view password);

protected:
  friend class TScKeyDERImport;

  void InternalAssign(const TScStorageItem& source) override;
  void InternalClear() override;

private:
  TBytes RSASign(const TBytes& digest, TScHashAlgorithm hash, TScPaddingMode padding, const TScPSSParams& pss);
  bool RSAVerify(const TBytes& digest, const TBytes& signature, TScHashAlgorithm hash, TScPaddingMode padding,
                 const TScPSSParams& pss);
  // A ready copy of the key made under its lock: the operations compute on it unlocked.
  std::unique_ptr<TScKey> OperationCopy() const;
  // PSSParams() read under the lock.
  TScPSSParams CurrentPSSParams() const;
  // The RSA operations of the key, made on first use and shared with its operation copies.
  std::shared_ptr<TRSAOperation> RSAOperation() const;
  TBytes DSASign(const TBytes& digest) const;
  bool DSAVerify(const TBytes& digest, const TBytes& signature) const;
  // The leftmost bits of the digest, as many as Q has.
  TBigIntegerPtr DSADigestValue(const TBytes& digest) const;
  // Replaces the key's data: `fill` stores and checks it in a fresh key (an error clears this one),
  // whose content this key takes in one step where no dependent certificate refuses it (the key is
  // then left as it was); the key is then saved.
  void ReplaceData(TScPublicKeyAlgorithm algorithm, const std::function<void(TScKey& fresh)>& fill);
  // `read` fills a fresh free-standing key, whose content this key then takes (TakeContent) once it
  // is ready and no dependent certificate refuses it; otherwise this key stays as it was.
  void ImportWhole(const std::function<void(TScKey& fresh)>& read);
  // Raises where a dependent certificate refuses `content` as this key's.
  void CheckDependents(const TScKey& content) const;
  // The body of the stream import, filling this key.
  void ReadFrom(std::istream& stream, std::string_view password, std::string& comment);

  std::vector<TScStorageItem*> dependants_;  // not owned; not told when the key goes
  std::atomic<TScPublicKeyAlgorithm> algorithm_{pkRSA};
  TScPSSParams pssParams_;
  TScOAEPParams oaepParams_;
  TScDSAKeyData dsa_;
  TScRSAKeyData rsa_;
  TScKeyECData ec_;
  mutable std::mutex rsaOperationLock_;
  mutable std::shared_ptr<TRSAOperation> rsaOperation_;
};

// The generator of padding, salts, blinding values and DSA nonces: the package generator unless
// replaced (the tests put a fixed source in for the published vectors). Answers the previous one;
// with none installed the operations that need randomness raise Exception "Internal Error".
IScRandom* SetKeyOperationRandom(IScRandom* random);
// The generator installed now (null when none); the key-file writers draw their salts and IVs
// from it.
IScRandom* GetKeyOperationRandom();

// Start-up step: the key class of the storage lists.
void InitKeyClass();
void FiniKeyClass();

}  // namespace zbx::secure
