/*
 * Tests the converters GetDateTimeConverter returns for the date and time family. These cover
 * dtDate day numbers, with day kDateDelta as 1899-12-30; dtTime milliseconds; dtDateTime
 * milliseconds on the same day count times kMs; and SQL timestamps with or without an offset.
 * Their targets are each other, raw bytes, blobs, variants and text. Convert fills a TConvertInfo
 * for the simple cases, and tests needing a string heap or blob build their own. A failure returns
 * a status and leaves the target alone unless IgnoreConvertErrors is set, which writes a fallback;
 * some bad inputs throw EConvertError instead.
 */
#include "typemap/date_time_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/variant_object.h"
#include "platform/time_zone.h"
#include "time_zone_guard.h"

namespace zbx {
namespace {

// Milliseconds per day; a dtDateTime value is a day number times kMs plus the time of day, so
// kDateDelta * kMs is 1899-12-30 00:00.
constexpr double kMs = kMSecsPerDay;

// TryEncodeDateDays yields days on its own scale; adding kDateDelta moves them onto the day
// numbering the dtDate converters use.
int32_t DayNumber(uint16_t y, uint16_t m, uint16_t d) {
  double days = 0;
  EXPECT_TRUE(TryEncodeDateDays(y, m, d, days));
  return static_cast<int32_t>(days) + kDateDelta;
}

TSQLTimeStamp Ts(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                 uint32_t f = 0) {
  return TSQLTimeStamp{y, mo, d, h, mi, s, f};
}
// Copies the seven timestamp fields and appends the offset; the sign is carried by the hour, the
// minute stays positive, so -5, 30 reads as -05:30.
TSQLTimeStampOffset TsO(TSQLTimeStamp t, int16_t hour, int16_t minute) {
  return TSQLTimeStampOffset{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions, hour, minute};
}

// Runs the converter of (source, target) on the bytes of `source` into `dest`.
TConvertStatus Convert(DataType s, DataType t, const void* source, void* dest, bool ignore, int32_t destLength = 0,
                   std::string format = {}, int32_t sourceScale = 0) {
  // Fields not set here keep their TConvertInfo defaults, including a null StringHeap, so heap
  // targets are tested by hand further down.
  TConvertFunction f = GetDateTimeConverter(s, t);
  EXPECT_NE(f, nullptr) << s << " -> " << t;
  TConvertInfo info;
  info.Source = source;
  info.Dest = dest;
  info.DestLength = destLength;
  info.IgnoreConvertErrors = ignore;
  info.Format = std::move(format);
  info.SourceScale = sourceScale;
  return f(info);
}

// Fixes the local bias for the duration of a test.
struct BiasOverride {
  explicit BiasOverride(int32_t minutes) {
    // The int64 instant is ignored, so every date sees the same bias, unlike the time zone test
    // below.
    platform::SetBiasOverride([minutes](int64_t) { return minutes; });
  }
  ~BiasOverride() { platform::SetBiasOverride({}); }
};

// Compares the raw bytes, so every field, fractions included, must match.
bool SameTs(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DateTimeConverters, DatesAndTimesToDateTime) {
  struct Case {
    DataType source;
    int32_t value;
    bool ignore;
    TConvertStatus status;
    double written;  // NaN: untouched
  };
  // -1 is written by no successful case, so seeing it again shows the converter left dest alone.
  const double untouched = -1;
  // Day 0 and negative days are invalid; with ignore they become 1899-12-30 midnight, and a time
  // becomes noon or similar on that same day.
  const Case cases[] = {
      {dtDate, kDateDelta, false, csSuccess, kDateDelta * kMs},
      {dtDate, 1, false, csSuccess, kMs},
      {dtDate, 0, false, csInvalidDateTimeValue, untouched},
      {dtDate, 0, true, csInvalidDateTimeValue, kDateDelta * kMs},
      {dtDate, -5, true, csInvalidDateTimeValue, kDateDelta * kMs},
      {dtTime, 43200000, false, csSuccess, kDateDelta * kMs + 43200000},
      {dtTime, -1, false, csInvalidDateTimeValue, untouched},
      {dtTime, -1, true, csInvalidDateTimeValue, kDateDelta * kMs},
  };
  for (const Case& c : cases) {
    double dest = untouched;
    EXPECT_EQ(Convert(c.source, dtDateTime, &c.value, &dest, c.ignore), c.status) << c.value;
    EXPECT_EQ(dest, c.written) << c.value;
  }
}

// A date-time with a time part loses it when turned into a date and one from a later day loses its
// date when turned into a time: both report csDataTruncated and write only with ignore. A
// date-time on 1899-12-30 itself converts to a time without loss.
TEST(DateTimeConverters, DateTimeToDateAndTime) {
  const int32_t day = DayNumber(2024, 4, 30);
  struct Case {
    DataType target;
    double value;
    bool ignore;
    TConvertStatus status;
    int32_t written;
  };
  const int32_t untouched = -7;
  const Case cases[] = {
      {dtDate, kDateDelta * kMs, false, csSuccess, kDateDelta},
      {dtDate, kDateDelta * kMs + 1, false, csDataTruncated, untouched},
      {dtDate, kDateDelta * kMs + 1, true, csDataTruncated, kDateDelta},
      {dtDate, -1, false, csInvalidDateTimeValue, untouched},
      {dtDate, -1, true, csInvalidDateTimeValue, 0},  // the split's date part: 0
      {dtDate, -kMs * 2, true, csInvalidDateTimeValue, kDateDelta},
      {dtDate, std::nan(""), true, csInvalidDateTimeValue, kDateDelta},
      {dtTime, 43200000, false, csSuccess, 43200000},
      {dtTime, kDateDelta * kMs + 43200000, false, csSuccess, 43200000},
      {dtTime, day * kMs + 3600000, false, csDataTruncated, untouched},
      {dtTime, day * kMs + 3600000, true, csDataTruncated, 3600000},
      {dtTime, 1e300, true, csInvalidDateTimeValue, 0},
  };
  for (const Case& c : cases) {
    int32_t dest = untouched;
    EXPECT_EQ(Convert(dtDateTime, c.target, &c.value, &dest, c.ignore), c.status) << c.value;
    EXPECT_EQ(dest, c.written) << c.value;
  }
}

TEST(DateTimeConverters, TimestampsFromDatesAndTimes) {
  // A bias of -330 minutes shows up in the offset target as TimeZoneHour -5 and TimeZoneMinute 30,
  // while the local hour is kept as it is.
  const BiasOverride bias(-330);
  TSQLTimeStamp ts{};
  const int32_t day = DayNumber(2024, 5, 1);
  EXPECT_EQ(Convert(dtDate, dtSQLTimeStamp, &day, &ts, false), csSuccess);
  EXPECT_TRUE(SameTs(ts, Ts(2024, 5, 1)));
  // 7123 ms past the minute splits into 7 seconds and 123 fractions, so fractions count
  // milliseconds here.
  const int32_t time = 13 * 3600000 + 45 * 60000 + 7123;
  EXPECT_EQ(Convert(dtTime, dtSQLTimeStamp, &time, &ts, false), csSuccess);
  EXPECT_TRUE(SameTs(ts, Ts(1899, 12, 30, 13, 45, 7, 123)));
  const int32_t longTime = kMSecsPerDay + 60000;  // runs into the next day
  EXPECT_EQ(Convert(dtTime, dtSQLTimeStamp, &longTime, &ts, false), csSuccess);
  EXPECT_TRUE(SameTs(ts, Ts(1899, 12, 31, 0, 1)));
  const double dt = day * kMs + 3600000;
  TSQLTimeStampOffset off{};
  EXPECT_EQ(Convert(dtDateTime, dtSQLTimeStampOffset, &dt, &off, false), csSuccess);
  EXPECT_EQ(off.Hour, 1);
  EXPECT_EQ(off.TimeZoneHour, -5);
  EXPECT_EQ(off.TimeZoneMinute, 30);
  // A date-time below one day has no date part: the conversion error passes through.
  const double zero = 0;
  EXPECT_THROW(Convert(dtDateTime, dtSQLTimeStamp, &zero, &ts, false), EConvertError);
  // A day number after 9999-12-31 has no timestamp: a status.
  ts = Ts(1, 2, 3);
  const int32_t beyond = 3652060;
  EXPECT_EQ(Convert(dtDate, dtSQLTimeStamp, &beyond, &ts, false), csInvalidDateTimeValue);
  EXPECT_TRUE(SameTs(ts, Ts(1, 2, 3)));
  const double beyondDateTime = beyond * kMs;
  EXPECT_EQ(Convert(dtDateTime, dtSQLTimeStamp, &beyondDateTime, &ts, false), csInvalidDateTimeValue);
  const TSQLTimeStamp noon = Ts(2024, 5, 1, 12);
  EXPECT_EQ(Convert(dtSQLTimeStamp, dtSQLTimeStampOffset, &noon, &off, false), csSuccess);
  EXPECT_EQ(off.Hour, 12);
  EXPECT_EQ(off.TimeZoneHour, -5);
  EXPECT_EQ(off.TimeZoneMinute, 30);
}

// The guard sets a named zone, and the offset follows that zone's rules at each converted date: -4
// in summer in both 2024 and 1950, -5 in winter, and -5 at noon on the day the summer rule ends.
TEST(DateTimeConverters, OffsetFollowsTheRulesAtTheDateConverted) {
  TimeZoneGuard zone;
  zone.Set("America/New_York");
  struct Case {
    TSQLTimeStamp local;
    int16_t hour;
  };
  const Case cases[] = {
      {Ts(2024, 1, 15, 12), -5},  // standard time
      {Ts(2024, 7, 15, 12), -4},  // daylight saving time
      {Ts(1950, 7, 15, 12), -4},
      {Ts(2024, 11, 3, 12), -5},  // the day daylight saving ends
  };
  for (const Case& c : cases) {
    TSQLTimeStampOffset off{};
    EXPECT_EQ(Convert(dtSQLTimeStamp, dtSQLTimeStampOffset, &c.local, &off, false), csSuccess);
    EXPECT_EQ(off.Hour, 12) << c.local.Year << "-" << c.local.Month;
    EXPECT_EQ(off.TimeZoneHour, c.hour) << c.local.Year << "-" << c.local.Month;
    EXPECT_EQ(off.TimeZoneMinute, 0);
  }
}

TEST(DateTimeConverters, TimestampsToDatesAndTimes) {
  // A bias of 0 makes local time equal UTC, so offset sources convert to UTC as they stand.
  const BiasOverride bias(0);
  struct Case {
    TSQLTimeStampOffset value;
    bool withOffset;
    DataType target;
    bool ignore;
    TConvertStatus status;
    double written;  // day number, milliseconds or date-time milliseconds
  };
  const double untouched = -9;
  const double leapDay = DayNumber(2024, 2, 29);
  const double april30 = DayNumber(2024, 4, 30);
  // An all-zero timestamp converts to day kDateDelta without error, invalid parts fall back to
  // kDateDelta or 0 under ignore, and fractions add milliseconds: 10:00 with 250 is 36000250 into
  // the day. With -05:30, 01:30 becomes 07:00 of the same day.
  const Case cases[] = {
      {TsO(Ts(2024, 2, 29), 0, 0), false, dtDate, false, csSuccess, leapDay},
      {TsO(Ts(2024, 2, 30), 0, 0), false, dtDate, false, csInvalidSQLTimeStampValue, untouched},
      {TsO(Ts(2024, 2, 30), 0, 0), false, dtDate, true, csInvalidSQLTimeStampValue, kDateDelta},
      {TsO(Ts(2024, 2, 29, 10), 0, 0), false, dtDate, false, csDataTruncated, untouched},
      {TsO(Ts(2024, 2, 29, 10), 0, 0), false, dtDate, true, csDataTruncated, leapDay},
      {TsO(Ts(0, 0, 0), 0, 0), false, dtDate, false, csSuccess, kDateDelta},
      {TsO(Ts(2024, 2, 29, 24), 0, 0), false, dtTime, true, csInvalidSQLTimeStampValue, 0},
      {TsO(Ts(1899, 12, 30, 10, 30), 0, 0), false, dtTime, false, csSuccess, 37800000},
      {TsO(Ts(2024, 2, 29, 10, 30), 0, 0), false, dtTime, false, csDataTruncated, untouched},
      {TsO(Ts(2024, 2, 29, 10, 0, 0, 250), 0, 0), false, dtDateTime, false, csSuccess,
       leapDay * kMs + 36000250},
      {TsO(Ts(2024, 2, 29, 10, 60), 0, 0), false, dtDateTime, true, csInvalidSQLTimeStampValue,
       kDateDelta * kMs},
      // 01:30 at +02:00 is 23:30 of the day before in UTC (the local zone here).
      {TsO(Ts(2024, 5, 1, 1, 30), 2, 0), true, dtDate, false, csDataTruncated, untouched},
      {TsO(Ts(2024, 5, 1, 1, 30), 2, 0), true, dtDate, true, csDataTruncated, april30},
      {TsO(Ts(2024, 5, 1, 1, 30), 2, 0), true, dtTime, true, csDataTruncated, 23 * 3600000.0 + 30 * 60000},
      {TsO(Ts(2024, 5, 1, 1, 30), -5, 30), true, dtDateTime, false, csSuccess,
       DayNumber(2024, 5, 1) * kMs + 7 * 3600000.0},
  };
  for (const Case& c : cases) {
    // The same TSQLTimeStampOffset object is passed either way; the cases without offset set it to
    // 0, 0.
    const DataType source = c.withOffset ? dtSQLTimeStampOffset : dtSQLTimeStamp;
    // dtDateTime targets take a double and the others an int32, so the destination type follows
    // the target.
    if (c.target == dtDateTime) {
      double dest = untouched;
      EXPECT_EQ(Convert(source, c.target, &c.value, &dest, c.ignore), c.status) << c.value.Year << "-" << c.value.Day;
      EXPECT_EQ(dest, c.written) << c.value.Year << "-" << c.value.Day;
    } else {
      int32_t dest = static_cast<int32_t>(untouched);
      EXPECT_EQ(Convert(source, c.target, &c.value, &dest, c.ignore), c.status) << c.value.Year << "-" << c.value.Day;
      EXPECT_EQ(dest, c.written) << c.value.Year << "-" << c.value.Day << " h" << c.value.Hour;
    }
  }
  // A zero date with a time cannot be encoded: the date error passes through.
  const TSQLTimeStamp timeOnly = Ts(0, 0, 0, 12);
  int32_t dest = 0;
  EXPECT_THROW(Convert(dtSQLTimeStamp, dtDate, &timeOnly, &dest, false), EConvertError);
}

// Minute 75 is rejected, yet under ignore the hour part of the offset is still applied and the
// fractions, 7, are carried over.
TEST(DateTimeConverters, OffsetTimestampToTimestamp) {
  const BiasOverride bias(0);
  TSQLTimeStamp dest = Ts(1, 1, 1);
  const TSQLTimeStampOffset badMinute = TsO(Ts(2024, 5, 1, 10, 0, 0, 7), 2, 75);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtSQLTimeStamp, &badMinute, &dest, false), csInvalidSQLTimeStampValue);
  EXPECT_TRUE(SameTs(dest, Ts(1, 1, 1)));
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtSQLTimeStamp, &badMinute, &dest, true), csInvalidSQLTimeStampValue);
  EXPECT_TRUE(SameTs(dest, Ts(2024, 5, 1, 8, 0, 0, 7)));  // shifted by the hour part only
  const TSQLTimeStampOffset invalid = TsO(Ts(2024, 13, 1), 2, 0);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtSQLTimeStamp, &invalid, &dest, true), csInvalidSQLTimeStampValue);
  EXPECT_TRUE(SameTs(dest, Ts(1899, 12, 29, 22)));  // 1899-12-30 00:00 at +02:00, in UTC
}

