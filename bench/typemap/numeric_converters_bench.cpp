/*
 * Compares three ways of rendering doubles as text over one shared, fixed set of values: the
 * dtFloat-to-dtString converter, FloatToText alone, and snprintf with %.15G. Each benchmark counts
 * one item per value converted.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_size.h"
#include "foundation/float_text.h"
#include "typemap/numeric_converters.h"

namespace {

const int64_t kValues = zbx::bench::Size<int64_t>(1'000'000, 1'000);

// 1M doubles over many magnitudes, both signs, some with few digits.
const std::vector<double>& Values() {
  // Built once, on the first call; the fixed seed 12345 gives the same values on every run.
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<double> v(kValues);
    for (int64_t i = 0; i < kValues; ++i) {
      const double m = mantissa(rng);
      // Every fourth value is m times 1000, truncated and divided by 8, which is a short exact
      // fraction: m = 3.14159 gives 3141 / 8 = 392.625. The rest are m times 10 to a power from
      // -20 to 20.
      v[i] = (i % 4 == 0) ? static_cast<double>(static_cast<int64_t>(m * 1000)) / 8 : m * std::pow(10.0, exponent(rng));
    }
    return v;
  }();
  return values;
}

// dtFloat into a dtString slot of 32 characters through the converter.
void BM_FloatToStringConverter(benchmark::State& state) {
  const std::vector<double>& values = Values();
  const zbx::TConvertFunction convert = zbx::GetNumericConverter(zbx::dtFloat, zbx::dtString);
  char dest[33];
  zbx::TConvertInfo info;
  info.Dest = dest;
  for (auto _ : state) {
    for (double v : values) {
      // Source points at the loop's own copy of the value, which lives until the call returns.
      info.Source = &v;
      info.DestLength = 32;
      benchmark::DoNotOptimize(convert(info));
      benchmark::DoNotOptimize(dest);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FloatToStringConverter)->Unit(benchmark::kMillisecond);

// The float text format alone.
void BM_FloatToText(benchmark::State& state) {
  const std::vector<double>& values = Values();
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(zbx::FloatToText(v));
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FloatToText)->Unit(benchmark::kMillisecond);

// The C library's nearest equivalent, 15 significant digits.
void BM_SnprintfG15(benchmark::State& state) {
  const std::vector<double>& values = Values();
  char dest[40];
  for (auto _ : state) {
    for (double v : values) {
      // %.15G prints at most 15 significant digits and uses an uppercase E for exponents.
      benchmark::DoNotOptimize(std::snprintf(dest, sizeof dest, "%.15G", v));
      benchmark::DoNotOptimize(dest);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SnprintfG15)->Unit(benchmark::kMillisecond);

}  // namespace
