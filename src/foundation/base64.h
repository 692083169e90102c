// Base64 with the RFC 4648 alphabet and "=" padding; text is ASCII bytes, no line breaks are written. Used by the
// secure package.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zbx {

// Base64 with the RFC 4648 alphabet and "=" padding; text is ASCII bytes, no
// line breaks are written. Decoding skips characters outside the alphabet
// (blanks, line breaks) and stops at the first "=". Ranges outside their
// arrays raise EInvalidArgument.
class TBase64 {
public:
  static std::vector<uint8_t> Encode(std::span<const uint8_t> data);
  static std::vector<uint8_t> EncodeRange(std::span<const uint8_t> data, int32_t offset, int32_t count);
  // Writes the text of count bytes from offset at outOffset; outCount receives its length.
  static void EncodeBlock(std::span<const uint8_t> data, int32_t offset, int32_t count, std::span<uint8_t> out,
                          int32_t outOffset, int32_t& outCount);

  // Keeps the bytes of an unfinished last group (as if padded).
  static std::vector<uint8_t> Decode(std::span<const uint8_t> text);
  static std::vector<uint8_t> DecodeRange(std::span<const uint8_t> text, int32_t offset, int32_t count);
  // Decodes count characters from offset into out at outOffset. produced: the
  // bytes written, only those of complete groups unless paddingSeen is set (on
  // entry or by an "=" met); remaining: characters after the last complete group.
  static void DecodeBlock(std::span<const uint8_t> text, int32_t offset, int32_t count, std::span<uint8_t> out,
                          int32_t outOffset, int32_t& produced, int32_t& remaining, bool& paddingSeen);

  // Length of the text for count bytes.
  static int64_t EncodedLength(int64_t count) { return 4 * (count / 3) + (count % 3 != 0 ? 4 : 0); }
};

}  // namespace zbx
