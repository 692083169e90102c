// The code of base64.h: Base64 with the RFC 4648 alphabet and "=" padding; text is ASCII bytes, no line breaks are
// written. Used by the secure package.
#include "foundation/base64.h"

#include <array>
#include <string>

#include "foundation/errors.h"

namespace zbx {
namespace {

// Only the first 64 characters are indices; '=' at the end is written directly and never looked
// up.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Covers the 128 ASCII codes. Every byte outside the alphabet, '=' included, maps to -1.
constexpr std::array<int32_t, 128> MakeDecodeTable() {
  std::array<int32_t, 128> table{};
  for (auto& v : table) v = -1;
  for (int32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<int32_t, 128> kDecodeTable = MakeDecodeTable();

// The sum is taken in uint64 so that offset + count cannot overflow int32.
void CheckRange(size_t size, int32_t offset, int32_t count, const char* what) {
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > size)
    throw EInvalidArgument(std::string("Base64: ") + what + " range out of bounds (offset " +
                           std::to_string(offset) + ", count " + std::to_string(count) + ")");
}

}  // namespace

std::vector<uint8_t> TBase64::Encode(std::span<const uint8_t> data) {
  return EncodeRange(data, 0, static_cast<int32_t>(data.size()));
}

std::vector<uint8_t> TBase64::EncodeRange(std::span<const uint8_t> data, int32_t offset, int32_t count) {
  CheckRange(data.size(), offset, count, "data");
  // EncodedLength rounds up to whole 4-character groups; for example, 5 bytes need 8 characters.
  std::vector<uint8_t> out(static_cast<size_t>(EncodedLength(count)));
  int32_t outCount;
  EncodeBlock(data, offset, count, out, 0, outCount);
  return out;
}

void TBase64::EncodeBlock(std::span<const uint8_t> data, int32_t offset, int32_t count, std::span<uint8_t> out,
                          int32_t outOffset, int32_t& outCount) {
  CheckRange(data.size(), offset, count, "data");
  int64_t length = EncodedLength(count);
  // CheckRange is called only when the output lacks room, and it raises in that case.
  if (outOffset < 0 || static_cast<uint64_t>(outOffset) + static_cast<uint64_t>(length) > out.size())
    CheckRange(out.size(), outOffset, static_cast<int32_t>(length), "output");
  const uint8_t* in = data.data() + offset;
  uint8_t* o = out.data() + outOffset;
  int32_t i = 0;
  // Each 3 bytes become four 6-bit indices. For example, 4D 61 6E gives 19, 22, 5 and 46, which is
  // "TWFu".
  for (; i + 3 <= count; i += 3) {
    uint32_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *o++ = kAlphabet[b2 & 63];
  }
  // One leftover byte gives 2 characters plus "==". Two leftover bytes give 3 characters plus "=".
  if (count - i == 1) {
    uint32_t b0 = in[i];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[(b0 & 3) << 4];
    *o++ = '=';
    *o++ = '=';
  } else if (count - i == 2) {
    uint32_t b0 = in[i], b1 = in[i + 1];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = kAlphabet[(b1 & 15) << 2];
    *o++ = '=';
  }
  outCount = static_cast<int32_t>(length);
}

std::vector<uint8_t> TBase64::Decode(std::span<const uint8_t> text) {
  return DecodeRange(text, 0, static_cast<int32_t>(text.size()));
}

std::vector<uint8_t> TBase64::DecodeRange(std::span<const uint8_t> text, int32_t offset, int32_t count) {
  CheckRange(text.size(), offset, count, "text");
  // Every 4 alphabet characters make 3 bytes and skipped characters only reduce that, so count*3/4
  // is an upper bound; the excess is trimmed afterwards.
  std::vector<uint8_t> out(static_cast<size_t>(static_cast<int64_t>(count) * 3 / 4));
  int32_t produced, remaining;
  // Starting with paddingSeen set makes the bytes of an unfinished last group count.
  bool paddingSeen = true;
  DecodeBlock(text, offset, count, out, 0, produced, remaining, paddingSeen);
  if (static_cast<size_t>(produced) < out.size()) out.resize(static_cast<size_t>(produced));
  return out;
}

void TBase64::DecodeBlock(std::span<const uint8_t> text, int32_t offset, int32_t count, std::span<uint8_t> out,
                          int32_t outOffset, int32_t& produced, int32_t& remaining, bool& paddingSeen) {
  CheckRange(text.size(), offset, count, "text");
  // A count of 0 only checks that outOffset lies within out.
  CheckRange(out.size(), outOffset, 0, "output");
  const size_t room = out.size() - static_cast<size_t>(outOffset);
  size_t written = 0;
  size_t complete = 0;
  uint32_t accumulator = 0;
  int bits = 0;
  int32_t end = offset + count;
  int32_t groupEnd = offset;
  for (int32_t pos = offset; pos < end; ++pos) {
    uint8_t ch = text[static_cast<size_t>(pos)];
    if (ch == '=') {
      paddingSeen = true;
      break;
    }
    if (ch >= 0x80 || kDecodeTable[ch] < 0) continue;
    accumulator = (accumulator << 6) | static_cast<uint32_t>(kDecodeTable[ch]);
    bits += 6;
    // A byte is emitted whenever 8 bits have gathered, and only the leftover bits are kept. After
    // 4 characters (24 bits) no bits are left, which marks a complete group.
    if (bits >= 8) {
      bits -= 8;
      // Writing past the room raises through CheckRange.
      if (written >= room) CheckRange(out.size(), outOffset, static_cast<int32_t>(written + 1), "output");
      out[static_cast<size_t>(outOffset) + written++] = static_cast<uint8_t>(accumulator >> bits);
      accumulator &= (1u << bits) - 1;
      if (bits == 0) {
        complete = written;
        groupEnd = pos + 1;
      }
    }
  }
  // Without padding, bytes of a partial group are written but not counted. For example, "TWFuTQ"
  // writes 4D 61 6E 4D but gives produced 3 and remaining 2, so the caller can carry "TQ" into the
  // next call.
  produced = static_cast<int32_t>(paddingSeen ? written : complete);
  remaining = end - groupEnd;
}

}  // namespace zbx
