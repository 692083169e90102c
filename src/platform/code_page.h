#pragma once
#include <cstdint>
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

// Maximum bytes per character of a code page; raises EOSError (87) for an unknown one.
int GetCodePageMaxCharSize(uint32_t codePage);

// Multi-byte text in `codePage` to UTF-16. Ill-formed input becomes U+FFFD
// (undefined single bytes map to their fallback). Unknown code page: EOSError (87).
std::u16string MultiByteToWide(uint32_t codePage, std::string_view bytes);

// UTF-16 to multi-byte text in `codePage`. A character the code page cannot
// represent becomes the code page's default character "?" (best-fit mappings
// are used where the converter has them); unpaired surrogates are dropped for
// UTF-8 and replaced elsewhere. Unknown code page: EOSError (87).
std::string WideToMultiByte(uint32_t codePage, std::u16string_view text);

}  // namespace zbx::platform
