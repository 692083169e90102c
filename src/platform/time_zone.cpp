// The code of time_zone.h: what the zone rules say of the instant `utcSeconds`. Used across the library.
#include "platform/time_zone.h"

#include <chrono>

namespace zbx::platform {
namespace {

// The override is a function-local static, so it is constructed on first use and exists even when
// another static's initialiser calls in; an empty function means no override.
std::function<int64_t()>& ClockOverride() {
  static std::function<int64_t()> f;
  return f;
}
std::function<int32_t(int64_t)>& BiasOverride() {
  static std::function<int32_t(int64_t)> f;
  return f;
}

}  // namespace

int32_t LocalBiasMinutesAt(int64_t utcSeconds) {
  // A set bias override answers alone: tzset and the C library are not consulted.
  if (BiasOverride()) return BiasOverride()(utcSeconds);
  // tzset rereads TZ, so a change to that variable counts from the next call.
  tzset();
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  // tm_gmtoff is seconds east of UTC; integer division drops any seconds remainder toward zero, so
  // an offset of -2521 seconds gives -42 minutes.
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

LocalTimeInfo LocalTimeInfoAt(int64_t utcSeconds) {
  tzset();
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  LocalTimeInfo info;
  // A failed conversion returns the default record: offset 0, no daylight, empty name.
  if (!localtime_r(&t, &local)) return info;
  info.OffsetSeconds = static_cast<int32_t>(local.tm_gmtoff);
  info.Daylight = local.tm_isdst > 0;
  if (local.tm_zone) info.Name = local.tm_zone;
  return info;
}

int32_t LocalBiasMinutesNow() { return LocalBiasMinutesAt(CurrentUnixSeconds()); }

int32_t LocalBiasMinutesForLocal(int64_t localSeconds) {
  // Two passes converge for every zone whose offsets differ by less than a day.
  int32_t bias = LocalBiasMinutesAt(localSeconds);
  // The first bias treats the local reading as UTC; subtracting it gives a UTC estimate that is
  // read again. Example at +60 standard/+120 daylight, local 12:00 in summer: 12:00 reads 120,
  // 10:00 reads 120, so 120.
  int32_t again = LocalBiasMinutesAt(localSeconds - int64_t{bias} * 60);
  if (again == bias) return bias;
  int32_t third = LocalBiasMinutesAt(localSeconds - int64_t{again} * 60);
  // If the third reading still differs, no UTC instant shows this wall time, and the larger of the
  // first two biases is returned.
  return third == again ? again : (bias > again ? bias : again);
}

int64_t CurrentUnixSeconds() {
  if (ClockOverride()) return ClockOverride()();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SetClockOverride(std::function<int64_t()> clock) { ClockOverride() = std::move(clock); }
void SetBiasOverride(std::function<int32_t(int64_t)> bias) { BiasOverride() = std::move(bias); }

}  // namespace zbx::platform
