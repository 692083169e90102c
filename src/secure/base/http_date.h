#pragma once
// FormatHttpDate: the RFC 1123 date of HTTP headers and cookies ("Sun, 06 Nov 1994 08:49:37 GMT").
#include <string>

namespace zbx::secure {

// dateTime is a day count (days since 1899-12-30) taken as UTC as it stands; "" for a value
// outside years 1 to 9999.
std::string FormatHttpDate(double dateTime);

}  // namespace zbx::secure
