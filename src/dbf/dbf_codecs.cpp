// The code of dbf_codecs.h: index keys and binary field encodings. Used within the DBF engine.
#include "dbf/dbf_codecs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/blob.h"
#include "foundation/date_time_encoding.h"
#include "foundation/decimal_text.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "sqlengine/virtual_value.h"

namespace zbx {
namespace {

static_assert(std::endian::native == std::endian::little, "the key codecs store through byte swaps");

template <class T>
std::array<uint8_t, sizeof(T)> StoreBigEndian(T value) {
  std::array<uint8_t, sizeof(T)> out;
  // Most significant byte first: 0x01020304 as uint32_t gives 01 02 03 04.
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  return out;
}

template <class T, size_t N>
T LoadBigEndian(std::span<const uint8_t, N> bytes) {
  static_assert(sizeof(T) == N);
  T value = 0;
  // The inverse of StoreBigEndian: 01 02 03 04 gives 0x01020304.
  for (uint8_t b : bytes) value = static_cast<T>((value << 8) | b);
  return value;
}

template <size_t N>
bool AllZero(std::span<const uint8_t, N> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

constexpr uint64_t kSign64 = uint64_t{1} << 63;
constexpr uint32_t kSign32 = uint32_t{1} << 31;

// What a kind-6 Variant holds: a blob or a byte array; "Unknown v_type %d" for anything else.
struct VariantBytes {
  const TBlob* Blob = nullptr;
  std::span<const uint8_t> Array;
};

VariantBytes BytesOf(const Variant& value) {
  // A byte array gives a span over its data; a shared object counts only when it is a TBlob.
  if (value.Type() == (varArray | varByte)) return {nullptr, {value.Array()->Data(), value.Array()->DataSize()}};
  if (value.Type() == varSharedObject)
    if (const auto* blob = dynamic_cast<const TBlob*>(TSharedObject::FromVariant(value))) return {blob, {}};
  throw Exception("Unknown v_type " + std::to_string(value.Type()));
}

void CheckTextOrBytes(const TVirtualValue& value) {
  // Any value type outside vvText..vvBlob raises "Unknown ValueType".
  if (value.ValueType < vvText || value.ValueType > vvBlob) RaiseUnknownValueType(value.ValueType);
}

std::string DecodeName(std::span<const uint8_t> bytes, size_t length, const Encoding* encoding) {
  // The name ends at `length` bytes or at its first NUL, whichever comes first.
  bytes = bytes.first(std::min(length, bytes.size()));
  auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  bytes = bytes.first(static_cast<size_t>(nul - bytes.begin()));
  return (encoding ? encoding : Encoding::GetDefault())->GetAnsiString(bytes);
}

std::span<const uint8_t> AfterEntryHeader(std::span<const uint8_t> entry) {
  // An entry of four bytes or fewer gives an empty name.
  return entry.size() > 4 ? entry.subspan(4) : std::span<const uint8_t>();
}

}  // namespace

TKey8 EncodeDoubleKey(double x) {
  // -0.0 equals 0.0 and takes its key, not the one below every negative number.
  if (x == 0.0) x = 0.0;
  uint64_t bits = std::bit_cast<uint64_t>(x);
  // Positive numbers flip the sign bit and negative ones flip every bit, so keys compare bytewise
  // like the numbers: 1.0 (0x3FF0...) becomes 0xBFF0..., -1.0 becomes 0x400F FFFF FFFF FFFF, 0.0
  // becomes 0x8000....
  bits = x < 0.0 || std::isnan(x) ? ~bits : bits ^ kSign64;
  return StoreBigEndian(bits);
}

double DecodeDoubleKey(std::span<const uint8_t, 8> key) {
  // Eight zero bytes, a blank key, read as 0.0.
  if (AllZero(key)) return 0.0;
  uint64_t bits = LoadBigEndian<uint64_t>(key);
  // A set top bit marks a non-negative number, whose sign bit alone was flipped.
  bits = (bits & kSign64) ? bits & ~kSign64 : ~bits;
  return std::bit_cast<double>(bits);
}

// Flipping the sign bit orders signed values bytewise: INT64_MIN becomes all zeros, -1 0x7FFF...,
// 0 0x8000....
TKey8 EncodeInt64Key(int64_t x) { return StoreBigEndian(static_cast<uint64_t>(x) ^ kSign64); }

TKey4 EncodeInt32Key(int32_t x) {
  // INT32_MIN would encode to four zero bytes, so it is refused here; EncodeInt32KeyPlain lets it
  // through.
  if (x == INT32_MIN) throw Exception("Integer value $80000000 not allowed");
  return EncodeInt32KeyPlain(x);
}

int32_t DecodeInt32Key(std::span<const uint8_t, 4> key) {
  return static_cast<int32_t>(LoadBigEndian<uint32_t>(key) ^ kSign32);
}

TKey4 EncodeInt32KeyPlain(int32_t x) { return StoreBigEndian(static_cast<uint32_t>(x) ^ kSign32); }

double DateTimeToMSecs(double dateTime) {
  const double days = std::trunc(dateTime);
  // The fraction is taken by absolute value and rounded to whole milliseconds: -1.25 gives days -1
  // and 21600000 ms.
  const double time = std::round(std::fabs(dateTime - days) * kMSecsPerDay);
  return (days + kDateDelta) * kMSecsPerDay + time;
}

double MSecsToDateTime(double msecs) {
  if (msecs == 0) return 0.0;
  // The negated test also rejects NaN, which compares false with everything.
  if (!(std::fabs(msecs) < 9.2e18)) throw EConvertError("'" + std::to_string(msecs) + "' is not a valid timestamp");
  const auto ms = static_cast<int64_t>(msecs);
  const int64_t date = ms / kMSecsPerDay;
  const int64_t time = ms % kMSecsPerDay;
  // Dates before day 1 and negative times fail; a time can be negative only for a negative
  // millisecond count.
  if (date > INT32_MAX || date < 1 || time < 0)
    throw EConvertError("'" + std::to_string(date) + "." + std::to_string(time) + "' is not a valid timestamp");
  return TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(time), static_cast<int32_t>(date)});
}

