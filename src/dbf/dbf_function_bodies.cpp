// The evaluator of the function library: every function computed by its identifier.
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
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

[[noreturn]] void InvalidArguments(const TDBFFunctionInfo& f) {
  throw Exception("Invalid arguments for function " + f.Name);
}

// The 8-bit text of an argument, without a copy when it already is one.
class TextArg {
public:
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  explicit TextArg(const Variant& v) {
    if (v.Type() == varString) {
      view_ = v.AnsiText();
    } else {
      own_ = VarToAnsiText(v);
      view_ = own_;
    }
  }
  std::string_view operator*() const { return view_; }
  const std::string_view* operator->() const { return &view_; }

private:
  std::string own_;
  std::string_view view_;
};

// Raises when a text result would exceed the library's limit.
void CheckResultLength(const TDBFFunctionInfo& f, int64_t length) {
  if (length > static_cast<int64_t>(kMaxFunctionTextLength))
    throw Exception("Text result of function " + f.Name + " exceeds " + std::to_string(kMaxFunctionTextLength) +
                    " bytes");
}

// `count` copies of `piece`, within the length limit; empty when count <= 0.
std::string Repeat(const TDBFFunctionInfo& f, std::string_view piece, int64_t count) {
  if (count <= 0 || piece.empty()) return {};
  CheckResultLength(f, count * static_cast<int64_t>(piece.size()));
  std::string out;
  out.reserve(static_cast<size_t>(count) * piece.size());
  for (int64_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

int64_t CheckedInt64(double d) {
  if (!(d >= -0x1p63 && d < 0x1p63)) RaiseVariantOverflowError();
  return static_cast<int64_t>(d);
}

int32_t CheckedInt32(double d) {
  if (!(d >= -0x1p31 && d < 0x1p31)) RaiseVariantOverflowError();
  return static_cast<int32_t>(d);
}

std::string ProcessDecimalSeparator() {
  std::string sep;
  AppendUtf8(sep, DefaultFormatSettings().DecimalSeparator);
  return sep;
}

// `value` with `decimals` fraction digits, rounded as the C library's "%.*f" rounds.
std::string FixedText(double value, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, res.ptr);
  size_t dot = out.find('.');
  if (dot != std::string::npos) out.replace(dot, 1, ProcessDecimalSeparator());
  return out;
}

// STR(a [, width [, decimals [, pad]]]).
std::string StrText(std::span<const Variant> args) {
  const Variant& a = args[0];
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
    if (!d->empty()) pad = Utf8CharAt(*d, 0);
  }
  std::string text;
  bool hasSeparator = false;
  if (VarIsIntegerKind(a) || a.Type() == varBoolean) {
    text = std::to_string(VarToInt32(a));
  } else if (decimals == 0) {
    text = FixedText(std::nearbyint(VarToDouble(a)) + 0.0, 0);
  } else {
    double value = VarToDouble(a);
    std::string shortest = FloatToText(value);
    size_t sepAt = shortest.find(ProcessDecimalSeparator());
    int64_t p = sepAt == std::string::npos ? 0 : static_cast<int64_t>(sepAt) + 1;
    // As many decimals as the shortest text has, at least the requested ones, within the width.
    int64_t n = std::max<int64_t>(p > 0 ? static_cast<int64_t>(shortest.size()) - p : 0, decimals);
    if (p + n > width) n = width - p;
    if (n < 0) return std::string(static_cast<size_t>(width), '*');
    text = FixedText(value, static_cast<int>(n));
    hasSeparator = p > 0;
  }
  int64_t length = static_cast<int64_t>(text.size());
  if (length > width) return hasSeparator ? text : std::string(static_cast<size_t>(width), '*');
  std::string out;
  for (int64_t i = length; i < width; ++i) out += pad;
  return out + text;
}

// The date of a text: eight leading digits as year, month and day, else the date-time text
// reading, whole days.
double DateOfText(std::string_view text) {
  int64_t year, month, day;
  if (TryParseIntegerText(Utf8Substr(text, 0, 4), year) && TryParseIntegerText(Utf8Substr(text, 4, 2), month) &&
      TryParseIntegerText(Utf8Substr(text, 6, 2), day)) {
    double date;
    if (year < 0 || year > 0xFFFF || month < 0 || month > 0xFFFF || day < 0 || day > 0xFFFF ||
        !TryEncodeDateDays(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                           date))
      throw EConvertError("Invalid argument to date encode");
    return date;
  }
  return ReadVirtualDateTime(dtDate, text);
}

