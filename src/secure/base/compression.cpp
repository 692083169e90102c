// The compression object that compresses nothing.
#include "secure/base/compression.h"

#include "platform/exception.h"

namespace zbx::secure {
namespace {
constexpr const char* kNotImplemented = "Operation is not implemented";
}

void TScZCompression::Compress(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t& outputCount, bool) {
  // Input and flush are ignored and nothing is written, so a caller always sees zero bytes
  // produced.
  outputCount = 0;
}

bool TScZCompression::Decompress(const uint8_t*, int32_t&, int32_t&, uint8_t*, int32_t, int32_t& outputCount) {
  // The input offset and count are left as given, so no input counts as consumed, and the stream
  // reports itself finished at once.
  outputCount = 0;
  return true;
}

std::vector<uint8_t> TScZCompression::Compress(std::span<const uint8_t>) { throw Exception(kNotImplemented); }
std::vector<uint8_t> TScZCompression::Decompress(std::span<const uint8_t>) { throw Exception(kNotImplemented); }

}  // namespace zbx::secure
