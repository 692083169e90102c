/*
 * Tests GetNumericConverter's table and the converters it returns for the numeric family:
 * integers, floats, dtBCD fixed point, dtFmtBCD decimals and Boolean. Targets include numbers,
 * text, memos, byte buffers, blobs and variants. Put writes a test value into a source slot in its
 * type's storage form. RunConverter, RunText and RunMemo fill a TConvertInfo, call the converter
 * and read the target back, and Get and Same compare stored numbers exactly. Targets start filled
 * with a marker value, so the tests can see whether and how far a converter wrote, separating
 * untouched error results from clamped or cut ones.
 */
#include "typemap/numeric_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bcd.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/string_heap.h"
#include "foundation/variant_object.h"
#include "typemap/copy_routines.h"

namespace zbx {
namespace {

// A numeric value of any of the family's types: integers exactly, floats as doubles.
struct Num {
  // isFloat selects f over i. A non-empty dec marks a decimal and takes precedence in Show and
  // Same.
  bool isFloat = false;
  __int128 i = 0;
  double f = 0;
  std::string dec;  // a decimal (dtFmtBCD) in plain text: every stored digit, "." before the places
};
Num I(__int128 v) { return {false, v, 0, {}}; }
Num F(double v) { return {true, 0, v, {}}; }
Num D(std::string text) { return {false, 0, 0, std::move(text)}; }

// The decimal record of a plain text, keeping every digit written ("1.250": precision 4, 3 places).
Bcd MakeBcd(std::string_view text) {
  // Trace for "-1.250": sign taken off, digits 1, 2, 5, 0 set with 3 after the point. The record
  // gets Precision 4 and SignSpecialPlaces = kNegative | 3.
  Bcd b{};
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int n = 0, places = 0;
  bool fraction = false;
  for (char c : text) {
    // Digits past kMaxDigits are dropped, and places counts only the digits kept.
    if (n == Bcd::kMaxDigits) break;
    if (c == '.') {
      fraction = true;
      continue;
    }
    b.SetDigit(n++, static_cast<uint8_t>(c - '0'));
    if (fraction) ++places;
  }
  b.Precision = static_cast<uint8_t>(n);
  b.SignSpecialPlaces = static_cast<uint8_t>((negative ? Bcd::kNegative : 0) | places);
  return b;
}

// Every stored digit with the point before the places; leading integer zeros dropped.
std::string BcdRepr(const Bcd& b) {
  std::string digits;
  // A Precision above kMaxDigits is capped so Digit stays in range.
  for (int i = 0; i < std::min<int>(b.Precision, Bcd::kMaxDigits); ++i) digits.push_back(static_cast<char>('0' + b.Digit(i)));
  const int places = b.Places();
  // With more places than digits, zeros are added in front. Precision 1 with digit 5 and 4 places
  // becomes "0005", and later "0.0005".
  if (places > static_cast<int>(digits.size())) digits.insert(0, places - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - places);
  // Leading integer zeros go, so "00123.4500" shows as "123.4500". An empty integer part becomes
  // "0".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  std::string text = (b.IsNegative() ? "-" : "") + whole;
  if (places > 0) text += "." + digits.substr(digits.size() - places);
  return text;
}
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();


// Writes a value into a slot in the storage form of its type (dtBCD takes the raw count).
void Put(DataType type, const Num& v, void* slot) {
  if (type == dtFmtBCD) {
    // Decimals take the text form; the integer and float members are ignored.
    StoreLE<Bcd>(slot, MakeBcd(v.dec));
    return;
  }
  // A float is read as an integer only where it has one (the integer form is unused for floats).
  const __int128 i = !v.isFloat ? v.i : std::fabs(v.f) < 0x1p126 ? static_cast<__int128>(v.f) : 0;
  switch (type) {
    case dtInt8: StoreLE<int8_t>(slot, static_cast<int8_t>(i)); break;
    case dtUInt8: StoreLE<uint8_t>(slot, static_cast<uint8_t>(i)); break;
    case dtInt16: StoreLE<int16_t>(slot, static_cast<int16_t>(i)); break;
    case dtUInt16: StoreLE<uint16_t>(slot, static_cast<uint16_t>(i)); break;
    case dtInt32: StoreLE<int32_t>(slot, static_cast<int32_t>(i)); break;
    case dtUInt32: StoreLE<uint32_t>(slot, static_cast<uint32_t>(i)); break;
    // dtBCD is written as its raw count, the value times 10000.
    case dtInt64: case dtBCD: StoreLE<int64_t>(slot, static_cast<int64_t>(i)); break;
    case dtUInt64: StoreLE<uint64_t>(slot, static_cast<uint64_t>(i)); break;
    // A Boolean is a 16-bit word holding the raw number, so I(-1) stores 0xFFFF and I(0x100)
    // stores a word whose low byte is zero.
    case dtBool: StoreLE<uint16_t>(slot, static_cast<uint16_t>(i)); break;
    case dtSingle: StoreLE<float>(slot, static_cast<float>(v.isFloat ? v.f : static_cast<double>(i))); break;
    // Every other type, such as dtFloat, dtCurrency and dtExtended, is written as an 8-byte
    // double.
    default: StoreLE<double>(slot, v.isFloat ? v.f : static_cast<double>(i)); break;
  }
}

// The reverse of Put, applied to the target slot. Booleans read back unsigned, so True shows as
// 0xFFFF, and singles are widened to double.
Num Get(DataType type, const void* slot) {
  switch (type) {
    case dtInt8: return I(LoadLE<int8_t>(slot));
    case dtUInt8: return I(LoadLE<uint8_t>(slot));
    case dtInt16: return I(LoadLE<int16_t>(slot));
    case dtUInt16: return I(LoadLE<uint16_t>(slot));
    case dtInt32: return I(LoadLE<int32_t>(slot));
    case dtUInt32: return I(LoadLE<uint32_t>(slot));
    case dtInt64: case dtBCD: return I(LoadLE<int64_t>(slot));
    case dtUInt64: return I(LoadLE<uint64_t>(slot));
    case dtBool: return I(LoadLE<uint16_t>(slot));
    case dtFmtBCD: return D(BcdRepr(LoadLE<Bcd>(slot)));
    case dtSingle: return F(LoadLE<float>(slot));
    default: return F(LoadLE<double>(slot));
  }
}

// Text for the failure traces. __int128 is printed digit by digit, and negation goes through the
// unsigned type so the minimum does not overflow.
std::string Show(const Num& v) {
  if (!v.dec.empty()) return v.dec;
  if (v.isFloat) return std::to_string(v.f);
  const bool neg = v.i < 0;
  unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v.i) : static_cast<unsigned __int128>(v.i);
  std::string s;
  do { s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10))); m /= 10; } while (m);
  return neg ? "-" + s : s;
}

// Decimals compare as text and integers exactly. Floats also compare by sign, so 0.0 differs from
// -0.0, and NaN equals NaN.
bool Same(const Num& a, const Num& b) {
  if (a.dec != b.dec) return false;
  if (a.isFloat != b.isFloat) return false;
  if (!a.isFloat) return a.i == b.i;
  if (std::isnan(a.f) || std::isnan(b.f)) return std::isnan(a.f) && std::isnan(b.f);
  return a.f == b.f && std::signbit(a.f) == std::signbit(b.f);
}

constexpr uint8_t kUntouched = 0xA5;

struct Outcome {
  TConvertStatus status;
  std::vector<uint8_t> dest;  // the target slot after the call
  int32_t destLength = 0;     // the length the converter gave back
};

// src is zeroed and 40 bytes long, room for every source form including the 34-byte decimal. The
// target begins one byte into a marked buffer, and 40 bytes from there are copied back for
// inspection.
Outcome RunConverter(DataType source, const Num& value, DataType target, bool ignore, int32_t destLength = 0,
            int32_t destScale = 0) {
  const TConvertFunction convert = GetNumericConverter(source, target);
  EXPECT_NE(convert, nullptr) << source << " -> " << target;
  alignas(8) uint8_t src[40] = {};
  // Odd target offset: converters must not assume aligned slots.
  alignas(8) uint8_t buffer[48];
  std::memset(buffer, kUntouched, sizeof buffer);
  Put(source, value, src);
  TConvertInfo info;
  info.Source = src;
  info.Dest = buffer + 1;
  info.DestLength = destLength;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  Outcome out;
  // A missing converter yields csInvalidDataMapping, so the case fails on its status instead of
  // calling through a null pointer.
  out.status = convert ? convert(info) : csInvalidDataMapping;
  out.dest.assign(buffer + 1, buffer + 41);
  out.destLength = info.DestLength;
  // The byte before the target must keep its marker.
  EXPECT_EQ(buffer[0], kUntouched) << "wrote in front of the target";
  return out;
}

// True only if all 40 inspected bytes still hold the marker.
bool Untouched(const Outcome& o) {
  for (uint8_t b : o.dest)
    if (b != kUntouched) return false;
  return true;
}

// One conversion into a fixed-size numeric target; `stored` empty means untouched.
struct NumericCase {
  DataType source;
  Num value;
  DataType target;
  bool ignore;
  TConvertStatus status;
  std::optional<Num> stored;
  int32_t destLength = 0;
  int32_t destScale = 0;
};

