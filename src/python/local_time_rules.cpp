// The code of local_time_rules.h: the time-zone changes of one year. Used by python_module.cpp.
#include "python/local_time_rules.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "platform/time_zone.h"

namespace zbx {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// ISO day numbers (1 = Monday .. 7 = Sunday) of the days of week 0 = Sunday .. 6 = Saturday.
constexpr int32_t kIsoDayOfWeek[7] = {7, 1, 2, 3, 4, 5, 6};

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1 where -1 / 86400 is 0, so the second
// before the epoch falls on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day 0 gives (0+3)%7+1 = 4, Thursday; the added 7 and second modulo keep negative day counts in
// 0..6.
int32_t IsoDayOfWeek(int64_t days) { return static_cast<int32_t>(((days + 3) % 7 + 7) % 7) + 1; }

int64_t YearStart(int64_t year) { return DaysFromCivil(year, 1, 1) * kSecondsPerDay; }

struct Reading {
  int32_t offset;
  bool daylight;
  bool operator==(const Reading& o) const { return offset == o.offset && daylight == o.daylight; }
};

Reading ReadingAt(int64_t utc) {
  const platform::LocalTimeInfo info = platform::LocalTimeInfoAt(utc);
  return {info.OffsetSeconds, info.Daylight};
}

struct Transition {
  int64_t utc;  // the first instant of the new reading
  Reading before, after;
};

// The changes of offset or daylight flag whose local moment (read on the clock before the
// change) falls in the year. Samples once a day and bisects to the second.
std::vector<Transition> TransitionsOfYear(int32_t year) {
  // The year's bounds are local wall-clock readings, but the scan walks UTC instants from two days
  // before to two days after, so changes near New Year are sampled whatever the offset.
  const int64_t localFrom = YearStart(year), localTo = YearStart(year + int64_t{1});
  std::vector<Transition> result;
  int64_t t = localFrom - 2 * kSecondsPerDay;
  Reading prev = ReadingAt(t);
  while (t < localTo + 2 * kSecondsPerDay) {
    const int64_t next = t + kSecondsPerDay;
    const Reading cur = ReadingAt(next);
    if (!(cur == prev)) {
      // Bisection keeps lo reading prev and hi reading something else until they are one second
      // apart, so hi ends as the first second of the new reading.
      int64_t lo = t, hi = next;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (ReadingAt(mid) == prev) lo = mid; else hi = mid;
      }
      const Reading after = ReadingAt(hi);
      // The local moment is read on the clock before the change: a change at 01:00 UTC with a
      // previous offset of +3600 belongs to local 02:00 of its day.
      const int64_t local = hi + prev.offset;
      if (local >= localFrom && local < localTo) result.push_back({hi, prev, after});
      prev = after;
      // A second change between hi and next is found by the next sample's comparison.
      t = hi;
      continue;
    }
    t = next;
  }
  return result;
}

TYearlyChanges ReadYearlyChanges(int32_t year) {
  TYearlyChanges c;
  // Outside the range the record keeps its defaults: no change dates, both offsets 0, not
  // Irregular.
  if (year < 1602 || year > 30827) return c;
  const std::vector<Transition> transitions = TransitionsOfYear(year);
  if (transitions.empty()) {
    // With no change, the reading at day 182 of the year supplies the offset and name; a zone on
    // daylight time all year is flagged Irregular.
    const platform::LocalTimeInfo info = platform::LocalTimeInfoAt(YearStart(year) + 182 * kSecondsPerDay);
    c.StandardOffset = c.DaylightOffset = info.OffsetSeconds;
    c.StandardName = info.Name;
    c.Irregular = info.Daylight;
    return c;
  }
  // One daylight period: a start and an end (in either order) between the same two offsets.
  const Transition* start = &transitions.front();
  const Transition* end = &transitions.back();
  // The change into daylight time need not come first in the year; when the first change leaves
  // daylight time, the two pointers trade places.
  if (start->before.daylight) std::swap(start, end);
  // Anything but exactly two changes that leave and return to the same standard offset, such as a
  // changed standard offset, is Irregular with the year's first offset.
  if (transitions.size() != 2 || start->before.daylight || !start->after.daylight || !end->before.daylight ||
      end->after.daylight || start->before.offset != end->after.offset ||
      start->after.offset != end->before.offset) {
    c.StandardOffset = c.DaylightOffset = transitions.front().before.offset;
    c.Irregular = true;
    return c;
  }
  c.StandardOffset = start->before.offset;
  c.DaylightOffset = start->after.offset;
  // Each utc is the first second of the new reading, so adding the old offset gives the local
  // moment on the clock before the change, as TYearlyChanges expects.
  c.DaylightStart = start->utc + start->before.offset;
  c.StandardStart = end->utc + end->before.offset;
  // Names are read at the first second after each change: end->utc already shows standard time,
  // start->utc daylight time.
  c.StandardName = platform::LocalTimeInfoAt(end->utc).Name;
  c.DaylightName = platform::LocalTimeInfoAt(start->utc).Name;
  return c;
}

