// 1M key computations of UPPER(NAME)+DTOS(D): the expression calculator beside the same
// computation written directly in C++.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_size.h"
#include "dbf/dbf_expression.h"
#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_expression_visitor.h"
#include "dbf/dbf_variant.h"
#include "foundation/variant.h"

namespace {

const size_t kCount = zbx::bench::Size<size_t>(1'000'000, 1'000);

struct Row {
  zbx::Variant name;
  zbx::Variant date;
};

// Built once: names padded with three trailing spaces and repeating every 9,973 rows, and dates
// 36000 + i % 20000 held as Variant dates.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    r.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i)
      r.push_back({zbx::Variant::FromAnsiString("name " + std::to_string(i % 9973) + "   "),
                   zbx::Variant::FromDate(36000.0 + static_cast<double>(i % 20000))});
    return r;
  }();
  return rows;
}

void BM_CalculatorUpperDtos(benchmark::State& state) {
  const auto& rows = Rows();
  // Parsed and normalized once, outside the timed loop, so only Calculate runs per row.
  auto root = zbx::TDBFExpressionNormalizer::Normalize(zbx::TDBFExpression::Parse("UPPER(NAME)+DTOS(D)"));
  zbx::TDBFExpressionCalculator calculator;
  const Row* row = nullptr;
  // The calculator asks for each field by name. The callback answers from the current row,
  // returning 'C' for NAME and 'D' for any other name.
  zbx::TDBFFieldValueCallback callback = [&row](zbx::Variant& value, const zbx::TVirtualValue*, int32_t,
                                                std::string_view name) {
    const bool text = name == "NAME";
    value = text ? row->name : row->date;
    return text ? 'C' : 'D';
  };
  for (auto _ : state) {
    for (const Row& r : rows) {
      // row must point at the current element before Calculate, because the callback reads through
      // it.
      row = &r;
      const zbx::Variant& key = calculator.Calculate(nullptr, root.get(), nullptr, 0, callback)->Value;
      benchmark::DoNotOptimize(key.AsPointer());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_DirectUpperDtos(benchmark::State& state) {
  const auto& rows = Rows();
  for (auto _ : state) {
    for (const Row& r : rows) {
      std::string key = r.name.AnsiText();
      // Upper-cases ASCII letters only; the trailing spaces are kept in the key.
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      key += zbx::DateDigits(r.date.AsDouble());
      benchmark::DoNotOptimize(key.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

BENCHMARK(BM_CalculatorUpperDtos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectUpperDtos)->Unit(benchmark::kMillisecond);

}  // namespace
