// The function library: the body of every function and the table of overloads that registers them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbf/dbf_functions.h"
#include "dbf/dbf_variant.h"
#include "dbf/utf8_chars.h"
#include "dbf/virtual_date_time.h"
#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

// Raises an Exception naming the function. It never returns, so callers such as Transform, Not and
// BitTest need no value after the call.
[[noreturn]] void InvalidArguments(const TDBFFunctionInfo& f) {
  throw Exception("Invalid arguments for function " + f.Name);
}

// The 8-bit text of an argument, without a copy when it already is one.
class TextArg {
public:
  // Copying is refused because a copy's view_ would still point at the source's own_, which ends
  // with the source.
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  // A varString argument is viewed in place, so the Variant must outlive this object. Any other
  // type is converted once into own_ and viewed there.
  explicit TextArg(const Variant& v) {
    if (v.Type() == varString) {
      view_ = v.AnsiText();
    } else {
      own_ = VarToAnsiText(v);
      view_ = own_;
    }
  }
  // Both accessors give the same view: callers write *arg for the text and arg->size() for its
  // byte length.
  std::string_view operator*() const { return view_; }
  const std::string_view* operator->() const { return &view_; }

private:
  std::string own_;
  std::string_view view_;
};

// Raises when a text result would exceed the library's limit.
void CheckResultLength(const TDBFFunctionInfo& f, int64_t length) {
  // The length is compared as a 64-bit count, so callers can pass a product such as count times
  // piece size before building anything.
  if (length > static_cast<int64_t>(kMaxFunctionTextLength))
    throw Exception("Text result of function " + f.Name + " exceeds " + std::to_string(kMaxFunctionTextLength) +
                    " bytes");
}