// Each case runs once. The stored value is read back in the target's own form and must equal
// stored exactly; with no stored value, every inspected byte must be unwritten.
void Check(const std::vector<NumericCase>& cases) {
  for (const NumericCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << c.source << " value " << Show(c.value) << " -> " << c.target
                                    << (c.ignore ? " ignoring" : "") << " len " << c.destLength << " scale "
                                    << c.destScale);
    const Outcome o = RunConverter(c.source, c.value, c.target, c.ignore, c.destLength, c.destScale);
    EXPECT_EQ(o.status, c.status);
    if (c.stored) {
      const Num got = Get(c.target, o.dest.data());
      EXPECT_TRUE(Same(got, *c.stored)) << "stored " << Show(got) << ", expected " << Show(*c.stored);
    } else {
      EXPECT_TRUE(Untouched(o)) << "target was written";
    }
  }
}

const DataType kIntegerTypes[] = {dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64};

// Inclusive bounds. The default case serves dtUInt64, the only remaining member of kIntegerTypes.
std::pair<__int128, __int128> RangeOf(DataType t) {
  switch (t) {
    case dtInt8: return {-128, 127};
    case dtUInt8: return {0, 255};
    case dtInt16: return {-32768, 32767};
    case dtUInt16: return {0, 65535};
    case dtInt32: return {INT32_MIN, INT32_MAX};
    case dtUInt32: return {0, UINT32_MAX};
    case dtInt64: return {kI64Min, kI64Max};
    default: return {0, kU64Max};
  }
}

// Every integer pair over the boundary values of every integer type: an in-range value
// arrives exactly; an out-of-range one gives csValueOutOfRange and, only when ignoring,
// the nearest bound.
TEST(IntegerConverters, EveryPairChecksTheExactRange) {
  // 0, 1 and -1, plus each type's two bounds and the values one past them.
  std::vector<__int128> probes = {0, 1, -1};
  for (DataType t : kIntegerTypes) {
    auto [lo, hi] = RangeOf(t);
    for (__int128 v : {lo, hi, lo - 1, hi + 1}) probes.push_back(v);
  }
  for (DataType s : kIntegerTypes) {
    auto [slo, shi] = RangeOf(s);
    for (DataType t : kIntegerTypes) {
      if (s == t) continue;
      auto [tlo, thi] = RangeOf(t);
      for (__int128 v : probes) {
        // Probes the source type cannot hold are skipped.
        if (v < slo || v > shi) continue;
        const bool inside = v >= tlo && v <= thi;
        // The nearest bound: a value below tlo clamps to tlo, any other out-of-range value to thi.
        // For example, dtInt16 -1 into dtUInt8 clamps to 0.
        const __int128 bound = v < tlo ? tlo : thi;
        Check({{s, I(v), t, false, inside ? csSuccess : csValueOutOfRange,
                inside ? std::optional<Num>(I(v)) : std::nullopt},
               {s, I(v), t, true, inside ? csSuccess : csValueOutOfRange, I(inside ? v : bound)}});
      }
    }
  }
}

TEST(IntegerConverters, RangeExamples) {
  // Without ignoring, an out-of-range value leaves the target untouched. With ignoring, the same
  // status comes back but the nearest bound is stored.
  Check({
      {dtInt16, I(-1), dtUInt8, false, csValueOutOfRange, std::nullopt},
      {dtInt16, I(-1), dtUInt8, true, csValueOutOfRange, I(0)},
      {dtInt16, I(300), dtInt8, true, csValueOutOfRange, I(127)},
      {dtInt16, I(-300), dtInt8, true, csValueOutOfRange, I(-128)},
      {dtInt64, I(300), dtInt8, true, csValueOutOfRange, I(127)},
      {dtUInt32, I(UINT32_MAX), dtInt32, true, csValueOutOfRange, I(INT32_MAX)},
      {dtUInt64, I(kU64Max), dtInt8, true, csValueOutOfRange, I(127)},
      {dtUInt64, I(kU64Max), dtInt64, true, csValueOutOfRange, I(kI64Max)},
      {dtUInt64, I(kU64Max), dtInt64, false, csValueOutOfRange, std::nullopt},
      {dtInt8, I(-128), dtInt64, false, csSuccess, I(-128)},
      {dtUInt8, I(255), dtInt16, false, csSuccess, I(255)},
  });
}

TEST(IntegerConverters, FloatsBcdAndBoolean) {
  // Floating targets round to nearest. 2^53 + 1 becomes 2^53 in a double, and 2^24 + 1 becomes
  // 2^24 in a single.
  Check({
      {dtUInt64, I(kU64Max), dtFloat, false, csSuccess, F(18446744073709551615.0)},
      {dtUInt64, I(kU64Max), dtSingle, false, csSuccess, F(static_cast<float>(18446744073709551615.0))},
      {dtInt64, I(kI64Min), dtCurrency, false, csSuccess, F(-9223372036854775808.0)},
      {dtInt64, I(9007199254740993), dtExtended, false, csSuccess, F(9007199254740992.0)},
      {dtInt32, I(16777217), dtSingle, false, csSuccess, F(16777216.0)},
      // dtBCD holds value x 10000; no scale check applies to integers.
      {dtInt32, I(7), dtBCD, false, csSuccess, I(70000), 0, 3},
      {dtInt32, I(INT32_MIN), dtBCD, false, csSuccess, I(static_cast<__int128>(INT32_MIN) * 10000)},
      {dtInt64, I(922337203685477), dtBCD, false, csSuccess, I(9223372036854770000)},
      {dtInt64, I(922337203685478), dtBCD, false, csValueOutOfRange, std::nullopt},
      {dtInt64, I(922337203685478), dtBCD, true, csValueOutOfRange, I(9223372036854770000)},
      {dtInt64, I(kI64Min), dtBCD, true, csValueOutOfRange, I(-9223372036854770000)},
      {dtUInt64, I(kU64Max), dtBCD, true, csValueOutOfRange, I(9223372036854770000)},
      {dtInt8, I(0), dtBool, false, csSuccess, I(0)},
      {dtInt8, I(-1), dtBool, false, csSuccess, I(0xFFFF)},
      {dtUInt64, I(static_cast<__int128>(1) << 40), dtBool, false, csSuccess, I(0xFFFF)},
  });
}

