// Placeholder filling for message texts.
#include "foundation/format_text.h"

namespace zbx {
namespace {

// The placeholder letter does not pick the form: a text argument goes in as it is and a number in
// decimal (-5 gives "-5"), whether the placeholder was "%s" or "%d".
void AppendArg(std::string& out, const FormatArg& arg) {
  if (const auto* text = std::get_if<std::string_view>(&arg))
    out += *text;
  else
    out += std::to_string(std::get<int64_t>(arg));
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  const FormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A "%" as the last character has nothing after it, so it is copied literally.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char spec = format[i + 1];
    if (spec == '%') {
      out += '%';
      ++i;
    } else if ((spec == 's' || spec == 'd') && next != args.end()) {
      AppendArg(out, *next++);
      ++i;
    } else {
      // Only the "%" is copied here; the next character is copied on the next pass, so "%x" stays
      // "%x", and "%s" with no argument left stays "%s".
      out += c;
    }
  }
  return out;
}

}  // namespace zbx
