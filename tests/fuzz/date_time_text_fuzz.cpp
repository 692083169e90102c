// Date and time text reading, and the format language with the input as the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/date_time_format.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const zbx::DateTimeTextSettings& settings = zbx::DefaultDateTimeTextSettings();
  zbx::DateTimeParts parts;
  if (zbx::TryTextToDateTimeParts(text, settings, parts)) {
    if (parts.Hour > 23 || parts.Minute > 59 || parts.Second > 59 || parts.MSec > 999) std::abort();
    if (parts.HasDate && (parts.Year < 1 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1)) std::abort();
    double v = zbx::DateTimePartsToValue(parts);
    // What was read renders and reads back to the same value.
    std::string again = zbx::FormatDateTimeText("yyyy-mm-dd hh:nn:ss.zzz", v);
    double back;
    if (!zbx::TryTextToDateTime(again, settings, back) || back != v) std::abort();
  }
  try {
    std::string s = zbx::FormatDateTimeText(text, 45351.5123);
    (void)s;
  } catch (const zbx::EConvertError&) {
  }
  return 0;
}