TKey8 EncodeTimestampKey(double dateTime) {
  // 1899-12-30 00:00 (day count 0) is a moment like any other; only a blank field is eight zero
  // bytes.
  return StoreBigEndian(std::bit_cast<uint64_t>(DateTimeToMSecs(dateTime)));
}

double DecodeTimestampKey(std::span<const uint8_t, 8> key) {
  if (AllZero(key)) return 0.0;
  // Fractions of a millisecond are dropped before the split into date and time.
  return MSecsToDateTime(std::trunc(std::bit_cast<double>(LoadBigEndian<uint64_t>(key))));
}

Bcd IntToBCD(int64_t x) {
  Bcd value{};
  TryParseDecimalText(std::to_string(x), value, u'.', u',');
  return value;
}

std::string DecodeName11(std::span<const uint8_t> bytes, const Encoding* encoding) {
  return DecodeName(bytes, 11, encoding);
}

std::string DecodeName32(std::span<const uint8_t> bytes, const Encoding* encoding) {
  return DecodeName(bytes, 32, encoding);
}

std::string DecodeTagName11(std::span<const uint8_t> entry, const Encoding* encoding) {
  return DecodeName(AfterEntryHeader(entry), 11, encoding);
}

std::string DecodeTagName33(std::span<const uint8_t> entry, const Encoding* encoding) {
  return DecodeName(AfterEntryHeader(entry), 33, encoding);
}

void RaiseUnknownValueType(uint8_t kind) { throw Exception("Unknown ValueType " + std::to_string(kind)); }

void AppendVariantBytes(const Variant& value, std::vector<uint8_t>& out) {
  VariantBytes bytes = BytesOf(value);
  if (!bytes.Blob) {
    out.insert(out.end(), bytes.Array.begin(), bytes.Array.end());
    return;
  }
  // A blob is read in full; resizing to the bytes actually read trims the buffer on a short read.
  const uint64_t size = bytes.Blob->GetSize();
  // An empty blob appends nothing.
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + size);
  out.resize(at + bytes.Blob->Read(0, size, out.data() + at));
}

uint64_t ValueByteLength(const TVirtualValue& value) {
  CheckTextOrBytes(value);
  // Text lengths are in bytes of the ANSI text, not characters.
  if (value.ValueType != vvBlob) return VarToAnsiText(value.Value).size();
  VariantBytes bytes = BytesOf(value.Value);
  return bytes.Blob ? bytes.Blob->GetSize() : bytes.Array.size();
}

std::vector<uint8_t> ValueToBytes(const TVirtualValue& value, const Encoding* encoding) {
  CheckTextOrBytes(value);
  std::vector<uint8_t> out;
  switch (value.ValueType) {
    case vvText: {
      std::string text = VarToAnsiText(value.Value);
      out.assign(text.begin(), text.end());
      break;
    }
    case vvAnsiText: out.assign(value.AsAnsiString.begin(), value.AsAnsiString.end()); break;
    // Wide text is converted with the given encoding, or the default one when none is given.
    case vvWideText: out = (encoding ? encoding : Encoding::GetDefault())->GetBytes(value.AsWideString); break;
    default: AppendVariantBytes(value.Value, out); break;
  }
  return out;
}

}  // namespace zbx
