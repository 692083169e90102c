#pragma once
// TStreamUtils: line output of the package's text formats (key files, HTTP lines).
#include <ostream>
#include <string_view>

namespace zbx::secure {

class TStreamUtils {
public:
  TStreamUtils() = delete;
  // The text's bytes (UTF-8, the package's default encoding) and one line feed (byte 10).
  static void WriteLine(std::ostream& stream, std::string_view text);
};

}  // namespace zbx::secure
