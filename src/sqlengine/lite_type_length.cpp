// The code of lite_type_length.h: splits a declared SQLite type such as "NUMERIC(10, 2)". Used by
// create_table_parser.cpp, sqlite_meta_data.cpp and sqlite_record_set_fields.cpp.
#include "sqlengine/lite_type_length.h"

#include <limits>
#include <string_view>

#include "foundation/number_text.h"

namespace zbx {
namespace {

// A length or scale is never negative: "-2" reads as none.
int32_t NumberOrMinusOne(std::string_view text) {
  int64_t value;
  if (!TryParseIntegerText(TrimControlChars(text), value) || value < 0 || value > std::numeric_limits<int32_t>::max())
    return -1;
  return static_cast<int32_t>(value);
}

}  // namespace

void ParseTypeLength(std::string& name, int32_t& length, int32_t& scale, std::string* sizeText) {
  length = -1;
  scale = -1;
  if (sizeText) sizeText->clear();
  const size_t open = name.find('(');
  const size_t close = name.find(')');
  if (open == std::string::npos || close == std::string::npos) return;
  if (sizeText) sizeText->assign(name, open, close > open ? close - open + 1 : std::string::npos);
  // The text between the first "(" and the first ")"; empty when ")" comes first.
  const std::string_view inner =
      close > open ? TrimControlChars(std::string_view(name).substr(open + 1, close - open - 1)) : std::string_view();
  const size_t comma = inner.find(',');
  if (comma == std::string_view::npos) {
    length = NumberOrMinusOne(inner);
  } else {
    length = NumberOrMinusOne(inner.substr(0, comma));
    scale = NumberOrMinusOne(inner.substr(comma + 1));
  }
  name.erase(open);
}

}  // namespace zbx
