#include "typemap/date_text_helpers.h"

#include "foundation/number_text.h"

namespace zbx {

std::string TDateTextHelpers::TrimTimeFormat(std::string_view format, int32_t maxLength) {
  if (static_cast<int64_t>(format.size()) <= maxLength) return std::string(format);
  const size_t n = format.size();
  if (n > 5 && format.ends_with("AM/PM")) {
    format.remove_suffix(5);
  } else if (n > 4 && format.ends_with("AMPM")) {
    format.remove_suffix(4);
  } else if (n > 3 && format.ends_with("A/P")) {
    format.remove_suffix(3);
  } else {
    while (static_cast<int64_t>(format.size()) > maxLength && !format.empty() && format.back() == 'z')
      format.remove_suffix(1);
    if (!format.empty() && format.back() == '.') format.remove_suffix(1);
  }
  return std::string(TrimControlChars(format));
}

}  // namespace zbx
