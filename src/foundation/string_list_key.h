#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace zbx {

// Key order of the keyed string lists: byte-wise over the shorter length, a
// differing pair compared again with 'a'..'z' mapped to upper case, the
// difference of the (mapped) unsigned bytes as result; otherwise the shorter
// key is smaller. Bytes 0x80-0xFF compare unchanged; '_' sorts after letters.
int CompareStringListKeys(std::string_view a, std::string_view b);

// Find over items with a `Key` member: binary search when sorted (Index is the
// position of the first equal key or where the key would be inserted), linear
// otherwise (Index -1 when absent).
template <class Item>
bool FindStringListKey(const std::vector<Item>& items, bool sorted, std::string_view key, int32_t& index) {
  index = -1;
  bool found = false;
  if (sorted) {
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(items.size()) - 1;
    while (low <= high) {
      int32_t mid = low + (high - low) / 2;
      int c = CompareStringListKeys(items[static_cast<size_t>(mid)].Key, key);
      if (c < 0) {
        low = mid + 1;
      } else {
        high = mid - 1;
        if (c == 0) {
          found = true;
          low = mid;
        }
      }
    }
    index = low;
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      if (CompareStringListKeys(items[i].Key, key) == 0) {
        index = static_cast<int32_t>(i);
        return true;
      }
    }
  }
  return found;
}

[[noreturn]] void RaiseDuplicateStringListKey(std::string_view key);

}  // namespace zbx
