// The code of utf_text.h: UTF-8 form of UTF-16 text; unpaired surrogates are dropped. Used across the library.
#include "foundation/utf_text.h"

#include <bit>
#include <cstring>

#include "foundation/utf8_validation.h"
#include "platform/code_page.h"
#include "platform/cpu_features.h"

namespace zbx {

// Hands the whole conversion to the platform's wide-to-multibyte call with the UTF-8 code page.
std::string ConvertToAnsiString(std::u16string_view w) {
  return platform::WideToMultiByte(platform::kCodePageUtf8, w);
}

// Steps over each valid high-low pair as one unit. For A, D800, B it answers 1. For D83D DE00 DC00
// it answers 2. A `from` that lands on the low half of a pair reports that half as unpaired.
size_t FindUnpairedSurrogate(std::u16string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return i;
  }
  return std::u16string_view::npos;
}

// Copies the text only once an unpaired surrogate turns up and puts U+FFFD in each such place. It
// then encodes with Utf16ToUtf8 into a buffer of three bytes per unit and trims the buffer to the
// count written.
std::string ConvertToAnsiStringReplacing(std::u16string_view w) {
  std::u16string replaced;  // a copy, made at the first unpaired surrogate
  // Searches the original view, so resuming at i + 1 finds each unpaired unit exactly once.
  for (size_t i = FindUnpairedSurrogate(w); i != std::u16string_view::npos; i = FindUnpairedSurrogate(w, i + 1)) {
    // The copy is made only on the first hit; after that it is nonempty, because w holds at least
    // the unit found.
    if (replaced.empty()) replaced.assign(w);
    replaced[i] = 0xFFFD;
  }
  const std::u16string_view text = replaced.empty() ? w : replaced;
  // Three bytes per unit always suffices: a BMP unit takes at most three bytes, and a pair takes
  // four bytes for two units.
  std::string out(3 * text.size(), '\0');
  out.resize(Utf16ToUtf8(text, out.data()));
  return out;
}

std::u16string ConvertToUnicodeString(std::string_view s) {
  return platform::MultiByteToWide(platform::kCodePageUtf8, s);
}

// Writes one to three bytes per BMP unit and four per surrogate pair, so `out` never needs more
// than three bytes per unit. U+00E9 gives C3 A9; D83D DE00 gives U+1F600 as F0 9F 98 80.
size_t Utf16ToUtf8(std::u16string_view text, char* out) {
  char* o = out;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Writes nothing for a low surrogate first, a high one at the end, or a high one followed by
      // a non-low unit.
      if (c > 0xDBFF || i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) continue;  // unpaired
      // Consumes the low half too. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
    }
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return static_cast<size_t>(o - out);
}

namespace {

// Decodes the well-formed UTF-8 sequence at p[i] into `out` (one or two units): the count of
// bytes it took, 0 when no well-formed sequence starts there.
size_t DecodeSequence(const uint8_t* p, size_t n, size_t i, char16_t*& out) {
  // Checks bounds before reading, so a sequence cut off at the end of the text answers 0 instead
  // of reading past n.
  const auto trail = [&](size_t at, uint8_t low, uint8_t high) { return at < n && p[at] >= low && p[at] <= high; };
  const uint8_t c = p[i];
  if (c < 0x80) {
    *out++ = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && trail(i + 1, 0x80, 0xBF)) {
    *out++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
    return 2;
  }
  // The second byte's range rules out overlongs after E0, which needs A0..BF, and surrogates after
  // ED, which needs 80..9F.
  if (c >= 0xE0 && c <= 0xEF && trail(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) &&
      trail(i + 2, 0x80, 0xBF)) {
    *out++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
    return 3;
  }
  // F0 needs 90..BF against overlongs, and F4 needs 80..8F to stay at or below U+10FFFF. The code
  // point is then split into a pair, so F0 9F 98 80 gives D83D DE00.
  if (c >= 0xF0 && c <= 0xF4 && trail(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) &&
      trail(i + 2, 0x80, 0xBF) && trail(i + 3, 0x80, 0xBF)) {
    const uint32_t cp =
        ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
    *out++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 4;
  }
  return 0;
}

constexpr char16_t kEscapedByteBase = 0xDC00;

}  // namespace

// Tries the strict decoder first. If it fails, the units it already wrote are overwritten from the
// start by the general conversion.
size_t Utf8ToUtf16(std::string_view text, char16_t* out) {
  size_t count;
  if (TryUtf8ToUtf16(text, out, count)) return count;
  // Ill-formed: the whole text goes the general way, which replaces as it does everywhere.
  const std::u16string wide = ConvertToUnicodeString(text);
  std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  return wide.size();
}