// `count` copies of `piece`, within the length limit; empty when count <= 0.
std::string Repeat(const TDBFFunctionInfo& f, std::string_view piece, int64_t count) {
  // Nothing is checked or built for an empty piece or a count at or below zero. Example: piece
  // "ab" with count 3 passes the check with 6 bytes and gives "ababab".
  if (count <= 0 || piece.empty()) return {};
  // Checking before reserve raises at the limit before any memory is asked for.
  CheckResultLength(f, count * static_cast<int64_t>(piece.size()));
  std::string out;
  out.reserve(static_cast<size_t>(count) * piece.size());
  for (int64_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

// The test is written negated so that a NaN fails it, as does any value at or beyond 2^63 in size;
// both raise the variant overflow error. In range, the cast truncates toward zero.
int64_t CheckedInt64(double d) {
  if (!(d >= -0x1p63 && d < 0x1p63)) RaiseVariantOverflowError();
  return static_cast<int64_t>(d);
}

// The same check for 32 bits: 2147483647.5 passes and truncates, while 2147483648.0 raises.
int32_t CheckedInt32(double d) {
  if (!(d >= -0x1p31 && d < 0x1p31)) RaiseVariantOverflowError();
  return static_cast<int32_t>(d);
}

// The separator is returned as UTF-8 text because it may take more than one byte.
std::string ProcessDecimalSeparator() {
  std::string sep;
  AppendUtf8(sep, DefaultFormatSettings().DecimalSeparator);
  return sep;
}

// `value` with `decimals` fraction digits, rounded as the C library's "%.*f" rounds.
std::string FixedText(double value, int decimals) {
  // to_chars in fixed form writes exactly `decimals` fraction digits, and the '.' it writes is
  // then swapped for the settings' separator. Example: 3.14159 with 2 decimals gives "3.14", or
  // "3,14" when the separator is a comma.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, res.ptr);
  size_t dot = out.find('.');
  if (dot != std::string::npos) out.replace(dot, 1, ProcessDecimalSeparator());
  return out;
}

// True for texts of digits and minus signs only, so a BCD text with a point or an exponent is not
// taken as whole.
bool IsWholeDecimal(std::string_view text) {
  return text.find_first_not_of("-0123456789") == std::string_view::npos;
}

// STR(a [, width [, decimals [, pad]]]).
std::string StrText(std::span<const Variant> args) {
  const Variant& a = args[0];
  // A width outside 1..20 keeps the default of 10. Decimals below zero count as zero.
  int32_t width = 10;
  if (args.size() > 1) {
    int32_t w = VarToInt32(args[1]);
    if (w >= 1 && w <= 20) width = w;
  }
  int32_t decimals = 0;
  if (args.size() > 2) decimals = std::max(VarToInt32(args[2]), 0);
  std::string pad = " ";
  if (args.size() > 3) {
    TextArg d(args[3]);
    // Only the first character of the pad text is used, and that character may be several bytes
    // long.
    if (!d->empty()) pad = Utf8CharAt(*d, 0);
  }
  std::string text;
  bool hasSeparator = false;
  // Integers and booleans are written as 64-bit integers, and decimals are ignored.
  if (VarIsIntegerKind(a) || a.Type() == varBoolean) {
    text = std::to_string(VarToInt64(a));
  } else if (decimals == 0 && VarIsFMTBcd(a) && IsWholeDecimal(BcdToText(VarToBcd(a), u'.'))) {
    text = BcdToText(VarToBcd(a), u'.');  // every digit of a whole number beyond 64 bits
  } else if (decimals == 0) {
    // nearbyint rounds halves to even in the default rounding mode, so 2.5 gives "2". Adding 0.0
    // turns a negative zero, such as nearbyint(-0.4), into +0, so no "-0" is written.
    text = FixedText(std::nearbyint(VarToDouble(a)) + 0.0, 0);
  } else {
    // Example with width 10, decimals 2 and value 3.14159: shortest is "3.14159" and p is 2, so n
    // is max(5, 2) = 5. Since 2 + 5 fits in 10, the text is "3.14159", padded to "   3.14159".
    double value = VarToDouble(a);
    std::string shortest = FloatToText(value);
    size_t sepAt = shortest.find(ProcessDecimalSeparator());
    int64_t p = sepAt == std::string::npos ? 0 : static_cast<int64_t>(sepAt) + 1;
    // As many decimals as the shortest text has, at least the requested ones, within the width.
    int64_t n = std::max<int64_t>(p > 0 ? static_cast<int64_t>(shortest.size()) - p : 0, decimals);
    // The fraction is cut so that the separator and digits fit the width. When the part before the
    // fraction is already wider than the width, n turns negative and the answer is a width of
    // stars.
    if (p + n > width) n = width - p;
    if (n < 0) return std::string(static_cast<size_t>(width), '*');
    text = FixedText(value, static_cast<int>(n));
    hasSeparator = p > 0;
  }
  int64_t length = static_cast<int64_t>(text.size());
  // An over-wide text that has a separator comes back whole and unpadded; one without a separator
  // becomes stars. Example: 12345678901 at width 10 gives ten stars.
  if (length > width) return hasSeparator ? text : std::string(static_cast<size_t>(width), '*');
  std::string out;
  // The pad is added once per missing byte of width, so a multi-byte pad makes the result longer
  // than the width in bytes.
  for (int64_t i = length; i < width; ++i) out += pad;
  return out + text;
}

// The date of a text: eight leading decimal digits as year, month and day, else the date-time
// text reading, whole days. Decimal digits only: "x7E80101" is no year 2024, nor is "$AFC8" (a
// text without separators, which that reading takes for a day count) day 45000.
double DateOfText(std::string_view text) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const std::string_view trimmed = TrimControlChars(text);
  // Eight leading digits are read as yyyymmdd, and anything after the eighth is ignored.
  // "20240229" is 29 February 2024, while "20241301" raises EConvertError because
  // TryEncodeDateDays refuses month 13.
  if (trimmed.size() >= 8 && std::all_of(trimmed.begin(), trimmed.begin() + 8, isDigit)) {
    auto number = [&](size_t from, size_t count) {
      // Each part has at most four digits, so the uint16_t cannot overflow.
      uint16_t n = 0;
      for (size_t i = from; i < from + count; ++i) n = static_cast<uint16_t>(n * 10 + (trimmed[i] - '0'));
      return n;
    };
    double date;
    if (!TryEncodeDateDays(number(0, 4), number(4, 2), number(6, 2), date))
      throw EConvertError("Invalid argument to date encode");
    return date;
  }
  // digits drops one leading sign. A text whose bytes after the first hold none of ",-./:" must be
  // an optional sign and digits, or it raises. A text with such a separator, or one that is empty
  // once trimmed, goes to ReadVirtualDateTime.
  const std::string_view digits = trimmed.substr(!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+'));
  if (!trimmed.empty() && text.find_first_of(",-./:", 1) == std::string_view::npos &&
      (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return ReadVirtualDateTime(dtDate, text);
}

// The number at the start of a text as xBase's VAL reads it: blanks, a sign, digits with one
// decimal point, an exponent; reading stops at the first other character, so "12abc" is 12 and
// "x10", "0x10" and "$10" are 0 and 0 (never a radix prefix). An integer where the text has no
// point or exponent and the value fits 32 bits, else a double.
Variant ValOfText(std::string_view text) {
  // isDigit checks the bound itself, so the loops can probe one past the end of the text without a
  // separate length test.
  auto isDigit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  bool negative = false;
  // The sign is taken out here and applied at the end, so from_chars below sees no sign.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  // The decimal exponent of the first significant digit, to tell an overflow from an underflow.
  int64_t magnitude = 0;
  bool significant = false, whole = true;
  for (; isDigit(i); ++i) {
    significant = significant || text[i] != '0';
    if (significant) ++magnitude;
  }
  // anyDigit counts digits in either part, so ".5" is read but "." and "-" are not.
  bool anyDigit = i > start;
  if (i < text.size() && text[i] == '.') {
    whole = false;
    for (++i; isDigit(i); ++i) {
      anyDigit = true;
      if (!significant && text[i] == '0') --magnitude;
      significant = significant || text[i] != '0';
    }
  }
  // A text with no digit, such as "", "abc" or "-", gives the integer 0.
  if (!anyDigit) return Variant::FromInteger(0);
  // An exponent counts only when digits follow it. "12e" and "12e+" stop before the 'e' and stay
  // the integer 12.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t k = i + 1;
    const bool negativeExponent = k < text.size() && text[k] == '-';
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (isDigit(k)) {
      int64_t exponent = 0;
      // The exponent is capped at one million so that a long run of digits cannot overflow int64;
      // any exponent that large is already beyond a double's range.
      for (; isDigit(k); ++k) exponent = std::min<int64_t>(exponent * 10 + (text[k] - '0'), 1'000'000);
      magnitude += negativeExponent ? -exponent : exponent;
      whole = false;
      i = k;
    }
  }
  // first..last spans the digits, the point and the exponent, without the leading blanks or the
  // sign.
  const char* first = text.data() + start;
  const char* last = text.data() + i;
  if (whole) {
    int64_t n;
    // Example: "2147483648" exceeds the limit of 2147483647 and falls through to a double, while
    // "-2147483648" meets its limit of 2147483648 and stays an integer. A digit run too long for
    // int64 makes from_chars fail and also falls through to a double.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + negative;  // -2147483648 fits
    if (std::from_chars(first, last, n).ec == std::errc() && n <= limit)
      return Variant::FromInteger(static_cast<int32_t>(negative ? -n : n));
  }
  double d;
  // On an out-of-range result from_chars leaves d unassigned, so d is set here. "1e400" has
  // magnitude 401 and becomes infinity; "1e-400" has magnitude -399 and becomes 0.0.
  if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range)
    d = significant && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return Variant::FromDouble(negative ? -d : d);
}

// Finds one needle in texts; long needles in time linear in the text.
class TextSearch {
public:
  // Needles of 16 bytes or more get a Boyer-Moore searcher, and shorter ones use
  // string_view::find. Both the view and the searcher refer to the needle's bytes, which must
  // outlive this object.
  explicit TextSearch(std::string_view needle) : needle_(needle) {
    if (needle.size() >= 16) searcher_.emplace(needle.begin(), needle.end());
  }
  // Byte offset of the first occurrence at or after `from`, npos when none.
  size_t Find(std::string_view text, size_t from) const {
    if (!searcher_) return text.find(needle_, from);
    // The start is clamped to the text's end, where std::search then finds nothing.
    // string_view::find returns npos past the end on its own.
    auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                          *searcher_);
    return at == text.end() ? std::string_view::npos : static_cast<size_t>(at - text.begin());
  }

private:
  std::string_view needle_;
  std::optional<std::boyer_moore_searcher<std::string_view::const_iterator>> searcher_;
};

// 1-based character position of `needle` in `text` at or after character `start` (>= 1); 0
// when there is none.
int64_t FindFrom(std::string_view needle, std::string_view text, int64_t start) {
  // An empty needle gives 0, never a match.
  if (needle.empty()) return 0;
  // Character positions are turned into byte offsets and back. Example: needle "b" in "aébc",
  // where é is two bytes, is found at byte 3. The prefix "aé" holds 2 characters, so the answer is
  // 3.
  size_t at = TextSearch(needle).Find(text, Utf8Offset(text, static_cast<size_t>(start - 1)));
  if (at == std::string_view::npos) return 0;
  return static_cast<int64_t>(Utf8Length(text.substr(0, at))) + 1;
}

std::string Pad(const TDBFFunctionInfo& f, std::span<const Variant> args) {
  TextArg text(args[0]);
  int64_t width = VarToInt32(args[1]);
  std::string pad = " ";
  if (args.size() > 2) {
    TextArg c(args[2]);
    if (!c->empty()) pad = Utf8CharAt(*c, 0);
  }
  // The missing count is in characters, not bytes. A text at or over the width comes back
  // unchanged and is never cut.
  int64_t missing = width - static_cast<int64_t>(Utf8Length(*text));
  if (missing <= 0) return std::string(*text);
  // The byte length of the whole result is checked once, before any piece is built.
  CheckResultLength(f, static_cast<int64_t>(text->size()) + missing * static_cast<int64_t>(pad.size()));
  switch (f.Identifier) {
    case fnPADL: return Repeat(f, pad, missing) + std::string(*text);
    case fnPADR: return std::string(*text) + Repeat(f, pad, missing);
    default: {
      // PADC puts the smaller half on the left: 5 missing characters give 2 before the text and 3
      // after it.
      int64_t half = missing / 2;
      return Repeat(f, pad, half) + std::string(*text) + Repeat(f, pad, missing - half);
    }
  }
}

std::string StrTran(const TDBFFunctionInfo& f, std::span<const Variant> args) {
  TextArg text(args[0]), search(args[1]);
  std::string replacement = args.size() > 2 ? std::string(*TextArg(args[2])) : std::string();
  // An empty search text returns the text unchanged; without this the loop would match the empty
  // text forever.
  if (search->empty()) return std::string(*text);
  TextSearch searcher(*search);
  std::string out;
  size_t pos = 0;
  // Matches are sought only in the original text and never overlap: replacing "aa" with "b" in
  // "aaa" gives "ba". The length is checked after each replacement.
  for (;;) {
    size_t at = searcher.Find(*text, pos);
    out.append(text->substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    out += replacement;
    CheckResultLength(f, static_cast<int64_t>(out.size()));
    pos = at + search->size();
  }
  return out;
}

// The characters of a text in order.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> out;
  // Each step advances by the byte size of the character just pushed. The views point into `text`,
  // which must outlive them.
  for (size_t pos = 0; pos < text.size(); pos += out.back().size()) out.push_back(text.substr(pos, Utf8CharSize(text, pos)));
  return out;
}

std::string ChrTran(std::span<const Variant> args) {
  TextArg text(args[0]), from(args[1]), to(args[2]);
  std::vector<std::string_view> fromChars = Characters(*from), toChars = Characters(*to);
  std::unordered_map<std::string_view, size_t> firstIndex;
  // emplace keeps the first index of a character that repeats in `from`, so CHRTRAN(x, "aa", "XY")
  // maps 'a' to 'X'.
  for (size_t i = 0; i < fromChars.size(); ++i) firstIndex.emplace(fromChars[i], i);
  std::string out;
  for (std::string_view ch : Characters(*text)) {
    auto it = firstIndex.find(ch);
    // A `from` character with no partner in `to` is deleted: CHRTRAN("abc", "ab", "X") gives "Xc".
    if (it == firstIndex.end())
      out += ch;
    else if (it->second < toChars.size())
      out += toChars[it->second];
  }
  return out;
}

// Only ASCII letters change. Bytes from 0x80 up, such as those of UTF-8 sequences, are left as
// they are.
std::string AsciiCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The bodies, one per function, in the order of the overload table below. Each receives
// arguments that fit the overload; a call that gives no result leaves `result` untouched.
using Args = std::span<const Variant>;

// The result is a double, even for an integer argument.
void Abs(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::FromDouble(std::fabs(VarToDouble(args[0])));
}

void Val(const TDBFFunctionInfo&, Args args, Variant& result) { result = ValOfText(*TextArg(args[0])); }

void Floor(const TDBFFunctionInfo&, Args args, Variant& result) {
  // The floor must fit in 32 bits, or the overflow error is raised.
  result = Variant::FromInteger(CheckedInt32(std::floor(VarToDouble(args[0]))));
}

void Ceil(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::FromInteger(CheckedInt32(std::ceil(VarToDouble(args[0]))));
}

void Round(const TDBFFunctionInfo&, Args args, Variant& result) {
  double value = VarToDouble(args[0]);
  // With one argument the result is a 64-bit integer from nearbyint: in the default rounding mode
  // 2.5 gives 2 and 3.5 gives 4.
  if (args.size() == 1) {
    // Beyond 64 bits no integer holds it: the double, whole already, as SQLite's round gives it.
    if (value >= -0x1p63 && value < 0x1p63)
      result = Variant::FromInt64(static_cast<int64_t>(std::nearbyint(value)));
    else
      result = Variant::FromDouble(value);
  } else {
    // The place count is the low byte of the argument read as signed: 2 stays 2, 258 becomes 2 and
    // 255 becomes -1.
    auto places = static_cast<int8_t>(static_cast<uint8_t>(VarToInt32(args[1]) & 0xFF));
    // Example: 3.14159 with 2 places is divided by p = 0.01 to give 314.159, rounded to 314, and
    // multiplied back to 3.14. With -1 places, 1234 becomes 123.4, then 123, then 1230.
    double p = std::pow(10.0, -places);
    const double rounded = std::nearbyint(value / p) * p;
    // From 2^52 on a double has no fraction to round (SQLite's round keeps it as it is); nor has an
    // infinity.
    const bool whole = places >= 0 && !(std::fabs(value) < 0x1p52);
    // The input is returned unchanged when rounding produced a non-finite value, as when value / p
    // overflows for a large place count.
    result = Variant::FromDouble(whole || !std::isfinite(rounded) ? value : rounded);
  }
}

void Int(const TDBFFunctionInfo&, Args args, Variant& result) {
  // Integers and booleans pass through exactly. Anything else is truncated toward zero, so -2.7
  // gives -2, and the result must fit in 64 bits.
  if (VarIsIntegerKind(args[0]) || args[0].Type() == varBoolean)
    result = Variant::FromInt64(VarToInt64(args[0]));
  else
    result = Variant::FromInt64(CheckedInt64(std::trunc(VarToDouble(args[0]))));
}

void Sqrt(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::FromDouble(std::sqrt(VarToDouble(args[0])));
}

void Log(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::FromDouble(std::log(VarToDouble(args[0])));
}

void Log10(const TDBFFunctionInfo&, Args args, Variant& result) {
  // The factor is 1 / ln 10, which turns the natural log into base 10.
  result = Variant::FromDouble(std::log(VarToDouble(args[0])) * 0.4342944819032518);
}

void Str(const TDBFFunctionInfo&, Args args, Variant& result) { result = Variant::TakeAnsiString(StrText(args)); }

void Chr(const TDBFFunctionInfo&, Args args, Variant& result) {
  std::string out;
  // Only the low byte of the number is used, so both 321 and 65 give code 65.
  AppendCodePoint(out, static_cast<uint32_t>(VarToInt32(args[0])) & 0xFF);
  result = Variant::TakeAnsiString(std::move(out));
}

void Asc(const TDBFFunctionInfo&, Args args, Variant& result) {
  // The code of the first character is taken, not the code of its first byte.
  result = Variant::FromInteger(static_cast<int32_t>(Utf8FirstCode(*TextArg(args[0]))));
}

void LTrim(const TDBFFunctionInfo&, Args args, Variant& result) {
  TextArg text(args[0]);
  size_t b = 0;
  while (b < text->size() && static_cast<unsigned char>((*text)[b]) <= 32) ++b;
  result = Variant::FromAnsiString(text->substr(b));
}

// TRIM and ALLTRIM.
void Trim(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::FromAnsiString(TrimControlChars(*TextArg(args[0])));
}

void Len(const TDBFFunctionInfo&, Args args, Variant& result) {
  // Characters are counted, not bytes, so "é" has length 1.
  result = Variant::FromInt64(static_cast<int64_t>(Utf8Length(*TextArg(args[0]))));
}

void Lower(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::TakeAnsiString(AsciiCase(*TextArg(args[0]), false));
}

void Upper(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::TakeAnsiString(AsciiCase(*TextArg(args[0]), true));
}

void Proper(const TDBFFunctionInfo&, Args args, Variant& result) {
  // Everything is lowered first, then each byte that starts the text or follows a space is raised:
  // "hELLO wORLD" gives "Hello World". Only a space starts a word.
  std::string out = AsciiCase(*TextArg(args[0]), false);
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != ' ' && (i == 0 || out[i - 1] == ' ')) out[i] = AsciiUpper(out[i]);
  result = Variant::TakeAnsiString(std::move(out));
}