// The targets receive the source's native bytes, so a 4-byte date into a 2-byte buffer reports
// csBinaryTruncated. Nothing is written without ignore, while with it the first two bytes appear,
// least significant first on this host.
TEST(DateTimeConverters, NativeBytesIntoByteArraysAndBlobs) {
  const int32_t date = 0x01020304;
  uint8_t bytes[8] = {};
  EXPECT_EQ(Convert(dtDate, dtBytes, &date, bytes, false, 2), csBinaryTruncated);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(Convert(dtDate, dtBytes, &date, bytes, true, 2), csBinaryTruncated);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[1], 0x03);
  EXPECT_EQ(bytes[2], 0);

  const int32_t time = 0x0A0B0C0D;
  uint8_t var[10] = {};
  // dtVarBytes puts a 16-bit length, 4, before the bytes, so the 4-byte time needs 6 of the 8
  // allowed.
  EXPECT_EQ(Convert(dtTime, dtVarBytes, &time, var, false, 8), csSuccess);
  EXPECT_EQ(LoadLE<uint16_t>(var), 4);
  EXPECT_EQ(LoadLE<int32_t>(var + 2), time);

  TStringHeap heap;
  void* slot = nullptr;
  const TSQLTimeStamp ts = Ts(2024, 5, 1, 10);
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = &ts;
  info.Dest = &slot;
  info.DestLength = 100;
  // Called directly because Convert leaves StringHeap unset; the converter allocates the slot from
  // the heap, records the 16-byte image size in SourceLength, and the test frees it with
  // DisposeBuf.
  EXPECT_EQ(GetDateTimeConverter(dtSQLTimeStamp, dtExtVarBytes)(info), csSuccess);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(LoadLE<uint16_t>(slot), 16);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(slot) + 2, &ts, 16), 0);
  EXPECT_EQ(info.SourceLength, 16);
  heap.DisposeBuf(slot);

  Ref<TBlob> blob = MakeShared<TBlob>();
  blob->SetAsString("old content");
  TBlob* blobSlot = blob.Get();
  const double dt = 12345.0;
  // Reset so the heap and lengths of the previous call do not leak in; a DestLength of 0 lets all
  // 8 bytes of the double replace the old blob content.
  info = TConvertInfo{};
  info.Source = &dt;
  info.Dest = &blobSlot;
  info.DestLength = 0;
  EXPECT_EQ(GetDateTimeConverter(dtDateTime, dtBlob)(info), csSuccess);
  EXPECT_EQ(blob->GetSize(), 8u);
  double back = 0;
  blob->Read(0, 8, &back);
  EXPECT_EQ(back, dt);
  // A limit of 4 below the 8-byte image reports truncation, and the blob size stays 8.
  info.DestLength = 4;
  EXPECT_EQ(GetDateTimeConverter(dtDateTime, dtBlob)(info), csBinaryTruncated);
  EXPECT_EQ(blob->GetSize(), 8u);
}

