// Base of the message digests. Used by the data-access framework and the secure package.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace zbx {

using TBytes = std::vector<uint8_t>;

// The digest operations a hash offers to callers that only need a digest.
class IHashTransform {
public:
  virtual ~IHashTransform() = default;
  virtual TBytes ComputeHash(std::span<const uint8_t> bytes) = 0;
  virtual TBytes ComputeHashRange(std::span<const uint8_t> bytes, int32_t offset, int32_t count) = 0;
  virtual int32_t GetHashSize() const = 0;
};

// Base of the message digests. A computation is fed with HashCore and finished with
// HashFinal; ComputeHash does both and leaves the object ready for the next one.
class THashAlgorithm : public IHashTransform {
public:
  // Digest size of the class in bytes.
  static constexpr int32_t HashSize = 0;

  THashAlgorithm() = default;
  THashAlgorithm(const THashAlgorithm&) = delete;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;
  ~THashAlgorithm() override = default;

  virtual const char* ClassName() const = 0;

  // Feeds `count` bytes; nothing when the buffer is absent or count <= 0.
  virtual void HashCore(const uint8_t* buffer, int64_t count) = 0;
  // Finishes the computation into `digest` (GetHashSize bytes).
  virtual void HashFinal(TBytes& digest) = 0;
  // Starts a new computation.
  virtual void Initialize() = 0;

  // Feeds the bytes (state 1) and copies them to the output when the two places differ.
  int32_t TransformBlock(const uint8_t* input, int32_t inputOffset, int32_t count, uint8_t* output,
                         int32_t outputOffset);
  // Feeds the bytes and finishes into HashValue (state 0). Does not start a new computation.
  void TransformFinalBlock(const uint8_t* input, int32_t offset, int32_t count);
  // Feeds the bytes (state 1) without copying them anywhere.
  void Update(const uint8_t* buffer, int32_t offset, int32_t count);
  // Feeds `count` bytes from the start of `buffer` and finishes into HashValue (state 0);
  // the caller calls Initialize before reusing the object.
  void TransformFinalBuffer(const uint8_t* buffer, int32_t count);
  int32_t State() const { return state_; }

  TBytes ComputeHash(std::span<const uint8_t> bytes) override;
  TBytes ComputeHashRange(std::span<const uint8_t> bytes, int32_t offset, int32_t count) override;

  // The digest of the last finished computation.
  TBytes HashValue;

protected:
  // Feeds bytes through a block buffer: tops up a partly filled buffer, hands each full
  // block to `process` (whole blocks straight from the input) and keeps the remainder. A
  // `process` that also takes a block count gets the run of whole input blocks in one call.
  template <int32_t BlockSize, class Process>
  static void FeedBlocks(uint8_t* block, uint64_t& byteCount, const uint8_t* input, int64_t count,
                         Process&& process) {
    if (input == nullptr || count <= 0) return;
    auto used = static_cast<int32_t>(byteCount % BlockSize);
    byteCount += static_cast<uint64_t>(count);
    if (used > 0) {
      int64_t room = BlockSize - used;
      if (count < room) {
        std::memcpy(block + used, input, static_cast<size_t>(count));
        return;
      }
      std::memcpy(block + used, input, static_cast<size_t>(room));
      if constexpr (std::is_invocable_v<Process, const uint8_t*, size_t>)
        process(block, size_t{1});
      else
        process(block);
      input += room;
      count -= room;
    }
    if constexpr (std::is_invocable_v<Process, const uint8_t*, size_t>) {
      const int64_t whole = count / BlockSize;
      if (whole > 0) process(input, static_cast<size_t>(whole));
      input += whole * BlockSize;
      count -= whole * BlockSize;
    } else {
      for (; count >= BlockSize; count -= BlockSize, input += BlockSize) process(input);
    }
    if (count > 0) std::memcpy(block, input, static_cast<size_t>(count));
  }

  // Appends 80 and zeros up to the last `lengthBytes` bytes of the block, processing an
  // extra block when they do not fit; the caller stores the length and processes.
  template <int32_t BlockSize, class Process>
  static void PadBlock(uint8_t* block, uint64_t byteCount, int32_t lengthBytes, Process&& process) {
    auto used = static_cast<int32_t>(byteCount % BlockSize);
    block[used++] = 0x80;
    std::memset(block + used, 0, static_cast<size_t>(BlockSize - used));
    if (BlockSize - used < lengthBytes) {
      process(block);
      std::memset(block, 0, BlockSize);
    }
  }

  int32_t state_ = 0;
};

}  // namespace zbx
