// String keys with a 32-bit value each; binary search once sorted. Used by the foundation and the DBF engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/string_list_key.h"

namespace zbx {

// String keys with a 32-bit value each; binary search once sorted. Keys compare
// ignoring ASCII case (CompareStringListKeys). The base of the keyword tables.
class TIntValueStringList : public TKeyedStringItems<int32_t> {
public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  virtual ~TIntValueStringList() = default;

  // Unsorted: appends (duplicates accepted). Sorted: inserts in order, or
  // raises `String "<key>" is already in the list` for a key already present.
  int32_t Add(std::string_view key, int32_t value);
  void InsertItem(int32_t index, std::string_view key, int32_t value);
  void Delete(int32_t index);
  void Clear();
  // Sorts by key (order among equal keys undefined) and marks the list sorted.
  void Sort();
  // Clear, then Add of every pair of `source`; Sorted is not copied.
  void Assign(const TIntValueStringList& source);

protected:
  // Runs after every change of the contents.
  virtual void Changed() {}
};

}  // namespace zbx