// A heap target shorter than the image: nothing without IgnoreConvertErrors, else the first bytes.
TEST(DateTimeConverters, NativeBytesIntoShortHeapTargets) {
  struct Case {
    DataType target;
    bool ignore;
    int32_t written;  // -1: the slot stays empty
  } cases[] = {
      {dtBytesByRef, false, -1},
      {dtBytesByRef, true, 3},
      {dtExtVarBytes, false, -1},
      {dtExtVarBytes, true, 3},
  };
  const double dt = 12345.0;
  for (const Case& c : cases) {
    TStringHeap heap;
    void* slot = nullptr;
    TConvertInfo info;
    info.StringHeap = &heap;
    info.Source = &dt;
    info.Dest = &slot;
    // The 8-byte double does not fit in 3; SourceLength still reports 8 and DestLength stays 3 in
    // every case, and for dtExtVarBytes the 16-bit prefix holds the 3 bytes copied.
    info.DestLength = 3;
    info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetDateTimeConverter(dtDateTime, c.target)(info), csBinaryTruncated) << c.target << " " << c.ignore;
    EXPECT_EQ(info.SourceLength, 8);
    EXPECT_EQ(info.DestLength, 3) << c.target << " " << c.ignore;
    if (c.written < 0) {
      EXPECT_EQ(slot, nullptr) << c.target;
      continue;
    }
    ASSERT_NE(slot, nullptr) << c.target;
    const uint8_t* data = static_cast<uint8_t*>(slot);
    if (c.target == dtExtVarBytes) {
      EXPECT_EQ(LoadLE<uint16_t>(data), c.written);
      data += 2;
    }
    EXPECT_EQ(std::memcmp(data, &dt, static_cast<size_t>(c.written)), 0) << c.target;
    heap.DisposeBuf(slot);
  }
}