// Byte targets receive the little-endian image, and its length as the value's (a slot longer
// than the image holds nothing else of the value); dtVarBytes puts a 16-bit length in front.
TEST(IntegerConverters, ByteImages) {
  struct ByteCase {
    DataType source;
    Num value;
    DataType target;
    int32_t destLength;
    bool ignore;
    TConvertStatus status;
    std::vector<uint8_t> bytes;  // empty: untouched
  };
  // Examples: int32 1 into dtVarBytes of 8 gives the prefix 4 followed by the 4-byte image. With
  // only 2 bytes allowed, the status is csBinaryTruncated, and ignoring stores prefix 2 plus the
  // first 2 bytes. A Boolean's image is always the 2 bytes of 1, whatever raw word it held.
  const ByteCase cases[] = {
      {dtInt32, I(1), dtVarBytes, 8, false, csSuccess, {4, 0, 1, 0, 0, 0}},
      {dtInt32, I(1), dtVarBytes, 2, false, csBinaryTruncated, {}},
      {dtInt32, I(1), dtVarBytes, 2, true, csBinaryTruncated, {2, 0, 1, 0}},
      {dtInt16, I(-2), dtBytes, 2, false, csSuccess, {0xFE, 0xFF}},
      {dtInt64, I(0x0102030405060708), dtBytes, 8, false, csSuccess, {8, 7, 6, 5, 4, 3, 2, 1}},
      {dtInt64, I(0x0102030405060708), dtBytes, 3, true, csBinaryTruncated, {8, 7, 6}},
      {dtInt64, I(1), dtBytes, 7, false, csBinaryTruncated, {}},
      {dtUInt8, I(200), dtVarBytes, 1, false, csSuccess, {1, 0, 200}},
      {dtBool, I(255), dtBytes, 2, false, csSuccess, {1, 0}},
      {dtBool, I(-1), dtVarBytes, 1, true, csBinaryTruncated, {1, 0, 1}},
      {dtBool, I(0), dtBytes, 1, false, csBinaryTruncated, {}},
      {dtSingle, F(1.0), dtBytes, 4, false, csSuccess, {0, 0, 0x80, 0x3F}},
      {dtFloat, F(-2.0), dtVarBytes, 8, false, csSuccess, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
      {dtBCD, I(15000), dtBytes, 8, false, csSuccess, {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {dtInt32, I(0x0A0B0C0D), dtBytes, 32, false, csSuccess, {0x0D, 0x0C, 0x0B, 0x0A}},
      {dtFloat, F(1.5), dtBytes, 32, false, csSuccess, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {dtBool, I(1), dtBytes, 32, false, csSuccess, {1, 0}},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.target << " len " << c.destLength);
    const Outcome o = RunConverter(c.source, c.value, c.target, c.ignore, c.destLength);
    EXPECT_EQ(o.status, c.status);
    if (c.bytes.empty()) {
      EXPECT_TRUE(Untouched(o));
    } else {
      // The image must match, the next byte must be unwritten, and DestLength must report the
      // image length without the dtVarBytes prefix.
      EXPECT_EQ(std::vector<uint8_t>(o.dest.begin(), o.dest.begin() + c.bytes.size()), c.bytes);
      EXPECT_EQ(o.dest[c.bytes.size()], kUntouched) << "wrote past the image";
      EXPECT_EQ(o.destLength, static_cast<int32_t>(c.bytes.size()) - (c.target == dtVarBytes ? 2 : 0));
    }
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(FloatConverters, IntegerTargets) {
  // 2^63 does not fit int64 but -2^63 does. Truncation goes toward zero (2.5 gives 2, -2.5 gives
  // -2). For 300.7 into dtUInt8 the fraction status is reported over the range fault, yet ignoring
  // still clamps to 255. A negative fraction is out of range for dtUInt64 but only a fraction
  // fault for dtInt8.
  Check({
      {dtFloat, F(0x1p63), dtInt64, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(0x1p63), dtInt64, true, csValueOutOfRange, I(kI64Max)},
      {dtFloat, F(-0x1p63), dtInt64, false, csSuccess, I(kI64Min)},
      {dtFloat, F(1e19), dtUInt64, false, csSuccess, I(10000000000000000000ull)},
      {dtFloat, F(0x1p64), dtUInt64, true, csValueOutOfRange, I(kU64Max)},
      {dtFloat, F(-0.5), dtUInt64, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(-0.5), dtUInt64, true, csValueOutOfRange, I(0)},
      {dtFloat, F(-0.5), dtInt8, true, csFractionTruncated, I(0)},
      {dtFloat, F(300.7), dtUInt8, false, csFractionTruncated, std::nullopt},
      {dtFloat, F(300.7), dtUInt8, true, csFractionTruncated, I(255)},
      {dtFloat, F(300.0), dtUInt8, true, csValueOutOfRange, I(255)},
      {dtFloat, F(2.5), dtInt32, false, csFractionTruncated, std::nullopt},
      {dtFloat, F(2.5), dtInt32, true, csFractionTruncated, I(2)},
      {dtFloat, F(-2.5), dtInt32, true, csFractionTruncated, I(-2)},
      {dtCurrency, F(-3.0), dtUInt16, false, csValueOutOfRange, std::nullopt},
      {dtCurrency, F(-3.0), dtUInt16, true, csValueOutOfRange, I(0)},
      {dtSingle, F(70000.0), dtUInt16, false, csValueOutOfRange, std::nullopt},
      {dtSingle, F(40000.0), dtUInt16, false, csSuccess, I(40000)},
      {dtExtended, F(1e19), dtInt32, true, csValueOutOfRange, I(INT32_MAX)},
      {dtExtended, F(-1e300), dtInt16, true, csValueOutOfRange, I(-32768)},
  });
}

// NaN and the infinities give a status for every integer target, never undefined behaviour.
TEST(FloatConverters, NonFiniteIntoIntegers) {
  for (DataType t : kIntegerTypes) {
    auto [lo, hi] = RangeOf(t);
    for (DataType s : {dtSingle, dtFloat, dtExtended}) {
      // NaN counts as a lost fraction and stores 0. The infinities count as out of range and clamp
      // to the type's bound on their side.
      Check({
          {s, F(kNaN), t, false, csFractionTruncated, std::nullopt},
          {s, F(kNaN), t, true, csFractionTruncated, I(0)},
          {s, F(kInf), t, false, csValueOutOfRange, std::nullopt},
          {s, F(kInf), t, true, csValueOutOfRange, I(hi)},
          {s, F(-kInf), t, true, csValueOutOfRange, I(lo)},
      });
    }
  }
}

TEST(FloatConverters, FloatTargets) {
  const double kSingleMax = std::numeric_limits<float>::max();
  // Out of single range, the value clamps to plus or minus the largest single. NaN passes through
  // with success, and a single's infinity widens to double with success.
  Check({
      {dtFloat, F(1e39), dtSingle, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(1e39), dtSingle, true, csValueOutOfRange, F(kSingleMax)},
      {dtFloat, F(-1e39), dtSingle, true, csValueOutOfRange, F(-kSingleMax)},
      {dtFloat, F(kSingleMax), dtSingle, false, csSuccess, F(kSingleMax)},
      // 3.4028235E38 rounds to the largest single; 3.4028236E38 rounds to infinity.
      {dtFloat, F(3.4028235e38), dtSingle, false, csSuccess, F(kSingleMax)},
      {dtFloat, F(-3.4028235e38), dtSingle, false, csSuccess, F(-kSingleMax)},
      {dtFloat, F(3.4028236e38), dtSingle, false, csValueOutOfRange, std::nullopt},
      {dtCurrency, F(3.4e38), dtSingle, false, csSuccess, F(static_cast<float>(3.4e38))},
      {dtFloat, F(kInf), dtSingle, true, csValueOutOfRange, F(kSingleMax)},
      {dtFloat, F(kNaN), dtSingle, false, csSuccess, F(kNaN)},
      {dtFloat, F(0.1), dtSingle, false, csSuccess, F(0.1f)},
      {dtSingle, F(0.1f), dtFloat, false, csSuccess, F(static_cast<double>(0.1f))},
      {dtSingle, F(-kInf), dtCurrency, false, csSuccess, F(-kInf)},
      {dtExtended, F(kNaN), dtFloat, false, csSuccess, F(kNaN)},
      {dtCurrency, F(-0.0), dtExtended, false, csSuccess, F(-0.0)},
  });
}

TEST(FloatConverters, FixedPointTarget) {
  // dtBCD keeps four places. 0.12345 loses one (1234), and scale 1 cuts 1.25 to 1.2 (12000). A
  // length of 5 with scale 0 still applies the scale check, while (5, 4) lets 1.25 through.
  Check({
      {dtFloat, F(0.1), dtBCD, false, csSuccess, I(1000)},
      {dtSingle, F(0.1f), dtBCD, false, csSuccess, I(1000)},
      {dtFloat, F(0.12345), dtBCD, false, csFractionTruncated, std::nullopt},
      {dtFloat, F(0.12345), dtBCD, true, csFractionTruncated, I(1234)},
      {dtFloat, F(-0.12345), dtBCD, true, csFractionTruncated, I(-1234)},
      {dtFloat, F(1.25), dtBCD, false, csInvalidValueScale, std::nullopt, 0, 1},
      {dtFloat, F(1.25), dtBCD, true, csInvalidValueScale, I(12000), 0, 1},
      {dtFloat, F(-1.25), dtBCD, true, csInvalidValueScale, I(-12000), 0, 1},
      {dtFloat, F(1.25), dtBCD, false, csSuccess, I(12500), 0, 2},
      {dtFloat, F(1.25), dtBCD, false, csInvalidValueScale, std::nullopt, 5, 0},
      {dtFloat, F(1.25), dtBCD, false, csSuccess, I(12500), 5, 4},
      // A fraction fault wins over the scale fault that follows it.
      {dtFloat, F(1.23456), dtBCD, true, csFractionTruncated, I(12300), 0, 2},
      {dtFloat, F(922337203685477.0), dtBCD, false, csSuccess, I(9223372036854770000)},
      {dtFloat, F(922337203685478.0), dtBCD, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(-1e300), dtBCD, true, csValueOutOfRange, I(-9223372036854770000)},
      {dtFloat, F(kInf), dtBCD, true, csValueOutOfRange, I(9223372036854770000)},
      {dtFloat, F(kNaN), dtBCD, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(kNaN), dtBCD, true, csValueOutOfRange, I(0)},
      // (dtFloat, dtBCD) serves currency values exactly; (dtCurrency, dtBCD) forgives a
      // residue of at most 0.09 ten-thousandths.
      {dtFloat, F(1.23000001), dtBCD, false, csFractionTruncated, std::nullopt},
      // Below the resolution of the residue test: still a value lost.
      {dtFloat, F(4e-9), dtBCD, false, csFractionTruncated, std::nullopt},
      {dtFloat, F(-4e-9), dtBCD, true, csFractionTruncated, I(0)},
      {dtFloat, F(1.000000004), dtBCD, true, csFractionTruncated, I(10000)},
      {dtExtended, F(1e-300), dtBCD, false, csFractionTruncated, std::nullopt},
      {dtFloat, F(123456.0001), dtBCD, false, csSuccess, I(1234560001)},
      {dtCurrency, F(1.23000001), dtBCD, false, csSuccess, I(12300)},
      {dtCurrency, F(1.2300000001), dtBCD, false, csSuccess, I(12300)},
      {dtCurrency, F(1.23001), dtBCD, false, csFractionTruncated, std::nullopt},
      {dtCurrency, F(1.23456), dtBCD, false, csFractionTruncated, std::nullopt},
      {dtCurrency, F(-1.23000001), dtBCD, false, csSuccess, I(-12300)},
  });
}

TEST(FloatConverters, BooleanTarget) {
  // Both zeros are False. Any other value, including NaN and minus infinity, is True (0xFFFF).
  Check({
      {dtFloat, F(0.0), dtBool, false, csSuccess, I(0)},
      {dtFloat, F(-0.0), dtBool, false, csSuccess, I(0)},
      {dtFloat, F(0.001), dtBool, false, csSuccess, I(0xFFFF)},
      {dtSingle, F(kNaN), dtBool, false, csSuccess, I(0xFFFF)},
      {dtCurrency, F(-kInf), dtBool, false, csSuccess, I(0xFFFF)},
  });
}

TEST(FixedPointConverters, NumericTargets) {
  // The raw count is divided by 10000: 25000 is 2.5 and truncates to 2, 3000000 is 300 and exceeds
  // dtInt8. For -5000 into dtUInt64, the status depends on ignoring: csFractionTruncated without,
  // csValueOutOfRange with.
  Check({
      {dtBCD, I(25000), dtInt16, false, csFractionTruncated, std::nullopt},
      {dtBCD, I(25000), dtInt16, true, csFractionTruncated, I(2)},
      {dtBCD, I(-25000), dtInt16, true, csFractionTruncated, I(-2)},
      {dtBCD, I(3000000), dtInt8, false, csValueOutOfRange, std::nullopt},
      {dtBCD, I(3000000), dtInt8, true, csValueOutOfRange, I(127)},
      {dtBCD, I(-10000), dtUInt32, true, csValueOutOfRange, I(0)},
      {dtBCD, I(42949672960000), dtUInt32, true, csValueOutOfRange, I(UINT32_MAX)},
      {dtBCD, I(kI64Max), dtInt64, true, csFractionTruncated, I(kI64Max / 10000)},
      {dtBCD, I(-10000), dtUInt64, false, csValueOutOfRange, std::nullopt},
      {dtBCD, I(-10000), dtUInt64, true, csValueOutOfRange, I(0)},
      {dtBCD, I(-5000), dtUInt64, false, csFractionTruncated, std::nullopt},
      {dtBCD, I(-5000), dtUInt64, true, csValueOutOfRange, I(0)},
      {dtBCD, I(15000), dtFloat, false, csSuccess, F(1.5)},
      {dtBCD, I(1), dtCurrency, false, csSuccess, F(0.0001)},
      {dtBCD, I(-12345), dtSingle, false, csSuccess, F(-1.2345f)},
      {dtBCD, I(-12345), dtBCD, true, csInvalidValueScale, I(-12300), 0, 2},
      {dtBCD, I(-12345), dtBCD, false, csInvalidValueScale, std::nullopt, 0, 2},
      {dtBCD, I(-12345), dtBCD, false, csSuccess, I(-12345)},
      {dtBCD, I(5000), dtBool, false, csFractionTruncated, std::nullopt},
      {dtBCD, I(5000), dtBool, true, csFractionTruncated, I(0)},
      {dtBCD, I(-20000), dtBool, false, csSuccess, I(0xFFFF)},
  });
}

TEST(BooleanConverters, NumericTargets) {
  // Every non-zero raw word, including 0x100 with its zero low byte, is True. True converts to 1
  // in integer and float targets and to 10000 in dtBCD, even with scale 1.
  for (int raw : {1, -1, 255, 0x100}) {
    for (DataType t : kIntegerTypes) Check({{dtBool, I(raw), t, false, csSuccess, I(1)}});
    Check({
        {dtBool, I(raw), dtSingle, false, csSuccess, F(1.0)},
        {dtBool, I(raw), dtFloat, false, csSuccess, F(1.0)},
        {dtBool, I(raw), dtBCD, false, csSuccess, I(10000), 5, 1},
    });
  }
  Check({
      {dtBool, I(0), dtInt64, false, csSuccess, I(0)},
      {dtBool, I(0), dtExtended, false, csSuccess, F(0.0)},
      {dtBool, I(0), dtBCD, false, csSuccess, I(0), 5, 0},
  });
}

TEST(IntegerConverters, DecimalTarget) {
  // Past the precision and scale, ignoring stores the largest value with the source's sign that
  // fits. For (4, 1) that is 999.9 and for (2, 2) it is 0.99. Precision 0 with a scale fits no
  // non-zero value, and the stored result reads as "0.00".
  Check({
      {dtInt32, I(12345), dtFmtBCD, false, csSuccess, D("12345")},
      {dtInt32, I(12345), dtFmtBCD, false, csValueOutOfRange, std::nullopt, 4, 1},
      {dtInt32, I(12345), dtFmtBCD, true, csValueOutOfRange, D("999.9"), 4, 1},
      {dtInt32, I(-12345), dtFmtBCD, true, csValueOutOfRange, D("-999.9"), 4, 1},
      {dtInt32, I(12345), dtFmtBCD, true, csValueOutOfRange, D("0.99"), 2, 2},
      {dtInt32, I(12345), dtFmtBCD, true, csValueOutOfRange, D("0.00"), 0, 2},
      {dtInt32, I(0), dtFmtBCD, false, csSuccess, D("0"), 0, 2},
      // Trailing integer zeros need their digits too.
      {dtInt32, I(1200), dtFmtBCD, false, csValueOutOfRange, std::nullopt, 2, 0},
      {dtInt32, I(1200), dtFmtBCD, false, csSuccess, D("1200"), 4, 0},
      {dtInt32, I(12345), dtFmtBCD, false, csSuccess, D("12345"), 5, 2},
      {dtInt64, I(kI64Min), dtFmtBCD, false, csSuccess, D("-9223372036854775808")},
      {dtUInt64, I(kU64Max), dtFmtBCD, false, csSuccess, D("18446744073709551615"), 20, 0},
      {dtUInt64, I(kU64Max), dtFmtBCD, false, csValueOutOfRange, std::nullopt, 19, 0},
  });
}

TEST(FloatConverters, DecimalTarget) {
  Check({
      {dtFloat, F(12.345), dtFmtBCD, false, csInvalidValueScale, std::nullopt, 4, 2},
      {dtFloat, F(12.345), dtFmtBCD, true, csInvalidValueScale, D("12.34"), 4, 2},
      {dtFloat, F(12345.6), dtFmtBCD, true, csValueOutOfRange, D("999.9"), 4, 1},
      {dtFloat, F(-12345.6), dtFmtBCD, true, csValueOutOfRange, D("-999.9"), 4, 1},
      {dtFloat, F(1e-6), dtFmtBCD, false, csSuccess, D("0.000001")},
      {dtFloat, F(-2.5e20), dtFmtBCD, false, csSuccess, D("-250000000000000000000")},
      {dtFloat, F(2.0 / 3.0), dtFmtBCD, false, csSuccess, D("0.666666666666667")},
      {dtSingle, F(0.1f), dtFmtBCD, false, csInvalidValueScale, std::nullopt, 10, 2},
      {dtSingle, F(0.1f), dtFmtBCD, true, csInvalidValueScale, D("0.10"), 10, 2},
      {dtFloat, F(1.5), dtFmtBCD, false, csSuccess, D("1.5"), 0, 0},
      {dtFloat, F(1.5), dtFmtBCD, false, csValueOutOfRange, std::nullopt, 0, 2},
      {dtFloat, F(1e300), dtFmtBCD, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(1e300), dtFmtBCD, true, csValueOutOfRange, D("0.00")},
      {dtFloat, F(kNaN), dtFmtBCD, false, csValueOutOfRange, std::nullopt},
      {dtFloat, F(kNaN), dtFmtBCD, true, csValueOutOfRange, D("0.00")},
      {dtCurrency, F(kInf), dtFmtBCD, true, csValueOutOfRange, D("0.00"), 5, 2},
      {dtSingle, F(-kInf), dtFmtBCD, true, csValueOutOfRange, D("0.00")},
  });
}

TEST(FixedPointConverters, DecimalTarget) {
  Check({
      {dtBCD, I(15000), dtFmtBCD, false, csSuccess, D("1.5000")},
      {dtBCD, I(5), dtFmtBCD, false, csSuccess, D("0.0005")},
      {dtBCD, I(-12345), dtFmtBCD, true, csInvalidValueScale, D("-1.23"), 3, 2},
      {dtBCD, I(-12345), dtFmtBCD, false, csInvalidValueScale, std::nullopt, 3, 2},
      {dtBCD, I(kI64Min), dtFmtBCD, false, csSuccess, D("-922337203685477.5808")},
  });
}

TEST(BooleanConverters, DecimalTargets) {
  // True becomes 1 in a decimal with no places written. Precision 0 with scale 2 holds no non-zero
  // value. A raw 2 is True and gives 1 in dtBCD with no scale fault.
  Check({
      {dtBool, I(1), dtFmtBCD, false, csSuccess, D("1"), 5, 2},
      {dtBool, I(-1), dtFmtBCD, false, csValueOutOfRange, std::nullopt, 0, 2},
      {dtBool, I(-1), dtFmtBCD, true, csValueOutOfRange, D("0.00"), 0, 2},
      {dtBool, I(0), dtFmtBCD, false, csSuccess, D("0"), 0, 2},
      {dtBool, I(2), dtBCD, false, csSuccess, I(10000), 5, 0},
  });
}

TEST(DecimalConverters, IntegerAndBooleanTargets) {
  Check({
      {dtFmtBCD, D("12.75"), dtInt8, false, csFractionTruncated, std::nullopt},
      {dtFmtBCD, D("12.75"), dtInt8, true, csFractionTruncated, I(12)},
      {dtFmtBCD, D("-12.75"), dtInt64, true, csFractionTruncated, I(-12)},
      {dtFmtBCD, D("12.000"), dtUInt8, false, csSuccess, I(12)},
      {dtFmtBCD, D("-200"), dtInt8, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("-200"), dtInt8, true, csValueOutOfRange, I(-128)},
      {dtFmtBCD, D("-200.5"), dtInt8, true, csFractionTruncated, I(-128)},
      {dtFmtBCD, D("0004294967295"), dtUInt32, false, csSuccess, I(UINT32_MAX)},
      {dtFmtBCD, D("-9223372036854775808"), dtInt64, false, csSuccess, I(kI64Min)},
      {dtFmtBCD, D("18446744073709551615"), dtUInt64, false, csSuccess, I(kU64Max)},
      {dtFmtBCD, D("9223372036854775807.9"), dtInt64, true, csFractionTruncated, I(kI64Max)},
      {dtFmtBCD, D("-0.5"), dtUInt64, true, csFractionTruncated, I(0)},
      {dtFmtBCD, D("0.5"), dtBool, false, csFractionTruncated, std::nullopt},
      {dtFmtBCD, D("0.5"), dtBool, true, csFractionTruncated, I(0)},
      {dtFmtBCD, D("-3"), dtBool, false, csSuccess, I(0xFFFF)},
      {dtFmtBCD, D("0.000"), dtBool, false, csSuccess, I(0)},
  });
}

// An integer part beyond the 64-bit range is out of range, as a float's (it raised the conversion
// error "... is an invalid integer", ignoring or not); ignoring, the target takes its nearest bound.
// A Boolean is True.
TEST(DecimalConverters, IntegerPartBeyond64BitsIsOutOfRange) {
  // A Boolean target reads the huge decimal as True, and ignoring reports the lost fraction.
  Check({
      {dtFmtBCD, D("1234567890123456789012345"), dtInt32, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("1234567890123456789012345"), dtInt32, true, csValueOutOfRange, I(INT32_MAX)},
      {dtFmtBCD, D("1234567890123456789012345.5"), dtInt8, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("-1234567890123456789012345.5"), dtInt8, true, csValueOutOfRange, I(-128)},
      {dtFmtBCD, D("9223372036854775808"), dtInt64, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("9223372036854775808"), dtInt64, true, csValueOutOfRange, I(kI64Max)},
      {dtFmtBCD, D("-9223372036854775809"), dtInt16, true, csValueOutOfRange, I(-32768)},
      {dtFmtBCD, D("-9223372036854775809"), dtInt64, true, csValueOutOfRange, I(kI64Min)},
      {dtFmtBCD, D("18446744073709551616"), dtUInt64, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("18446744073709551616"), dtUInt64, true, csValueOutOfRange, I(kU64Max)},
      {dtFmtBCD, D("-1"), dtUInt64, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("-1"), dtUInt64, true, csValueOutOfRange, I(0)},
      {dtFmtBCD, D("100000000000000000000000000000"), dtBool, false, csSuccess, I(0xFFFF)},
      {dtFmtBCD, D("-100000000000000000000000000000.5"), dtBool, true, csFractionTruncated, I(0xFFFF)},
  });
}

TEST(DecimalConverters, FloatTargets) {
  Check({
      // The nearest double, not a sum of digit products.
      {dtFmtBCD, D("0.3"), dtFloat, false, csSuccess, F(0.3)},
      {dtFmtBCD, D("-0.1"), dtCurrency, false, csSuccess, F(-0.1)},
      {dtFmtBCD, D("123456789012345678901234567890.123456789"), dtExtended, false, csSuccess,
       F(123456789012345678901234567890.123456789)},
      {dtFmtBCD, D("." + std::string(62, '0') + "1"), dtFloat, false, csSuccess, F(1e-63)},
      {dtFmtBCD, D("0.3"), dtSingle, false, csSuccess, F(0.3f)},
      {dtFmtBCD, D("1000000000000000000000000000000000000000"), dtSingle, false, csValueOutOfRange, std::nullopt},
      {dtFmtBCD, D("-1000000000000000000000000000000000000000"), dtSingle, true, csValueOutOfRange,
       F(-std::numeric_limits<float>::max())},
  });
}

TEST(DecimalConverters, DecimalTargets) {
  Check({
      {dtFmtBCD, D("1.250"), dtBCD, false, csSuccess, I(12500)},
      {dtFmtBCD, D("1.23456"), dtBCD, false, csFractionTruncated, std::nullopt},
      {dtFmtBCD, D("1.23456"), dtBCD, true, csFractionTruncated, I(12345)},
      {dtFmtBCD, D("1000000000000000000000000000000"), dtBCD, false, csValueOutOfRange, I(kI64Max)},
      {dtFmtBCD, D("-1000000000000000000000000000000"), dtBCD, false, csValueOutOfRange, I(kI64Min)},
      {dtFmtBCD, D("1000000000000000000000000000000"), dtBCD, false, csValueOutOfRange, std::nullopt, 0, 2},
      {dtFmtBCD, D("123.45"), dtFmtBCD, true, csInvalidValueScale, D("123.4"), 4, 1},
      {dtFmtBCD, D("123.45"), dtFmtBCD, true, csValueOutOfRange, D("99.9"), 3, 1},
      {dtFmtBCD, D("123.45"), dtFmtBCD, false, csInvalidValueScale, std::nullopt, 4, 1},
      {dtFmtBCD, D("00123.4500"), dtFmtBCD, false, csSuccess, D("123.4500")},
  });
}

// The converter table: every pair of the family exists once, a type never converts to
// itself (the decimals excepted), dtFloat and dtCurrency share their converters.
TEST(NumericConverterTable, Pairs) {
  const DataType sources[] = {dtInt8,  dtUInt8,  dtInt16,    dtUInt16,   dtInt32, dtUInt32, dtInt64, dtUInt64,
                              dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD,  dtFmtBCD, dtBool};
  for (DataType s : sources) {
    for (DataType t : sources) {
      // Same-type pairs are absent except the two decimal types, which convert to themselves.
      const bool expected = s != t || s == dtBCD || s == dtFmtBCD;
      const bool floatPair = (s == dtFloat || s == dtCurrency) && (t == dtFloat || t == dtCurrency);
      EXPECT_EQ(GetNumericConverter(s, t) != nullptr, expected) << s << " -> " << t;
      if (floatPair && s != t) {
        EXPECT_EQ(GetNumericConverter(s, t), &TCopyRoutines::CopyFloatValue);
      }
    }
    if (s != dtFloat && s != dtCurrency) {
      // As targets, dtFloat and dtCurrency share the converter for every other source. As sources
      // they share one into every target except dtBCD.
      EXPECT_EQ(GetNumericConverter(s, dtFloat), GetNumericConverter(s, dtCurrency)) << s;
      EXPECT_EQ(GetNumericConverter(dtFloat, s) != nullptr, true);
      if (s != dtBCD) {
        EXPECT_EQ(GetNumericConverter(dtFloat, s), GetNumericConverter(dtCurrency, s)) << s;
      }
    }
  }
  // The currency-to-dtBCD converter tolerates a small residue, so it differs from the float one.
  EXPECT_NE(GetNumericConverter(dtCurrency, dtBCD), GetNumericConverter(dtFloat, dtBCD));
  // Text-type targets also have separate converters, since currency text is rounded to four
  // decimals.
  for (DataType t : {dtString, dtExtString, dtWideString, dtExtWideString, dtMemo, dtWideMemo})
    EXPECT_NE(GetNumericConverter(dtCurrency, t), GetNumericConverter(dtFloat, t)) << t;
  // Pairs with a non-numeric side have no entry in this table.
  EXPECT_EQ(GetNumericConverter(dtInt32, dtDate), nullptr);
  EXPECT_EQ(GetNumericConverter(dtString, dtInt32), nullptr);
  EXPECT_EQ(GetNumericConverter(dtBool, dtGuid), nullptr);
}

// ---------------------------------------------------------------------------------------
// Text targets. Every case runs into all four text types: the 8-bit and UTF-16 texts in
// the slot and in the string heap must agree.

struct TextOutcome {
  TConvertStatus status;
  std::optional<std::string> text;  // empty: the target was not written
  int32_t destLength;
  int32_t sourceLength;
};

// dtString and dtWideString write into the fixed buffer. The Ext targets keep a heap buffer
// pointer in slot, and Dest points at slot. With a positive destOffset, the Ext targets start from
// an old six-'#' heap buffer so the kept front shows.
TextOutcome RunText(DataType source, const Num& value, DataType target, int32_t destLength, bool ignore,
                    int32_t destOffset = 0) {
  alignas(8) uint8_t src[40] = {};
  Put(source, value, src);
  TStringHeap heap;
  alignas(8) char16_t buffer[64];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The 8-bit target is refilled byte by byte: char16_t '#' has a zero high byte, which would read
  // as the terminator.
  if (target == dtString) std::memset(buffer, '#', sizeof buffer);
  void* slot = nullptr;
  if (target == dtExtString && destOffset > 0) slot = heap.NewAnsiString("######", 6);
  if (target == dtExtWideString && destOffset > 0) slot = heap.NewWideString(u"######", 6);
  const void* const before = slot;
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = src;
  info.Dest = (target == dtExtString || target == dtExtWideString) ? static_cast<void*>(&slot) : buffer;
  info.DestOffset = destOffset;
  info.DestLength = destLength;
  info.IgnoreConvertErrors = ignore;
  const TConvertFunction convert = GetNumericConverter(source, target);
  EXPECT_NE(convert, nullptr);
  TextOutcome out{convert ? convert(info) : csInvalidDataMapping, std::nullopt, info.DestLength, info.SourceLength};
  // Keeps each code unit's low byte, which is enough for the ASCII texts expected.
  auto narrow = [](std::u16string_view w) {
    std::string t;
    for (char16_t c : w) t.push_back(static_cast<char>(c));
    return t;
  };
  switch (target) {
    case dtString: {
      const char* p = reinterpret_cast<const char*>(buffer);
      if (std::string_view(p, sizeof buffer).find_first_not_of('#') != std::string_view::npos)
        out.text = std::string(p, strnlen(p, sizeof buffer));
      break;
    }
    case dtWideString:
      if (std::u16string_view(buffer, std::size(buffer)).find_first_not_of(u'#') != std::u16string_view::npos)
        out.text = narrow(buffer);
      break;
    case dtExtString:
      // A heap target counts as written only if the converter replaced the pointer.
      if (slot != before) out.text = std::string(static_cast<const char*>(slot));
      break;
    default:
      if (slot != before) out.text = narrow(static_cast<const char16_t*>(slot));
      break;
  }
  // Releases whichever buffer the slot ends with.
  if (slot) heap.DisposeBuf(slot);
  return out;
}

struct NumericTextCase {
  DataType source;
  Num value;
  int32_t destLength;
  bool ignore;
  TConvertStatus status;
  std::optional<std::string> text;
  int32_t writtenLength;  // DestLength afterwards
};

// Every case runs into all four text targets. Status, text and the final DestLength must be the
// same for each.
void CheckText(const std::vector<NumericTextCase>& cases) {
  for (const NumericTextCase& c : cases) {
    for (DataType target : {dtString, dtWideString, dtExtString, dtExtWideString}) {
      SCOPED_TRACE(::testing::Message() << "source " << c.source << " value " << Show(c.value) << " -> " << target
                                      << " len " << c.destLength << (c.ignore ? " ignoring" : ""));
      const TextOutcome o = RunText(c.source, c.value, target, c.destLength, c.ignore);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.text, c.text);
      EXPECT_EQ(o.destLength, c.writtenLength);
    }
  }
}

TEST(IntegerConverters, TextTargets) {
  // When the text is longer than DestLength, the status is csValueOverflow. Ignoring writes the
  // first DestLength characters. DestLength ends as the written length: 20 with room, or the
  // limit.
  CheckText({
      {dtInt64, I(kI64Min), 25, false, csSuccess, "-9223372036854775808", 20},
      {dtInt64, I(kI64Min), 5, false, csValueOverflow, std::nullopt, 5},
      {dtInt64, I(kI64Min), 5, true, csValueOverflow, "-9223", 5},
      {dtInt32, I(-12345), 3, true, csValueOverflow, "-12", 3},
      {dtUInt64, I(kU64Max), 20, false, csSuccess, "18446744073709551615", 20},
      {dtInt8, I(0), 1, false, csSuccess, "0", 1},
      {dtUInt16, I(65535), 5, false, csSuccess, "65535", 5},
  });
}

TEST(FloatConverters, TextTargets) {
  CheckText({
      {dtFloat, F(1e15), 20, false, csSuccess, "1E15", 4},
      {dtFloat, F(999999999999999.0), 20, false, csSuccess, "999999999999999", 15},
      {dtFloat, F(-2.5e20), 20, false, csSuccess, "-2.5E20", 7},
      {dtFloat, F(1e-6), 20, false, csSuccess, "1E-6", 4},
      {dtFloat, F(2.0 / 3.0), 20, false, csSuccess, "0.666666666666667", 17},
      {dtSingle, F(0.1f), 20, false, csSuccess, "0.1000000015", 12},
      {dtFloat, F(kNaN), 20, false, csSuccess, "Nan", 3},
      {dtCurrency, F(kInf), 20, false, csSuccess, "+Inf", 4},
      // Currency: its four decimals whole, more rounded to them.
      {dtCurrency, F(123456789012.3456), 20, false, csSuccess, "123456789012.3456", 17},
      {dtCurrency, F(0.1 + 0.2), 20, false, csSuccess, "0.3", 3},
      {dtCurrency, F(-0.00004), 20, false, csSuccess, "0", 1},
      {dtExtended, F(-kInf), 20, false, csSuccess, "-Inf", 4},
      // Only fraction digits lost: csFractionTruncated; integer digits lost: csValueOverflow.
      {dtFloat, F(1234.5678), 6, false, csFractionTruncated, std::nullopt, 6},
      {dtFloat, F(1234.5678), 6, true, csFractionTruncated, "1234.5", 6},
      {dtFloat, F(1234.5678), 4, true, csFractionTruncated, "1234", 4},
      {dtFloat, F(12345678.5), 6, false, csValueOverflow, std::nullopt, 6},
      {dtFloat, F(12345678.5), 6, true, csValueOverflow, "123456", 6},
      {dtFloat, F(1e15), 3, false, csValueOverflow, std::nullopt, 3},
      {dtFloat, F(kNaN), 2, true, csValueOverflow, "Na", 2},
  });
}

TEST(BooleanConverters, TextTargets) {
  CheckText({
      {dtBool, I(1), 3, false, csValueOverflow, std::nullopt, 3},
      {dtBool, I(1), 3, true, csValueOverflow, "Tru", 3},
      {dtBool, I(-1), 10, false, csSuccess, "True", 4},
      {dtBool, I(255), 4, false, csSuccess, "True", 4},
      {dtBool, I(0), 5, false, csSuccess, "False", 5},
      {dtBool, I(0), 4, false, csValueOverflow, std::nullopt, 4},
  });
}

// Text written after DestOffset characters: the heap targets keep the old buffer's first
// characters, the fixed targets write from that position.
TEST(NumericTextTargets, DestOffsetKeepsTheFront) {
  for (DataType target : {dtString, dtWideString, dtExtString, dtExtWideString}) {
    SCOPED_TRACE(target);
    // With offset 3, DestLength counts the 3 kept characters plus "-42".
    const TextOutcome o = RunText(dtInt32, I(-42), target, 10, false, 3);
    EXPECT_EQ(o.status, csSuccess);
    EXPECT_EQ(o.text, "###-42");
    EXPECT_EQ(o.destLength, 6);
    // Offset 3 of a 6-character limit leaves 3 characters, so 1.25 is cut to "1.2" and loses a
    // fraction digit.
    const TextOutcome cut = RunText(dtFloat, F(1.25), target, 6, true, 3);
    EXPECT_EQ(cut.status, csFractionTruncated);
    EXPECT_EQ(cut.text, "###1.2");
  }
}

// ---------------------------------------------------------------------------------------
// Text blobs

struct MemoOutcome {
  TConvertStatus status;
  std::u16string text;  // the blob's text, widened for 8-bit blobs
  bool unicode;
  int32_t destLength;
};

// The blob is created in oldUnicode's kind. Old 8-bit text is made by copying each code unit into
// a char. The slot starts one byte in, so its pointer is unaligned, and the Ref keeps the blob
// alive for the read-back.
MemoOutcome RunMemo(DataType source, const Num& value, DataType target, int32_t destLength, bool ignore,
                    const char16_t* oldText = nullptr, bool oldUnicode = false) {
  alignas(8) uint8_t src[40] = {};
  Put(source, value, src);
  Ref<TBlob> blob = Ref<TBlob>::Adopt(new TBlob(oldUnicode));
  if (oldText) {
    if (oldUnicode)
      blob->SetAsWideString(oldText);
    else
      blob->SetAsString(std::string(oldText, oldText + std::char_traits<char16_t>::length(oldText)));
  }
  uint8_t slot[9];
  StorePtr<TBlob>(slot + 1, blob.Get());
  TConvertInfo info;
  info.Source = src;
  info.Dest = slot + 1;
  info.DestLength = destLength;
  info.IgnoreConvertErrors = ignore;
  // The converter is called without a null check, so the pair must exist.
  MemoOutcome out{GetNumericConverter(source, target)(info), {}, blob->GetIsUnicode(), info.DestLength};
  if (blob->GetIsUnicode()) {
    out.text = blob->GetAsWideString();
  } else {
    const std::string t = blob->GetAsString();
    out.text.assign(t.begin(), t.end());
  }
  return out;
}

TEST(NumericMemoTargets, WriteSteps) {
  struct MemoCase {
    DataType source;
    Num value;
    DataType target;
    int32_t destLength;
    bool ignore;
    TConvertStatus status;
    std::u16string text;
    int32_t writtenLength;
  };
  // DestLength 0 sets no limit. Over the limit without ignoring, the blob keeps "old". Integers
  // and Booleans report csStringTruncated, while floats use the fraction and overflow statuses of
  // the text targets.
  const MemoCase cases[] = {
      {dtInt16, I(5), dtMemo, 0, false, csSuccess, u"5", 1},
      {dtInt16, I(-12345), dtWideMemo, 0, false, csSuccess, u"-12345", 6},
      {dtInt16, I(-12345), dtMemo, 3, false, csStringTruncated, u"old", 3},
      {dtInt16, I(-12345), dtMemo, 3, true, csStringTruncated, u"-12", 3},
      {dtBool, I(1), dtMemo, 2, true, csStringTruncated, u"Tr", 2},
      {dtBool, I(0), dtWideMemo, 0, false, csSuccess, u"False", 5},
      {dtFloat, F(1234.5678), dtMemo, 0, false, csSuccess, u"1234.5678", 9},
      {dtFloat, F(1234.5678), dtMemo, 6, false, csFractionTruncated, u"old", 6},
      {dtFloat, F(1234.5678), dtWideMemo, 6, true, csFractionTruncated, u"1234.5", 6},
      {dtFloat, F(12345678.5), dtMemo, 6, true, csValueOverflow, u"123456", 6},
      {dtFloat, F(12345678.5), dtMemo, 6, false, csValueOverflow, u"old", 6},
      {dtSingle, F(kNaN), dtWideMemo, 0, false, csSuccess, u"Nan", 3},
  };
  for (const MemoCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " " << Show(c.value) << " -> " << c.target << " len "
                                    << c.destLength);
    // The old value is 8-bit text for dtMemo, UTF-16 for dtWideMemo.
    const MemoOutcome o = RunMemo(c.source, c.value, c.target, c.destLength, c.ignore, u"old", c.target == dtWideMemo);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.unicode, c.target == dtWideMemo);
    EXPECT_EQ(o.destLength, c.writtenLength);
  }
}

TEST(NumericMemoTargets, EmptyBlobTakesTheTargetKindOtherKindFails) {
  // An empty blob takes the target's text kind, whatever kind it was created with.
  EXPECT_TRUE(RunMemo(dtInt32, I(7), dtWideMemo, 0, false, nullptr, false).unicode);
  EXPECT_FALSE(RunMemo(dtInt32, I(7), dtMemo, 0, false, nullptr, true).unicode);
  // A blob that already holds text of the other kind raises EAssertionFailed.
  EXPECT_THROW(RunMemo(dtInt16, I(5), dtMemo, 0, false, u"wide", true), EAssertionFailed);
  EXPECT_THROW(RunMemo(dtFloat, F(5), dtWideMemo, 0, false, u"ansi", false), EAssertionFailed);

  alignas(8) uint8_t src[8] = {};
  void* none = nullptr;
  TConvertInfo info;
  info.Source = src;
  info.Dest = &none;
  // A null blob pointer in the slot also raises EAssertionFailed.
  EXPECT_THROW(GetNumericConverter(dtBool, dtMemo)(info), EAssertionFailed);
}

// ---------------------------------------------------------------------------------------
// Heap-kept byte targets

TEST(NumericByteTargets, HeapBuffers) {
  struct HeapCase {
    DataType source;
    Num value;
    DataType target;
    int32_t destLength;
    bool ignore;
    TConvertStatus status;
    std::vector<uint8_t> bytes;  // the new buffer's content; empty: slot unchanged
    int32_t writtenLength;
  };
  // dtBytesByRef reports the image length, 4 for an int32 allowed 8 bytes. dtExtVarBytes puts a
  // 2-byte length in front and leaves DestLength at the limit.
  const HeapCase cases[] = {
      {dtInt32, I(1), dtBytesByRef, 8, false, csSuccess, {1, 0, 0, 0}, 4},
      {dtInt32, I(1), dtBytesByRef, 2, false, csBinaryTruncated, {}, 2},
      {dtInt32, I(1), dtBytesByRef, 2, true, csBinaryTruncated, {1, 0}, 2},
      {dtInt8, I(-1), dtBytesByRef, 1, false, csSuccess, {0xFF}, 1},
      {dtInt32, I(1), dtExtVarBytes, 8, false, csSuccess, {4, 0, 1, 0, 0, 0}, 8},
      {dtInt32, I(1), dtExtVarBytes, 2, true, csBinaryTruncated, {2, 0, 1, 0}, 2},
      {dtUInt64, I(kU64Max), dtExtVarBytes, 4, false, csBinaryTruncated, {}, 4},
      {dtBool, I(7), dtBytesByRef, 2, false, csSuccess, {1, 0}, 2},
      {dtBCD, I(1), dtExtVarBytes, 8, false, csSuccess, {8, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 8},
      {dtSingle, F(1.0), dtBytesByRef, 4, false, csSuccess, {0, 0, 0x80, 0x3F}, 4},
  };
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.target << " len " << c.destLength);
    alignas(8) uint8_t src[40] = {};
    Put(c.source, c.value, src);
    TStringHeap heap;
    // The old 4-byte heap buffer shows whether the slot was replaced.
    void* old = heap.NewBuf(4);
    uint8_t slot[9];
    StorePtr<void>(slot + 1, old);
    TConvertInfo info;
    info.StringHeap = &heap;
    info.Source = src;
    info.Dest = slot + 1;
    info.DestLength = c.destLength;
    info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetNumericConverter(c.source, c.target)(info), c.status);
    EXPECT_EQ(info.DestLength, c.writtenLength);
    void* now = LoadPtr<void>(slot + 1);
    // An unwritten target keeps the old pointer, and its reference count is still one.
    if (c.bytes.empty()) {
      EXPECT_EQ(now, old);
      EXPECT_EQ(TStringHeap::RefCount(old), TStringHeap::RefOne);
    } else {
      ASSERT_NE(now, old);
      const uint8_t* p = static_cast<const uint8_t*>(now);
      EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes.size()), c.bytes);
    }
    // Frees the buffer the slot ends with, new or old.
    heap.DisposeBuf(now);
  }
}

