// 1M doubles to text and back: the library's float text format and float grammar beside
// std::to_chars (15 significant digits, the same rounding) and std::from_chars; 1M numeric field
// texts parsed beside std::from_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_size.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"

namespace {

const size_t kCount = zbx::bench::Size<size_t>(1'000'000, 1'000);

// Values are mantissa × 10^e, with the mantissa in [-1, 1) and e from -30 to 30. The seed 42 is
// fixed. For example, 0.5 with e = -3 gives 0.0005.
const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<double> v(kCount);
    for (double& d : v) d = mantissa(rng) * std::pow(10.0, exponent(rng));
    return v;
  }();
  return values;
}

const std::vector<std::string>& Texts() {
  // The texts come from the library's own FloatToText, so both parsers read identical
  // library-formatted input. Like Values, they are built once, before any timed loop.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    t.reserve(kCount);
    for (double d : Values()) t.push_back(zbx::FloatToText(d));
    return t;
  }();
  return texts;
}

void BM_FloatToText(benchmark::State& state) {
  const auto& values = Values();
  for (auto _ : state) {
    for (double d : values) {
      std::string s = zbx::FloatToText(d);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FloatToText)->Unit(benchmark::kMillisecond);

void BM_StdToChars15(benchmark::State& state) {
  const auto& values = Values();
  char buf[64];
  for (auto _ : state) {
    for (double d : values) {
      // Fifteen significant digits in general format. The 64-byte buffer is well above the longest
      // output for these magnitudes.
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
      std::string s(buf, r.ptr);  // same allocation as the library's result
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdToChars15)->Unit(benchmark::kMillisecond);

void BM_FloatTextParse(benchmark::State& state) {
  const auto& texts = Texts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      double d;
      bool ok = zbx::TryParseFloatText(s, d);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FloatTextParse)->Unit(benchmark::kMillisecond);

void BM_StdFromChars(benchmark::State& state) {
  const auto& texts = Texts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      double d;
      // from_chars uses the general format by default and takes the whole string, the same span
      // that TryParseFloatText sees.
      auto r = std::from_chars(s.data(), s.data() + s.size(), d);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdFromChars)->Unit(benchmark::kMillisecond);

// The text of numeric (N) fields as a table scan reads it: fixed decimals, blank-padded to the
// field width, trimmed before parsing.
const std::vector<std::string>& NFieldTexts() {
  // Values run from -9,999,999,999 to 9,999,999,999 cents, so the text is at most 12 characters
  // (such as "-99999999.99"). Because %15.2f pads to 15, every text has at least three leading
  // blanks. For example, 1234 cents becomes ten blanks followed by "12.34".
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> cents(-9'999'999'999, 9'999'999'999);
    std::vector<std::string> t;
    t.reserve(kCount);
    char buf[32];
    for (size_t i = 0; i < kCount; ++i) {
      std::snprintf(buf, sizeof buf, "%15.2f", static_cast<double>(cents(rng)) / 100.0);
      t.emplace_back(buf);
    }
    return t;
  }();
  return texts;
}

void BM_NFieldParse(benchmark::State& state) {
  const auto& texts = NFieldTexts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      double d;
      // Trimming happens inside the timed loop because from_chars does not skip leading blanks.
      // Both N-field benchmarks therefore trim and then parse the same view.
      bool ok = zbx::TryParseFloatText(zbx::TrimControlChars(s), d);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_NFieldParse)->Unit(benchmark::kMillisecond);

void BM_NFieldFromChars(benchmark::State& state) {
  const auto& texts = NFieldTexts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      // The same trim as BM_NFieldParse, so the two differ only in the parser called.
      const std::string_view t = zbx::TrimControlChars(s);
      double d;
      auto r = std::from_chars(t.data(), t.data() + t.size(), d);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_NFieldFromChars)->Unit(benchmark::kMillisecond);

}  // namespace
