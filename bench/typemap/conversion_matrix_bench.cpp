#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_size.h"
#include "foundation/date_time_encoding.h"
#include "typemap/conversion_matrix.h"
#include "typemap/converter_manager.h"
#include "typemap/date_time_converters.h"

namespace {

using namespace zbx;

// Building a registry: the two dictionaries and the 756 pairs of the conversion matrix, as
// every engine does at start-up.
void BM_BuildRegistry(benchmark::State& state) {
  for (auto _ : state) {
    TConverterManager manager;
    benchmark::DoNotOptimize(manager.OnDemandConverters().Count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildRegistry)->Unit(benchmark::kMicrosecond);

// 1M dates (day numbers over 400 years) rendered as text into an 8-bit target.
template <DataType Target>
void BM_DateToText(benchmark::State& state) {
  const int64_t kCount = zbx::bench::Size<int64_t>(1'000'000, 1'000);
  std::vector<int32_t> days(kCount);
  for (int64_t i = 0; i < kCount; ++i) days[i] = 693594 + static_cast<int32_t>((i * 7919) % 146097);
  const TConvertFunction convert = GetDateTimeConverter(dtDate, Target);
  char text[32];
  TConvertInfo info;
  info.Dest = text;
  for (auto _ : state) {
    for (int64_t i = 0; i < kCount; ++i) {
      info.Source = &days[i];
      info.DestLength = 30;
      benchmark::DoNotOptimize(convert(info));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DateToText<dtString>)->Unit(benchmark::kMillisecond);

// The same with a format of the rule.
void BM_DateToTextFormatted(benchmark::State& state) {
  const int64_t kCount = zbx::bench::Size<int64_t>(1'000'000, 1'000);
  const TConvertFunction convert = GetDateTimeConverter(dtDateTime, dtString);
  char text[40];
  TConvertInfo info;
  info.Dest = text;
  info.Format = "dd.mm.yyyy hh:nn:ss";
  for (auto _ : state) {
    for (int64_t i = 0; i < kCount; ++i) {
      const double ms = (693594.0 + static_cast<double>((i * 7919) % 146097)) * kMSecsPerDay + (i % 86400) * 1000.0;
      info.Source = &ms;
      info.DestLength = 30;
      benchmark::DoNotOptimize(convert(info));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DateToTextFormatted)->Unit(benchmark::kMillisecond);

}  // namespace