// ---------------------------------------------------------------------------------------
// Variant and blob targets, decimal text

TEST(NumericVariantTarget, TypesAndValues) {
  struct VariantCase {
    DataType source;
    Num value;
    VarType type;
    Num held;
  };
  // Integer sources map to the variant type of the same width and sign. Floats, dtBCD and dtFmtBCD
  // become varDouble, and True is held as -1.
  const VariantCase cases[] = {
      {dtInt8, I(-5), varShortInt, I(-5)},
      {dtUInt8, I(200), varByte, I(200)},
      {dtInt16, I(-300), varSmallint, I(-300)},
      {dtUInt16, I(65535), varWord, I(65535)},
      {dtInt32, I(INT32_MIN), varInteger, I(INT32_MIN)},
      {dtUInt32, I(UINT32_MAX), varLongWord, I(UINT32_MAX)},
      {dtInt64, I(kI64Min), varInt64, I(kI64Min)},
      {dtUInt64, I(kU64Max), varUInt64, I(kU64Max)},
      {dtSingle, F(0.1f), varDouble, F(static_cast<double>(0.1f))},
      {dtCurrency, F(12.5), varDouble, F(12.5)},
      {dtExtended, F(kNaN), varDouble, F(kNaN)},
      {dtBCD, I(-12345), varDouble, F(-1.2345)},
      {dtFmtBCD, D("0.3"), varDouble, F(0.3)},
      {dtBool, I(2), varBoolean, I(-1)},
      {dtBool, I(0), varBoolean, I(0)},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " " << Show(c.value));
    alignas(8) uint8_t src[40] = {};
    Put(c.source, c.value, src);
    Ref<TVariantObject> holder = Ref<TVariantObject>::Adopt(new TVariantObject);
    // The string value already in the holder shows that the converter replaces the variant's type
    // as well as its value.
    holder->Value = Variant::FromAnsiString("previous value");
    uint8_t slot[9];
    StorePtr<TVariantObject>(slot + 1, holder.Get());
    TConvertInfo info;
    info.Source = src;
    info.Dest = slot + 1;
    EXPECT_EQ(GetNumericConverter(c.source, dtVariant)(info), csSuccess);
    const Variant& v = holder->Value;
    ASSERT_EQ(v.Type(), c.type);
    Num held;
    switch (c.type) {
      case varShortInt: held = I(v.AsShortInt()); break;
      case varByte: held = I(v.AsByte()); break;
      case varSmallint: held = I(v.AsSmallint()); break;
      case varWord: held = I(v.AsWord()); break;
      case varInteger: held = I(v.AsInteger()); break;
      case varLongWord: held = I(v.AsLongWord()); break;
      case varInt64: held = I(v.AsInt64()); break;
      case varUInt64: held = I(v.AsUInt64()); break;
      case varBoolean: held = I(v.AsBooleanWord()); break;
      default: held = F(v.AsDouble()); break;
    }
    EXPECT_TRUE(Same(held, c.held)) << Show(held);
  }
}

