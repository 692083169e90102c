// The code of common_routines.h. Used by the foundation, the data-access framework and start-up.
#include "foundation/common_routines.h"

#include <memory>
#include <mutex>

#include "foundation/class_info.h"
#include "foundation/encoding.h"
#include "platform/code_page.h"
#include "platform/time_zone.h"

namespace zbx {

namespace {

// Guards both the lazy creation of the ANSI encoding and its reset at shut-down.
std::mutex ansiEncodingLock;
std::unique_ptr<CodePageEncoding> ansiEncoding;

}  // namespace

// Example: n = 40 takes x = 1e18 and n = 22. The loop gives n = 4 and x = 1e36, and the result is
// 1e36 × 1e4 = 1e40.
double Power10(uint32_t n) {
  static constexpr double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  if (n <= 18) return kPowers[n];
  double x = 1e18;
  n -= 18;
  while (n > 18) {
    n -= 18;
    x *= 1e18;
  }
  return x * kPowers[n];
}

int32_t FindSubstringFrom(std::string_view sub, std::string_view s, int32_t start) {
  // Example: sub "c", s "abc" and start 3 give from = 2, found at index 2, result 3. A start of 4
  // or more returns 0 without searching.
  if (sub.empty() || start > static_cast<int64_t>(s.size())) return 0;
  const size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  const size_t pos = s.find(sub, from);
  return pos == std::string_view::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::string UnquoteText(std::string_view s, char quote) {
  if (s.empty()) return {};
  std::string extraction;
  size_t readPos = 0;
  if (s[0] != quote) {
    extraction.assign(s);
  } else {
    readPos = 1;
    while (readPos < s.size()) {
      const char c = s[readPos++];
      if (c != quote) {
        extraction += c;
      } else if (readPos < s.size() && s[readPos] == quote) {
        extraction += quote;
        ++readPos;
      } else {
        break;  // the closing quote
      }
    }
  }
  // Once something was extracted, text after the closing quote is dropped: 'ab'cd gives ab.
  if (!extraction.empty() && readPos < s.size()) return extraction;
  // Otherwise the input must begin and end with the quote. 'abc has no closing quote and comes
  // back unchanged.
  if (!(s.front() == quote && s.back() == quote)) return std::string(s);
  return extraction;
}

void FillString(std::string& s, char ch, int32_t count) {
  s.assign(count > 0 ? static_cast<size_t>(count) : 0, ch);
}

int32_t GetLocalTimeZoneBias() { return platform::LocalBiasMinutesNow(); }

Encoding* GetAnsiCodePageEncoding() {
  std::lock_guard<std::mutex> lock(ansiEncodingLock);
  // Concurrent first callers share one object. FiniCommonRoutines destroys it, and the next call
  // creates a new one.
  if (!ansiEncoding)
    ansiEncoding = std::make_unique<CodePageEncoding>(platform::GetSystemAnsiCodePage());
  return ansiEncoding.get();
}

void InitCommonRoutines() { InstallDefaultClassTest(); }

// Resets under the same lock as creation, so a concurrent first call never sees a half-destroyed
// encoding.
void FiniCommonRoutines() {
  std::lock_guard<std::mutex> lock(ansiEncodingLock);
  ansiEncoding.reset();
}

}  // namespace zbx
