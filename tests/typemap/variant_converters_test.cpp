/*
 * Checks, table by table, what the variant converters answer and write for each target type: the
 * status returned, whether the target was written, and the exact value stored. Each test wraps its
 * input in a VariantSource, so the converter from GetVariantConverter reads it through
 * TConvertInfo::Source and fills Dest. The result is judged against a sentinel (0xAA bytes, -7 or
 * "~") that marks an untouched target. Cases run with IgnoreConvertErrors off and on: in these
 * cases an error leaves the target alone unless ignored, and then a clamped, rounded or zero value
 * is stored with the same error status. The GUID test builds TConvertInfo directly from text
 * instead.
 */
#include "typemap/variant_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"

namespace zbx {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the variant alive in a shared TVariantObject and hands the converter the address of a
// TVariantObject pointer. Because info.Source points at this object's own slot, the object must
// stay where it was built; a copy would still aim its Source at the original's slot. slot can be
// set from holder in the initializer list only because holder is declared, and so initialized,
// first.
struct VariantSource {
  Ref<TVariantObject> holder = MakeShared<TVariantObject>();
  TVariantObject* slot;
  TConvertInfo info;
  explicit VariantSource(Variant v) : slot(holder.Get()) {
    holder->Value = std::move(v);
    info.Source = &slot;
  }
};

// Converts a variant into a target slot of 8 bytes that starts as all 0xAA; answers the status.
TConvertStatus Convert(const Variant& v, DataType target, bool ignore, uint8_t (&dest)[8], int32_t destLength = 0) {
  VariantSource src(v);
  // The 0xAA fill lets callers tell a written target from an untouched one; a zero fill could not,
  // since several cases expect 0 to be written.
  std::memset(dest, 0xAA, sizeof dest);
  src.info.Dest = dest;
  src.info.IgnoreConvertErrors = ignore;
  src.info.DestLength = destLength;
  // The byte-image tests pass the room size through destLength; every other caller keeps the
  // default 0.
  return GetVariantConverter(dtVariant, target)(src.info);
}

TEST(VariantConverters, Integers) {
  struct Case {
    Variant value;
    DataType target;
    bool ignore;
    TConvertStatus status;
    int64_t written;  // kUntouched: the target keeps AA..
  };
  // INT64_MIN marks a case whose target must stay untouched; no case expects that value to be
  // written, so it cannot collide with a real result.
  constexpr int64_t kUntouched = INT64_MIN;
  // The expected values pin the rounding. A double tie rounds to even: 2.5 gives 2 and 3.5 gives
  // 4. A currency tie rounds upward: 25000 stores 3 and -25000 stores -2, reading currency with
  // four implied places since -70000 gives -7. Clamping stores the nearest bound, so 300 into
  // dtInt8 stores 127 and -5 into dtUInt16 stores 0.
  const Case cases[] = {
      {Variant::Null(), dtInt32, false, csInvalidIntegerValue, kUntouched},
      {Variant::Null(), dtInt32, true, csInvalidIntegerValue, 0},
      {Variant(), dtInt32, false, csSuccess, 0},
      // A fraction that the rounding drops is reported; the rounded value is stored when ignoring.
      {Variant::FromDouble(2.5), dtInt16, true, csFractionTruncated, 2},
      {Variant::FromDouble(3.5), dtInt16, true, csFractionTruncated, 4},
      {Variant::FromDouble(2.7), dtInt16, false, csFractionTruncated, kUntouched},
      {Variant::FromDouble(2.7), dtInt64, true, csFractionTruncated, 3},
      {Variant::FromSingle(-2.25f), dtInt32, true, csFractionTruncated, -2},
      {Variant::FromCurrency({27000}), dtInt32, false, csFractionTruncated, kUntouched},
      {Variant::FromCurrency({25000}), dtInt16, true, csFractionTruncated, 3},
      {Variant::FromCurrency({-25000}), dtInt16, true, csFractionTruncated, -2},
      {Variant::FromDouble(3.0), dtInt16, false, csSuccess, 3},
      {Variant::FromCurrency({-70000}), dtInt32, false, csSuccess, -7},
      // A NaN is no number: out of range, 0 when ignoring.
      {Variant::FromDouble(std::nan("")), dtInt32, false, csValueOutOfRange, kUntouched},
      {Variant::FromDouble(std::nan("")), dtInt32, true, csValueOutOfRange, 0},
      {Variant::FromSingle(std::nanf("")), dtUInt64, true, csValueOutOfRange, 0},
      {Variant::FromDouble(-std::nan("")), dtInt8, true, csValueOutOfRange, 0},
      {Variant::FromInteger(300), dtInt8, false, csValueOutOfRange, kUntouched},
      {Variant::FromInteger(300), dtInt8, true, csValueOutOfRange, 127},
      {Variant::FromInteger(-5), dtUInt16, true, csValueOutOfRange, 0},
      // A 64-bit value beyond 32 bits is out of range, never wrapped.
      {Variant::FromInt64((int64_t{1} << 32) + 1), dtInt32, false, csValueOutOfRange, kUntouched},
      {Variant::FromInt64((int64_t{1} << 32) + 1), dtUInt32, true, csValueOutOfRange, 4294967295},
      {Variant::FromInt64((int64_t{1} << 32) + 1), dtInt64, false, csSuccess, (int64_t{1} << 32) + 1},
      {Variant::FromDouble(1e30), dtInt64, true, csValueOutOfRange, INT64_MAX},
      {Variant::FromAnsiString("123"), dtInt32, false, csSuccess, 123},
      {Variant::FromOleStr(u"12x"), dtInt32, false, csInvalidIntegerValue, kUntouched},
      {Variant::FromBoolean(true), dtInt32, false, csSuccess, -1},
  };
  for (const Case& c : cases) {
    uint8_t dest[8];
    EXPECT_EQ(Convert(c.value, c.target, c.ignore, dest), c.status) << c.value.Type() << "->" << c.target;
    // Byte width of the stored integer: 1 for dtInt8, 2 for the 16-bit types, 8 for the 64-bit
    // types and 4 for everything else, which here means dtInt32 and dtUInt32.
    const int width = c.target == dtInt8 ? 1 : (c.target == dtInt16 || c.target == dtUInt16) ? 2
                      : (c.target == dtInt64 || c.target == dtUInt64) ? 8 : 4;
    if (c.written == kUntouched) {
      EXPECT_EQ(dest[0], 0xAA) << c.value.Type() << "->" << c.target;
      continue;
    }
    int64_t got = 0;
    switch (width) {
      case 1: got = LoadLE<int8_t>(dest); break;
      // Unsigned targets are read unsigned, so the clamped dtUInt32 value 0xFFFFFFFF compares as
      // 4294967295 rather than -1.
      case 2: got = c.target == dtUInt16 ? int64_t{LoadLE<uint16_t>(dest)} : int64_t{LoadLE<int16_t>(dest)}; break;
      case 4: got = c.target == dtUInt32 ? int64_t{LoadLE<uint32_t>(dest)} : int64_t{LoadLE<int32_t>(dest)}; break;
      // dtUInt64 is read as signed here, which matches because its only case stores 0.
      default: got = LoadLE<int64_t>(dest); break;
    }
    EXPECT_EQ(got, c.written) << c.value.Type() << "->" << c.target;
  }
}

TEST(VariantConverters, FloatsDecimalsAndBooleans) {
  uint8_t dest[8];
  EXPECT_EQ(Convert(Variant::FromAnsiString("abc"), dtFloat, false, dest), csInvalidNumericValue);
  EXPECT_EQ(dest[0], 0xAA);
  // Text that is not a number gives csInvalidNumericValue; ignoring the error stores 0.0.
  EXPECT_EQ(Convert(Variant::FromAnsiString("abc"), dtFloat, true, dest), csInvalidNumericValue);
  EXPECT_EQ(LoadLE<double>(dest), 0.0);
  // The currency target is read back as a double holding 1.5.
  EXPECT_EQ(Convert(Variant::FromAnsiString("1.5"), dtCurrency, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<double>(dest), 1.5);
  // A dtBCD target holds a 64-bit integer scaled by 10000, so 1.25 stores 12500, while 1.23456
  // needs a fifth place and reports csFractionTruncated.
  EXPECT_EQ(Convert(Variant::FromDouble(1.25), dtBCD, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<int64_t>(dest), 12500);
  EXPECT_EQ(Convert(Variant::FromDouble(1.23456), dtBCD, false, dest), csFractionTruncated);
  EXPECT_EQ(Convert(Variant::FromAnsiString("yes"), dtBool, false, dest), csInvalidBooleanValue);
  // Booleans are stored 16 bits wide, true as 0xFFFF and false as 0.
  EXPECT_EQ(Convert(Variant::FromAnsiString("TRUE"), dtBool, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<uint16_t>(dest), 0xFFFF);
  EXPECT_EQ(Convert(Variant::FromInteger(0), dtBool, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<uint16_t>(dest), 0);

  // Singles: beyond the largest single is out of range, the bound stored when ignoring.
  const float kMax = std::numeric_limits<float>::max();
  EXPECT_EQ(Convert(Variant::FromDouble(0.1), dtSingle, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<float>(dest), 0.1f);
  // 1e39 exceeds float's largest value, about 3.4e38, whereas the text 3.4028235e38 still fits and
  // stores exactly kMax.
  EXPECT_EQ(Convert(Variant::FromDouble(1e39), dtSingle, false, dest), csValueOutOfRange);
  EXPECT_EQ(dest[0], 0xAA);
  EXPECT_EQ(Convert(Variant::FromDouble(-1e39), dtSingle, true, dest), csValueOutOfRange);
  EXPECT_EQ(LoadLE<float>(dest), -kMax);
  EXPECT_EQ(Convert(Variant::FromAnsiString("3.4028235e38"), dtSingle, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<float>(dest), kMax);
  // INT64_MAX has no exact float; it rounds to the nearest one with no error.
  EXPECT_EQ(Convert(Variant::FromInt64(INT64_MAX), dtSingle, false, dest), csSuccess);
  EXPECT_EQ(LoadLE<float>(dest), 9.223372e18f);

  VariantSource src(Variant::FromDouble(12.5));
  // The FmtBCD target gets a zeroed 34-byte buffer; 12.5 yields precision 3, and its one decimal
  // place sits in the low six bits of byte 1.
  uint8_t bcd[34] = {};
  src.info.Dest = bcd;
  EXPECT_EQ(GetVariantConverter(dtVariant, dtFmtBCD)(src.info), csSuccess);
  EXPECT_EQ(bcd[0], 3);            // precision: 1, 2, 5
  EXPECT_EQ(bcd[1] & 0x3F, 1);     // one place
}

TEST(VariantConverters, DatesAndTimes) {
  struct Case {
    Variant value;
    DataType target;
    bool ignore;
    TConvertStatus status;
    int32_t written;  // -7: untouched
  };
  // Dates are stored as day numbers offset by kDateDelta and times as milliseconds since midnight.
  // So a variant of 1.5 gives date kDateDelta + 1 and time 43200000 (12 h times 3600000 ms), and
  // carrying both parts into either target reports csDataTruncated. Unparseable text stores
  // kDateDelta and a Null time stores 0 when ignoring; a day count as large as 1e300 is invalid.
  const Case cases[] = {
      {Variant::FromDouble(1.5), dtDate, false, csDataTruncated, -7},
      {Variant::FromDouble(1.5), dtDate, true, csDataTruncated, kDateDelta + 1},
      {Variant::FromDouble(1.5), dtTime, false, csDataTruncated, -7},
      {Variant::FromDouble(1.5), dtTime, true, csDataTruncated, 43200000},
      {Variant::FromDouble(0.5), dtTime, false, csSuccess, 43200000},
      {Variant::FromDate(2.0), dtDate, false, csSuccess, kDateDelta + 2},
      {Variant::FromAnsiString("2024-02-29"), dtDate, false, csSuccess, 738945},
      {Variant::FromAnsiString("never"), dtDate, false, csInvalidDateTimeValue, -7},
      {Variant::FromAnsiString("never"), dtDate, true, csInvalidDateTimeValue, kDateDelta},
      {Variant::FromDouble(1e300), dtDate, false, csInvalidDateTimeValue, -7},
      {Variant::Null(), dtTime, true, csInvalidDateTimeValue, 0},
  };
  for (const Case& c : cases) {
    VariantSource src(c.value);
    // Date and time targets are 32-bit; dest starts at -7 so an untouched target is visible.
    int32_t dest = -7;
    src.info.Dest = &dest;
    src.info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetVariantConverter(dtVariant, c.target)(src.info), c.status) << c.value.Type();
    EXPECT_EQ(dest, c.written) << c.value.Type() << " " << c.target;
  }
  VariantSource src(Variant::FromDouble(1.25));
  double dt = 0;
  src.info.Dest = &dt;
  EXPECT_EQ(GetVariantConverter(dtVariant, dtDateTime)(src.info), csSuccess);
  // dtDateTime is a double of milliseconds: variant day 1.25 becomes kDateDelta + 1 whole days
  // plus a quarter day in ms.
  EXPECT_EQ(dt, (kDateDelta + 1.0) * kMSecsPerDay + kMSecsPerDay / 4);
}

TEST(VariantConverters, Text) {
  struct Case {
    Variant value;
    DataType target;
    std::u16string text;
  };
  // Null and an empty variant both give empty text; a true boolean gives "True" and a date of 0.5
  // is formatted as a time only.
  const Case cases[] = {
      {Variant::Null(), dtString, u""},
      {Variant(), dtWideString, u""},
      {Variant::FromInteger(-42), dtString, u"-42"},
      {Variant::FromBoolean(true), dtExtWideString, u"True"},
      {Variant::FromDouble(1.5), dtExtString, u"1.5"},
      {Variant::FromOleStr(u"h\u00e9"), dtString, u"h\u00e9"},
      {Variant::FromDate(0.5), dtWideString, u"12:00:00"},
  };
  for (const Case& c : cases) {
    VariantSource src(c.value);
    TStringHeap heap;
    // The "~" fill tells an empty result apart from an unwritten buffer.
    char ansi[32] = "~";
    char16_t wide[32] = u"~";
    void* slot = nullptr;
    // dtExtString and dtExtWideString get a buffer allocated from the string heap, whose pointer
    // lands in slot; the other targets write their text into the fixed arrays.
    const bool heapTarget = c.target == dtExtString || c.target == dtExtWideString;
    const bool wideTarget = c.target == dtWideString || c.target == dtExtWideString;
    src.info.StringHeap = &heap;
    src.info.Dest = heapTarget ? static_cast<void*>(&slot) : wideTarget ? static_cast<void*>(wide) : ansi;
    // A room of 20 characters fits every case in the table.
    src.info.DestLength = 20;
    EXPECT_EQ(GetVariantConverter(dtVariant, c.target)(src.info), csSuccess) << c.value.Type();
    std::u16string got;
    if (wideTarget)
      got = heapTarget ? static_cast<char16_t*>(slot) : wide;
    else
      got = ConvertToUnicodeString(heapTarget ? static_cast<char*>(slot) : ansi);
    EXPECT_EQ(got, c.text) << c.value.Type();
    heap.DisposeBuf(slot);
  }
  VariantSource src(Variant::FromAnsiString("toolong"));
  char dest[8] = "~";
  src.info.Dest = dest;
  // Seven characters into a room of 3 report csStringTruncated and write nothing, not even a
  // cut-off prefix.
  src.info.DestLength = 3;
  EXPECT_EQ(GetVariantConverter(dtVariant, dtString)(src.info), csStringTruncated);
  EXPECT_STREQ(dest, "~");
}

TEST(VariantConverters, ByteImages) {
  uint8_t dest[8];
  // A true boolean's image starts with 0xFF, while 7 needs more than a 2-byte room and reports
  // csBinaryTruncated with nothing written.
  EXPECT_EQ(Convert(Variant::FromBoolean(true), dtBytes, false, dest, 8), csSuccess);
  EXPECT_EQ(dest[0], 0xFF);
  EXPECT_EQ(Convert(Variant::FromInteger(7), dtBytes, false, dest, 2), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0xAA);
  // dtVarBytes prefixes a 16-bit little-endian length, so a room of 6 holds that word plus the
  // 4-byte integer.
  EXPECT_EQ(Convert(Variant::FromInteger(0x01020304), dtVarBytes, false, dest, 6), csSuccess);
  EXPECT_EQ(LoadLE<uint16_t>(dest), 4);
  EXPECT_EQ(LoadLE<int32_t>(dest + 2), 0x01020304);
  // Null converts successfully and leaves the bytes untouched.
  EXPECT_EQ(Convert(Variant::Null(), dtBytes, false, dest, 8), csSuccess);
  EXPECT_EQ(dest[0], 0xAA);

  VariantSource src(Variant::FromAnsiString("ab"));
  Ref<TBlob> blob = MakeShared<TBlob>();
  TBlob* slot = blob.Get();
  src.info.Dest = &slot;
  // The blob receives the text with its terminating zero, three bytes in all.
  EXPECT_EQ(GetVariantConverter(dtVariant, dtBlob)(src.info), csSuccess);
  EXPECT_EQ(blob->GetBytes(), Bytes({'a', 'b', 0}));

  const uint8_t raw[] = {9, 8, 7};
  VariantSource array(Variant::FromBytes(raw, 3));
  TStringHeap heap;
  void* heapSlot = nullptr;
  array.info.StringHeap = &heap;
  array.info.Dest = &heapSlot;
  array.info.DestLength = 10;
  // dtBytesByRef allocates its copy on the string heap and stores the pointer in heapSlot, which
  // is disposed right after the check.
  EXPECT_EQ(GetVariantConverter(dtVariant, dtBytesByRef)(array.info), csSuccess);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(heapSlot), static_cast<uint8_t*>(heapSlot) + 3), Bytes({9, 8, 7}));
  heap.DisposeBuf(heapSlot);
}

TEST(VariantConverters, Guids) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  // Bytes follow the hex digits in text order, with no reordering of the first groups.
  const Bytes ordered = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // Upper case, lower case and a braceless 32-digit form all parse. A bad group still reports
  // csSuccess, keeping the bytes parsed before it and zeroing the rest.
  const Case cases[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}", ordered},
      {"{00112233-4455-6677-8899-aabbccddeeff}", ordered},
      {"00112233445566778899aabbccddeeff", ordered},
      {"{00112233-zz55-6677-8899-AABBCCDDEEFF}", {0, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TConvertInfo info;
    info.Source = c.text.c_str();
    info.SourceLength = static_cast<int32_t>(c.text.size());
    uint8_t dest[20];
    std::memset(dest, 0xAA, sizeof dest);
    info.Dest = dest;
    // A room wider than the GUID (a mapped field's 38): the length given back is the GUID's 16.
    info.DestLength = 20;
    EXPECT_EQ(GetVariantConverter(dtGuid, dtBytes)(info), csSuccess) << c.text;
    EXPECT_EQ(Bytes(dest, dest + 16), c.bytes) << c.text;
    EXPECT_EQ(info.DestLength, 16) << c.text;
  }
  const std::string guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  TConvertInfo info;
  info.Source = guid.c_str();
  info.SourceLength = -1;
  uint8_t dest[16];
  std::memset(dest, 0xAA, sizeof dest);
  info.Dest = dest;
  info.DestLength = 10;
  // A 10-byte room is short of 16, so it reports csBinaryTruncated and writes nothing. Ignoring
  // the error, it fills exactly those 10 bytes with zeros rather than a partial GUID.
  EXPECT_EQ(GetVariantConverter(dtGuid, dtBytes)(info), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0xAA);
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetVariantConverter(dtGuid, dtBytes)(info), csBinaryTruncated);
  EXPECT_EQ(Bytes(dest, dest + 10), Bytes(10, 0));
  EXPECT_EQ(dest[10], 0xAA);

  // The length word of a short dtVarBytes room states the zero bytes written.
  uint8_t var[18];
  std::memset(var, 0xAA, sizeof var);
  StoreLE<uint16_t>(var, 16);  // a previous GUID
  info.Dest = var;
  info.DestLength = 10;
  info.IgnoreConvertErrors = false;
  // Without ignoring, the earlier length word of 16 survives the truncation.
  EXPECT_EQ(GetVariantConverter(dtGuid, dtVarBytes)(info), csBinaryTruncated);
  EXPECT_EQ(LoadLE<uint16_t>(var), 16);  // untouched
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetVariantConverter(dtGuid, dtVarBytes)(info), csBinaryTruncated);
  // DestLength 10 counts data bytes only; the zeros run from var + 2 to var + 12, after the length
  // word.
  EXPECT_EQ(LoadLE<uint16_t>(var), 10);
  EXPECT_EQ(Bytes(var + 2, var + 12), Bytes(10, 0));
  EXPECT_EQ(var[12], 0xAA);

  char16_t wide[40] = {};
  info = TConvertInfo{};
  info.Source = guid.c_str();
  // 38 is the braced text's length. The wide room of 38 characters fits it, and the zeroed
  // 40-element array guarantees a terminator.
  info.SourceLength = 38;
  info.Dest = wide;
  info.DestLength = 38;
  EXPECT_EQ(GetVariantConverter(dtGuid, dtWideString)(info), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  char ansi[40] = "~";
  info.Dest = ansi;
  info.DestLength = 37;
  // One character short, a 37-character ANSI room reports csStringTruncated and leaves the buffer
  // as it was.
  EXPECT_EQ(GetVariantConverter(dtGuid, dtString)(info), csStringTruncated);
  EXPECT_STREQ(ansi, "~");
}

}  // namespace
}  // namespace zbx