// The byte image goes into the blob, which is emptied first; its text kind is kept.
TEST(NumericBlobTarget, ByteImages) {
  struct BlobCase {
    DataType source;
    Num value;
    int32_t destLength;
    bool ignore;
    TConvertStatus status;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd', '!', '!', '!', '!', '!', '!', '!', '!'};
  // DestLength 0 means no limit. A short limit without ignoring leaves the blob's old bytes.
  // DestLength itself is never changed.
  const BlobCase cases[] = {
      {dtInt32, I(0x01020304), 0, false, csSuccess, {4, 3, 2, 1}},
      {dtInt32, I(0x01020304), 2, false, csBinaryTruncated, old},
      {dtInt32, I(0x01020304), 2, true, csBinaryTruncated, {4, 3}},
      {dtUInt8, I(9), 1, false, csSuccess, {9}},
      {dtBool, I(-1), 0, false, csSuccess, {1, 0}},
      {dtFloat, F(-2.0), 8, false, csSuccess, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
      {dtBCD, I(1), 0, false, csSuccess, {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const BlobCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " " << Show(c.value) << " len " << c.destLength);
    alignas(8) uint8_t src[40] = {};
    Put(c.source, c.value, src);
    Ref<TBlob> blob = Ref<TBlob>::Adopt(new TBlob(false));
    blob->SetBytes(old);
    uint8_t slot[9];
    StorePtr<TBlob>(slot + 1, blob.Get());
    TConvertInfo info;
    info.Source = src;
    info.Dest = slot + 1;
    info.DestLength = c.destLength;
    info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetNumericConverter(c.source, dtBlob)(info), c.status);
    EXPECT_EQ(blob->GetBytes(), c.bytes);
    EXPECT_EQ(info.DestLength, c.destLength);
  }
  // The 34 bytes of a decimal as stored.
  alignas(8) uint8_t src[40] = {};
  Put(dtFmtBCD, D("-12.50"), src);
  Ref<TBlob> blob = Ref<TBlob>::Adopt(new TBlob(false));
  uint8_t slot[8];
  StorePtr<TBlob>(slot, blob.Get());
  TConvertInfo info;
  info.Source = src;
  info.Dest = slot;
  EXPECT_EQ(GetNumericConverter(dtFmtBCD, dtBlob)(info), csSuccess);
  // SourceLength reports the 34 bytes taken from the source.
  EXPECT_EQ(info.SourceLength, 34);
  EXPECT_EQ(blob->GetBytes(), std::vector<uint8_t>(src, src + 34));
}

TEST(DecimalConverters, TextTargets) {
  // dtFmtBCD text keeps every stored digit, including leading and trailing zeros, and a bare
  // fraction gains a "0" before the point. dtBCD text drops trailing fraction zeros, and a whole
  // value drops the point ("-3"). Cutting follows the same fraction and overflow rules as the
  // other text targets.
  CheckText({
      {dtFmtBCD, D("12.50"), 10, false, csSuccess, "12.50", 5},
      {dtFmtBCD, D("-.05"), 10, false, csSuccess, "-0.05", 5},
      {dtFmtBCD, D("007"), 10, false, csSuccess, "007", 3},
      {dtFmtBCD, D("12.50"), 4, false, csFractionTruncated, std::nullopt, 4},
      {dtFmtBCD, D("12.50"), 4, true, csFractionTruncated, "12.5", 4},
      {dtFmtBCD, D("12345.6"), 4, true, csValueOverflow, "1234", 4},
      {dtBCD, I(15000), 10, false, csSuccess, "1.5", 3},
      {dtBCD, I(-5000), 10, false, csSuccess, "-0.5", 4},
      {dtBCD, I(123456), 10, false, csSuccess, "12.3456", 7},
      {dtBCD, I(-30000), 10, false, csSuccess, "-3", 2},
      {dtBCD, I(123456), 4, true, csFractionTruncated, "12.3", 4},
  });
  // Memo targets get the same decimal text and the same cut.
  const MemoOutcome o = RunMemo(dtFmtBCD, D("12.50"), dtWideMemo, 4, true);
  EXPECT_EQ(o.status, csFractionTruncated);
  EXPECT_EQ(o.text, u"12.5");
  const MemoOutcome b = RunMemo(dtBCD, I(-5000), dtMemo, 0, false);
  EXPECT_EQ(b.status, csSuccess);
  EXPECT_EQ(b.text, u"-0.5");
}

// Every pair of the family over zeros, bounds, NaN and the infinities, ignoring and not:
// a status always, the target written only within its slot (the sanitizer build checks
// the memory), and the conversion error only where an over-long decimal integer part
// meets an integer or Boolean target.
TEST(NumericConverterTable, EveryPairHandlesExtremeValues) {
  const DataType sources[] = {dtInt8,  dtUInt8,  dtInt16,    dtUInt16,   dtInt32, dtUInt32, dtInt64, dtUInt64,
                              dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD,  dtFmtBCD, dtBool};
  const DataType targets[] = {dtInt8,   dtUInt8,  dtInt16,     dtUInt16,     dtInt32,         dtUInt32, dtInt64,
                              dtUInt64, dtSingle, dtFloat,     dtCurrency,   dtExtended,      dtBCD,    dtFmtBCD,
                              dtBool,   dtString, dtExtString, dtWideString, dtExtWideString, dtMemo,   dtWideMemo,
                              dtBytes,  dtVarBytes, dtBytesByRef, dtExtVarBytes, dtBlob,      dtVariant};
  std::vector<std::pair<DataType, Num>> values;
  for (DataType s : sources) {
    // The long decimal has 32 digits on each side of the point. Integer sources get their values
    // through Put's casts, so a value the type cannot hold arrives wrapped.
    if (s == dtFmtBCD) {
      for (const char* d : {"0", "-0.5", "99999999999999999999999999999999.99999999999999999999999999999999",
                            "-9223372036854775808", "18446744073709551615"})
        values.push_back({s, D(d)});
    } else if (s >= dtSingle && s <= dtCurrency) {
      for (double f : {0.0, -0.0, kNaN, kInf, -kInf, 1e308, -1e-308, 0.5})
        values.push_back({s, F(f)});
    } else {
      for (__int128 i : {static_cast<__int128>(0), static_cast<__int128>(-1), static_cast<__int128>(kI64Min),
                         static_cast<__int128>(kI64Max), static_cast<__int128>(kU64Max)})
        values.push_back({s, I(i)});
    }
  }
  for (const auto& [source, value] : values) {
    for (DataType target : targets) {
      const TConvertFunction convert = GetNumericConverter(source, target);
      // Same-type pairs must be absent, except for the two decimals.
      if (source == target && source != dtBCD && source != dtFmtBCD) {
        EXPECT_EQ(convert, nullptr);
        continue;
      }
      ASSERT_NE(convert, nullptr) << source << " -> " << target;
      for (bool ignore : {false, true}) {
        for (int32_t length : {0, 1, 3, 40}) {
          SCOPED_TRACE(::testing::Message() << source << " " << Show(value) << " -> " << target << " len " << length
                                          << (ignore ? " ignoring" : ""));
          alignas(8) uint8_t src[40] = {};
          Put(source, value, src);
          TStringHeap heap;
          // A dtWideMemo target gets a wide blob so the kind assertion does not fire.
          Ref<TBlob> blob = Ref<TBlob>::Adopt(new TBlob(target == dtWideMemo));
          Ref<TVariantObject> holder = Ref<TVariantObject>::Adopt(new TVariantObject);
          // The slot is zeroed so the heap-kept targets start from a null pointer.
          alignas(8) uint8_t slot[96] = {};
          if (target == dtBlob || target == dtMemo || target == dtWideMemo) StorePtr<TBlob>(slot, blob.Get());
          if (target == dtVariant) StorePtr<TVariantObject>(slot, holder.Get());
          TConvertInfo info;
          info.StringHeap = &heap;
          info.Source = src;
          info.Dest = slot;
          info.DestLength = length;
          // Length 3 pairs with scale 2 so the precision and scale checks also run.
          info.DestScale = length == 3 ? 2 : 0;
          info.IgnoreConvertErrors = ignore;
          const bool mayRaise = source == dtFmtBCD && ((target >= dtInt8 && target <= dtUInt64) || target == dtBool);
          TConvertStatus status = csSuccess;
          try {
            status = convert(info);
          } catch (const EConvertError&) {
            EXPECT_TRUE(mayRaise);
            // A caught conversion error skips the status check for that run.
            continue;
          }
          // The status must be a valid enumerator, below kConvertStatusCount.
          EXPECT_LT(status, kConvertStatusCount);
          // Each run's heap is local, so buffers that the Ext and ByRef targets allocated are
          // freed here.
          if (void* buffer = LoadPtr<void>(slot); buffer && (target == dtExtString || target == dtExtWideString ||
                                                             target == dtBytesByRef || target == dtExtVarBytes))
            heap.DisposeBuf(buffer);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zbx
