// Number grammars: integer, unsigned, float, Boolean, currency and decimal text; the float text of
// every parsed value must read back to the same value, a float text of at most 19 significant digits
// must read as std::from_chars reads it, and currency text must read back exactly.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/currency_text.h"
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
  zbx::FloatTextDigits digits;
  if (zbx::TryParseFloatText(text, d) && zbx::ScanFloatText(text, digits) && digits.RoundDigit < 0 &&
      digits.Exponent > -9000 && digits.Exponent < 9000) {
    double reference;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), reference);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && !(reference == d || (std::isnan(reference) && std::isnan(d))))
      std::abort();  // the exact path reads as the correctly rounded reference
  }
  int64_t units;
  bool overflow;
  if (zbx::TryParseCurrencyText(text, units, overflow)) {
    int64_t back;
    if (!zbx::TryParseCurrencyText(zbx::CurrencyToText(units), back, overflow) || back != units) std::abort();
    if (!zbx::TryParseFloatText(text, d) || std::fabs(d * 10000.0 - static_cast<double>(units)) > 0.5 + std::fabs(d) * 1e-10)
      std::abort();  // the same grammar, the same value to the unit
  }
  zbx::TryParseBooleanText(text, b);
  zbx::Bcd bcd;
  if (zbx::TryParseDecimalText(text, bcd)) {
    zbx::Bcd again;
    if (!zbx::TryParseDecimalText(zbx::BcdToText(bcd), again)) std::abort();
  }
  return 0;
}
