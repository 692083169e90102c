// A double narrowed to a single: every finite value that rounds to a finite single is taken. Used by the
// foundation, the type map and the SQL engine.
#pragma once
#include <cmath>
#include <limits>

namespace zbx {

// A double narrowed to a single: every finite value that rounds to a finite single is taken (a
// value just above the largest single gives the largest single); a larger finite magnitude
// answers false. Infinities and NaN stay what they are.
inline bool TryNarrowToSingle(double value, float& single) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // Magnitudes from here on round to infinity; below it they round to at most kMax.
  constexpr double kOverflow = double{kMax} + 0x1p103;
  if (std::isfinite(value) && (value <= -kOverflow || value >= kOverflow)) return false;
  single = value > kMax && std::isfinite(value)    ? kMax
           : value < -kMax && std::isfinite(value) ? -kMax
                                                   : static_cast<float>(value);
  return true;
}

}  // namespace zbx
