#pragma once
// The share of the fault sweeps a run takes. With ZBX_LONG_VECTORS=all (the optimized tree's long
// tests) every sweep runs whole, in every dialect. Elsewhere each sweep runs its own sample; where
// ZBX_SWEEP_SHARE is n > 1 (the test command's sanitizer tree: 4) a sweep run once per dialect runs
// in one dialect of every n (at least in one), and the others are skipped. ZBX_SWEEP_SEED (the test
// command passes its commit) and the sweep's name choose which, so that the sweeps of one run take
// different dialects and successive runs take the others.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace zbx::testing {

// Whether this run takes the sweep named `sweep` in its dialect numbered `dialect` (0, 1, ... up to
// `dialects`).
inline bool SweepTakesDialect(std::string_view sweep, size_t dialect, size_t dialects) {
  const char* whole = std::getenv("ZBX_LONG_VECTORS");
  if (whole && std::string_view(whole) == "all") return true;
  const char* share = std::getenv("ZBX_SWEEP_SHARE");
  const long asked = share ? std::strtol(share, nullptr, 10) : 1;
  if (asked <= 1) return true;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(asked), dialects);
  // FNV-1a over the seed and the sweep's name.
  uint64_t hash = 14695981039346656037u;
  auto mix = [&hash](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211u;
  };
  const char* seed = std::getenv("ZBX_SWEEP_SEED");
  mix(seed ? seed : "");
  mix("/");
  mix(sweep);
  return (dialect + hash) % n == 0;
}

}  // namespace zbx::testing
