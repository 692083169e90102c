// The sizes of the benchmarks' work: the full one, or with ZBX_BENCH_QUICK set in the
// environment a small one that runs the same code once (the test command's run of every
// benchmark program, which keeps them building and working). Used by the benchmark programs.
#pragma once
#include <cstdlib>

namespace zbx::bench {

// Whether ZBX_BENCH_QUICK is set (to anything but "" or "0"); read once.
inline bool Quick() {
  static const bool quick = [] {
    const char* value = std::getenv("ZBX_BENCH_QUICK");
    return value != nullptr && *value != '\0' && !(value[0] == '0' && value[1] == '\0');
  }();
  return quick;
}

// `full`, or `quick` in a quick run.
template <class T>
T Size(T full, T quick) {
  return Quick() ? quick : full;
}

}  // namespace zbx::bench
