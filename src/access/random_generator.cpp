// The code of random_generator.h: a source of random bytes. Used by the data-access framework and the secure
// package.
#include "access/random_generator.h"

#include <cstring>

#include "access/crypto_bytes.h"
#include "foundation/errors.h"
#include "platform/random_bytes.h"

namespace zbx {

// Builds the CBC cipher with a generated key and IV but seeds nothing, so a derived class can run
// Start once it is fully constructed.
TScRandom::TScRandom(NoStart) : cipher_(std::make_unique<TCipher_Blowfish>()) {
  cipher_->SetMode(cmCBC);
  cipher_->GenerateKey();
  cipher_->GenerateIV();
}

TScRandom::TScRandom() : TScRandom(NoStart{}) { Start(); }

void TScRandom::Start() {
  Reset();
  // count -1 takes Seed's fresh-seed path.
  Seed(nullptr, 0, -1);
}

// The qualified call overwrites the state through the constant-seed path (count 0) of this class.
TScRandom::~TScRandom() { TScRandom::Seed(nullptr, 0, 0); }

uint32_t TScRandom::FreshSeed() {
  uint32_t value;
  platform::GetRandomBytes(&value, sizeof value);
  // Adds produced_ + 1 to the platform bytes, so the seed also depends on how much output has been
  // drawn.
  return value + produced_ + 1;
}

void TScRandom::Reset() { registerBits_ = 32; }

void TScRandom::Seed(const uint8_t* buffer, int32_t offset, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (count > 0 && buffer != nullptr) {
    state_ = 0;
    // Byte i is added at bit 8 * (i % 4), with carries. Example: {1, 2, 3, 4, 5} gives 0x04030201
    // + 5 = 0x04030206.
    for (int32_t i = 0; i < count; ++i) state_ += static_cast<uint32_t>(buffer[offset + i]) << (8 * (i % 4));
  } else if (count < 0) {
    state_ = FreshSeed();
  } else {
    state_ = seedConstant_;
  }
  uint8_t bytes[4];
  WriteUInt32LE(state_, bytes);
  // Every seed path ends with the state passed through the cipher.
  cipher_->EncryptInPlaceAndReset(bytes, 4);
  state_ = ReadUInt32LE(bytes);
}

void TScRandom::GetBytes(uint8_t* buffer, int32_t count) {
  if (count < 1) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // StirBytes gets a zeroed buffer, so the caller's old contents never enter the output.
  std::memset(buffer, 0, static_cast<size_t>(count));
  state_ = StirBytes(state_, buffer, count);
  produced_ += static_cast<uint32_t>(count);
  cipher_->EncryptInPlaceAndReset(buffer, count);
}

void TScRandom::SeedBytes(const TBytes& data) { Seed(data.data(), 0, static_cast<int32_t>(data.size())); }

void TScRandom::GetBytesRange(TBytes& data, int32_t offset, int32_t count) {
  if (count < 1) return;
  // The sum is computed in 64 bits, so a large offset plus count cannot wrap past the check.
  ZBX_ASSERT(offset >= 0 && static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) <= data.size(), "CRRNG");
  GetBytes(data.data() + offset, count);
}

// The base is built with NoStart; Start runs here, once the LFSR object is complete.
TScRandomLFSR::TScRandomLFSR() : TScRandom(NoStart{}) { Start(); }

TScRandomLFSR::~TScRandomLFSR() { TScRandomLFSR::Seed(nullptr, 0, 0); }

void TScRandomLFSR::Reset() {
  // Already set to a 128-bit register: no rebuild and no reseed.
  if (registerBits_ == 128) return;
  SelectRegister(0xE1);
}

void TScRandomLFSR::SelectRegister(uint8_t feedback) {
  registerBits_ = 128;
  registerBytesLessOne_ = 15;
  BuildTable(feedback);
  // Seeds with count 0: a zeroed register, then stirred and encrypted.
  Seed(nullptr, 0, 0);
}

void TScRandomLFSR::BuildTable(uint8_t feedback) {
  uint32_t taps = 0;
  // The feedback bits are reversed: bit b becomes bit 7 - b. Example: 0x01 gives taps 0x80.
  for (int b = 0; b < 8; ++b)
    if (feedback & (1u << b)) taps |= 0x80u >> b;
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t t = 0;
    // table_[v] is the carry-less product of v and taps: 1 gives taps, 2 gives taps << 1.
    for (int bit = 7; bit >= 0; --bit) {
      t = (t << 1) & 0xFFFF;
      if (v & (1u << bit)) t ^= taps;
    }
    table_[v] = static_cast<uint16_t>(t);
  }
}

void TScRandomLFSR::Step(uint8_t* buffer, int32_t count) {
  const int32_t size = registerBytesLessOne_ + 1;
  // Fills the buffer from its end backwards.
  for (int32_t k = count - 1; k >= 0; --k) {
    uint8_t out = area_[position_];
    buffer[k] = out;
    uint16_t m = table_[out];
    area_[position_] = static_cast<uint8_t>(m);
    // The high byte of the table entry is xored into the byte before position_, since adding size
    // - 1 modulo size steps back one.
    area_[(position_ + registerBytesLessOne_) % size] ^= static_cast<uint8_t>(m >> 8);
    position_ = (position_ + 1) % size;
  }
}

void TScRandomLFSR::Seed(const uint8_t* buffer, int32_t offset, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  position_ = 0;
  if (count > 0 && buffer != nullptr) {
    std::memset(area_, 0, sizeof area_);
    // Seed bytes are added modulo 256 into the 16 slots in turn; byte 16 adds into slot 0 again.
    for (int32_t i = 0; i < count; ++i) area_[i % 16] = static_cast<uint8_t>(area_[i % 16] + buffer[offset + i]);
  } else if (count < 0) {
    StirBytes(FreshSeed(), area_, sizeof area_);
  } else {
    std::memset(area_, 0, sizeof area_);
  }
  // Every path, including count 0, stirs in seedConstant_ and then encrypts the register.
  StirBytes(seedConstant_, area_, sizeof area_);
  cipher_->EncryptInPlaceAndReset(area_, sizeof area_);
}

void TScRandomLFSR::GetBytes(uint8_t* buffer, int32_t count) {
  if (count < 1) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Step(buffer, count);
  cipher_->EncryptInPlaceAndReset(buffer, count);
  produced_ += static_cast<uint32_t>(count);
}

namespace {
// Process-wide generator: null before InitRandomGenerator and after FiniRandomGenerator.
std::unique_ptr<IScRandom> processRandom;
}

IScRandom* ProcessRandom() { return processRandom.get(); }

// Replaces and destroys any earlier instance.
void InitRandomGenerator() { processRandom = std::make_unique<TScRandomLFSR>(); }

void FiniRandomGenerator() { processRandom.reset(); }

}  // namespace zbx
