// The DBF dialects a connection or a table names. Used within the DBF engine.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zbx {

// The DBF dialects a connection or a table names.
enum TDBFFormat : uint8_t {
  dfAuto = 0,
  dfdBaseIII = 1,
  dfdBaseIV = 2,
  dfdBaseV = 3,
  dfdBaseVII = 4,
  dfFoxPro2 = 5,
  dfVisualFoxPro = 6,
  dfHiPerSix = 7,
  dfCodebase = 8,
  dfClipper = 9,
};

}  // namespace zbx
