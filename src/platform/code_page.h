// An ASCII-based single-byte code page as 256-entry tables, built once per code page and kept for the process. Used
// by the foundation.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zbx::platform {

// Windows code-page numbers that the library treats specially.
constexpr uint32_t kCodePageUtf16LE = 1200;
constexpr uint32_t kCodePageUtf16BE = 1201;
constexpr uint32_t kCodePageAscii = 20127;
constexpr uint32_t kCodePageUtf8 = 65001;

// The "system ANSI code page" of this platform layer: fixed, never the process locale.
constexpr uint32_t kSystemAnsiCodePage = 1252;
// The system OEM code page.
constexpr uint32_t kSystemOemCodePage = 437;

uint32_t GetSystemAnsiCodePage();
uint32_t GetSystemOemCodePage();

// Whether a code page number names a converter this platform has.
bool IsValidCodePage(uint32_t codePage);

// Maximum bytes per character of a code page; raises EOSError (kErrorInvalidParameter) for an unknown one.
int GetCodePageMaxCharSize(uint32_t codePage);

// Multi-byte text in `codePage` to UTF-16. Ill-formed input becomes U+FFFD
// (undefined single bytes map to their fallback). The conversions follow the Windows tables where
// ICU's differ: the control bytes 0x1A, 0x1C and 0x7F stay themselves, and code page 932's single
// bytes 0x80, 0xA0 and 0xFD-0xFF are U+0080 and U+F8F0-U+F8F3 (both ways). Unknown code page:
// EOSError (kErrorInvalidParameter).
std::u16string MultiByteToWide(uint32_t codePage, std::string_view bytes);

// UTF-16 to multi-byte text in `codePage`. A character the code page cannot
// represent becomes the code page's default character "?" (best-fit mappings
// are used where the converter has them); unpaired surrogates are dropped for
// UTF-8 and replaced elsewhere. Unknown code page: EOSError (kErrorInvalidParameter).
std::string WideToMultiByte(uint32_t codePage, std::u16string_view text);

// Text in `codePage` to UTF-8 and back through ICU, into a caller's buffer of `room` bytes,
// with the replacements of MultiByteToWide and WideToMultiByte and no heap string per call.
// Decoding needs a room of 3 bytes per input byte; encoding stops when the room is full.
// Answer the count written. Unknown code page: EOSError (kErrorInvalidParameter). `replaced`, when
// given, tells whether a byte sequence that is no text of the code page became U+FFFD.
size_t MultiByteToUtf8(uint32_t codePage, std::string_view bytes, char* out, size_t room, bool* replaced = nullptr);
size_t Utf8ToMultiByte(uint32_t codePage, std::string_view text, char* out, size_t room);

// An ASCII-based single-byte code page as 256-entry tables, built once per code page and kept
// for the process. Bytes 0x00-0x7F are ASCII. Every byte decodes to a character of its own and encodes
// back to itself: a byte the code page leaves undefined decodes to the private-use character
// U+F700 + byte (or to the character ICU's table gives it, when that round-trips).
// Characters the page cannot hold encode to "?" (best-fit mappings are used where ICU has them).
class SingleByteCodePage {
public:
  struct BestFit {
    char16_t ch;
    uint8_t byte;
  };
  // `toWide` is the decoding table (ASCII below 0x80, no character twice); `bestFit` adds
  // encodings of characters no byte decodes to.
  SingleByteCodePage(uint32_t codePage, const std::array<char16_t, 256>& toWide,
                     std::span<const BestFit> bestFit = {});
  SingleByteCodePage(const SingleByteCodePage&) = delete;
  SingleByteCodePage& operator=(const SingleByteCodePage&) = delete;

  uint32_t CodePage() const { return codePage_; }
  char16_t ToWide(uint8_t byte) const { return toWide_[byte]; }
  // The byte of a code point, or "?" when the page has none.
  uint8_t FromCodePoint(uint32_t c) const { return c < 0x10000 ? pages_[c >> 8][c & 0xFF] : '?'; }

  // Bytes to UTF-8 into `out`, which holds at least 3 bytes per input byte. Answers the count written.
  size_t ToUtf8(const uint8_t* bytes, size_t count, char* out) const {
    char* o = out;
    size_t i = 0;
    // Each byte's sequence is stored as four bytes (the length byte last) and the position
    // moves by its length; before the last byte the room always holds the four.
    while (i + 1 < count) {
      uint64_t word;
      if (i + 8 <= count && (std::memcpy(&word, bytes + i, 8), (word & 0x8080808080808080ull) == 0)) {
        std::memcpy(o, &word, 8);
        o += 8;
        i += 8;
        continue;
      }
      const size_t end = i + 8 < count - 1 ? i + 8 : count - 1;
      for (; i < end; ++i) {
        const uint32_t e = utf8_[bytes[i]];
        std::memcpy(o, &e, 4);
        o += e >> 24;
      }
    }
    if (i < count) {
      const uint32_t e = utf8_[bytes[i]];
      o[0] = static_cast<char>(e);
      if ((e >> 24) > 1) o[1] = static_cast<char>(e >> 8);
      if ((e >> 24) > 2) o[2] = static_cast<char>(e >> 16);
      o += e >> 24;
    }
    return static_cast<size_t>(o - out);
  }

  // UTF-8 text to bytes into `out`, at most `room` of them (one byte per character). Ill-formed
  // sequences give one "?" per maximal ill-formed part, as a UTF-8 decoder does. Answers the count written.
  size_t FromUtf8(std::string_view text, uint8_t* out, size_t room) const;
  // UTF-16 text to bytes into `out`, at most `room` of them: one byte per character (a surrogate
  // pair is one character; an unpaired surrogate gives "?").
  size_t FromWide(std::u16string_view text, uint8_t* out, size_t room) const;

private:
  uint32_t codePage_;
  std::array<char16_t, 256> toWide_;
  // UTF-8 form of each byte: the sequence in bits 0-23, its length in bits 24-31.
  std::array<uint32_t, 256> utf8_;
  // Code points of the BMP by high byte: 256 bytes per page, "?" where the page has no byte.
  std::array<const uint8_t*, 256> pages_;
  std::array<uint8_t, 256> emptyPage_;
  std::unique_ptr<std::array<uint8_t, 256>[]> pageStore_;
};

// The tables of a single-byte code page (built on first use), or nullptr for a multi-byte one
// or one that is not ASCII-based.
// Unknown code page: EOSError (kErrorInvalidParameter).
const SingleByteCodePage* GetSingleByteCodePage(uint32_t codePage);

}  // namespace zbx::platform