// Reading a year means some 400 calls into the C library; the records are kept per zone
// setting (the C library itself reloads its rules only when TZ changes).
struct ChangesCache {
  // Guards zone and years; GetYearlyChanges holds it while a year is read, so other callers wait
  // for that read.
  std::mutex lock;
  std::string zone;
  std::map<int32_t, TYearlyChanges> years;
};

ChangesCache& Cache() {
  static ChangesCache cache;
  return cache;
}

}  // namespace

// Counting from March puts the leap day at the year's end. Trace of 1970-01-01: year 1969, era 4,
// yoe 369, doy 306, doe 135080, 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t year, int32_t month, int32_t day) {
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

TCivilTime CivilFromSeconds(int64_t seconds) {
  // Floor division keeps rest in 0..86399, so -1 gives 23:59:59 of 1969-12-31 rather than a
  // negative hour.
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t rest = seconds - days * kSecondsPerDay;
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  TCivilTime c;
  c.Day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  c.Month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  c.Year = yoe + era * 400 + (c.Month <= 2);
  c.Hour = static_cast<int32_t>(rest / 3600);
  c.Minute = static_cast<int32_t>(rest / 60 % 60);
  c.Second = static_cast<int32_t>(rest % 60);
  return c;
}

TYearlyChanges GetYearlyChanges(int32_t year) {
  if (year < 1602 || year > 30827) return {};
  ChangesCache& cache = Cache();
  std::lock_guard guard(cache.lock);
  const char* tz = std::getenv("TZ");
  const std::string zone = tz ? std::string("=") + tz : std::string();
  // The "=" prefix keeps an unset TZ (empty key) apart from one set to the empty string; a
  // different zone or more than 512 stored years empties the cache.
  if (zone != cache.zone || cache.years.size() > 512) {
    cache.years.clear();
    cache.zone = zone;
  }
  auto it = cache.years.find(year);
  if (it == cache.years.end()) it = cache.years.emplace(year, ReadYearlyChanges(year)).first;
  return it->second;
}

std::optional<int64_t> GetTransitionDate(int32_t year, int32_t month, int32_t dayOfWeek, int32_t week,
                                         int64_t timeOfDay) {
  if (month == 0 && dayOfWeek == 0 && week == 0) return std::nullopt;
  // dayOfWeek is reduced modulo 7, so -1 and 6 both mean Saturday, then mapped to ISO numbering to
  // compare with IsoDayOfWeek.
  const int32_t target = kIsoDayOfWeek[((dayOfWeek % 7) + 7) % 7];
  int64_t d = DaysFromCivil(year, month, 1);
  const int32_t w = IsoDayOfWeek(d);
  // Moves d to the first target weekday of the month: a month starting on Wednesday (w = 3) with
  // Sunday as target (7) advances 4 days.
  if (target < w) d += 7 - w + target;
  else if (target > w) d += target - w;
  // Week 1 keeps that first day; each further week adds 7 days, and the loop below steps back out
  // of the following month.
  d += int64_t{week - 1} * 7;
  // Week 5 in a month with four such days falls back to the last one (December included).
  const int64_t nextMonth = month == 12 ? DaysFromCivil(year + int64_t{1}, 1, 1) : DaysFromCivil(year, month + 1, 1);
  while (d >= nextMonth) d -= 7;
  return d * kSecondsPerDay + timeOfDay;
}

