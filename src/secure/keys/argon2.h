#pragma once
// Argon2 version 1.3 (RFC 9106) in its three variants: TArgon2d, TArgon2i and TArgon2id. Output
// up to 1024 bytes; memory from 4 KiB per lane. Lanes are filled one after the other in the
// calling thread.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/encoding.h"

namespace zbx::secure {

using TArgon2Block = std::array<uint64_t, 128>;
using TArgon2Lane = std::vector<TArgon2Block>;
using TArgon2LaneArray = std::vector<TArgon2Lane>;

// The reference positions of one segment: J for the block at position Index of the segment.
class IArgon2PseudoRands {
public:
  virtual ~IArgon2PseudoRands() = default;
  virtual uint64_t GetPseudoRand(int32_t index, int32_t lane, int32_t prevIndex) = 0;
};

class TArgon2 {
public:
  static constexpr int32_t kBlockSize = 1024;
  static constexpr int32_t kMaxHashLength = 1024;

  explicit TArgon2(int32_t hashLength) : hashLength_(hashLength) {}
  TArgon2(const TArgon2&) = delete;
  TArgon2& operator=(const TArgon2&) = delete;
  // The memory holds values derived from the password: it is wiped before it is freed.
  virtual ~TArgon2();

  // Raises InvalidOperationException for bad parameters (MemorySize is rounded down to a multiple
  // of 4 * DegreeOfParallelism and kept so).
  void GetBytes(TBytes& result, const TBytes& password);

  int32_t HashLength() const { return hashLength_; }
  const TArgon2LaneArray& Lanes() const { return lanes_; }

  TBytes AssociatedData;
  TBytes Salt;
  TBytes Secret;
  int32_t DegreeOfParallelism = 1;
  int32_t MemorySize = 0;
  int32_t Iterations = 0;

  // The variable-length hash H' over input (which begins with LE32(length)), written to out.
  static void HashPrime(const TBytes& input, int32_t length, uint8_t* out);
  // The compression: dest ^= R ^ P(R) with R = prev ^ ref.
  static void FillBlock(TArgon2Block& dest, const TArgon2Block& ref, const TArgon2Block& prev);
  // The reference index in its lane (RFC 9106 3.4.1.1; W = 0 wraps to the lane's last block).
  static uint32_t IndexAlpha(bool sameLane, uint32_t j1, uint32_t laneLength, uint32_t segmentLength, uint32_t pass,
                             uint32_t slice, uint32_t index);

protected:
  virtual uint32_t GetArgon2Type() const = 0;
  virtual std::unique_ptr<IArgon2PseudoRands> CreatePseudoRands(uint32_t pass, uint32_t lane, uint32_t slice) = 0;

  // Data-dependent or data-independent generators for the variants.
  std::unique_ptr<IArgon2PseudoRands> CreateDependent();
  std::unique_ptr<IArgon2PseudoRands> CreateIndependent(uint32_t pass, uint32_t lane, uint32_t slice);

private:
  void CheckParameters() const;
  TBytes InitialHash(const TBytes& password) const;
  void Initialize(const TBytes& password);
  void Finalize(TBytes& result);
  void WipeLanes();

  int32_t hashLength_;
  int32_t laneLength_ = 0;  // q
  TArgon2LaneArray lanes_;
};

class TArgon2d : public TArgon2 {
public:
  using TArgon2::TArgon2;

protected:
  uint32_t GetArgon2Type() const override { return 0; }
  std::unique_ptr<IArgon2PseudoRands> CreatePseudoRands(uint32_t pass, uint32_t lane, uint32_t slice) override;
};

class TArgon2i : public TArgon2 {
public:
  using TArgon2::TArgon2;

protected:
  uint32_t GetArgon2Type() const override { return 1; }
  std::unique_ptr<IArgon2PseudoRands> CreatePseudoRands(uint32_t pass, uint32_t lane, uint32_t slice) override;
};

class TArgon2id : public TArgon2i {
public:
  using TArgon2i::TArgon2i;

protected:
  uint32_t GetArgon2Type() const override { return 2; }
  std::unique_ptr<IArgon2PseudoRands> CreatePseudoRands(uint32_t pass, uint32_t lane, uint32_t slice) override;
};

}  // namespace zbx::secure
