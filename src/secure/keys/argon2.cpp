/*
 * Derives keys with Argon2 version 0x13 in its d, i and id forms, built on BLAKE2b. GetBytes
 * checks the parameters, then Initialize hashes them with the password into H0 and fills blocks 0
 * and 1 of every lane. Passes then run slice by slice over all lanes: each new block is mixed by
 * FillBlock from its predecessor and a reference block that IndexAlpha picks. Finalize XORs the
 * lanes' last blocks and hashes them to the output. The three forms differ only in
 * CreatePseudoRands: values read from the previous block, or values computed per segment from
 * public positions alone. The lanes are the shared state; Initialize wipes them before reuse, and
 * so does the destructor.
 */
#include "secure/keys/argon2.h"

#include <algorithm>
#include <cstring>

#include "secure/base/exceptions.h"
#include "secure/base/hashes.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

constexpr uint32_t kVersion = 0x13;

// Little-endian, as every length and parameter word of the Argon2 inputs here is written.
void AppendLE32(TBytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 4-byte length, then the bytes; an empty field still adds its zero length, so neighbouring
// fields cannot run together.
void AppendSized(TBytes& out, const TBytes& bytes) {
  AppendLE32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The stores go through a volatile pointer so the compiler cannot drop the zeroing of a buffer
// about to be freed.
void Wipe(TBytes& bytes) {
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

TBytes Blake2b(const TBytes& input, int32_t size) {
  THash_Blake2b hash;
  hash.SetDigestSize(size);
  return hash.ComputeHash(input);
}

// Each of the 128 words is read from 8 bytes little-endian, so byte 8i is the word's lowest byte.
void BlockFromBytes(TArgon2Block& block, const uint8_t* bytes) {
  for (size_t i = 0; i < block.size(); ++i) {
    uint64_t w = 0;
    for (int b = 7; b >= 0; --b) w = (w << 8) | bytes[i * 8 + static_cast<size_t>(b)];
    block[i] = w;
  }
}

void BlockToBytes(const TArgon2Block& block, uint8_t* bytes) {
  for (size_t i = 0; i < block.size(); ++i)
    for (int b = 0; b < 8; ++b) bytes[i * 8 + static_cast<size_t>(b)] = static_cast<uint8_t>(block[i] >> (8 * b));
}

inline uint64_t RotR(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Adds twice the product of the low 32-bit halves to a + b, modulo 2^64, which makes the mixing
// non-linear; e.g. a = b = 1 gives 1 + 1 + 2 = 4.
inline uint64_t Mix(uint64_t a, uint64_t b) { return a + b + 2 * (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu); }

// The BLAKE2b quarter-round, with Mix in place of plain addition and rotations of 32, 24, 16 and
// 63.
inline void G(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = Mix(a, b);
  d = RotR(d ^ a, 32);
  c = Mix(c, d);
  b = RotR(b ^ c, 24);
  a = Mix(a, b);
  d = RotR(d ^ a, 16);
  c = Mix(c, d);
  b = RotR(b ^ c, 63);
}

// The BLAKE2b round over 16 words of the block.
inline void Round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t& v4, uint64_t& v5, uint64_t& v6,
                  uint64_t& v7, uint64_t& v8, uint64_t& v9, uint64_t& v10, uint64_t& v11, uint64_t& v12,
                  uint64_t& v13, uint64_t& v14, uint64_t& v15) {
  // Four steps over the columns of the 4x4 word matrix, then four over its diagonals.
  G(v0, v4, v8, v12);
  G(v1, v5, v9, v13);
  G(v2, v6, v10, v14);
  G(v3, v7, v11, v15);
  G(v0, v5, v10, v15);
  G(v1, v6, v11, v12);
  G(v2, v7, v8, v13);
  G(v3, v4, v9, v14);
}

// Argon2d values: the first word of the previous block, read only when asked, so it sees the block
// that was just filled.
class TPseudoRandsArgon2d final : public IArgon2PseudoRands {
public:
  explicit TPseudoRandsArgon2d(const TArgon2LaneArray& lanes) : lanes_(lanes) {}
  uint64_t GetPseudoRand(int32_t, int32_t lane, int32_t prevIndex) override {
    return lanes_[static_cast<size_t>(lane)][static_cast<size_t>(prevIndex)][0];
  }

private:
  const TArgon2LaneArray& lanes_;
};

// Argon2i values: all of one segment's values, computed at construction from the public position
// alone.
class TPseudoRandsArgon2i final : public IArgon2PseudoRands {
public:
  TPseudoRandsArgon2i(const uint64_t (&input)[7], uint32_t segmentLength) : values_(segmentLength) {
    TArgon2Block zero{}, z{}, temp{}, address{};
    // Words 0 to 5 take pass, lane, slice, memory size, iterations and type; word 6 is a counter
    // raised before each address block, so the first block uses counter 1.
    for (int i = 0; i < 6; ++i) z[static_cast<size_t>(i)] = input[i];
    for (uint32_t i = 0; i < segmentLength; ++i) {
      if (i % 128 == 0) {
        ++z[6];
        // Both are cleared before each use because FillBlock XORs into its destination.
        temp.fill(0);
        address.fill(0);
        // An address block is FillBlock applied twice against a zero block and yields 128 values,
        // so a new one is made every 128 indexes; e.g. a segment of 300 blocks uses counters 1 to
        // 3.
        TArgon2::FillBlock(temp, z, zero);
        TArgon2::FillBlock(address, temp, zero);
      }
      values_[i] = address[i % 128];
    }
  }
  uint64_t GetPseudoRand(int32_t index, int32_t, int32_t) override { return values_[static_cast<size_t>(index)]; }

private:
  std::vector<uint64_t> values_;
};

}  // namespace

// Both callers put the output length, little-endian, at the front of input. Up to 64 bytes is one
// digest. Longer outputs chain 64-byte digests, keep the first 32 bytes of each, and end with one
// digest of the remaining 33 to 64 bytes.
void TArgon2::HashPrime(const TBytes& input, int32_t length, uint8_t* out) {
  if (length <= 64) {
    const TBytes digest = Blake2b(input, length);
    std::memcpy(out, digest.data(), digest.size());
    return;
  }
  TBytes v = Blake2b(input, 64);
  std::memcpy(out, v.data(), 32);
  int32_t written = 32;
  // For 1024 bytes the 32-byte halves fill 960 bytes, and the final 64-byte digest fills the rest.
  while (length - written > 64) {
    v = Blake2b(v, 64);
    std::memcpy(out + written, v.data(), 32);
    written += 32;
  }
  const TBytes last = Blake2b(v, length - written);
  std::memcpy(out + written, last.data(), last.size());
  Wipe(v);
}

// Computes dest ^= R ^ P(R), where R = prev ^ ref. The XOR into dest keeps the block's old
// content: lanes start zeroed, so pass 0 writes R ^ P(R), and later passes combine with what they
// overwrite.
void TArgon2::FillBlock(TArgon2Block& dest, const TArgon2Block& ref, const TArgon2Block& prev) {
  TArgon2Block r, z;
  for (size_t i = 0; i < r.size(); ++i) r[i] = prev[i] ^ ref[i];
  z = r;
  // Rows of 16 consecutive words, then columns of the word pairs 2i, 2i + 1, 2i + 16, ...
  for (size_t k = 0; k < 128; k += 16)
    Round(z[k], z[k + 1], z[k + 2], z[k + 3], z[k + 4], z[k + 5], z[k + 6], z[k + 7], z[k + 8], z[k + 9], z[k + 10],
          z[k + 11], z[k + 12], z[k + 13], z[k + 14], z[k + 15]);
  for (size_t k = 0; k < 16; k += 2)
    Round(z[k], z[k + 1], z[k + 16], z[k + 17], z[k + 32], z[k + 33], z[k + 48], z[k + 49], z[k + 64], z[k + 65],
          z[k + 80], z[k + 81], z[k + 96], z[k + 97], z[k + 112], z[k + 113]);
  for (size_t i = 0; i < dest.size(); ++i) dest[i] ^= r[i] ^ z[i];
}

// Maps the low 32 bits of the pseudo-random value onto a block of the reference lane. w counts the
// blocks that may be referenced: on pass 0 those already filled, on later passes all but the
// current segment. In another lane only finished segments count, less their last block when index
// is 0.
uint32_t TArgon2::IndexAlpha(bool sameLane, uint32_t j1, uint32_t laneLength, uint32_t segmentLength, uint32_t pass,
                             uint32_t slice, uint32_t index) {
  int64_t w;
  const int64_t s = segmentLength, q = laneLength, i = index, sl = slice;
  if (pass == 0) {
    if (slice == 0)
      w = i - 1;
    else
      w = sameLane ? sl * s + i - 1 : sl * s - 1 + (i == 0 ? 0 : 1);
  } else {
    w = sameLane ? q - s + i - 1 : q - s - 1 + (i == 0 ? 0 : 1);
  }
  // x and y bias the choice toward recent blocks, z counting back from the newest. E.g. q 16, s 4,
  // pass 0, slice 1, same lane, index 2 gives w 5; j1 0 leads to z 4 and block 4, while j1
  // 0xFFFFFFFF gives y 4, z 0 and block 0.
  const uint64_t x = (static_cast<uint64_t>(j1) * j1) >> 32;
  const uint64_t y = (static_cast<uint64_t>(w) * x) >> 32;
  const int64_t z = w - 1 - static_cast<int64_t>(y);
  // Later passes count from the segment after the current one and wrap round the lane through the
  // modulo; pass 0 and slice 3 count from the lane's start.
  const int64_t start = (pass == 0 || slice == 3) ? 0 : (sl + 1) * s;
  // W is 0 only with one block per segment; the floor modulo then wraps to the lane's end.
  int64_t result = (start + z) % q;
  if (result < 0) result += q;
  return static_cast<uint32_t>(result);
}

TArgon2::~TArgon2() { WipeLanes(); }

// Zeroes every word of each non-empty lane through a volatile pointer, taking the lane's blocks as
// one run of size() * 128 words.
void TArgon2::WipeLanes() {
  for (TArgon2Lane& lane : lanes_) {
    if (lane.empty()) continue;
    volatile uint64_t* words = lane.front().data();
    const size_t count = lane.size() * lane.front().size();
    for (size_t i = 0; i < count; ++i) words[i] = 0;
  }
}

// The checks run in this order, so with several bad values the first one listed is the one
// reported; only the empty-output check raises EScError.
void TArgon2::CheckParameters() const {
  if (hashLength_ > kMaxHashLength)
    throw InvalidOperationException("Current implementation of Argon2 only supports generating up to 1024 bytes");
  if (Iterations < 1) throw InvalidOperationException("Cannot perform an Argon2 Hash with out at least 1 iteration");
  if (MemorySize < 4) throw InvalidOperationException("Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)");
  if (DegreeOfParallelism < 1)
    throw InvalidOperationException("Argon2 requires at least 1 thread (DegreeOfParallelism)");
  // BLAKE2b cannot give an empty output.
  if (hashLength_ < 1) throw EScError(seInvalidInputArgs);
}

// H0 is a 64-byte BLAKE2b over the parameter words and the four length-prefixed inputs; any change
// in their order or width changes every derived key.
TBytes TArgon2::InitialHash(const TBytes& password) const {
  TBytes input;
  AppendLE32(input, static_cast<uint32_t>(DegreeOfParallelism));
  AppendLE32(input, static_cast<uint32_t>(hashLength_));
  AppendLE32(input, static_cast<uint32_t>(MemorySize));
  AppendLE32(input, static_cast<uint32_t>(Iterations));
  AppendLE32(input, kVersion);
  AppendLE32(input, GetArgon2Type());
  AppendSized(input, password);
  AppendSized(input, Salt);
  AppendSized(input, Secret);
  AppendSized(input, AssociatedData);
  TBytes h0 = Blake2b(input, 64);
  // input holds the password, so it is wiped before it is freed.
  Wipe(input);
  return h0;
}

void TArgon2::Initialize(const TBytes& password) {
  TBytes h0 = InitialHash(password);
  const int64_t p = DegreeOfParallelism;
  WipeLanes();
  lanes_.clear();
  lanes_.resize(static_cast<size_t>(p));
  // Rounds MemorySize down to a multiple of 4p and stores it back, so later reads such as the
  // Argon2i inputs see the rounded size. E.g. 37 with p 2 gives 32 blocks, lanes of 16 and
  // segments of 4.
  MemorySize = static_cast<int32_t>(4 * p * (MemorySize / (4 * p)));
  laneLength_ = static_cast<int32_t>(MemorySize / p);
  // Rounding can leave fewer than 4 blocks a lane: MemorySize 4 with p 2 rounds down to 0.
  if (laneLength_ < 4) {
    Wipe(h0);
    throw InvalidOperationException("Memory should be enough to provide at least 4 blocks per DegreeOfParallelism");
  }
  TBytes input;
  // The prefix for H' is the 1024-byte output length and then H0; tail marks where it ends, so
  // each block's k and l words replace those of the previous block.
  AppendLE32(input, kBlockSize);
  input.insert(input.end(), h0.begin(), h0.end());
  const size_t tail = input.size();
  TBytes block(kBlockSize);
  for (int64_t l = 0; l < p; ++l) {
    TArgon2Lane& lane = lanes_[static_cast<size_t>(l)];
    lane.assign(static_cast<size_t>(laneLength_), TArgon2Block{});
    // Blocks 0 and 1 of each lane come from H0 with k and the lane number; the passes fill every
    // block from 2 on.
    for (uint32_t k = 0; k < 2; ++k) {
      input.resize(tail);
      AppendLE32(input, k);
      AppendLE32(input, static_cast<uint32_t>(l));
      HashPrime(input, kBlockSize, block.data());
      BlockFromBytes(lane[k], block.data());
    }
  }
  Wipe(input);
  Wipe(block);
  Wipe(h0);
}

void TArgon2::Finalize(TBytes& result) {
  // The lanes' last blocks are XORed into lane 0's own last block, which is changed in place.
  TArgon2Block& c = lanes_[0][static_cast<size_t>(laneLength_ - 1)];
  for (size_t l = 1; l < lanes_.size(); ++l)
    for (size_t i = 0; i < c.size(); ++i) c[i] ^= lanes_[l][static_cast<size_t>(laneLength_ - 1)][i];
  TBytes input;
  AppendLE32(input, static_cast<uint32_t>(hashLength_));
  input.resize(4 + kBlockSize);
  BlockToBytes(c, input.data() + 4);
  // The output lands in block 1 of lane 0 first, as 1024 bytes bound it.
  uint8_t out[kBlockSize];
  HashPrime(input, hashLength_, out);
  BlockFromBytes(lanes_[0][1], out);
  result.assign(out, out + hashLength_);
  Wipe(input);
  std::memset(out, 0, sizeof out);
}

void TArgon2::GetBytes(TBytes& result, const TBytes& password) {
  CheckParameters();
  Initialize(password);
  const uint32_t p = static_cast<uint32_t>(DegreeOfParallelism);
  const uint32_t q = static_cast<uint32_t>(laneLength_);
  // Four segments a lane; Initialize leaves laneLength_ a multiple of 4.
  const uint32_t s = q / 4;
  for (uint32_t r = 0; r < static_cast<uint32_t>(Iterations); ++r) {
    // Slices are the outer loop: every lane finishes a slice before any lane starts the next,
    // since references into other lanes may only point at finished segments.
    for (uint32_t sl = 0; sl < 4; ++sl) {
      for (uint32_t l = 0; l < p; ++l) {
        auto rands = CreatePseudoRands(r, l, sl);
        TArgon2Lane& lane = lanes_[l];
        // Pass 0, slice 0 starts at index 2, after the two blocks Initialize filled.
        for (uint32_t i = (r == 0 && sl == 0) ? 2 : 0; i < s; ++i) {
          const uint32_t current = sl * s + i;
          // On later passes the predecessor of the lane's first block is the lane's last block.
          const uint32_t previous = current == 0 ? q - 1 : current - 1;
          const uint64_t j = rands->GetPseudoRand(static_cast<int32_t>(i), static_cast<int32_t>(l),
                                                  static_cast<int32_t>(previous));
          // In the first slice of pass 0 references stay in the block's own lane; everywhere else
          // the high 32 bits of j choose the lane.
          const uint32_t refLane = (r == 0 && sl == 0) ? l : static_cast<uint32_t>((j >> 32) % p);
          const uint32_t refIndex = IndexAlpha(refLane == l, static_cast<uint32_t>(j), q, s, r, sl, i);
          FillBlock(lane[current], lanes_[refLane][refIndex], lane[previous]);
        }
      }
    }
  }
  Finalize(result);
}

std::unique_ptr<IArgon2PseudoRands> TArgon2::CreateDependent() {
  return std::make_unique<TPseudoRandsArgon2d>(lanes_);
}

std::unique_ptr<IArgon2PseudoRands> TArgon2::CreateIndependent(uint32_t pass, uint32_t lane, uint32_t slice) {
  // Uses MemorySize as rounded by Initialize, so CreatePseudoRands must run after it.
  const uint64_t input[7] = {pass, lane, slice, static_cast<uint64_t>(MemorySize), static_cast<uint64_t>(Iterations),
                             GetArgon2Type(), 0};
  return std::make_unique<TPseudoRandsArgon2i>(input, static_cast<uint32_t>(laneLength_ / 4));
}

std::unique_ptr<IArgon2PseudoRands> TArgon2d::CreatePseudoRands(uint32_t, uint32_t, uint32_t) {
  return CreateDependent();
}

std::unique_ptr<IArgon2PseudoRands> TArgon2i::CreatePseudoRands(uint32_t pass, uint32_t lane, uint32_t slice) {
  return CreateIndependent(pass, lane, slice);
}

std::unique_ptr<IArgon2PseudoRands> TArgon2id::CreatePseudoRands(uint32_t pass, uint32_t lane, uint32_t slice) {
  // Argon2id takes data-independent values in the first two slices of pass 0 and data-dependent
  // ones everywhere else.
  if (pass == 0 && slice < 2) return CreateIndependent(pass, lane, slice);
  return CreateDependent();
}

}  // namespace zbx::secure
