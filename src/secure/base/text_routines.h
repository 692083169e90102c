#pragma once
// The package's text routines: prefixes and splitting, and hexadecimal text of bytes. Used by
// the key formats, the certificate names and the HTTP client.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zbx::secure {

// Equal texts when ASCII letters are compared without regard to case (other bytes exactly).
bool SameTextAscii(std::string_view a, std::string_view b);
// The text with its ASCII letters in upper case.
std::string UpperCaseAscii(std::string_view s);

// The first n bytes of s (all of s when shorter; none for n <= 0).
std::string CopyLeft(std::string_view s, int32_t n);

// The part of source before the first separator; source keeps the part after it. Without the
// separator (or with an empty one) answers all of source and leaves source empty.
std::string SplitFirst(std::string& source, std::string_view separator);
// The part of source before the first separator, or all of source.
std::string GetFirstPart(std::string_view source, std::string_view separator);

// Clears the list, then adds the pieces of text between separator characters. With trim,
// tab, line feed, carriage return and blank go from both ends of each piece. Empty pieces
// are skipped. No list raises EScError seInvalidInputArgs.
void SplitToStrings(std::vector<std::string>* list, std::string_view text, char separator, bool trim);

// Lower-case hexadecimal, two characters a byte.
std::string BytesToHex(std::span<const uint8_t> data);
// The same, pairs joined by the first character of separator; an empty separator raises
// Exception "Invalid input arguments".
std::string BytesToHexWithSeparator(std::span<const uint8_t> data, std::string_view separator);
// (length + 1) / 2 bytes; an odd length takes the first digit alone. Conversion stops at the
// first pair holding a non-hexadecimal character; the bytes from there stay 0.
std::vector<uint8_t> HexToBytes(std::string_view text);

}  // namespace zbx::secure
