// The converters of one source type, one per entry of a family's target list. Used within the type map.
#pragma once
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The converters of one source type, one per entry of a family's target list.
template <size_t N>
struct ConverterRow {
  DataType Source;
  std::array<TConvertFunction, N> Converters;
};

// The row of source S over `Targets`: entry.template operator()<S, T>() for each target T, in
// order (nullptr for a pair without a converter).
template <const auto& Targets, DataType S, class Entry>
constexpr ConverterRow<std::size(Targets)> MakeConverterRow(Entry entry) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return ConverterRow<sizeof...(I)>{S, {entry.template operator()<S, Targets[I]>()...}};
  }(std::make_index_sequence<std::size(Targets)>{});
}

// The rows of the sources S... over `Targets`.
template <const auto& Targets, DataType... Sources, class Entry>
constexpr auto MakeConverterRows(Entry entry) {
  return std::array{MakeConverterRow<Targets, Sources>(entry)...};
}

// The converter of (source, target) in rows over `targets`; nullptr for a pair outside them.
template <class Rows, size_t N>
constexpr TConvertFunction FindConverter(const Rows& rows, const DataType (&targets)[N], DataType source,
                                         DataType target) {
  for (const ConverterRow<N>& row : rows) {
    if (row.Source != source) continue;
    for (size_t i = 0; i < N; ++i)
      if (targets[i] == target) return row.Converters[i];
    return nullptr;
  }
  return nullptr;
}

}  // namespace zbx
