// The code of case_map.h: simple one-to-one case mapping per code point: lengths never change (no "ß" -> "SS");
// unpaired surrogates pass through unchanged. Used across the library.
#include "platform/case_map.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace zbx::platform {
namespace {

// Maps each code point and rebuilds UTF-16. U16_NEXT hands back an unpaired surrogate as the lone
// unit, and that unit is copied as it is. A mapping is applied only when its result takes as many
// UTF-16 units as the input, so a BMP letter whose mapping is supplementary keeps its own form.
template <typename Map>
std::u16string MapWide(std::u16string_view text, Map map) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    UChar32 m = U_IS_SURROGATE(c) ? c : map(c);
    // Keep the length: a mapping that would change the unit count is not applied.
    if (U16_LENGTH(m) != U16_LENGTH(c)) m = c;
    // Re-encodes the code point: one unit in the BMP, otherwise a lead unit and a trail unit.
    if (U_IS_BMP(m)) {
      out += static_cast<char16_t>(m);
    } else {
      out += static_cast<char16_t>(U16_LEAD(m));
      out += static_cast<char16_t>(U16_TRAIL(m));
    }
  }
  return out;
}

// Works like MapWide, but compares UTF-8 byte lengths. For example, u_toupper maps U+0131 (bytes
// C4 B1) to 'I', which is one byte, so the UTF-8 text keeps U+0131. MapWide would apply that
// mapping, since both are one unit.
template <typename Map>
std::string MapUtf8(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    UChar32 m = c < 0 ? c : map(c);
    // U8_NEXT gives a negative c for ill-formed bytes and steps past them. Those bytes, and any
    // character whose mapping changes the byte count, are copied from the input unchanged.
    if (c < 0 || U8_LENGTH(m) != i - start) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    // Four bytes hold any code point in UTF-8.
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, m);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

// These map a single code point with ICU's simple mapping; no length rule is applied.
char32_t UpperCaseChar(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t LowerCaseChar(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

std::u16string UpperCaseWide(std::u16string_view text) { return MapWide(text, u_toupper); }
std::u16string LowerCaseWide(std::u16string_view text) { return MapWide(text, u_tolower); }
// The ASCII path is taken only when every byte is below 0x80. It gives the same result as MapUtf8,
// because lowering 'a'..'z' by 32 is ICU's mapping there.
std::string UpperCaseUtf8(std::string_view text) {
  // ASCII maps within ASCII by the same rule, without the tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  return MapUtf8(text, u_toupper);
}
// Has no ASCII fast path and always goes through MapUtf8.
std::string LowerCaseUtf8(std::string_view text) { return MapUtf8(text, u_tolower); }

// Folds one code point at a time. ASCII is lowered inline and ill-formed bytes are copied. Any
// other code point is passed as one or two UTF-16 units to u_strFoldCase with full folding, then
// written back as UTF-8. The length can grow: "ß" (two bytes) becomes "ss".
std::string FoldCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0x80) {
      // A negative c marks ill-formed bytes. It also passes the c < 0x80 test, so both cases are
      // settled in this branch.
      if (c < 0) {
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      } else {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
      continue;
    }
    // One code point folds to at most three.
    UChar source[2];
    int32_t units = 0;
    U16_APPEND_UNSAFE(source, units, c);
    // Eight units leave room for three folded code points of two units each. If folding fails, the
    // original bytes are kept.
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(folded, 8, source, units, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    for (int32_t k = 0; k < n;) {
      UChar32 f;
      U16_NEXT(folded, k, n, f);
      uint8_t buf[4];
      int32_t m = 0;
      U8_APPEND_UNSAFE(buf, m, f);
      out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(m));
    }
  }
  return out;
}

// Works in three steps: it maps white space and controls per code point into UTF-16, then folds
// and normalises, then squeezes the spaces while writing UTF-8.
std::string PrepareMatchText(std::u32string_view text) {
  // Mapping: white space to spaces, other controls to nothing; ASCII needs no tables.
  std::u16string mapped;
  mapped.reserve(text.size());
  bool ascii = true;
  for (char32_t c : text) {
    const auto code = static_cast<UChar32>(c);
    // Tab to carriage return and NEL are control characters too. They are tested before the
    // control drop below, so that they turn into spaces instead of going.
    if ((code >= 0x09 && code <= 0x0D) || code == 0x85 || u_charType(code) == U_SPACE_SEPARATOR) {
      mapped += u' ';
      continue;
    }
    if (u_charType(code) == U_CONTROL_CHAR) continue;
    // A no-break space or an ideographic space has already become ' ' above, so it does not clear
    // the flag. Only a kept code point at or above 0x80 sends the text through NFKC case folding.
    if (code >= 0x80) ascii = false;
    if (U_IS_BMP(code)) {
      mapped += static_cast<char16_t>(code);
    } else {
      mapped += static_cast<char16_t>(U16_LEAD(code));
      mapped += static_cast<char16_t>(U16_TRAIL(code));
    }
  }
  std::u16string folded;
  if (ascii) {
    folded = std::move(mapped);
    for (char16_t& c : folded)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  } else {
    // Case folding and NFKC in one step.
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkcCasefold = unorm2_getNFKCCasefoldInstance(&status);
    const auto* source = reinterpret_cast<const UChar*>(mapped.data());
    const auto length = static_cast<int32_t>(mapped.size());
    // The first call only measures the result, which is expected to report U_BUFFER_OVERFLOW_ERROR
    // with the length needed. A text that normalises to nothing reports no overflow, so folded
    // stays empty and the result is "". If the normaliser cannot be opened, needed is 0 and the
    // failure keeps the mapped text.
    int32_t needed = U_SUCCESS(status) ? unorm2_normalize(nfkcCasefold, source, length, nullptr, 0, &status) : 0;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      folded.resize(static_cast<size_t>(needed));
      needed = unorm2_normalize(nfkcCasefold, source, length, reinterpret_cast<UChar*>(folded.data()), needed,
                                &status);
    }
    // The normaliser's data is built into ICU; without it the text stays as mapped.
    if (U_FAILURE(status)) folded = std::move(mapped);
  }
  // Insignificant spaces: none at the ends, one for each inner run.
  std::string out;
  out.reserve(folded.size());
  bool spacePending = false;
  for (size_t i = 0; i < folded.size();) {
    UChar32 c;
    U16_NEXT(folded.data(), i, folded.size(), c);
    if (c == ' ') {
      // A space is only remembered, and it is written before the next other character. It counts
      // only after some output, so leading spaces go and a trailing run is never written. For
      // example, "  a  b " gives "a b".
      spacePending = !out.empty();
      continue;
    }
    if (spacePending) out += ' ';
    spacePending = false;
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zbx::platform
