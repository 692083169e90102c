#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zbx {

struct TIntValueItem {
  std::string Key;
  int32_t Value = 0;
};

// String keys with a 32-bit value each; binary search once sorted. Keys compare
// ignoring ASCII case (CompareStringListKeys). The base of the keyword tables.
class TIntValueStringList {
public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  virtual ~TIntValueStringList() = default;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  const std::string& GetKey(int32_t index) const;
  int32_t GetValue(int32_t index) const;
  bool GetSorted() const { return sorted_; }

  bool Find(std::string_view key, int32_t& index) const;
  int32_t IndexOf(std::string_view key) const;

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

private:
  void CheckIndex(int32_t index) const;

  std::vector<TIntValueItem> items_;
  bool sorted_ = false;
};

}  // namespace zbx
