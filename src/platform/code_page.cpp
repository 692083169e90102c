#include "platform/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/exception.h"

namespace zbx::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Code pages whose ICU name is not found by the generic "windows-N" / "cpN" / "ibm-N" search.
const char* SpecialName(uint32_t cp) {
  switch (cp) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "US-ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 28591 && cp <= 28606) {
    static const char* const iso[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
                                      "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8",
                                      "ISO-8859-9", "ISO-8859-10", nullptr, "ISO-8859-11",
                                      "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
    return iso[cp - 28591];
  }
  return nullptr;
}

UConverter* OpenConverter(uint32_t cp) {
  std::string candidates[4];
  int n = 0;
  if (const char* s = SpecialName(cp)) candidates[n++] = s;
  candidates[n++] = "windows-" + std::to_string(cp);
  candidates[n++] = "cp" + std::to_string(cp);
  candidates[n++] = "ibm-" + std::to_string(cp);
  for (int i = 0; i < n; ++i) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(candidates[i].c_str(), &err);
    if (conv && U_SUCCESS(err)) {
      ucnv_setFallback(conv, true);
      if (cp != kCodePageUtf16LE && cp != kCodePageUtf16BE && cp != 12000 && cp != 12001) {
        UErrorCode subErr = U_ZERO_ERROR;
        ucnv_setSubstChars(conv, "?", 1, &subErr);
      }
      return conv;
    }
    if (conv) ucnv_close(conv);
  }
  return nullptr;
}

// One converter per code page and thread: ICU converters keep state and are not thread-safe.
UConverter* Converter(uint32_t cp) {
  thread_local std::unordered_map<uint32_t, ConverterPtr> cache;
  auto it = cache.find(cp);
  if (it != cache.end()) {
    ucnv_reset(it->second.get());
    return it->second.get();
  }
  UConverter* conv = OpenConverter(cp);
  if (!conv) EOSError::Raise(kErrorInvalidParameter);
  cache.emplace(cp, ConverterPtr(conv));
  return conv;
}

}  // namespace

uint32_t GetSystemAnsiCodePage() { return kSystemAnsiCodePage; }
uint32_t GetSystemOemCodePage() { return kSystemOemCodePage; }

bool IsValidCodePage(uint32_t codePage) {
  UConverter* conv = OpenConverter(codePage);
  if (!conv) return false;
  ucnv_close(conv);
  return true;
}

int GetCodePageMaxCharSize(uint32_t codePage) {
  return ucnv_getMaxCharSize(Converter(codePage));
}

std::u16string MultiByteToWide(uint32_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  UConverter* conv = Converter(codePage);
  std::u16string out(bytes.size() + 1, u'\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, u'\0');
      ucnv_reset(conv);
      continue;
    }
    if (U_FAILURE(err)) EOSError::Raise(kErrorNoUnicodeTranslation);
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

std::string WideToMultiByte(uint32_t codePage, std::u16string_view text) {
  if (text.empty()) return {};
  if (codePage == kCodePageUtf8) {
    // Unpaired surrogates produce nothing. Written into a buffer sized for the worst case.
    std::string out(text.size() * 3, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      UChar32 c = text[i];
      if (c < 0x80) {
        o[length++] = static_cast<uint8_t>(c);
        continue;
      }
      if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
        c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
        ++i;
      } else if (U16_IS_SURROGATE(c)) {
        continue;
      }
      U8_APPEND_UNSAFE(o, length, c);
    }
    out.resize(length);
    return out;
  }
  UConverter* conv = Converter(codePage);
  std::string out(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(conv)) + 1, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) EOSError::Raise(kErrorNoUnicodeTranslation);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace zbx::platform
