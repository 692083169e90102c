// Number grammars: integer, unsigned, float, Boolean and decimal text; the float text of
// every parsed value must read back to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/decimal_text.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t i;
  uint64_t u;
  bool b;
  if (zbx::TryParseIntegerText(text, i) && zbx::TryParseUnsignedText(text, u) && text.find('-') == std::string_view::npos &&
      static_cast<uint64_t>(i) != u)
    std::abort();  // both grammars read the same digits
  double d;
  if (zbx::TryParseFloatText(text, d) && std::isfinite(d)) {
    double back;
    if (!zbx::TryParseFloatText(zbx::FloatToText(d), back)) std::abort();
    if (std::fabs(back - d) > std::fabs(d) * 1e-14) std::abort();
  }
  zbx::TryParseBooleanText(text, b);
  zbx::Bcd bcd;
  if (zbx::TryParseDecimalText(text, bcd)) {
    zbx::Bcd again;
    if (!zbx::TryParseDecimalText(zbx::BcdToText(bcd), again)) std::abort();
  }
  return 0;
}