// A date variant holds days from 1899-12-30, so day kDateDelta + 1 is 1.0 and noon is 0.5. Day 0
// throws EConvertError here, where the dtDateTime target returns a status; with ignore, an invalid
// date-time writes 0.0.
TEST(DateTimeConverters, DateVariants) {
  Ref<TVariantObject> holder = MakeShared<TVariantObject>();
  TVariantObject* slot = holder.Get();
  const int32_t day = kDateDelta + 1;
  EXPECT_EQ(Convert(dtDate, dtVariant, &day, &slot, false), csSuccess);
  EXPECT_EQ(holder->Value.Type(), varDate);
  EXPECT_EQ(holder->Value.AsDouble(), 1.0);
  const int32_t noon = 43200000;
  EXPECT_EQ(Convert(dtTime, dtVariant, &noon, &slot, false), csSuccess);
  EXPECT_EQ(holder->Value.AsDouble(), 0.5);
  const double negative = -2 * kMs;  // splits into day -2: 1899-12-30 stands in
  EXPECT_EQ(Convert(dtDateTime, dtVariant, &negative, &slot, false), csInvalidDateTimeValue);
  EXPECT_EQ(holder->Value.AsDouble(), 0.5);
  EXPECT_EQ(Convert(dtDateTime, dtVariant, &negative, &slot, true), csInvalidDateTimeValue);
  EXPECT_EQ(holder->Value.AsDouble(), 0.0);
  const int32_t dayZero = 0;
  EXPECT_THROW(Convert(dtDate, dtVariant, &dayZero, &slot, false), EConvertError);
}

