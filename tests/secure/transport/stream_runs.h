#pragma once
// Checks of a byte stream read by two readers at once: each read is a run of the stream, and the
// runs of both readers together must hold every byte exactly once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zbx::secure::testing {

// Bytes in which a run of a few bytes is unlikely to fit anywhere but its own place.
inline std::string ScatteredBytes(size_t count) {
  std::string text(count, '\0');
  uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return text;
}

// Whether `stream` is the runs of `a` and of `b` taken in turns: the runs of each reader in its
// order, every byte of the stream in exactly one run. A byte two readers both got, or one nobody
// got, fails it.
inline bool RunsShareTheStream(const std::string& stream, const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  auto offsets = [](const std::vector<std::string>& runs) {
    std::vector<size_t> before(1, 0);  // bytes in the first i runs
    for (const std::string& run : runs) before.push_back(before.back() + run.size());
    return before;
  };
  const std::vector<size_t> beforeA = offsets(a), beforeB = offsets(b);
  if (beforeA.back() + beforeB.back() != stream.size()) return false;
  // The runs of a and of b taken so far; the stream position follows from them.
  std::vector<std::pair<size_t, size_t>> pending{{0, 0}};
  std::set<std::pair<size_t, size_t>> seen;
  while (!pending.empty()) {
    const auto [i, j] = pending.back();
    pending.pop_back();
    if (!seen.insert({i, j}).second) continue;
    if (i == a.size() && j == b.size()) return true;
    const size_t at = beforeA[i] + beforeB[j];
    if (i < a.size() && stream.compare(at, a[i].size(), a[i]) == 0) pending.push_back({i + 1, j});
    if (j < b.size() && stream.compare(at, b[j].size(), b[j]) == 0) pending.push_back({i, j + 1});
  }
  return false;
}

}  // namespace zbx::secure::testing
