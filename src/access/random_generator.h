// A source of random bytes. Used by the data-access framework and the secure package.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "access/cipher_blowfish.h"

namespace zbx {

// A source of random bytes.
class IScRandom {
public:
  virtual ~IScRandom() = default;
  virtual void SeedBytes(const TBytes& data) = 0;
  virtual void GetBytesRange(TBytes& data, int32_t offset, int32_t count) = 0;
  virtual void GetBytes(uint8_t* buffer, int32_t count) = 0;
};

// A 32-bit linear congruential state whose output is whitened by Blowfish in CBC mode
// under a key and IV drawn once per generator from the operating system. Seeding and
// output run under the generator's own lock, so one instance serves every thread.
class TScRandom : public IScRandom {
public:
  // The fixed value the constant-derived state starts from.
  static constexpr uint32_t SeedConstant = 0x6A09E667;

  TScRandom();
  ~TScRandom() override;
  TScRandom(const TScRandom&) = delete;
  TScRandom& operator=(const TScRandom&) = delete;

  virtual void Reset();
  // count > 0 with a buffer: from those bytes; count < 0: from the operating system's
  // random source; otherwise from the seed constant alone.
  virtual void Seed(const uint8_t* buffer, int32_t offset, int32_t count);
  // Nothing when count < 1.
  void GetBytes(uint8_t* buffer, int32_t count) override;

  void SeedBytes(const TBytes& data) override;
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override;

protected:
  struct NoStart {};
  // For descendants: construction without the first Reset and Seed, which the descendant
  // runs through Start once its own part exists.
  explicit TScRandom(NoStart);
  void Start();
  // The value a seed "from the clock" starts from.
  uint32_t FreshSeed();

  uint32_t state_ = 0;
  std::unique_ptr<TCipher_Blowfish> cipher_;
  uint32_t produced_ = 0;
  int32_t registerBits_ = 32;
  const uint32_t seedConstant_ = SeedConstant;
  std::recursive_mutex lock_;
};

// A 128-bit linear feedback shift register (x^128 + x^7 + x^2 + x + 1), stepped a byte at
// a time through a 256-entry product table, whitened like TScRandom.
class TScRandomLFSR : public TScRandom {
public:
  TScRandomLFSR();
  ~TScRandomLFSR() override;

  void Reset() override;
  void Seed(const uint8_t* buffer, int32_t offset, int32_t count) override;
  void GetBytes(uint8_t* buffer, int32_t count) override;

protected:
  void SelectRegister(uint8_t feedback);
  // table[v] := the carry-less product of v and the feedback byte with its bits reversed.
  void BuildTable(uint8_t feedback);
  // Fills the buffer from its last byte to its first with the bytes shifted out.
  void Step(uint8_t* buffer, int32_t count);

  int32_t position_ = 0;
  int32_t registerBytesLessOne_ = 15;
  uint16_t table_[256] = {};
  uint8_t area_[256] = {};  // the first 16 bytes are the register
};

// The process-wide generator created at start-up (nil outside StartLibrary/StopLibrary).
IScRandom* ProcessRandom();
void InitRandomGenerator();
void FiniRandomGenerator();

}  // namespace zbx
