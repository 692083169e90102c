// The secure package's text routines on input text: HexToBytes, SplitToStrings and SplitFirst,
// with the properties each result must have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "secure/base/text_routines.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx::secure;
  // Byte 0 is the separator and the rest is the text, so an empty input has neither and is
  // skipped.
  if (size == 0) return 0;
  const char separator = static_cast<char>(data[0]);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<uint8_t> bytes = HexToBytes(text);
  // HexToBytes must give one byte per two characters, and one more for a lone odd character,
  // whatever the characters are; 5 characters must give 3 bytes.
  if (bytes.size() != (text.size() + 1) / 2) std::abort();
  // Valid hexadecimal text comes back unchanged (lower case, the odd first digit padded).
  if (text.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
    std::string again = BytesToHex(bytes);
    // The printed hex can be one digit longer than the text, so only its last text.size()
    // characters are compared; "abc" prints as four digits, of which the last three must be "abc".
    if (again.substr(again.size() - text.size()) != text) std::abort();
  }

  for (bool trim : {false, true}) {
    std::vector<std::string> pieces;
    SplitToStrings(&pieces, text, separator, trim);
    size_t total = 0;
    for (const std::string& piece : pieces) {
      // Empty pieces are refused, so a run of separators must yield no piece between them; with
      // trim on, no piece may start or end with a space.
      if (piece.empty() || piece.find(separator) != std::string::npos) std::abort();
      if (trim && (piece.front() == ' ' || piece.back() == ' ')) std::abort();
      total += piece.size();
    }
    // Each piece drops at least its separators, so the lengths can never add up to more than the
    // text.
    if (total > text.size()) std::abort();
  }

  std::string source(text);
  std::string separatorText(1, separator);
  std::string first = SplitFirst(source, separatorText);
  bool found = text.find(separator) != std::string_view::npos;
  // SplitFirst changes source in place to what follows the separator, so the first part, the
  // separator and the rest must rebuild the text; with no separator, the whole text comes back and
  // source is left empty.
  if (found ? first + separatorText + source != text : (first != text || !source.empty())) std::abort();
  // GetFirstPart must give the same first part without changing its input.
  if (GetFirstPart(text, separatorText) != first) std::abort();
  return 0;
}