int ClassifyLocalTime(int64_t t, const TYearlyChanges& changes) {
  if (!changes.DaylightStart && !changes.StandardStart) return kLocalStandard;
  const int64_t d = changes.DaylightStart.value_or(0);
  const int64_t s = changes.StandardStart.value_or(0);
  const int64_t delta = changes.DaylightOffset - changes.StandardOffset;
  // When daylight time moves clocks forward by delta, local times from d to d + delta never occur
  // and the last delta seconds before s occur twice; with delta 3600 and d at 02:00,
  // 02:00..02:59:59 are skipped.
  if (delta > 0) {
    if (t >= d && t < d + delta) return kLocalSkipped;
    if (t < s && t >= s - delta) return kLocalRepeated;
  } else if (delta < 0) {
    // A negative delta mirrors this: the gap falls before d and the repeat after s.
    if (t < d && t >= d + delta) return kLocalSkipped;
    if (t >= s && t < s - delta) return kLocalRepeated;
  }
  if (d < s) return t >= d && t < s ? kLocalDaylight : kLocalStandard;
  // Daylight start after standard start means daylight time spans New Year, as in the southern
  // hemisphere.
  if (d > s) return t >= d || t < s ? kLocalDaylight : kLocalStandard;
  return kLocalStandard;
}

TLocalTimeOffsets GetLocalTimeOffsets(int64_t time) {
  const int64_t year = CivilFromSeconds(time).Year;
  const TYearlyChanges changes =
      year < 1602 || year > 30827 ? TYearlyChanges{} : GetYearlyChanges(static_cast<int32_t>(year));
  TLocalTimeOffsets o;
  o.StandardOffset = changes.StandardOffset;
  o.DaylightExtra = changes.DaylightOffset - changes.StandardOffset;
  o.Class = ClassifyLocalTime(time, changes);
  o.Irregular = changes.Irregular;
  return o;
}

int64_t UTCToLocalTime(int64_t utc) {
  const TLocalTimeOffsets first = GetLocalTimeOffsets(utc);
  // Classification works on local moments, so the UTC instant is first moved by the standard
  // offset and that local moment is classed; irregular years take the database offset at the
  // instant directly.
  const int64_t local = utc + first.StandardOffset;
  const TLocalTimeOffsets second = GetLocalTimeOffsets(local);
  if (first.Irregular || second.Irregular) return utc + platform::LocalTimeInfoAt(utc).OffsetSeconds;
  // A skipped class means the instant falls just after the change; with +3600 standard, +3600
  // extra and a change at 01:00 UTC, 01:30 UTC gives local 02:30, then 03:30.
  if (second.Class == kLocalDaylight || second.Class == kLocalSkipped) return local + second.DaylightExtra;
  return local;
}

TLocalTicks LocalTimeFromTicks(double ticks) {
  // 0001-01-01 and 10000-01-01 UTC, widened by a day for the largest offsets.
  constexpr double kFirst = -62135596800.0 - 86400.0, kLast = 253402300800.0 + 86400.0;
  // NaN fails the isfinite test, since every comparison with it is false.
  if (!std::isfinite(ticks) || ticks < kFirst || ticks > kLast) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back as the same double.
    char* end = std::to_chars(text, text + sizeof text, ticks).ptr;  // as Python writes it
    throw EConvertError("the ticks value " + std::string(text, static_cast<size_t>(end - text)) + " is no moment of the years 1 to 9999");
  }
  double whole;
  // modf keeps the fraction's sign and nearbyint rounds in the current mode (to nearest, ties to
  // even, by default). Ticks -1.25 give whole -1 and micro -250000, carried to whole -2 and micro
  // 750000; 0.9999996 rounds to 1e6 and carries to whole 1, micro 0.
  double micro = std::nearbyint(std::modf(ticks, &whole) * 1e6);
  if (micro >= 1e6) {
    micro -= 1e6;
    whole += 1;
  } else if (micro < 0) {
    micro += 1e6;
    whole -= 1;
  }
  const TCivilTime c = CivilFromSeconds(UTCToLocalTime(static_cast<int64_t>(whole)));
  return {c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, static_cast<int32_t>(micro)};
}

}  // namespace zbx
