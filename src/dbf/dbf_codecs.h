// The DBF engine's byte codecs: byte order, order-preserving index keys and the binary field encodings. Used within
// the DBF engine.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/bcd.h"

namespace zbx {

class Encoding;
class TVirtualValue;
class Variant;

// Byte order: the value with its bytes reversed; on this little-endian platform a value
// stored after Swap32 or Swap64 is in big-endian order.
constexpr uint16_t Swap16(uint16_t x) { return static_cast<uint16_t>((x >> 8) | (x << 8)); }
constexpr uint32_t Swap32(uint32_t x) { return __builtin_bswap32(x); }
constexpr uint64_t Swap64(uint64_t x) { return __builtin_bswap64(x); }

// Order-preserving keys of index files and the binary fields of the later dialects: stored
// big-endian, so that unsigned byte-wise comparison of two keys orders them like the values.
using TKey4 = std::array<uint8_t, 4>;
using TKey8 = std::array<uint8_t, 8>;

// Below 0.0 (or not a number): every bit inverted; otherwise the sign bit flipped, so that
// 0.0 (and -0.0, which equals it) gives 0x80 and seven zero bytes.
TKey8 EncodeDoubleKey(double x);
// Eight zero bytes give 0.0.
double DecodeDoubleKey(std::span<const uint8_t, 8> key);
// The value with its sign bit flipped.
TKey8 EncodeInt64Key(int64_t x);
// The dBase VII form of a long integer (its I fields and I and + keys): as EncodeInt64Key in
// 32 bits, so that the keys sort as the numbers do (0 gives 0x80 and three zero bytes). Four
// zero bytes are a blank (NULL) field, sorting first; they would be -2147483648, which raises
// "Integer value $80000000 not allowed".
TKey4 EncodeInt32Key(int32_t x);
// The number of a key EncodeInt32Key made; four zero bytes (a blank) give -2147483648.
int32_t DecodeInt32Key(std::span<const uint8_t, 4> key);
// The value with its sign bit flipped, without special cases.
TKey4 EncodeInt32KeyPlain(int32_t x);

// Milliseconds on the run-time timestamp scale: (whole days since 1899-12-30 + 693594) *
// 86400000 + milliseconds of the day, so that 0001-01-01 is day 1.
double DateTimeToMSecs(double dateTime);
// 0 gives 0.0; a count that is no timestamp raises "'%d.%d' is not a valid timestamp".
double MSecsToDateTime(double msecs);
// The double of DateTimeToMSecs, big-endian (never eight zero bytes, the blank field).
TKey8 EncodeTimestampKey(double dateTime);
// Eight zero bytes give 0.0; otherwise the big-endian double truncated to whole milliseconds.
double DecodeTimestampKey(std::span<const uint8_t, 8> key);

// The integer as a decimal record, made from its decimal text.
Bcd IntToBCD(int64_t x);

// Names of field descriptors and index tags: the first bytes of `bytes` (11, 32 or 33 of
// them, fewer when the buffer is shorter), cut at the first NUL, decoded with `encoding`
// (UTF-8 when none).
std::string DecodeName11(std::span<const uint8_t> bytes, const Encoding* encoding);
std::string DecodeName32(std::span<const uint8_t> bytes, const Encoding* encoding);
// A tag entry's name starts 4 bytes into the entry.
std::string DecodeTagName11(std::span<const uint8_t> entry, const Encoding* encoding);
std::string DecodeTagName33(std::span<const uint8_t> entry, const Encoding* encoding);

// Bytes of values handed in by the SQL engine. Kinds 3, 4 and 5 are text; kind 6 holds a blob
// or a byte array. Any other kind raises "Unknown ValueType %d"; another Variant under kind 6
// raises "Unknown v_type %d" with its type.
// The length of the value as 8-bit (UTF-8) text, or of its bytes.
uint64_t ValueByteLength(const TVirtualValue& value);
// Kind 3: the value as 8-bit text; kind 4: the 8-bit text member; kind 5: the wide text member
// encoded with `encoding` (the library default when none); kind 6: its bytes.
std::vector<uint8_t> ValueToBytes(const TVirtualValue& value, const Encoding* encoding);

[[noreturn]] void RaiseUnknownValueType(uint8_t kind);
// The bytes of a kind-6 Variant (a blob or a byte array), appended to `out`.
void AppendVariantBytes(const Variant& value, std::vector<uint8_t>& out);

}  // namespace zbx
