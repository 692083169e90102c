// Character positions in UTF-8 text. Used by dbf_function_bodies.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zbx {

// Character positions in UTF-8 text. A character is a well-formed sequence of a lead byte
// and its continuation bytes; any other byte counts as one character of its own, so a cut
// at a character boundary never splits a well-formed sequence.

// Bytes of the character that starts at byte `pos` (pos < text.size()).
size_t Utf8CharSize(std::string_view text, size_t pos);
// Number of characters.
size_t Utf8Length(std::string_view text);
// Byte offset of the character with 0-based index `index`; text.size() past the end.
size_t Utf8Offset(std::string_view text, size_t index);
// `count` characters from 0-based character index `start` (clamped to the text).
std::string_view Utf8Substr(std::string_view text, size_t start, size_t count = SIZE_MAX);
// The character with 0-based index `index` (empty past the end).
std::string_view Utf8CharAt(std::string_view text, size_t index);
// Code point of the first character; a byte that starts no well-formed sequence gives its
// own value; 0 for an empty text.
uint32_t Utf8FirstCode(std::string_view text);
// Appends the UTF-8 form of a code point below 0x110000.
void AppendCodePoint(std::string& out, uint32_t code);

}  // namespace zbx
