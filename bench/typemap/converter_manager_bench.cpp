/*
 * Times converter lookup by source and target type. A manager holding only stub converters for 756
 * type pairs is queried round-robin, and the same pairs are looked up in a std::unordered_map
 * keyed by both types as a baseline. Both benchmarks walk the pair list in the same order, one
 * lookup per iteration.
 */
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "typemap/converter_manager.h"

namespace zbx {
namespace {

TConvertStatus Stub(TConvertInfo&) { return csSuccess; }

// 756 directed pairs, the size of the full conversion matrix.
std::vector<std::pair<DataType, DataType>> Pairs() {
  std::vector<std::pair<DataType, DataType>> pairs;
  // Types 1 to 28, with every ordered pair of distinct types, give 28 × 27 = 756 pairs.
  for (DataType a = 1; a <= 28; ++a)
    for (DataType b = 1; b <= 28; ++b)
      if (a != b) pairs.emplace_back(a, b);
  return pairs;
}

class PairsManager : public TConverterManager {
public:
  PairsManager() {
    for (auto [a, b] : Pairs()) AddOnDemandConverter(a, b, Stub, Stub, nullptr, nullptr);
  }
};

void BM_GetOnDemandConverter(benchmark::State& state) {
  // The matrix registration is set to nullptr only while this manager is built and is restored at
  // once, so later managers see the saved value again.
  TConverterRegistration saved = TConverterManager::MatrixRegistration();
  TConverterManager::SetMatrixRegistration(nullptr);
  PairsManager manager;
  TConverterManager::SetMatrixRegistration(saved);
  const auto pairs = Pairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i];
    benchmark::DoNotOptimize(manager.GetOnDemandConverter(p.first, p.second));
    if (++i == pairs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetOnDemandConverter);

void BM_UnorderedMapLookup(benchmark::State& state) {
  std::unordered_map<uint32_t, TOnDemandConverter> map;
  for (auto [a, b] : Pairs()) {
    TOnDemandConverter c;
    c.SourceType = a;
    c.TargetType = b;
    c.ForwardConverter = Stub;
    c.BackwardConverter = Stub;
    // Key layout is source in the high 16 bits and target in the low 16: source 3 and target 5
    // give 0x30005.
    map.emplace((uint32_t{a} << 16) | b, c);
  }
  const auto pairs = Pairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i];
    auto it = map.find((uint32_t{p.first} << 16) | p.second);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : &it->second);
    if (++i == pairs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup);

}  // namespace
}  // namespace zbx
