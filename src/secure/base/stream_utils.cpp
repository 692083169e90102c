// TStreamUtils' line output.
#include "secure/base/stream_utils.h"

namespace zbx::secure {

void TStreamUtils::WriteLine(std::ostream& stream, std::string_view text) {
  // The bytes are written unchanged, then a single line feed follows them.
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.put('\n');
}

}  // namespace zbx::secure
