#pragma once
// IScCompression, the TLS record layer's compression interface, and TScZCompression, which
// compresses nothing: the transport must never negotiate a compression method.
#include <cstdint>
#include <span>
#include <vector>

namespace zbx::secure {

class IScCompression {
public:
  virtual ~IScCompression() = default;

  virtual void Compress(const uint8_t* input, int32_t inputOffset, int32_t inputCount, uint8_t* output,
                        int32_t outputOffset, int32_t& outputCount, bool flush) = 0;
  // Answers whether the stream is finished.
  virtual bool Decompress(const uint8_t* input, int32_t& inputOffset, int32_t& inputCount, uint8_t* output,
                          int32_t outputOffset, int32_t& outputCount) = 0;
  virtual std::vector<uint8_t> Compress(std::span<const uint8_t> data) = 0;
  virtual std::vector<uint8_t> Decompress(std::span<const uint8_t> data) = 0;
};

class TScZCompression : public IScCompression {
public:
  // Produces nothing: outputCount becomes 0.
  void Compress(const uint8_t* input, int32_t inputOffset, int32_t inputCount, uint8_t* output, int32_t outputOffset,
                int32_t& outputCount, bool flush) override;
  // Produces nothing and answers true.
  bool Decompress(const uint8_t* input, int32_t& inputOffset, int32_t& inputCount, uint8_t* output,
                  int32_t outputOffset, int32_t& outputCount) override;
  // Both raise Exception "Operation is not implemented".
  std::vector<uint8_t> Compress(std::span<const uint8_t> data) override;
  std::vector<uint8_t> Decompress(std::span<const uint8_t> data) override;
};

}  // namespace zbx::secure