// ---------------------------------------------------------------------------------------
// To text.

struct TextCase {
  // Source type whose converter into dtString is tested; value holds that type's raw bytes.
  DataType source;
  std::vector<uint8_t> value;
  std::string format;
  // Character limit passed in DestLength; afterwards DestLength must equal the length of the text
  // written.
  int32_t destLength;
  bool ignore;
  int32_t sourceScale;
  TConvertStatus status;
  std::string text;  // "~" when untouched
};

template <class T>
std::vector<uint8_t> RawBytes(const T& v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Date text defaults to yyyy-mm-dd. Too small a limit gives csValueOverflow, writing nothing
// without ignore and the first characters with it. An invalid value writes an empty string even
// without ignore.
TEST(DateTimeConverters, ToText) {
  const int32_t may1 = DayNumber(2024, 5, 1);
  const int32_t t123456789 = ((12 * 60 + 34) * 60 + 56) * 1000 + 789;
  const int32_t t1305 = 13 * 3600000 + 5 * 60000;
  const double halfSecondPastMidnight = may1 * kMs + 500;
  const TextCase cases[] = {
      {dtDate, RawBytes(may1), "", 10, false, 0, csSuccess, "2024-05-01"},
      {dtDate, RawBytes(may1), "", 8, false, 0, csValueOverflow, "~"},
      {dtDate, RawBytes(may1), "", 8, true, 0, csValueOverflow, "2024-05-"},
      {dtDate, RawBytes(int32_t{0}), "", 10, false, 0, csInvalidDateTimeValue, ""},
      // Day numbers after 9999-12-31 have no text: a status, not an exception.
      {dtDate, RawBytes(int32_t{3652059}), "", 10, false, 0, csSuccess, "9999-12-31"},
      {dtDate, RawBytes(int32_t{3652060}), "", 10, false, 0, csInvalidDateTimeValue, ""},
      {dtDate, RawBytes(INT32_MAX), "dd.mm.yyyy", 10, true, 0, csInvalidDateTimeValue, ""},
      {dtDateTime, RawBytes(3652060 * kMs), "", 30, false, 0, csInvalidDateTimeValue, ""},
      {dtDate, RawBytes(may1), "dd.mm.yyyy", 20, false, 0, csSuccess, "01.05.2024"},
      {dtTime, RawBytes(t123456789), "", 20, false, 0, csSuccess, "12:34:56"},
      {dtTime, RawBytes(t123456789), "hh:nn:ss.zzz", 8, false, 0, csSuccess, "12:34:56"},
      {dtTime, RawBytes(t123456789), "hh:nn:ss.zzz", 12, false, 0, csSuccess, "12:34:56.789"},
      {dtTime, RawBytes(t1305), "h:nn AM/PM", 5, false, 0, csSuccess, "13:05"},
      {dtTime, RawBytes(t1305), "h:nn AM/PM", 20, false, 0, csSuccess, "1:05 PM"},
      {dtTime, RawBytes(int32_t{-1}), "", 20, true, 0, csInvalidDateTimeValue, ""},
      {dtDateTime, RawBytes(halfSecondPastMidnight), "", 30, false, 0, csSuccess, "2024-05-01"},
      {dtDateTime, RawBytes(may1 * kMs + 3723000), "", 30, false, 0, csSuccess, "2024-05-01 01:02:03"},
      {dtDateTime, RawBytes(-1.0), "", 30, false, 0, csInvalidDateTimeValue, ""},
      {dtSQLTimeStamp, RawBytes(Ts(2024, 5, 1)), "", 30, false, 0, csSuccess, "2024-05-01 00:00:00"},
      {dtSQLTimeStamp, RawBytes(Ts(2024, 5, 1, 0, 0, 0, 5)), "", 30, false, 0, csSuccess, "2024-05-01 00:00:00"},
      {dtSQLTimeStamp, RawBytes(Ts(2024, 5, 1)), "yyyy-mm-dd hh:nn", 30, false, 0, csSuccess,
       "2024-05-01 00:00 00:00:00"},
      {dtSQLTimeStamp, RawBytes(Ts(2024, 5, 1, 10, 0, 0, 123)), "", 30, false, 0, csSuccess, "2024-05-01 10:00:00"},
      {dtSQLTimeStamp, RawBytes(Ts(2024, 5, 1, 10, 0, 0, 123)), "", 30, false, 3, csSuccess,
       "2024-05-01 10:00:00.123"},
      {dtSQLTimeStamp, RawBytes(Ts(2024, 5, 1, 10, 0, 0, 123)), "", 30, false, 6, csSuccess,
       "2024-05-01 10:00:00.123000"},
      {dtSQLTimeStampOffset, RawBytes(TsO(Ts(2024, 5, 1, 10), 2, 0)), "", 40, false, 0, csSuccess,
       "2024-05-01 10:00:00 +02:00"},
      {dtSQLTimeStampOffset, RawBytes(TsO(Ts(2024, 5, 1, 10), -5, 30)), "", 40, false, 0, csSuccess,
       "2024-05-01 10:00:00 -05:30"},
      {dtSQLTimeStampOffset, RawBytes(TsO(Ts(2024, 5, 1, 10), -5, 30)), "", 20, false, 0, csValueOverflow, "~"},
  };
  for (const TextCase& c : cases) {
    // The buffer is filled with '~' and cut after the first one, so an untouched buffer reads "~"
    // and written text must bring its own terminator.
    char dest[64];
    std::memset(dest, '~', sizeof dest);
    dest[1] = 0;
    TConvertInfo info;
    info.Source = c.value.data();
    info.Dest = dest;
    info.DestLength = c.destLength;
    info.IgnoreConvertErrors = c.ignore;
    info.Format = c.format;
    info.SourceScale = c.sourceScale;
    EXPECT_EQ(GetDateTimeConverter(c.source, dtString)(info), c.status) << c.text;
    EXPECT_EQ(std::string(dest), c.text) << c.source << " " << c.format;
    if (c.text != "~") {
      EXPECT_EQ(info.DestLength, static_cast<int32_t>(c.text.size())) << c.text;
    }
  }
}

TEST(DateTimeConverters, ToWideTextAndMemos) {
  const int32_t may1 = DayNumber(2024, 5, 1);
  char16_t wide[16] = {};
  TConvertInfo info;
  info.Source = &may1;
  info.Dest = wide;
  // A limit of 15 leaves room for the 10 characters, and DestLength comes back as 10.
  info.DestLength = 15;
  EXPECT_EQ(GetDateTimeConverter(dtDate, dtWideString)(info), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"2024-05-01");
  EXPECT_EQ(info.DestLength, 10);

  TStringHeap heap;
  void* slot = nullptr;
  info.StringHeap = &heap;
  info.Dest = &slot;
  info.DestLength = 15;
  // dtExtWideString allocates the text from the string heap into slot, so the test frees it
  // afterwards.
  EXPECT_EQ(GetDateTimeConverter(dtDate, dtExtWideString)(info), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(slot)), u"2024-05-01");
  heap.DisposeBuf(slot);

  const int32_t time = ((12 * 60 + 34) * 60 + 56) * 1000 + 789;
  Ref<TBlob> memo = MakeShared<TBlob>();
  TBlob* blobSlot = memo.Get();
  info = TConvertInfo{};
  info.Source = &time;
  info.Dest = &blobSlot;
  info.Format = "hh:nn:ss.zzz";
  // With DestLength 0 the memo gets the time without the .zzz part, and an 8-bit blob; a limit of
  // 5 reports csStringTruncated and keeps the earlier content.
  EXPECT_EQ(GetDateTimeConverter(dtTime, dtMemo)(info), csSuccess);
  EXPECT_EQ(memo->GetAsString(), "12:34:56");
  EXPECT_FALSE(memo->GetIsUnicode());
  info.DestLength = 5;
  EXPECT_EQ(GetDateTimeConverter(dtTime, dtMemo)(info), csStringTruncated);
  EXPECT_EQ(memo->GetAsString(), "12:34:56");

  // A UTF-16 memo target and an 8-bit blob that already holds text do not mix.
  const double dt = may1 * kMs;
  Ref<TBlob> ansi = MakeShared<TBlob>();
  ansi->SetAsString("text");
  blobSlot = ansi.Get();
  info = TConvertInfo{};
  info.Source = &dt;
  info.Dest = &blobSlot;
  // A blob already holding 8-bit text raises EAssertionFailed for the wide memo target, while an
  // empty blob turns into a UTF-16 one holding the date.
  EXPECT_THROW(GetDateTimeConverter(dtDateTime, dtWideMemo)(info), EAssertionFailed);
  Ref<TBlob> empty = MakeShared<TBlob>();
  blobSlot = empty.Get();
  EXPECT_EQ(GetDateTimeConverter(dtDateTime, dtWideMemo)(info), csSuccess);
  EXPECT_TRUE(empty->GetIsUnicode());
  EXPECT_EQ(empty->GetAsWideString(), u"2024-05-01");
}

// Pairs outside the family, or between date and time, get no converter; the offset timestamp to
// dtBytesByRef does get one.
TEST(DateTimeConverters, PairsOfTheFamily) {
  EXPECT_EQ(GetDateTimeConverter(dtDate, dtTime), nullptr);
  EXPECT_EQ(GetDateTimeConverter(dtTime, dtDate), nullptr);
  EXPECT_EQ(GetDateTimeConverter(dtSQLTimeStamp, dtVariant), nullptr);
  EXPECT_EQ(GetDateTimeConverter(dtDate, dtInt32), nullptr);
  EXPECT_NE(GetDateTimeConverter(dtSQLTimeStampOffset, dtBytesByRef), nullptr);
}

}  // namespace
}  // namespace zbx