// Decodes sequence by sequence. On the first failure `count` is a byte offset into `text`, not a
// unit count, and `out` keeps the units already written.
bool TryUtf8ToUtf16(std::string_view text, char16_t* out, size_t& count) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  char16_t* o = out;
  for (size_t i = 0; i < n;) {
    const size_t taken = DecodeSequence(p, n, i, o);
    if (taken == 0) {
      count = i;
      return false;
    }
    i += taken;
  }
  count = static_cast<size_t>(o - out);
  return true;
}

// Sizes the result at one unit per byte, which is enough: sequences of one to three bytes give one
// unit and four-byte ones give two. The result is then shrunk to what was written.
std::u16string KeyTextToUtf16(std::string_view key) {
  const auto* p = reinterpret_cast<const uint8_t*>(key.data());
  const size_t n = key.size();
  std::u16string wide(n, u'\0');
  char16_t* o = wide.data();
  for (size_t i = 0; i < n;) {
    const size_t taken = DecodeSequence(p, n, i, o);
    if (taken == 0) {
      *o++ = static_cast<char16_t>(kEscapedByteBase + p[i]);  // 0x80-0xFF: never a sequence's start
      ++i;
    } else {
      i += taken;
    }
  }
  wide.resize(static_cast<size_t>(o - wide.data()));
  return wide;
}

// Splits the text at each escaped unit. Runs between escapes go through ConvertToAnsiString, and
// each escape becomes its original byte.
std::string Utf16ToKeyText(std::u16string_view wide) {
  std::string key;
  std::u16string_view rest = wide;
  while (!rest.empty()) {
    // A run without escaped bytes converts as text.
    size_t run = 0;
    // A unit in DC80..DCFF counts as an escape only when no high surrogate precedes it; otherwise
    // it is the low half of a real pair. At run 0 the unit before was the escape just removed, or
    // nothing.
    while (run < rest.size() && !(rest[run] >= kEscapedByteBase + 0x80 && rest[run] <= kEscapedByteBase + 0xFF &&
                                  (run == 0 || rest[run - 1] < 0xD800 || rest[run - 1] > 0xDBFF)))
      ++run;
    key += ConvertToAnsiString(rest.substr(0, run));
    if (run == rest.size()) break;
    // DC80..DCFF minus DC00 gives back the byte 0x80..0xFF.
    key.push_back(static_cast<char>(rest[run] - kEscapedByteBase));
    rest.remove_prefix(run + 1);
  }
  return key;
}

void AppendUtf8(std::string& out, char16_t ch) {
  if (ch < 0x80)
    out.push_back(static_cast<char>(ch));
  else
    out += ConvertToAnsiString(std::u16string_view(&ch, 1));
}

bool IsWellFormedUtf8(std::string_view text) {
  // The processor check runs once, on the first call, and later calls reuse its result.
  static const bool avx2 = platform::CurrentCpuFeatures().avx2;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return avx2 ? IsWellFormedUtf8Avx2(bytes, text.size()) : IsWellFormedUtf8Portable(bytes, text.size());
}

// Walks back at most six bytes. An ASCII byte ends the search with 0, and continuation bytes are
// passed over. The first lead byte's count of leading ones gives the sequence length. If fewer
// bytes follow the lead, their count is answered: a buffer ending E2 82 answers 2, and one ending
// E2 82 AC answers 0.
int32_t IncompleteUtf8Tail(const uint8_t* buffer, int32_t length) {
  if (length <= 0) return 0;
  const int32_t windowStart = length > 6 ? length - 6 : 0;
  for (int32_t i = length - 1; i >= windowStart; --i) {
    const uint8_t b = buffer[i];
    if ((b & 0x80) == 0) return 0;
    if (b & 0x40) {
      int sequence = std::countl_one(b);
      // Leads 0xFE and 0xFF would count 7 or 8; the count is capped at the window size.
      if (sequence > 6) sequence = 6;
      const int32_t have = length - i;
      return have < sequence ? have : 0;
    }
  }
  // A window made only of continuation bytes also answers 0.
  return 0;
}

void SwapUtf16Bytes(void* buffer, int32_t byteCount) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Stops before a final odd byte, so that byte is never read or written.
  for (int32_t i = 0; i + 1 < byteCount; i += 2) {
    const uint8_t t = p[i];
    p[i] = p[i + 1];
    p[i + 1] = t;
  }
}

void SwapUtf16BytesCopy(const void* source, void* dest, int32_t byteCount) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i + 1 < byteCount; i += 2) {
    const uint8_t a = s[i], b = s[i + 1];  // source and dest may be the same buffer
    d[i] = b;
    d[i + 1] = a;
  }
}

}  // namespace zbx