// Finds one needle in texts; long needles in time linear in the text.
class TextSearch {
public:
  explicit TextSearch(std::string_view needle) : needle_(needle) {
    if (needle.size() >= 16) searcher_.emplace(needle.begin(), needle.end());
  }
  // Byte offset of the first occurrence at or after `from`, npos when none.
  size_t Find(std::string_view text, size_t from) const {
    if (!searcher_) return text.find(needle_, from);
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
  if (needle.empty()) return 0;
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
  int64_t missing = width - static_cast<int64_t>(Utf8Length(*text));
  if (missing <= 0) return std::string(*text);
  CheckResultLength(f, static_cast<int64_t>(text->size()) + missing * static_cast<int64_t>(pad.size()));
  switch (f.Identifier) {
    case fnPADL: return Repeat(f, pad, missing) + std::string(*text);
    case fnPADR: return std::string(*text) + Repeat(f, pad, missing);
    default: {
      int64_t half = missing / 2;
      return Repeat(f, pad, half) + std::string(*text) + Repeat(f, pad, missing - half);
    }
  }
}

std::string StrTran(const TDBFFunctionInfo& f, std::span<const Variant> args) {
  TextArg text(args[0]), search(args[1]);
  std::string replacement = args.size() > 2 ? std::string(*TextArg(args[2])) : std::string();
  if (search->empty()) return std::string(*text);
  TextSearch searcher(*search);
  std::string out;
  size_t pos = 0;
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
  for (size_t pos = 0; pos < text.size(); pos += out.back().size()) out.push_back(text.substr(pos, Utf8CharSize(text, pos)));
  return out;
}

std::string ChrTran(std::span<const Variant> args) {
  TextArg text(args[0]), from(args[1]), to(args[2]);
  std::vector<std::string_view> fromChars = Characters(*from), toChars = Characters(*to);
  std::unordered_map<std::string_view, size_t> firstIndex;
  for (size_t i = 0; i < fromChars.size(); ++i) firstIndex.emplace(fromChars[i], i);
  std::string out;
  for (std::string_view ch : Characters(*text)) {
    auto it = firstIndex.find(ch);
    if (it == firstIndex.end())
      out += ch;
    else if (it->second < toChars.size())
      out += toChars[it->second];
  }
  return out;
}

std::string AsciiCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

void TDBFFunctions::Execute(TSQLiteConnection* connection, const TDBFFunctionInfo& f,
                            std::span<const Variant> args, Variant& result) {
  if (f.NullPolicy == npAnyArgument) {
    for (const Variant& arg : args)
      if (VarIsNull(arg)) return;
  } else if (f.NullPolicy == npFirstArgument && !args.empty() && VarIsNull(args[0])) {
    return;
  }
  if (!ArgumentsFit(f, args)) InvalidArguments(f);
  const size_t count = args.size();
  switch (f.Identifier) {
    case fnABS: result = Variant::FromDouble(std::fabs(VarToDouble(args[0]))); return;
    case fnALLTRIM:
    case fnTRIM: result = Variant::FromAnsiString(TrimControlChars(*TextArg(args[0]))); return;
    case fnLTRIM: {
      TextArg text(args[0]);
      size_t b = 0;
      while (b < text->size() && static_cast<unsigned char>((*text)[b]) <= 32) ++b;
      result = Variant::FromAnsiString(text->substr(b));
      return;
    }
    case fnCHR: {
      std::string out;
      AppendCodePoint(out, static_cast<uint32_t>(VarToInt32(args[0])) & 0xFF);
      result = Variant::TakeAnsiString(std::move(out));
      return;
    }
    case fnASC: result = Variant::FromInteger(static_cast<int32_t>(Utf8FirstCode(*TextArg(args[0])))); return;
    case fnINT:
      if (VarIsIntegerKind(args[0]) || args[0].Type() == varBoolean)
        result = Variant::FromInt64(VarToInt64(args[0]));
      else
        result = Variant::FromInt64(CheckedInt64(std::trunc(VarToDouble(args[0]))));
      return;
    case fnFLOOR: result = Variant::FromInteger(CheckedInt32(std::floor(VarToDouble(args[0])))); return;
    case fnCEIL: result = Variant::FromInteger(CheckedInt32(std::ceil(VarToDouble(args[0])))); return;
    case fnROUND: {
      double value = VarToDouble(args[0]);
      if (count == 1) {
        result = Variant::FromInt64(CheckedInt64(std::nearbyint(value)));
      } else {
        auto places = static_cast<int8_t>(static_cast<uint8_t>(VarToInt32(args[1]) & 0xFF));
        double p = std::pow(10.0, -places);
        result = Variant::FromDouble(std::nearbyint(value / p) * p);
      }
      return;
    }
    case fnSQRT: result = Variant::FromDouble(std::sqrt(VarToDouble(args[0]))); return;
    case fnLOG: result = Variant::FromDouble(std::log(VarToDouble(args[0]))); return;
    case fnLOG10: result = Variant::FromDouble(std::log(VarToDouble(args[0])) * 0.4342944819032518); return;
    case fnLEFT: {
      int32_t n = VarToInt32(args[1]);
      result = Variant::FromAnsiString(n <= 0 ? std::string_view() : Utf8Substr(*TextArg(args[0]), 0, n));
      return;
    }
    case fnRIGHT: {
      TextArg text(args[0]);
      int64_t n = VarToInt32(args[1]);
      int64_t length = static_cast<int64_t>(Utf8Length(*text));
      if (n <= 0)
        result = Variant::FromAnsiString("");
      else
        result = Variant::FromAnsiString(n >= length ? *text : Utf8Substr(*text, static_cast<size_t>(length - n)));
      return;
    }
    case fnSUBSTR: {
      TextArg text(args[0]);
      int64_t start = VarToInt32(args[1]);
      int64_t take = std::numeric_limits<int64_t>::max();
      if (count == 3) {
        take = VarToInt32(args[2]);
      } else if (start < 1) {
        start += static_cast<int64_t>(Utf8Length(*text)) + 1;
      }
      start = std::max<int64_t>(start, 1);
      result = Variant::FromAnsiString(take <= 0 ? std::string_view()
                                                 : Utf8Substr(*text, static_cast<size_t>(start - 1),
                                                              static_cast<size_t>(take)));
      return;
    }
    case fnLOWER:
    case fnUPPER: result = Variant::TakeAnsiString(AsciiCase(*TextArg(args[0]), f.Identifier == fnUPPER)); return;
    case fnPROPER: {
      std::string out = AsciiCase(*TextArg(args[0]), false);
      for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != ' ' && (i == 0 || out[i - 1] == ' ')) out[i] = AsciiUpper(out[i]);
      result = Variant::TakeAnsiString(std::move(out));
      return;
    }
    case fnISUPPER:
    case fnISLOWER:
    case fnISDIGIT:
    case fnISALPHA: {
      TextArg text(args[0]);
      bool answer = false;
      if (!text->empty()) {
        char c = (*text)[0];
        switch (f.Identifier) {
          case fnISUPPER: answer = !(c >= 'a' && c <= 'z'); break;
          case fnISLOWER: answer = !(c >= 'A' && c <= 'Z'); break;
          case fnISDIGIT: answer = c >= '0' && c <= '9'; break;
          default: answer = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); break;
        }
      }
      result = Variant::FromBoolean(answer);
      return;
    }
    case fnLEN: result = Variant::FromInt64(static_cast<int64_t>(Utf8Length(*TextArg(args[0])))); return;
    case fnVAL: {
      TextArg text(args[0]);
      std::string_view trimmed = TrimControlChars(*text);
      int64_t n;
      double d;
      if (TryParseIntegerText(trimmed, n) && n >= std::numeric_limits<int32_t>::min() &&
          n <= std::numeric_limits<int32_t>::max())
        result = Variant::FromInteger(static_cast<int32_t>(n));
      else if (TryParseFloatText(trimmed, d))
        result = Variant::FromDouble(d);
      return;
    }
    case fnSTR: result = Variant::TakeAnsiString(StrText(args)); return;
    case fnPADL:
    case fnPADR:
    case fnPADC: result = Variant::TakeAnsiString(Pad(f, args)); return;
    case fnAT: {
      int64_t start = std::max(VarToInt32(args[2]), 1);
      result = Variant::FromInt64(FindFrom(*TextArg(args[0]), *TextArg(args[1]), start));
      return;
    }
    case fnPOS: {
      int64_t start = count == 3 ? std::max(VarToInt32(args[2]), 1) : 1;
      result = Variant::FromInteger(static_cast<int32_t>(FindFrom(*TextArg(args[0]), *TextArg(args[1]), start)));
      return;
    }
    case fnIIF: result = VarToBoolean(args[0]) ? args[1] : args[2]; return;
    case fnMIN:
    case fnMAX: {
      double a = VarToDouble(args[0]), b = VarToDouble(args[1]);
      bool takeA = f.Identifier == fnMIN ? a < b : a > b;
      result = Variant::FromDouble(takeA ? a : b);
      return;
    }
    case fnMOD: {
      int32_t a = VarToInt32(args[0]), b = VarToInt32(args[1]);
      if (b == 0) throw EDivByZero("Division by zero");
      result = Variant::FromInt64(b == -1 ? 0 : a % b);
      return;
    }
    case fnRECNO:
    case fnSTRIPF: return;
    case fnREPLICATE: result = Variant::TakeAnsiString(Repeat(f, *TextArg(args[0]), VarToInt32(args[1]))); return;
    case fnSPACE: result = Variant::TakeAnsiString(Repeat(f, " ", VarToInt32(args[0]))); return;
    case fnDTOC: {
      Variant date;
      if (VarIsNull(args[0]) || !CoerceVariant(args[0], varDate, date)) {
        result = Variant::FromAnsiString("    -  -  ");
        return;
      }
      int32_t mode = count > 1 ? VarToInt32(args[1]) : 0;
      if (mode != 0 && mode != 1) return;
      std::string digits = DateDigits(date.AsDouble());
      if (mode == 0) digits = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
      result = Variant::TakeAnsiString(std::move(digits));
      return;
    }
    case fnCTOD:
      if (VarIsNull(args[0]))
        result = Variant::FromInteger(0);
      else
        result = Variant::FromDate(DateOfText(*TextArg(args[0])));
      return;
    case fnDTOS: {
      Variant date;
      if (!VarIsNull(args[0]) && CoerceVariant(args[0], varDate, date))
        result = Variant::TakeAnsiString(DateDigits(date.AsDouble()));
      else
        result = Variant::FromAnsiString("        ");
      return;
    }
    case fnTTOC: {
      int32_t mode = count > 1 ? VarToInt32(args[1]) : 1;
      const char* pattern;
      switch (mode) {
        case 1: pattern = "yyyymmddhhnnss"; break;
        case 2: pattern = "hh:nn:ss"; break;
        case 3: pattern = "yyyy-mm-dd\"T\"hh:nn:ss"; break;
        default: return;
      }
      double value = VarIsText(args[0]) ? DateOfText(*TextArg(args[0])) : VarToDateTime(args[0]);
      result = Variant::TakeAnsiString(FormatDateTimeText(pattern, value));
      return;
    }
    case fnTTOD: result = Variant::FromInt64(CheckedInt64(std::trunc(VarToDateTime(args[0])))); return;
    case fnYEAR:
    case fnMONTH:
    case fnDAY: {
      Variant date;
      int32_t part = 0;
      if (!VarIsNull(args[0]) && CoerceVariant(args[0], varDate, date)) {
        uint16_t year, month, day;
        DecodeDatePart(date.AsDouble(), year, month, day);
        part = f.Identifier == fnYEAR ? year : f.Identifier == fnMONTH ? month : day;
      }
      result = Variant::FromInteger(part);
      return;
    }
    case fnEMPTY: {
      const Variant& a = args[0];
      bool empty = false;
      if (VarIsNull(a))
        empty = true;
      else if (VarIsText(a))
        empty = TextArg(a)->empty();
      else if (VarIsIntegerKind(a) || a.Type() == varBoolean || VarIsFloatKind(a))
        empty = VarToDouble(a) == 0;
      result = Variant::FromBoolean(empty);
      return;
    }
    case fnSTRTRAN: result = Variant::TakeAnsiString(StrTran(f, args)); return;
    case fnCHRTRAN: result = Variant::TakeAnsiString(ChrTran(args)); return;
    case fnDELETED: result = Variant::FromBoolean(false); return;
    case fnTRANSFORM:
      if (count != 1) InvalidArguments(f);
      result = Variant::FromAnsiString(*TextArg(args[0]));
      return;
    case fnFSIZE: result = Variant::FromInteger(0); return;
    case fnNOT: {
      bool value;
      if (!TryParseBooleanText(*TextArg(args[0]), value)) InvalidArguments(f);
      result = Variant::FromBoolean(!value);
      return;
    }
    case fnBITTEST: {
      int32_t a = VarToInt32(args[0]), bit = VarToInt32(args[1]);
      if (bit < 0 || bit > 31) InvalidArguments(f);
      result = Variant::FromInteger(static_cast<int32_t>((static_cast<uint32_t>(a) >> bit) & 1));
      return;
    }
    default: InvalidArguments(f);
  }
}

}  // namespace zbx
