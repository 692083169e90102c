#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/time_zone.h"

// Sets TZ for a test; the previous zone, and the system's clock and zone rules,
// come back when the guard goes.
class TimeZoneGuard {
public:
  TimeZoneGuard() {
    if (const char* tz = std::getenv("TZ")) saved_ = std::string(tz);
  }
  ~TimeZoneGuard() {
    zbx::platform::SetClockOverride({});
    zbx::platform::SetBiasOverride({});
    if (saved_) setenv("TZ", saved_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

  void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

private:
  std::optional<std::string> saved_;
};