// ISUPPER, ISLOWER, ISDIGIT and ISALPHA: a test of the first byte, false for an empty text.
template <bool (*Test)(char)>
void FirstCharIs(const TDBFFunctionInfo&, Args args, Variant& result) {
  TextArg text(args[0]);
  // The test sees only the first byte, so a multi-byte first character is judged by its lead byte.
  result = Variant::FromBoolean(!text->empty() && Test((*text)[0]));
}

// ISUPPER and ISLOWER test for the absence of the other case, so ISUPPER("1") is true because '1'
// is no lower-case letter.
bool NotLowerLetter(char c) { return !(c >= 'a' && c <= 'z'); }
bool NotUpperLetter(char c) { return !(c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void Left(const TDBFFunctionInfo&, Args args, Variant& result) {
  int32_t n = VarToInt32(args[1]);
  // The count is in characters. A count at or below zero gives an empty text.
  result = Variant::FromAnsiString(n <= 0 ? std::string_view() : Utf8Substr(*TextArg(args[0]), 0, n));
}

void Right(const TDBFFunctionInfo&, Args args, Variant& result) {
  TextArg text(args[0]);
  int64_t n = VarToInt32(args[1]);
  // Example: RIGHT("hello", 2) starts at character 3 and gives "lo". A count at or over the length
  // gives the whole text.
  int64_t length = static_cast<int64_t>(Utf8Length(*text));
  if (n <= 0)
    result = Variant::FromAnsiString("");
  else
    result = Variant::FromAnsiString(n >= length ? *text : Utf8Substr(*text, static_cast<size_t>(length - n)));
}

// SUBSTR of bytes, as SQLite's own substr takes them: positions count bytes from 1, a start
// below 1 counts from the end (0 stands before the first byte), a negative length takes the
// bytes before the start.
void SubstrOfBytes(Args args, Variant& result) {
  const auto* data = static_cast<const uint8_t*>(args[0].Array()->Data());
  const int64_t size = static_cast<int64_t>(args[0].Array()->DataSize());
  // 32-bit numbers, as SQLite's (in SQL they come as SQLite reads them: TDBFFunctionDesc).
  const auto int32Of = [](const Variant& v) {
    // Arguments are clamped into the 32-bit range rather than raising.
    return std::clamp<int64_t>(VarToInt64(v), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  };
  int64_t start = int32Of(args[1]);
  int64_t take = std::numeric_limits<int32_t>::max();
  bool before = false;
  if (args.size() == 3) {
    take = int32Of(args[2]);
    if (take < 0) {
      take = -take;
      before = true;
    }
  }
  // Worked examples on the five bytes "abcde". Start 2 with length 3 gives offset 1 and "bcd".
  // Start -2 with no length gives offset 3 and "de". Start 0 with length 3 drops one from the
  // length and gives "ab". Start 4 with length -2 moves from offset 3 to offset 1 and gives "bc".
  if (start < 0) {
    start += size;
    // A start before the first byte shortens the length by the overshoot. Start -7 over five bytes
    // becomes -2, so a length of 4 keeps 2 bytes.
    if (start < 0) {
      take = std::max<int64_t>(take + start, 0);
      start = 0;
    }
  } else if (start > 0) {
    --start;
  } else if (take > 0) {
    --take;
  }
  if (before) {
    start -= take;
    if (start < 0) {
      take += start;
      start = 0;
    }
  }
  // The length is clipped to the bytes that remain, so a start past the end gives an empty array.
  // An empty result passes nullptr with size zero.
  take = std::max<int64_t>(std::min(take, size - start), 0);
  result = Variant::FromBytes(take > 0 ? data + start : nullptr, static_cast<size_t>(take));
}

void Substr(const TDBFFunctionInfo&, Args args, Variant& result) {
  // A byte array follows the byte rules; every other type is read as text, counted in characters.
  if (args[0].Type() == (varArray | varByte)) {
    SubstrOfBytes(args, result);
    return;
  }
  TextArg text(args[0]);
  int64_t start = VarToInt32(args[1]);
  int64_t take = std::numeric_limits<int64_t>::max();
  if (args.size() == 3) {
    take = VarToInt32(args[2]);
  } else if (start < 0) {
    start += static_cast<int64_t>(Utf8Length(*text)) + 1;  // from the end; 0 is the start, as in SQLite
  }
  start = std::max<int64_t>(start, 1);
  // A length at or below zero gives an empty text.
  result = Variant::FromAnsiString(
      take <= 0 ? std::string_view() : Utf8Substr(*text, static_cast<size_t>(start - 1), static_cast<size_t>(take)));
}

// PADL, PADR and PADC.
void PadText(const TDBFFunctionInfo& f, Args args, Variant& result) { result = Variant::TakeAnsiString(Pad(f, args)); }

void At(const TDBFFunctionInfo&, Args args, Variant& result) {
  // The third argument is the starting character, raised to at least 1. The needle comes first and
  // the text second.
  int64_t start = std::max(VarToInt32(args[2]), 1);
  result = Variant::FromInt64(FindFrom(*TextArg(args[0]), *TextArg(args[1]), start));
}

// The chosen argument is copied whole, so its type is kept.
void Iif(const TDBFFunctionInfo&, Args args, Variant& result) { result = VarToBoolean(args[0]) ? args[1] : args[2]; }

void Min(const TDBFFunctionInfo&, Args args, Variant& result) {
  // Both arguments are compared as doubles, and the result is a double.
  double a = VarToDouble(args[0]), b = VarToDouble(args[1]);
  result = Variant::FromDouble(a < b ? a : b);
}

void Max(const TDBFFunctionInfo&, Args args, Variant& result) {
  double a = VarToDouble(args[0]), b = VarToDouble(args[1]);
  result = Variant::FromDouble(a > b ? a : b);
}

// A whole number of an argument: an integer as it is, else rounded to one, halves to even.
double WholeOf(const Variant& v) {
  // Integers and booleans convert to double directly. Anything else is rounded with nearbyint,
  // halves to even.
  if (VarIsIntegerKind(v) || v.Type() == varBoolean) return static_cast<double>(VarToInt64(v));
  return std::nearbyint(VarToDouble(v));
}

void Mod(const TDBFFunctionInfo&, Args args, Variant& result) {
  const bool integers = (VarIsIntegerKind(args[0]) || args[0].Type() == varBoolean) &&
                        (VarIsIntegerKind(args[1]) || args[1].Type() == varBoolean);
  const double x = WholeOf(args[0]), y = WholeOf(args[1]);
  // The divisor is tested after rounding, so MOD(5, 0.4) rounds the divisor to 0 and raises.
  if (y == 0) throw EDivByZero("Division by zero");
  if (integers || (x >= -0x1p63 && x < 0x1p63 && y >= -0x1p63 && y < 0x1p63)) {
    // Within 64 bits exactly.
    const int64_t a = integers ? VarToInt64(args[0]) : static_cast<int64_t>(x);
    const int64_t b = integers ? VarToInt64(args[1]) : static_cast<int64_t>(y);
    // The remainder takes the dividend's sign, as C++'s % does: MOD(-7, 3) gives -1. A divisor of
    // -1 answers 0 directly, because INT64_MIN % -1 would overflow.
    result = Variant::FromInt64(b == -1 ? 0 : a % b);
    return;
  }
  // Beyond them as doubles, as SQLite's mod computes; the remainder is below the divisor.
  const double r = std::fmod(x, y);
  // A remainder that fits in 64 bits is returned as an integer; any other stays a double.
  result = r >= -0x1p63 && r < 0x1p63 ? Variant::FromInt64(static_cast<int64_t>(r)) : Variant::FromDouble(r);
}

// RECNO and STRIPF give no result.
void NoResult(const TDBFFunctionInfo&, Args, Variant&) {}

void Replicate(const TDBFFunctionInfo& f, Args args, Variant& result) {
  // The count is read as 32 bits, and Repeat checks the result against the length limit.
  result = Variant::TakeAnsiString(Repeat(f, *TextArg(args[0]), VarToInt32(args[1])));
}

void Space(const TDBFFunctionInfo& f, Args args, Variant& result) {
  result = Variant::TakeAnsiString(Repeat(f, " ", VarToInt32(args[0])));
}

void DToC(const TDBFFunctionInfo&, Args args, Variant& result) {
  Variant date;
  if (VarIsNull(args[0]) || !CoerceVariant(args[0], varDate, date)) {
    // A Null, or a value that cannot become a date, gives the blank mask of ten characters.
    result = Variant::FromAnsiString("    -  -  ");
    return;
  }
  int32_t mode = args.size() > 1 ? VarToInt32(args[1]) : 0;
  // Any mode other than 0 or 1 leaves `result` untouched.
  if (mode != 0 && mode != 1) return;
  std::string digits = DateDigits(date.AsDouble());
  // Mode 0 splits the eight digits, so "20240229" becomes "2024-02-29". Mode 1 keeps the digits as
  // they are.
  if (mode == 0) digits = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
  result = Variant::TakeAnsiString(std::move(digits));
}

void CToD(const TDBFFunctionInfo&, Args args, Variant& result) {
  // A Null gives the integer 0, not a date.
  if (VarIsNull(args[0]))
    result = Variant::FromInteger(0);
  else
    result = Variant::FromDate(DateOfText(*TextArg(args[0])));
}

void DToS(const TDBFFunctionInfo&, Args args, Variant& result) {
  Variant date;
  // A Null, or a value that cannot become a date, gives eight blanks.
  if (!VarIsNull(args[0]) && CoerceVariant(args[0], varDate, date))
    result = Variant::TakeAnsiString(DateDigits(date.AsDouble()));
  else
    result = Variant::FromAnsiString("        ");
}

void TToC(const TDBFFunctionInfo&, Args args, Variant& result) {
  // The mode defaults to 1. Any mode other than 1, 2 or 3 leaves `result` untouched. Mode 3 writes
  // a literal T between the date and the time.
  int32_t mode = args.size() > 1 ? VarToInt32(args[1]) : 1;
  const char* pattern;
  switch (mode) {
    case 1: pattern = "yyyymmddhhnnss"; break;
    case 2: pattern = "hh:nn:ss"; break;
    case 3: pattern = "yyyy-mm-dd\"T\"hh:nn:ss"; break;
    default: return;
  }
  // A text argument goes through DateOfText and so yields whole days with no time.
  double value = VarIsText(args[0]) ? DateOfText(*TextArg(args[0])) : VarToDateTime(args[0]);
  result = Variant::TakeAnsiString(FormatDateTimeText(pattern, value));
}

void TToD(const TDBFFunctionInfo&, Args args, Variant& result) {
  // The value is truncated toward zero, dropping the time, and the day count is returned as a
  // 64-bit integer.
  result = Variant::FromInt64(CheckedInt64(std::trunc(VarToDateTime(args[0]))));
}

void Empty(const TDBFFunctionInfo&, Args args, Variant& result) {
  const Variant& a = args[0];
  // Null, an empty text or a number equal to zero counts as empty. A text of blanks does not, and
  // neither does any type outside these tests.
  bool empty = false;
  if (VarIsNull(a))
    empty = true;
  else if (VarIsText(a))
    empty = TextArg(a)->empty();
  else if (VarIsIntegerKind(a) || a.Type() == varBoolean || VarIsFloatKind(a))
    empty = VarToDouble(a) == 0;
  result = Variant::FromBoolean(empty);
}

void StrTranText(const TDBFFunctionInfo& f, Args args, Variant& result) {
  result = Variant::TakeAnsiString(StrTran(f, args));
}

void ChrTranText(const TDBFFunctionInfo&, Args args, Variant& result) {
  result = Variant::TakeAnsiString(ChrTran(args));
}

// The answer is always false.
void Deleted(const TDBFFunctionInfo&, Args, Variant& result) { result = Variant::FromBoolean(false); }

void Transform(const TDBFFunctionInfo& f, Args args, Variant& result) {
  // Only the one-argument form gives a result; a call with a second argument raises
  // InvalidArguments.
  if (args.size() != 1) InvalidArguments(f);
  result = Variant::FromAnsiString(*TextArg(args[0]));
}

// The answer is always the integer 0.
void FSize(const TDBFFunctionInfo&, Args, Variant& result) { result = Variant::FromInteger(0); }

// YEAR, MONTH and DAY: one part of a date, 0 for Null or a value that is no date.
template <int Part>
void DatePart(const TDBFFunctionInfo&, Args args, Variant& result) {
  Variant date;
  int32_t part = 0;
  if (!VarIsNull(args[0]) && CoerceVariant(args[0], varDate, date)) {
    uint16_t ymd[3];
    DecodeDatePart(date.AsDouble(), ymd[0], ymd[1], ymd[2]);
    // Part selects the year (0), the month (1) or the day (2) from the decoded date.
    part = ymd[Part];
  }
  result = Variant::FromInteger(part);
}

void Not(const TDBFFunctionInfo& f, Args args, Variant& result) {
  bool value;
  // A text that TryParseBooleanText cannot read raises InvalidArguments.
  if (!TryParseBooleanText(*TextArg(args[0]), value)) InvalidArguments(f);
  result = Variant::FromBoolean(!value);
}

void Pos(const TDBFFunctionInfo&, Args args, Variant& result) {
  // Without a third argument the search starts at character 1. The position found is narrowed to
  // 32 bits.
  int64_t start = args.size() == 3 ? std::max(VarToInt32(args[2]), 1) : 1;
  result = Variant::FromInteger(static_cast<int32_t>(FindFrom(*TextArg(args[0]), *TextArg(args[1]), start)));
}

void BitTest(const TDBFFunctionInfo& f, Args args, Variant& result) {
  int32_t a = VarToInt32(args[0]), bit = VarToInt32(args[1]);
  // A bit outside 0..31 raises. The shift is done unsigned, so bit 31 of a negative number reads
  // as 1. Example: BITTEST(5, 2) gives 1 and BITTEST(5, 1) gives 0.
  if (bit < 0 || bit > 31) InvalidArguments(f);
  result = Variant::FromInteger(static_cast<int32_t>((static_cast<uint32_t>(a) >> bit) & 1));
}

// One overload: name, identifier, argument kinds (S atString, O atOrdinal, N atNumeric,
// B atBoolean, D atDate, A atAny), Null policy and body.
struct OverloadRow {
  const char* name;
  TDBFFunctionId id;
  // Each letter stands for one argument, so the string's length is the argument count; an empty
  // string registers a function of no arguments.
  const char* kinds;
  TDBFNullPolicy policy;
  TDBFFunctionBody body;
};

// These are short names for the three Null policies used in the table.
constexpr TDBFNullPolicy P0 = npFirstArgument, P1 = npAnyArgument, P2 = npSeesNull;

// A name appears once for each argument count it accepts. STR, for example, has rows for one to
// four arguments, all naming the same body.
constexpr OverloadRow kOverloads[] = {
    {"VAL", fnVAL, "A", P0, Val},
    {"ABS", fnABS, "N", P0, Abs},
    {"FLOOR", fnFLOOR, "N", P0, Floor},
    {"CEIL", fnCEIL, "N", P0, Ceil},
    {"ROUND", fnROUND, "N", P0, Round},
    {"ROUND", fnROUND, "NO", P0, Round},
    {"INT", fnINT, "N", P0, Int},
    {"SQRT", fnSQRT, "N", P0, Sqrt},
    {"LOG", fnLOG, "N", P0, Log},
    {"LOG10", fnLOG10, "N", P0, Log10},
    {"STR", fnSTR, "N", P0, Str},
    {"STR", fnSTR, "NO", P1, Str},
    {"STR", fnSTR, "NOO", P1, Str},
    {"STR", fnSTR, "NOOS", P1, Str},
    {"CHR", fnCHR, "O", P0, Chr},
    {"ASC", fnASC, "S", P0, Asc},
    {"LTRIM", fnLTRIM, "S", P0, LTrim},
    {"TRIM", fnTRIM, "S", P0, Trim},
    {"ALLTRIM", fnALLTRIM, "S", P0, Trim},
    {"LEN", fnLEN, "S", P0, Len},
    {"LOWER", fnLOWER, "S", P0, Lower},
    {"UPPER", fnUPPER, "S", P0, Upper},
    {"PROPER", fnPROPER, "S", P0, Proper},
    {"ISUPPER", fnISUPPER, "S", P0, FirstCharIs<NotLowerLetter>},
    {"ISLOWER", fnISLOWER, "S", P0, FirstCharIs<NotUpperLetter>},
    {"ISDIGIT", fnISDIGIT, "S", P0, FirstCharIs<Digit>},
    {"ISALPHA", fnISALPHA, "S", P0, FirstCharIs<Letter>},
    {"LEFT", fnLEFT, "SO", P1, Left},
    {"RIGHT", fnRIGHT, "SO", P1, Right},
    {"SUBSTR", fnSUBSTR, "SO", P1, Substr},
    {"SUBSTR", fnSUBSTR, "SOO", P1, Substr},
    {"PADL", fnPADL, "SO", P1, PadText},
    {"PADL", fnPADL, "SOS", P1, PadText},
    {"PADR", fnPADR, "SO", P1, PadText},
    {"PADR", fnPADR, "SOS", P1, PadText},
    {"PADC", fnPADC, "SO", P1, PadText},
    {"PADC", fnPADC, "SOS", P1, PadText},
    {"AT", fnAT, "SSO", P1, At},
    {"IIF", fnIIF, "BAA", P0, Iif},
    {"MIN", fnMIN, "NN", P1, Min},
    {"MAX", fnMAX, "NN", P1, Max},
    {"MOD", fnMOD, "OO", P1, Mod},
    {"RECNO", fnRECNO, "", P1, NoResult},
    {"REPLICATE", fnREPLICATE, "SO", P1, Replicate},
    {"SPACE", fnSPACE, "O", P0, Space},
    {"DTOC", fnDTOC, "D", P2, DToC},
    {"DTOC", fnDTOC, "DO", P2, DToC},
    {"CTOD", fnCTOD, "S", P2, CToD},
    {"DTOS", fnDTOS, "D", P2, DToS},
    {"DTOS", fnDTOS, "S", P2, DToS},
    {"TTOC", fnTTOC, "N", P0, TToC},
    {"TTOC", fnTTOC, "D", P0, TToC},
    {"TTOC", fnTTOC, "NO", P1, TToC},
    {"TTOC", fnTTOC, "SO", P1, TToC},
    {"TTOC", fnTTOC, "DO", P1, TToC},
    {"TTOD", fnTTOD, "N", P0, TToD},
    {"EMPTY", fnEMPTY, "A", P2, Empty},
    {"STRTRAN", fnSTRTRAN, "SS", P1, StrTranText},
    {"STRTRAN", fnSTRTRAN, "SSS", P1, StrTranText},
    {"STRTRAN", fnSTRTRAN, "SSSO", P1, StrTranText},
    {"STRTRAN", fnSTRTRAN, "SSSOO", P1, StrTranText},
    {"CHRTRAN", fnCHRTRAN, "SSS", P1, ChrTranText},
    {"DELETED", fnDELETED, "", P1, Deleted},
    {"STRIPF", fnSTRIPF, "", P1, NoResult},
    {"TRANSFORM", fnTRANSFORM, "S", P0, Transform},
    {"TRANSFORM", fnTRANSFORM, "SS", P1, Transform},
    {"FSIZE", fnFSIZE, "S", P0, FSize},
    {"YEAR", fnYEAR, "D", P2, DatePart<0>},
    {"MONTH", fnMONTH, "D", P2, DatePart<1>},
    {"DAY", fnDAY, "D", P2, DatePart<2>},
    {"NOT", fnNOT, "A", P2, Not},
    {"POS", fnPOS, "SS", P1, Pos},
    {"POS", fnPOS, "SSO", P1, Pos},
    {"BITTEST", fnBITTEST, "NN", P1, BitTest},
};

// Any letter without a case, 'A' among them, maps to atAny.
TDBFArgumentType KindOfLetter(char letter) {
  switch (letter) {
    case 'S': return atString;
    case 'O': return atOrdinal;
    case 'N': return atNumeric;
    case 'B': return atBoolean;
    case 'D': return atDate;
    default: return atAny;
  }
}

}  // namespace

void RegisterLibraryFunctions(TDBFFunctions& functions) {
  // Every row is registered in table order, with its letters turned into argument kinds and their
  // count passed along.
  for (const OverloadRow& row : kOverloads) {
    std::vector<TDBFArgumentType> kinds;
    // The loop stops at the string's terminating zero.
    for (const char* k = row.kinds; *k; ++k) kinds.push_back(KindOfLetter(*k));
    functions.Register(row.name, row.id, static_cast<int32_t>(kinds.size()), kinds, row.policy, row.body);
  }
}

}  // namespace zbx
