// Splits a declared SQLite type such as "NUMERIC(10, 2)". Used by create_table_parser.cpp, sqlite_meta_data.cpp and
// sqlite_record_set_fields.cpp.
#pragma once
#include <cstdint>
#include <string>

namespace zbx {

// Splits a declared SQLite type such as "NUMERIC(10, 2)": `name` keeps the text before "(",
// `length` and `scale` the trimmed numbers inside the parentheses (before and after the first
// ","), each -1 when absent or not a number. A name without both parentheses is left as it is.
// `sizeText`, when given, gets the parentheses and what they hold as written ("(10, 2)"),
// empty when there are none.
void ParseTypeLength(std::string& name, int32_t& length, int32_t& scale, std::string* sizeText = nullptr);

}  // namespace zbx
