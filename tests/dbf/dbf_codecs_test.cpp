/*
 * Tests the codecs that turn values into fixed-width byte keys whose bytewise order follows the
 * values, the millisecond scale behind timestamp keys, decoding of names from header and tag
 * buffers, BCD text, and the conversion of virtual values to raw bytes. Each test compares against
 * fixed bytes, checks that decoding returns the value, or matches an error message through
 * MessageOf. Random pairs drawn from a seeded generator check that key order follows value order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf_codecs.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/cr_shared_object.h"
#include "foundation/date_time_encoding.h"
#include "foundation/decimal_text.h"
#include "foundation/encoding.h"
#include "sqlengine/virtual_value.h"

using namespace zbx;

namespace {

// Copying a key array into a vector lets the tests use vector's lexicographic operator<, which is
// the bytewise comparison an index makes.
template <size_t N>
std::vector<uint8_t> V(const std::array<uint8_t, N>& key) {
  return std::vector<uint8_t>(key.begin(), key.end());
}

// Each int keeps only its low byte, so literals such as 0xFF can sit in a braced list of ints.
std::vector<uint8_t> V(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}

}  // namespace

// The expected bytes show the scheme: integers flip the sign bit (0 gives 0x80000000, -1 gives
// 0x7FFFFFFF), and doubles set the sign bit of positives (1.0, bits 0x3FF0..., gives 0xBFF0...)
// and invert every bit of negatives (-1.0, bits 0xBFF0..., gives 0x400FFF...).
TEST(DBFCodecs, KeysToTheBit) {
  struct Case {
    const char* what;
    std::vector<uint8_t> key, expected;
  } cases[] = {
      {"double 0.0", V(EncodeDoubleKey(0.0)), V({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"double -0.0", V(EncodeDoubleKey(-0.0)), V({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"double 1.0", V(EncodeDoubleKey(1.0)), V({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"double -1.0", V(EncodeDoubleKey(-1.0)), V({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"int32 1", V(EncodeInt32Key(1)), V({0x80, 0, 0, 1})},
      {"int32 -1", V(EncodeInt32Key(-1)), V({0x7F, 0xFF, 0xFF, 0xFF})},
      {"int32 0", V(EncodeInt32Key(0)), V({0x80, 0, 0, 0})},
      {"int32 max", V(EncodeInt32Key(INT32_MAX)), V({0xFF, 0xFF, 0xFF, 0xFF})},
      {"int32 plain 0", V(EncodeInt32KeyPlain(0)), V({0x80, 0, 0, 0})},
      {"int32 plain min", V(EncodeInt32KeyPlain(INT32_MIN)), V({0, 0, 0, 0})},
      {"int64 1", V(EncodeInt64Key(1)), V({0x80, 0, 0, 0, 0, 0, 0, 1})},
      {"int64 -2", V(EncodeInt64Key(-2)), V({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
      // 1899-12-30 00:00: 693594 days of 86400000 ms; eight zero bytes are the blank field.
      {"timestamp 0.0", V(EncodeTimestampKey(0.0)), V({0x42, 0xCB, 0x40, 0x5D, 0x84, 0x2C, 0, 0})},
      // 0001-01-01: 86400000 ms, the double 0x4194997000000000.
      {"timestamp 0001-01-01", V(EncodeTimestampKey(-693593.0)), V({0x41, 0x94, 0x99, 0x70, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, c.expected) << c.what;

  // Only the checked encoder rejects INT32_MIN; the plain encoder above maps it to four zero
  // bytes.
  EXPECT_EQ(MessageOf([] { EncodeInt32Key(INT32_MIN); }), "Integer value $80000000 not allowed");
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);

  // Decoders: both zeros give 0.0; four zero bytes (the blank) are the one value no key holds.
  EXPECT_EQ(DecodeDoubleKey(EncodeDoubleKey(0.0)), 0.0);
  EXPECT_EQ(DecodeDoubleKey(EncodeDoubleKey(-0.0)), 0.0);
  // Both zeros share one key, so decoding cannot return -0.0.
  EXPECT_FALSE(std::signbit(DecodeDoubleKey(EncodeDoubleKey(-0.0))));
  EXPECT_EQ(DecodeInt32Key(EncodeInt32Key(0)), 0);
  EXPECT_EQ(DecodeInt32Key(EncodeInt32Key(-1)), -1);
  EXPECT_EQ(DecodeInt32Key(std::array<uint8_t, 4>{}), INT32_MIN);
}

TEST(DBFCodecs, TimestampScale) {
  // The scale counts 0001-01-01 as one whole day, 86400000 ms, and 1899-12-30 as 693594 days; 0.25
  // adds six hours.
  EXPECT_EQ(DateTimeToMSecs(EncodeDateTimeEx(1, 1, 1, 0, 0, 0, 0)), 86400000.0);
  EXPECT_EQ(DateTimeToMSecs(0.0), 693594.0 * 86400000.0);
  EXPECT_EQ(DateTimeToMSecs(0.25), 693594.0 * 86400000.0 + 6 * 3600000.0);
  // Before 1899-12-30 the time of day still counts forward from midnight.
  const double early = EncodeDateTimeEx(1899, 12, 28, 6, 0, 0, 0);  // -1.25
  // Two days before 1899-12-30 leaves 693592 whole days, and the six hours are added to them
  // rather than taken away.
  EXPECT_EQ(DateTimeToMSecs(early), 693592.0 * 86400000.0 + 6 * 3600000.0);
  EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(early)), early);
  EXPECT_EQ(MSecsToDateTime(0), 0.0);

  // The decoder truncates to whole milliseconds.
  const double t = EncodeDateTimeEx(2024, 2, 29, 13, 45, 10, 123);
  TKey8 key;
  // Timestamp keys hold the plain big-endian bits of the positive millisecond count, so this key
  // is built by hand with 0.75 ms extra, which decoding must drop.
  const uint64_t bits = std::bit_cast<uint64_t>(DateTimeToMSecs(t) + 0.75);  // most of a millisecond more
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  EXPECT_EQ(DateTimeToMSecs(DecodeTimestampKey(key)), DateTimeToMSecs(t));
  EXPECT_EQ(DecodeTimestampKey(EncodeTimestampKey(0.0)), 0.0);

  // Keys that hold no timestamp raise instead of overflowing.
  for (double bad : {-5.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
    TKey8 k = EncodeTimestampKey(1.0);
    uint64_t bits = std::bit_cast<uint64_t>(bad);
    for (int i = 0; i < 8; ++i) k[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    EXPECT_NE(MessageOf([&] { DecodeTimestampKey(k); }).find("is not a valid timestamp"), std::string::npos) << bad;
  }
}

// Encoded keys compare bytewise as their values compare, and decode to them.
TEST(DBFCodecs, KeysKeepTheOrderOfRandomValues) {
  // The fixed seed makes a failing pair reproducible.
  std::mt19937_64 random(77);
  auto randomDouble = [&] {
    switch (random() % 3) {
      // Raw bits can also give NaN, which the loop skips, and infinities.
      case 0: return std::bit_cast<double>(random());  // anywhere, subnormals included
      case 1: return std::ldexp(static_cast<double>(random() % 2001) - 1000, -static_cast<int>(random() % 40));
      default: return static_cast<double>(static_cast<int>(random() % 5) - 2);  // small integers, zeros
    }
  };
  // The arithmetic shift keeps the sign while spreading magnitudes from the full range down to 0
  // or -1.
  auto randomInt32 = [&] { return static_cast<int32_t>(random()) >> (random() % 32); };
  auto randomInt64 = [&] { return static_cast<int64_t>(random()) >> (random() % 64); };
  // Whole milliseconds from 0001-01-01 to 9999-12-31.
  auto randomStamp = [&] { return MSecsToDateTime(86400000.0 + static_cast<double>(random() % 315537897600000ull)); };
  for (int i = 0; i < 20000; ++i) {
    double a = randomDouble(), b = randomDouble();
    if (std::isnan(a) || std::isnan(b)) continue;
    // The pair is skipped only when both values are zeros of either sign; a zero against a nonzero
    // value is still checked.
    if (a != 0.0 || b != 0.0) {  // -0.0 sorts just below 0.0
      EXPECT_EQ(V(EncodeDoubleKey(a)) < V(EncodeDoubleKey(b)), a < b) << a << " " << b;
      EXPECT_EQ(V(EncodeDoubleKey(a)) == V(EncodeDoubleKey(b)), a == b) << a << " " << b;
    }
    EXPECT_EQ(DecodeDoubleKey(EncodeDoubleKey(a)), a);

    int32_t x = randomInt32(), y = randomInt32();
    EXPECT_EQ(V(EncodeInt32KeyPlain(x)) < V(EncodeInt32KeyPlain(y)), x < y) << x << " " << y;
    // INT32_MIN can reach the checked encoder only through these guards, since it raises there.
    if (x != INT32_MIN) {
      EXPECT_EQ(DecodeInt32Key(EncodeInt32Key(x)), x);
    }
    if (x != INT32_MIN && y != INT32_MIN) {
      EXPECT_EQ(V(EncodeInt32Key(x)) < V(EncodeInt32Key(y)), x < y) << x << " " << y;
    }

    int64_t m = randomInt64(), n = randomInt64();
    EXPECT_EQ(V(EncodeInt64Key(m)) < V(EncodeInt64Key(n)), m < n) << m << " " << n;

    double s = randomStamp(), t = randomStamp();
    // Timestamps are compared on the millisecond scale, the same one the key stores.
    EXPECT_EQ(V(EncodeTimestampKey(s)) < V(EncodeTimestampKey(t)), DateTimeToMSecs(s) < DateTimeToMSecs(t));
    EXPECT_EQ(DateTimeToMSecs(DecodeTimestampKey(EncodeTimestampKey(s))), DateTimeToMSecs(s));
  }
}

TEST(DBFCodecs, NamesAndNumbers) {
  // The name stops at the first NUL; the bytes after it are never read.
  const uint8_t descriptor[32] = {'N', 'A', 'M', 'E', 0, 'X', 'X', 'X', 'X', 'X', 'X', 'C', 'Z'};
  EXPECT_EQ(DecodeName11(descriptor, nullptr), "NAME");
  const uint8_t full[12] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  EXPECT_EQ(DecodeName11(full, nullptr), "ABCDEFGHIJK");        // 11 bytes at most
  // With a five-byte span the decoder stops at the span's end instead of reading on to a NUL.
  EXPECT_EQ(DecodeName32(std::span(full, 5), nullptr), "ABCDE");  // never past the buffer
  const uint8_t cyrillic[11] = {0x8C, 0xAE, 0xE1, 0xAA, 0xA2, 0xA0};
  // Code page 866 bytes come back as UTF-8 Cyrillic text.
  EXPECT_EQ(DecodeName11(cyrillic, Encoding::GetEncoding(866)), "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");
  // Tag names start after four leading bytes; the 11-byte form cuts at 11 characters, the 33-byte
  // form runs to the first NUL.
  const uint8_t tag[40] = {1, 2, 3, 4, 'O', 'R', 'D', 'E', 'R', 'D', 'A', 'T', 'E', '_', 'X', 'Y'};
  EXPECT_EQ(DecodeTagName11(tag, nullptr), "ORDERDATE_X");
  EXPECT_EQ(DecodeTagName33(tag, nullptr), "ORDERDATE_XY");
  // A buffer shorter than the four leading bytes yields an empty name.
  EXPECT_EQ(DecodeTagName33(std::span(tag, 3), nullptr), "");

  // The sign and all thirteen digits survive the BCD round trip, and zero prints as a single
  // digit.
  EXPECT_EQ(BcdToText(IntToBCD(-1234567890123LL)), "-1234567890123");
  EXPECT_EQ(BcdToText(IntToBCD(0)), "0");
}

TEST(DBFCodecs, ValueBytes) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  blob->SetAsString(std::string("a\0b", 3));
  const uint8_t array[] = {1, 2, 3, 4};
  auto value = [](uint8_t kind, Variant v) {
    TVirtualValue result;
    result.ValueType = kind;
    result.Value = std::move(v);
    return result;
  };
  // Value holds "xx" while the member holds other text, showing that length comes from Value (2)
  // and the bytes from AsAnsiString.
  TVirtualValue ansi = value(vvAnsiText, Variant::FromAnsiString("xx"));
  ansi.AsAnsiString = "\xD0\x96z";
  // The length is the UTF-8 count (two bytes for U+0416 plus one); the bytes are re-encoded, so
  // U+0416 becomes 0x86 in 866.
  TVirtualValue wide = value(vvWideText, Variant::FromUnicodeString(u"\u0416z"));
  wide.AsWideString = u"\u0416z";
  const Encoding* cp866 = Encoding::GetEncoding(866);
  struct Case {
    TVirtualValue value;
    uint64_t length;
    std::vector<uint8_t> bytes;  // in code page 866
  };
  const Case cases[] = {
      {value(vvText, Variant::FromInteger(-12)), 3, V({'-', '1', '2'})},
      {ansi, 2, V({0xD0, 0x96, 'z'})},  // the value's length, the member's bytes
      {wide, 3, V({0x86, 'z'})},        // UTF-8 length, bytes in the encoding
      {value(vvBlob, Variant::FromSharedObject(blob.Get())), 3, V({'a', 0, 'b'})},
      {value(vvBlob, Variant::FromBytes(array, 4)), 4, V({1, 2, 3, 4})},
      {value(vvBlob, Variant::FromBytes(nullptr, 0)), 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueByteLength(c.value), c.length) << int(c.value.ValueType);
    EXPECT_EQ(ValueToBytes(c.value, cp866), c.bytes) << int(c.value.ValueType);
  }
  // Without an encoding, wide text is written as its UTF-8 bytes.
  EXPECT_EQ(ValueToBytes(wide, nullptr), V({0xD0, 0x96, 'z'}));
  // Every kind other than the text and blob kinds raises with its number in the message.
  for (uint8_t kind : {vvNull, vvInteger, vvFloat, uint8_t{7}}) {
    const std::string expected = "Unknown ValueType " + std::to_string(kind);
    EXPECT_EQ(MessageOf([&] { ValueByteLength(value(kind, Variant::FromInteger(1))); }), expected);
    EXPECT_EQ(MessageOf([&] { ValueToBytes(value(kind, Variant::FromInteger(1)), nullptr); }), expected);
  }
  Ref<TCRSharedObject> other = MakeShared<TCRSharedObject>();
  // A blob value must carry bytes or a TBlob; ANSI text or another shared object raises with the
  // variant's type.
  for (const Variant& v : {Variant::FromAnsiString("ab"), Variant::FromSharedObject(other.Get())}) {
    const std::string expected = "Unknown v_type " + std::to_string(v.Type());
    EXPECT_EQ(MessageOf([&] { ValueByteLength(value(vvBlob, v)); }), expected);
    EXPECT_EQ(MessageOf([&] { ValueToBytes(value(vvBlob, v), nullptr); }), expected);
  }
}
