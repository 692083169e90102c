// 1M date-times parsed and formatted: the library's date and time text reading and format
// language beside strptime and strftime on the same texts and values.
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_size.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/date_time_text.h"
#include "foundation/sql_timestamp.h"

namespace {

const size_t kCount = zbx::bench::Size<size_t>(1'000'000, 1'000);

// Holds one date-time in three forms so that no benchmark converts its input inside the timed
// loop: value feeds the library formatter, tm feeds strftime, and text feeds both parsers.
struct Sample {
  double value;
  std::tm tm;
  std::string text;  // "yyyy-mm-dd hh:nn:ss"
};

const std::vector<Sample>& Samples() {
  // The lambda runs once, on the first call, which each benchmark makes before its timed loop, so
  // building the samples is never timed. The fixed seed 7 gives the same samples on every run.
  static const std::vector<Sample> samples = [] {
    std::mt19937 rng(7);
    std::vector<Sample> v(kCount);
    for (Sample& s : v) {
      // Years run from 1950 to 2069 and months from 1 to 12. Days stop at 28, so every year and
      // month pair gives a real date and no sample is invalid, such as February 30.
      int y = 1950 + static_cast<int>(rng() % 120), m = 1 + static_cast<int>(rng() % 12),
          d = 1 + static_cast<int>(rng() % 28);
      int h = static_cast<int>(rng() % 24), n = static_cast<int>(rng() % 60), sec = static_cast<int>(rng() % 60);
      s.value = zbx::EncodeDateTimeEx(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d),
                                      static_cast<uint16_t>(h), static_cast<uint16_t>(n), static_cast<uint16_t>(sec), 0);
      // Zeroing first leaves the fields that are not set below (weekday, day of year, DST flag) at
      // 0. The format used here reads only the six fields that are set.
      s.tm = std::tm{};
      s.tm.tm_year = y - 1900;
      s.tm.tm_mon = m - 1;
      s.tm.tm_mday = d;
      s.tm.tm_hour = h;
      s.tm.tm_min = n;
      s.tm.tm_sec = sec;
      char buf[32];
      // A four-digit year gives exactly 19 characters, such as "2003-07-15 09:05:42", which fits
      // buf with room to spare.
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &s.tm);
      s.text = buf;
    }
    return v;
  }();
  return samples;
}

void BM_DateTimeTextParse(benchmark::State& state) {
  const auto& samples = Samples();
  const zbx::DateTimeTextSettings& settings = zbx::DefaultDateTimeTextSettings();
  for (auto _ : state) {
    for (const Sample& s : samples) {
      double v;
      // Both ok and v go to DoNotOptimize, so the compiler cannot drop the parse even though its
      // result is never used.
      bool ok = zbx::TryTextToDateTime(s.text, settings, v);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DateTimeTextParse)->Unit(benchmark::kMillisecond);

void BM_Strptime(benchmark::State& state) {
  const auto& samples = Samples();
  for (auto _ : state) {
    for (const Sample& s : samples) {
      std::tm tm{};
      // strptime comes from POSIX, not the C++ standard. Each call gets a freshly zeroed tm, as
      // the library parser gets a fresh v.
      const char* end = strptime(s.text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
      benchmark::DoNotOptimize(end);
      benchmark::DoNotOptimize(tm);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Strptime)->Unit(benchmark::kMillisecond);

void BM_SQLTimeStampParse(benchmark::State& state) {
  const auto& samples = Samples();
  for (auto _ : state) {
    for (const Sample& s : samples) {
      zbx::TSQLTimeStamp ts;
      bool ok = zbx::TryStrToSQLTimeStamp(s.text, ts);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(ts);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SQLTimeStampParse)->Unit(benchmark::kMillisecond);

void BM_DateTimeFormat(benchmark::State& state) {
  const auto& samples = Samples();
  for (auto _ : state) {
    for (const Sample& s : samples) {
      // The library's own format language, where nn is minutes. It yields the same 19-character
      // text as the strftime pattern below.
      std::string text = zbx::FormatDateTimeText("yyyy-mm-dd hh:nn:ss", s.value);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DateTimeFormat)->Unit(benchmark::kMillisecond);

void BM_Strftime(benchmark::State& state) {
  const auto& samples = Samples();
  for (auto _ : state) {
    for (const Sample& s : samples) {
      char buf[32];
      size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &s.tm);
      std::string text(buf, n);  // same allocation as the library's result
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Strftime)->Unit(benchmark::kMillisecond);

}  // namespace
