/*
 * Tests the converters between text and the two time records: ToText and FromText fill a
 * TConvertInfo, run one converter and hand back its status and output. Times are written at the
 * asked scale or refused when the target room is too small, text is read back, and TimeZoneGuard
 * and a clock override fix the date given to time-only text. The last tests check that all six
 * converters are registered in pairs with their inverses, both in a new registry and in the DBF
 * connection's shared one.
 */
#include "python/python_data_converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbf/dbf_types.h"
#include "foundation/data_type.h"
#include "foundation/sql_timestamp.h"
#include "foundation/utf_text.h"
#include "python/local_time_rules.h"
#include "time_zone_guard.h"
#include "typemap/converter_manager.h"

namespace zbx {
namespace {

// Runs a converter from a value into a text target of `room` characters.
template <class Char>
TConvertStatus ToText(TConvertFunction converter, const void* value, int32_t scale, int32_t room,
                      std::basic_string<Char>& text) {
  // Zeroed so that `text = dest` stops at the first NUL: a converter that writes nothing gives an
  // empty string, and `room` must stay below 64.
  Char dest[64] = {};
  TConvertInfo info;
  info.Source = value;
  info.SourceScale = scale;
  info.Dest = dest;
  // The room the converter may use, kept apart from the buffer's size so that overflow cases can
  // shrink it.
  info.DestLength = room;
  const TConvertStatus status = converter(info);
  text = dest;
  return status;
}

// Hands the text with its length in characters, without the terminator, and the record to fill in
// `dest`.
template <class Char>
TConvertStatus FromText(TConvertFunction converter, const std::basic_string<Char>& text, void* dest,
                        bool ignoreErrors = false) {
  TConvertInfo info;
  info.Source = text.c_str();
  info.SourceLength = static_cast<int32_t>(text.size());
  info.Dest = dest;
  // With this set, a failed timestamp parse still reports csInvalidDateTimeValue but writes
  // 1899-12-30 00:00 into the target.
  info.IgnoreConvertErrors = ignoreErrors;
  return converter(info);
}

TEST(PythonDataConverters, TimesToText) {
  using C = TPythonDataConverters;
  // Only the time part is written: 120 in the last field gives ".120" at scale 3, ".1" at scale 1
  // and no fraction at scale 0.
  const TSQLTimeStamp afternoon{1, 1, 1, 13, 45, 7, 120};
  const TSQLTimeStamp midnight{1, 1, 1, 0, 0, 0, 0};
  // A fraction of 5 at scale 3 is written as ".005".
  const TPythonTimeRecord record{10, 20, 30, 0, 5};
  const TPythonTimeRecord badHour{25, 0, 0, 0, 0};
  // "13:45:07.120" needs 12 characters, so a room of 8 overflows; "10:20:30" needs 8, so a room of
  // 5 overflows, and each failed case expects empty output.
  struct Case {
    TConvertFunction converter;
    const void* value;
    int32_t scale, room;
    TConvertStatus status;
    const char* text;
  } cases[] = {
      {C::TimeStampToString, &afternoon, 3, 40, csSuccess, "13:45:07.120"},
      {C::TimeStampToString, &afternoon, 0, 40, csSuccess, "13:45:07"},
      {C::TimeStampToString, &afternoon, 1, 40, csSuccess, "13:45:07.1"},
      {C::TimeStampToString, &midnight, 0, 40, csSuccess, "00:00:00"},
      {C::TimeStampToString, &afternoon, 3, 8, csValueOverflow, ""},
      {C::TimeRecordToString, &record, 3, 40, csSuccess, "10:20:30.005"},
      {C::TimeRecordToString, &record, 0, 40, csSuccess, "10:20:30"},
      {C::TimeRecordToString, &badHour, 0, 40, csInvalidDateTimeValue, ""},
      {C::TimeRecordToString, &record, 0, 5, csValueOverflow, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(ToText(c.converter, c.value, c.scale, c.room, text), c.status) << c.text;
    EXPECT_EQ(text, c.text);
  }
  std::u16string wide;
  // The wide converter follows the same rules on char16_t text.
  EXPECT_EQ(ToText(C::TimeStampToWideString, &afternoon, 3, 40, wide), csSuccess);
  EXPECT_EQ(wide, u"13:45:07.120");
  EXPECT_EQ(ToText(C::TimeStampToWideString, &afternoon, 3, 8, wide), csValueOverflow);
}

// CompareSQLTimeStamps returns 0 for equal stamps; this turns that into a bool for EXPECT_TRUE.
bool SameTimeStamp(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return CompareSQLTimeStamps(a, b) == 0; }

TEST(PythonDataConverters, TextToTimes) {
  using C = TPythonDataConverters;
  TimeZoneGuard tz;
  tz.Set("UTC");
  // The zone is UTC and the clock is pinned to 2024-05-06 12:00, so text with a time alone takes
  // the date 2024-05-06.
  platform::SetClockOverride([] { return DaysFromCivil(2024, 5, 6) * 86400 + 12 * 3600; });

  TSQLTimeStamp ts{};
  // Spaces around the time are accepted.
  EXPECT_EQ(FromText(C::StringToTimeStamp, std::string(" 13:45:07 "), &ts), csSuccess);
  EXPECT_TRUE(SameTimeStamp(ts, TSQLTimeStamp{2024, 5, 6, 13, 45, 7, 0}));
  EXPECT_EQ(FromText(C::StringToTimeStamp, std::string("2020-02-29 01:02:03.456"), &ts), csSuccess);
  EXPECT_TRUE(SameTimeStamp(ts, TSQLTimeStamp{2020, 2, 29, 1, 2, 3, 456}));
  // The last field counts thousandths: ".5" becomes 500 and ".456" becomes 456.
  EXPECT_EQ(FromText(C::WideStringToTimeStamp, std::u16string(u"13:45:07.5"), &ts), csSuccess);
  EXPECT_TRUE(SameTimeStamp(ts, TSQLTimeStamp{2024, 5, 6, 13, 45, 7, 500}));

  // A marker value shows whether a failed parse writes to the target.
  ts = TSQLTimeStamp{1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(FromText(C::StringToTimeStamp, std::string("no time"), &ts), csInvalidDateTimeValue);
  EXPECT_TRUE(SameTimeStamp(ts, TSQLTimeStamp{1, 1, 1, 1, 1, 1, 1}));  // untouched
  EXPECT_EQ(FromText(C::StringToTimeStamp, std::string("no time"), &ts, true), csInvalidDateTimeValue);
  EXPECT_TRUE(SameTimeStamp(ts, TSQLTimeStamp{1899, 12, 30, 0, 0, 0, 0}));
  EXPECT_EQ(FromText(C::WideStringToTimeStamp, std::u16string(u"25:00:00"), &ts), csInvalidDateTimeValue);

  // Marker values again, checked after the failing parse below.
  TPythonTimeRecord r{9, 9, 9, 0, 9};
  EXPECT_EQ(FromText(C::StringToTimeRecord, std::string("13:45:07.120"), &r), csSuccess);
  EXPECT_EQ(r.Hour * 10000 + r.Minute * 100 + r.Second, 134507);
  // Unary plus promotes the field to an integer, so it compares and prints as a number.
  EXPECT_EQ(+r.Fraction, 120u);
  r = TPythonTimeRecord{9, 9, 9, 0, 9};
  EXPECT_EQ(FromText(C::StringToTimeRecord, std::string("x"), &r, true), csInvalidDateTimeValue);
  // Unlike the timestamp, the time record is not reset even with errors ignored.
  EXPECT_EQ(r.Hour * 10000 + r.Minute * 100 + r.Second, 90909);  // the record is left unchanged
}

// Each of the six pairs is in the registry, with its inverse.
void ExpectRegistered(const TConverterManager& registry) {
  using C = TPythonDataConverters;
  struct Case {
    DataType source, target;
    TConvertFunction forward, backward;
  } cases[] = {
      {dtInternal251, dtString, C::TimeRecordToString, C::StringToTimeRecord},
      {dtString, dtInternal251, C::StringToTimeRecord, C::TimeRecordToString},
      {dtInternal252, dtString, C::TimeStampToString, C::StringToTimeStamp},
      {dtString, dtInternal252, C::StringToTimeStamp, C::TimeStampToString},
      {dtInternal252, dtWideString, C::TimeStampToWideString, C::WideStringToTimeStamp},
      {dtWideString, dtInternal252, C::WideStringToTimeStamp, C::TimeStampToWideString},
  };
  for (const Case& c : cases) {
    // Null when the pair is absent; the ASSERT then returns from this helper instead of
    // dereferencing it.
    const TOnDemandConverter* pair = registry.GetOnDemandConverter(c.source, c.target);
    ASSERT_NE(pair, nullptr) << c.source << " -> " << c.target;
    // Function pointers are compared, so each direction must carry exactly this converter and its
    // inverse.
    EXPECT_EQ(pair->ForwardConverter, c.forward);
    EXPECT_EQ(pair->BackwardConverter, c.backward);
  }
}

TEST(PythonDataConverters, RegisteredWithTheirInverses) {
  // A new registry, so this test does not depend on what start-up put into the shared one.
  TConverterManager registry;
  TPythonConverterManager::RegisterConverters(registry);
  ExpectRegistered(registry);
}

// The module's start-up puts them where the DBF connection's mapping rules look; a second
// import does not add them twice (the registry refuses duplicates).
TEST(PythonDataConverters, RegisteredInTheDbfRegistryOnce) {
  // The first call may find the converters already present; the second must not throw.
  TPythonConverterManager::RegisterConverters();
  EXPECT_NO_THROW(TPythonConverterManager::RegisterConverters());
  // DBFConverterManager() is the shared registry the DBF connection's mapping rules use.
  ExpectRegistered(DBFConverterManager());
}

}  // namespace
}  // namespace zbx
