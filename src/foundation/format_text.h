#pragma once
// Fills "%s" and "%d" placeholders of message texts (the cipher messages, the secure package's
// EScError::CreateFmt and its other formatted messages).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace zbx {

using FormatArg = std::variant<std::string_view, int64_t>;

// Each "%s" or "%d" takes the next argument in its own form (a text or a number); "%%" is one
// "%". A placeholder without an argument left, or any other "%" sequence, stays as written.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace zbx
