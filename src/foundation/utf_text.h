// UTF-8 form of UTF-16 text; unpaired surrogates are dropped. Used across the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zbx {

// UTF-8 form of UTF-16 text; unpaired surrogates are dropped.
std::string ConvertToAnsiString(std::u16string_view w);
// UTF-8 form of UTF-16 text where each unpaired surrogate becomes U+FFFD (the value converters'
// rule between the text widths).
std::string ConvertToAnsiStringReplacing(std::u16string_view w);
// The place of the first surrogate from `from` on without its partner (a high one not followed by a
// low one, or a low one alone), or npos.
size_t FindUnpairedSurrogate(std::u16string_view text, size_t from = 0);
// UTF-16 form of UTF-8 text; ill-formed bytes become U+FFFD.
std::u16string ConvertToUnicodeString(std::string_view s);
// UTF-8 form of UTF-16 text into `out`, which holds at least 3 bytes per UTF-16 unit; unpaired
// surrogates are dropped (as ConvertToAnsiString does). Answers the count written.
size_t Utf16ToUtf8(std::u16string_view text, char* out);
// UTF-16 form of UTF-8 text into `out`, which holds at least text.size() units; ill-formed
// bytes become U+FFFD as in ConvertToUnicodeString. Answers the count written.
size_t Utf8ToUtf16(std::string_view text, char16_t* out);
// The same for well-formed text only: false (and `count` the offset of the first ill-formed
// byte) where a byte sequence is no UTF-8, true with `count` the units written otherwise.
bool TryUtf8ToUtf16(std::string_view text, char16_t* out, size_t& count);
// The UTF-16 form of a key's bytes, one to one: well-formed UTF-8 sequences decode as text (so
// that a text key keeps the UTF-16 of its characters), and each byte of an ill-formed stretch
// becomes the lone low surrogate U+DC80-U+DCFF of its value (as Python's "surrogateescape"
// does). No UTF-8 text decodes to a lone low surrogate, so two different byte strings never
// give one UTF-16 string. Used where a key or password is hashed as UTF-16.
std::u16string KeyTextToUtf16(std::string_view key);
// The bytes KeyTextToUtf16 took: lone U+DC80-U+DCFF become their bytes again, the rest is
// converted as ConvertToAnsiString converts it.
std::string Utf16ToKeyText(std::u16string_view wide);
// Appends one UTF-16 unit (a settings character such as a separator) as UTF-8.
void AppendUtf8(std::string& out, char16_t ch);

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no sequence cut short,
// longer than needed, beyond U+10FFFF or of a surrogate (what a strict decoder accepts).
bool IsWellFormedUtf8(std::string_view text);

// Bytes at the end of the buffer that start a UTF-8 sequence not complete
// within it (0 when the buffer ends on a character boundary).
int32_t IncompleteUtf8Tail(const uint8_t* buffer, int32_t length);

// Exchanges the two bytes of every 16-bit unit of the first byteCount bytes;
// a final odd byte is left alone (and not written by the copy).
void SwapUtf16Bytes(void* buffer, int32_t byteCount);
void SwapUtf16BytesCopy(const void* source, void* dest, int32_t byteCount);

}  // namespace zbx
