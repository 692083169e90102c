// Base of the ciphers: checks key sizes. Used by the data-access framework and the secure package.
#pragma once
#include <cstdint>
#include <vector>

#include "access/hash_algorithm.h"

namespace zbx {

enum TScCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };

// Allowed key lengths in bits: MinSize, MinSize + SkipSize, ... up to MaxSize
// (only MinSize when SkipSize is 0).
class TKeySizes {
public:
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;
};

// A cipher class's geometry.
struct TCipherInfo {
  int32_t BlockSize;
  int32_t ContextSize;
  TKeySizes KeySizes;
};

// The cipher operations offered to callers that only transform data.
class ICryptoTransform {
public:
  virtual ~ICryptoTransform() = default;
  virtual void TransformInPlace(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t TransformBlock(const uint8_t* source, int32_t sourceOffset, int32_t count, uint8_t* destination,
                                 int32_t destinationOffset) = 0;
  virtual void TransformFinalBlock(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void IncrementCounter() = 0;
  virtual void IncrementCounter64() = 0;
  virtual TBytes ComputeTag(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void SetAAD(const TBytes& aad) = 0;
  virtual void SetAADBuffer(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void SetTag(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual TScCipherMode GetMode() const = 0;
  virtual void SetMode(TScCipherMode mode) = 0;
  virtual TBytes GetTag() const = 0;
  virtual int32_t GetIVSize() const = 0;
};

// Base of the ciphers: checks key sizes, keeps the IV, the CBC feedback register, a
// scratch block and the GCM tag, and runs the modes ECB, CBC, CTR and GCM over the
// single-block operations of the cipher class. Work is in place.
class TSymmetricAlgorithm : public ICryptoTransform {
public:
  // The operation behind the transform entries of ICryptoTransform.
  using TTransformMethod = int32_t (TSymmetricAlgorithm::*)(const uint8_t* source, int32_t sourceOffset,
                                                            int32_t count, uint8_t* destination,
                                                            int32_t destinationOffset);

  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  ~TSymmetricAlgorithm() override;

  virtual const char* ClassName() const = 0;

  // Key: the schedule is built and the IV and the feedback register are all zero.
  // Set the IV after the key.
  void SetKey(const TBytes& key) { SetKey(key.data(), static_cast<int32_t>(key.size())); }
  void SetKey(const uint8_t* key, int32_t length);
  virtual void GenerateKey();
  // Key schedule (checked against the key sizes first); `iv` is copied into the IV block
  // unless it is that block itself or absent.
  virtual void Init(const uint8_t* key, int32_t keyLength, const uint8_t* iv);
  bool KeySet() const { return keySet_; }

  // Nothing for an empty array.
  void SetIV(const TBytes& iv);
  void SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) override;
  virtual void GenerateIV();
  const TBytes& IV() const { return iv_; }
  // Feedback := IV (the previous feedback goes to the scratch block).
  virtual void ResetIV();
  // IV, feedback and tag := zero; the key stays.
  void ClearIV();
  // Forgets the key; wipes the IV, feedback, scratch, key schedule and tag.
  void Burn();

  TScCipherMode GetMode() const override { return mode_; }
  void SetMode(TScCipherMode mode) override;

  void SetAAD(const TBytes& aad) override { aad_ = aad; }
  void SetAADBuffer(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // The tag that GCM decryption must meet.
  void SetTag(const uint8_t* buffer, int32_t offset, int32_t count) override;
  TBytes GetTag() const override;
  TBytes ComputeTag(const uint8_t* buffer, int32_t offset, int32_t count) override;

  // Adds 1 to the IV as a big-endian number over bytes 1 .. BlockSize - 1 (byte 0 stays).
  void IncrementCounter() override;
  // The same over IV bytes 4 .. 11 (a 64-bit big-endian counter).
  void IncrementCounter64() override;
  int32_t GetIVSize() const override { return BlockSize; }

  // Copies when the places differ, then encrypts `count` bytes in place at the destination.
  int32_t Encrypt(const uint8_t* source, int32_t sourceOffset, int32_t count, uint8_t* destination,
                  int32_t destinationOffset);
  // Copies when the places differ, then decrypts `count` bytes in place at the destination.
  int32_t Decrypt(const uint8_t* source, int32_t sourceOffset, int32_t count, uint8_t* destination,
                  int32_t destinationOffset);
  // Bind the transform entries of this object's ICryptoTransform to Encrypt (Decrypt); a later
  // call rebinds every reference already handed out.
  ICryptoTransform* CreateEncryptor();
  ICryptoTransform* CreateDecryptor();
  void EncryptBuffer(const uint8_t* source, uint8_t* destination, int32_t count);
  void DecryptBuffer(const uint8_t* source, uint8_t* destination, int32_t count);
  void EncryptInPlaceAndReset(uint8_t* buffer, int32_t count);
  virtual void EncryptData(uint8_t* buffer, int32_t count);
  virtual void DecryptData(uint8_t* buffer, int32_t count);

  // ICryptoTransform's transform entries run `Transform`, which the owner sets.
  TTransformMethod Transform = nullptr;
  void TransformInPlace(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t TransformBlock(const uint8_t* source, int32_t sourceOffset, int32_t count, uint8_t* destination,
                         int32_t destinationOffset) override;
  void TransformFinalBlock(uint8_t* buffer, int32_t offset, int32_t count) override;

  // Key length in bytes: the largest allowed after construction, the last key's afterwards.
  int32_t KeySize;
  const int32_t BlockSize;
  const int32_t ContextSize;
  const TKeySizes& KeySizes() const { return keySizes_; }
  bool IsValidKeySize(int32_t bits) const;

protected:
  explicit TSymmetricAlgorithm(const TCipherInfo& info);

  // The key schedule area that Burn wipes.
  void SetContext(void* context, size_t size) {
    context_ = context;
    contextSize_ = size;
  }
  // The class's key schedule; the key length has passed CheckKeySize.
  virtual void MakeKeySchedule(const uint8_t* key, int32_t length) = 0;
  // Encrypts (decrypts) the block at `block` in place. `count` is 0 for a whole block, else
  // the bytes of a trailing partial block (only the stream cipher uses it).
  virtual void EncodeBlock(uint8_t* block, int32_t count) = 0;
  virtual void DecodeBlock(uint8_t* block, int32_t count) = 0;

  // What a run of counter blocks is for: the counter mode (IncrementCounter's step after each
  // block), or the authenticated mode (IncrementCounterGCM's step before each block, the hash
  // fed with the ciphertext).
  enum class TCounterUse { Ctr, GcmEncrypt, GcmDecrypt };
  // Processes up to `blocks` whole blocks at `data` in bulk, exactly as the block-by-block loop
  // would, and answers how many it did; 0 (the default) leaves them all to that loop.
  virtual int32_t CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) { return 0; }

  // GCM hooks; only a 16-byte block cipher supplies them.
  virtual void PrepareGCM() {}
  virtual void StartGCM() {}
  virtual void UpdateGCM(const uint8_t* buffer, int32_t count) {}
  virtual void FinishGCM(int64_t count) {}

  void CheckKeySize(int32_t keyLength);
  void FinishInit(const uint8_t* iv);
  void CheckKeySet() const;
  // The GCM counter step: bytes 12-15 of the counter block as a 32-bit big-endian number.
  void IncrementCounter32();
  // The counter step of the authenticated mode; IncrementCounter32 unless the class counts
  // another way.
  virtual void IncrementCounterGCM() { IncrementCounter32(); }
  bool IsStreamCipher() const { return GetIVSize() == 1; }

  TBytes feedback_;
  TBytes iv_;
  TBytes scratch_;
  uint8_t tag_[16] = {};
  TBytes aad_;
  TBytes expectedTag_;
  bool keySet_ = false;
  TScCipherMode mode_ = cmCBC;

private:
  // Both directions of EncryptData and DecryptData.
  void Run(uint8_t* buffer, int32_t count, bool encrypt);
  void ProcessECB(uint8_t* buffer, int32_t count, bool encrypt);
  void EncryptCBC(uint8_t* buffer, int32_t count);
  void DecryptCBC(uint8_t* buffer, int32_t count);
  void CBCTail(uint8_t* tail, int32_t count);
  void ProcessCTR(uint8_t* buffer, int32_t count);
  void ProcessGCM(uint8_t* buffer, int32_t count, bool encrypt);
  // Encrypts the counter block into the scratch block and XORs `count` bytes into data.
  void XorCounterStream(uint8_t* data, int32_t count);

  TKeySizes keySizes_;
  void* context_ = nullptr;
  size_t contextSize_ = 0;
};

}  // namespace zbx
