// The code of dbf_expression_calculator.h: computes an expression tree for one record. Used by cdx_keys.cpp and
// dbf_table.h.
#include "dbf/dbf_expression_calculator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_functions.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_variant.h"
#include "dbf/decimal_digits.h"
#include "dbf/utf8_chars.h"
#include "foundation/date_time_encoding.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/lexem_codes.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

// The first and the last day of the programs' dates (0001-01-01 and 9999-12-31), as day counts.
constexpr double kFirstDateDay = -693593;
constexpr double kLastDateDay = 2958465;

const char* OperationName(int32_t code) {
  switch (code) {
    case lxPlus: return "addition";
    case lxMinus: return "substraction";
    case lxAsterisk: return "multiplication";
    case lxSlash: return "division";
    case lxDollar: return "$";
    default: return "comparison";
  }
}

// A logical operand: its truth, or nullopt for Null; anything else is a bad argument.
std::optional<bool> Truth(const Variant& v, const char* operation) {
  if (VarIsNull(v)) return std::nullopt;
  if (v.Type() != varBoolean) throw EDBFOperandKinds(std::string("Invalid arguments for ") + operation);
  return VarToBoolean(v);
}

// AND and OR over three values, as xBase has them: .F. AND anything is .F., .T. OR anything
// is .T.; otherwise a Null operand makes the result Null.
Variant Logical(int32_t code, const Variant& left, const Variant& right) {
  const char* name = code == opAnd ? "AND" : "OR";
  const std::optional<bool> a = Truth(left, name), b = Truth(right, name);
  const bool decisive = code == opOr;  // the value that decides alone
  if (a == decisive || b == decisive) return Variant::FromBoolean(decisive);
  if (!a || !b) return Variant::Null();
  return Variant::FromBoolean(!decisive);
}

bool IsComparison(int32_t code) {
  return code != lxPlus && code != lxMinus && code != lxAsterisk && code != lxSlash && code != lxDollar;
}

// The kinds of operands the xBase programs tell apart, from a computed node's kind letter
// (TDBFExpression::ResultType).
enum class TOperandKind : uint8_t { Text, Number, Date, DateTime, Logical, Other };

TOperandKind KindOf(char letter) {
  switch (letter) {
    case 'C': return TOperandKind::Text;
    case 'N': return TOperandKind::Number;
    case 'D': return TOperandKind::Date;
    case 'T': return TOperandKind::DateTime;
    case 'L': return TOperandKind::Logical;
    default: return TOperandKind::Other;
  }
}

// The kind letter of a computed value: C text, N number, D date (T where it is a date-time), L
// logical; 0 for Null and anything else.
char KindLetter(const Variant& v, bool dateTime) {
  if (VarIsText(v)) return 'C';
  if (v.Type() == varBoolean) return 'L';
  if (VarIsDate(v)) return dateTime ? 'T' : 'D';
  if (VarIsIntegerKind(v) || VarIsFloatKind(v)) return 'N';
  return 0;
}

bool IsNumber(const Variant& v) { return VarIsIntegerKind(v) || VarIsFloatKind(v); }

bool IsMoment(TOperandKind kind) { return kind == TOperandKind::Date || kind == TOperandKind::DateTime; }

// Whether the xBase programs take operator `code` over operands of these kinds (see
// TDBFExpressionCalculator::Calculate).
bool KindsFit(int32_t code, TOperandKind left, TOperandKind right) {
  if (code == lxPlus && ((IsMoment(left) && right == TOperandKind::Number) ||
                         (left == TOperandKind::Number && IsMoment(right))))
    return true;
  if (code == lxMinus && IsMoment(left) && right == TOperandKind::Number) return true;
  // A date and a date-time compare as the moments they are.
  if (IsComparison(code) && IsMoment(left) && IsMoment(right)) return true;
  if (left != right || left == TOperandKind::Other) return false;
  switch (code) {
    case lxPlus: return left == TOperandKind::Text || left == TOperandKind::Number;
    case lxMinus: return left == TOperandKind::Number || IsMoment(left);
    case lxAsterisk:
    case lxSlash: return left == TOperandKind::Number;
    case lxDollar: return left == TOperandKind::Text;
    default: return true;  // the comparisons
  }
}

// A day count's milliseconds from 1899-12-30 00:00, on one scale before that day too (where the
// time of day is subtracted from the whole days), and back.
double MillisecondsOf(double dayCount) {
  const double day = std::trunc(dayCount);
  return day * kMSecsPerDay + std::round(std::fabs(dayCount - day) * kMSecsPerDay);
}

double DayCountOf(double milliseconds) {
  const double day = std::floor(milliseconds / kMSecsPerDay);
  return CombineDateAndTime(day, (milliseconds - day * kMSecsPerDay) / kMSecsPerDay);
}

// Days added to or taken from a date give a date and a date taken from a date the days between
// them; seconds added to or taken from a date-time give a date-time and a date-time taken from a
// date-time the seconds between them, to the millisecond a date-time field keeps (as Visual FoxPro
// computes them); the empty date stays empty. A moment before 0001-01-01 or after 9999-12-31 is
// no date of the programs: it raises. False for other operands.
bool MomentArithmetic(int32_t code, const TDBFExpression& left, const TDBFExpression& right, TDBFExpression& node) {
  const TOperandKind a = KindOf(left.ResultType), b = KindOf(right.ResultType);
  if (IsComparison(code) || (!IsMoment(a) && !IsMoment(b))) return false;
  const bool dateTime = a == TOperandKind::DateTime || b == TOperandKind::DateTime;
  if (IsMoment(a) && IsMoment(b)) {
    const double x = VarToDouble(left.Value), y = VarToDouble(right.Value);
    node.Value = Variant::FromDouble(dateTime ? (MillisecondsOf(x) - MillisecondsOf(y)) / 1000 : x - y);
    return true;
  }
  const double moment = VarToDouble((IsMoment(a) ? left : right).Value);
  double count = VarToDouble((IsMoment(a) ? right : left).Value);
  if (code == lxMinus) count = -count;
  if (moment == kEmptyDateDay) {
    // The empty date moved by any count is the empty date, as the programs compute it.
    node.Value = Variant::FromDate(kEmptyDateDay);
    if (dateTime) node.ResultType = 'T';
    return true;
  }
  const double result = dateTime ? DayCountOf(MillisecondsOf(moment) + std::round(count * 1000)) : moment + count;
  if (!(std::trunc(result) >= kFirstDateDay && std::trunc(result) <= kLastDateDay))
    throw Exception(std::string(dateTime ? "A date-time" : "A date") + (code == lxMinus ? " minus " : " plus ") +
                    "a number falls outside 0001-01-01 to 9999-12-31");
  node.Value = Variant::FromDate(result);
  if (dateTime) node.ResultType = 'T';
  return true;
}

// A whole number an operand holds as a 64-bit integer; false for other numbers.
bool WholeNumber(const Variant& v, int64_t& n) {
  if (!VarIsIntegerKind(v)) return false;
  if (v.Type() == varUInt64) {
    if (v.AsUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    n = static_cast<int64_t>(v.AsUInt64());
    return true;
  }
  n = VarToInt64(v);
  return true;
}

// + - * / of two numbers: in 64-bit integers where both are whole and the result fits, else in
// doubles as the xBase programs compute (/ always); never an overflow.
Variant Arithmetic(int32_t code, const Variant& a, const Variant& b) {
  int64_t x, y, r;
  if (code != lxSlash && WholeNumber(a, x) && WholeNumber(b, y)) {
    const bool overflow = code == lxPlus    ? __builtin_add_overflow(x, y, &r)
                          : code == lxMinus ? __builtin_sub_overflow(x, y, &r)
                                            : __builtin_mul_overflow(x, y, &r);
    if (!overflow) return Variant::FromInt64(r);
  }
  const double p = VarToDouble(a), q = VarToDouble(b);
  switch (code) {
    case lxPlus: return Variant::FromDouble(p + q);
    case lxMinus: return Variant::FromDouble(p - q);
    case lxAsterisk: return Variant::FromDouble(p * q);
    default: return Variant::FromDouble(p / q);
  }
}

// -1, 0 or 1 of two operands of one kind (or a date and a date-time); `ordered` false for a NaN
// on either side. Texts compare by bytes as xBase compares them (SET EXACT OFF): a right text
// shorter than the left compares with as much of the left ('abc' = 'ab', 'AB    ' = 'AB');
// `exact` compares whole texts (==). Whole numbers compare as 64-bit integers, other numbers as
// doubles, dates and date-times as the moments they are, .F. below .T.
int CompareOperands(TOperandKind kind, const Variant& a, const Variant& b, bool exact, bool& ordered) {
  ordered = true;
  double x, y;
  switch (kind) {
    case TOperandKind::Text: {
      const std::string left = VarToAnsiText(a), right = VarToAnsiText(b);
      const int c = std::string_view(left).substr(0, exact ? left.size() : right.size()).compare(right);
      return (c > 0) - (c < 0);
    }
    case TOperandKind::Logical: return VarToBoolean(a) - VarToBoolean(b);
    case TOperandKind::Number: {
      int64_t i, j;
      if (WholeNumber(a, i) && WholeNumber(b, j)) return (i > j) - (i < j);
      x = VarToDouble(a);
      y = VarToDouble(b);
      break;
    }
    default:
      x = MillisecondsOf(VarToDouble(a));
      y = MillisecondsOf(VarToDouble(b));
      break;
  }
  if (std::isnan(x) || std::isnan(y)) {
    ordered = false;
    return 0;
  }
  return (x > y) - (x < y);
}

bool Compare(int32_t code, TOperandKind kind, const Variant& a, const Variant& b) {
  bool ordered;
  int c = CompareOperands(kind, a, b, code == opExactEqual, ordered);
  if (!ordered) return code == opNotEqual;
  switch (code) {
    case lxEqual:
    case opExactEqual: return c == 0;
    case lxLess: return c < 0;
    case lxGreater: return c > 0;
    case opNotEqual: return c != 0;
    case opGreaterOrEqual: return c >= 0;
    default: return c <= 0;  // opLessOrEqual
  }
}

// Whether a text holds nothing but blanks, tabs and line ends, which xBase's EMPTY() counts as
// empty (the library's EMPTY, which SQL calls, counts blanks as content).
bool BlankText(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

[[noreturn]] void InvalidArguments(const TDBFExpression* node) {
  throw EDBFOperandKinds("Invalid arguments for function " + node->Text);
}

// An argument that counts places or characters.
int32_t WholeArgument(const TDBFExpression* node, const Variant& v) {
  if (!IsNumber(v)) InvalidArguments(node);
  const double d = std::trunc(VarToDouble(v));
  if (std::isnan(d)) throw Exception("Invalid number for function " + node->Text);
  return static_cast<int32_t>(std::clamp(d, -1e6, 1e6));
}

DecimalDigits DigitsOf(const TDBFExpression* node, const Variant& v) {
  DecimalDigits digits;
  if (!IsNumber(v)) InvalidArguments(node);
  if (!DecimalDigitsOfNumber(v, digits)) throw Exception("Invalid number for function " + node->Text);
  return digits;
}

// STR(n, width, decimals) as the xBase programs write it.
std::string StrOfNumber(const DecimalDigits& digits, int32_t width, int32_t decimals) {
  for (int32_t places = std::clamp(decimals, 0, width);; --places) {
    const std::string text = RoundedFixedText(digits, places);
    if (text.size() <= static_cast<size_t>(width)) return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
    if (places == 0) return std::string(static_cast<size_t>(width), '*');
  }
}

// ROUND(n, places), half away from zero on n's decimal digits.
Variant RoundNumber(const Variant& v, DecimalDigits digits, int32_t places) {
  if (places >= 0 && VarIsIntegerKind(v)) return Variant::FromInt64(VarToInt64(v));
  // Past 330 places either way a double keeps every digit, or none.
  places = std::clamp(places, -330, 330);
  int32_t shift = 0;
  if (places < 0) {
    // Tens, hundreds ...: the digits scaled down, rounded to whole, scaled up again.
    shift = -places;
    if (!digits.Digits.empty()) digits.Point -= shift;
    places = 0;
  }
  std::string text = RoundedFixedText(digits, places);
  if (shift > 0) text += "e" + std::to_string(shift);
  double d = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), d).ec != std::errc()) return v;  // beyond a double
  return Variant::FromDouble(d + 0.0);
}

// MOD(a, b): the remainder with the sign of the divisor.
Variant Modulus(const Variant& a, const Variant& b) {
  if (VarIsIntegerKind(a) && VarIsIntegerKind(b)) {
    const int64_t x = VarToInt64(a), y = VarToInt64(b);
    if (y == 0) throw EDivByZero("Division by zero");
    int64_t r = y == -1 ? 0 : x % y;
    if (r != 0 && (r < 0) != (y < 0)) r += y;
    return Variant::FromInt64(r);
  }
  const double x = VarToDouble(a), y = VarToDouble(b);
  if (y == 0) throw EDivByZero("Division by zero");
  double r = std::fmod(x, y);
  if (r != 0 && (r < 0) != (y < 0)) r += y;
  return Variant::FromDouble(r);
}

// DTOC(date [, 1]) as the xBase programs write it by default.
std::string DateText(double day, bool digitsOnly) {
  if (day == kEmptyDateDay) return digitsOnly ? "        " : "  /  /  ";
  const std::string digits = DateDigits(day);
  if (digitsOnly) return digits;
  return digits.substr(4, 2) + "/" + digits.substr(6, 2) + "/" + digits.substr(2, 2);
}

// INT(n): n truncated toward zero, a 64-bit integer where one holds it, else the double (INT of
// 1e300 is 1e300, as the xBase programs compute it in doubles).
Variant WholePart(const Variant& v) {
  int64_t n;
  if (WholeNumber(v, n)) return Variant::FromInt64(n);
  const double d = std::trunc(VarToDouble(v));
  if (d >= -0x1p63 && d < 0x1p63) return Variant::FromInt64(static_cast<int64_t>(d));
  return Variant::FromDouble(d);
}

// AT(needle, text [, occurrence]): the position in `text` (of characters, or of bytes) at which the
// occurrence-th occurrence of `needle` starts (occurrences may overlap), 0 when there is none or
// the needle is empty.
int64_t Occurrence(std::string_view needle, std::string_view text, int32_t occurrence, bool bytes) {
  if (needle.empty()) return 0;
  size_t at = text.find(needle);
  for (int32_t k = 1; k < occurrence && at != std::string_view::npos; ++k) at = text.find(needle, at + 1);
  if (at == std::string_view::npos) return 0;
  return static_cast<int64_t>(bytes ? at : Utf8Length(text.substr(0, at))) + 1;
}

// Whether a byte starts a character of two bytes in a double-byte code page: 0x81 to 0xFE, in code
// page 932 (where 0xA0 to 0xDF are single-byte katakana and 0xFD to 0xFF single bytes) 0x81 to
// 0x9F and 0xE0 to 0xFC.
bool IsLeadByte(uint32_t codePage, uint8_t byte) {
  if (byte < 0x81 || byte == 0xFF) return false;
  return codePage != 932 || byte <= 0x9F || (byte >= 0xE0 && byte <= 0xFC);
}

// The bytes of the character of a table's text that starts at `pos`: two for a lead byte of a
// double-byte code page with a byte after it, the sequence of a UTF-8 character, else one.
size_t CharacterSize(std::string_view text, size_t pos, uint32_t doubleByteCodePage) {
  if (doubleByteCodePage == 0) return Utf8CharSize(text, pos);
  return IsLeadByte(doubleByteCodePage, static_cast<uint8_t>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

// ASCII letters of a text in upper or lower case, the other bytes of double-byte characters kept.
std::string FoldLetters(std::string_view text, bool upper, uint32_t doubleByteCodePage) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); i += CharacterSize(out, i, doubleByteCodePage)) {
    const char c = out[i];
    if (upper && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
  }
  return out;
}

// A 32-bit argument of a text function, as the library converts it.
int64_t Count(const Variant& v) { return VarToInt32(v); }

// The calls of the library whose positions and lengths count bytes over a table's texts (see
// TDBFExpressionCalculator), and those that must keep double-byte characters whole. False for a
// call left to the library. A text bound for the key's bytes may end inside a character.
bool EvaluateOverBytes(const TDBFFunctionInfo& overload, std::span<const Variant> args, uint32_t doubleByteCodePage,
                       Variant& result) {
  const int32_t id = overload.Identifier;
  const bool counts = id == fnLEN || id == fnLEFT || id == fnRIGHT || id == fnSUBSTR || id == fnPADL ||
                      id == fnPADR || id == fnPADC || id == fnPOS;
  const bool keepsCharacters = id == fnUPPER || id == fnLOWER || id == fnPROPER || id == fnCHRTRAN || id == fnASC;
  if (!counts && !(keepsCharacters && doubleByteCodePage != 0)) return false;
  if (args.empty() || !VarIsText(args[0])) return false;
  // The library's rule: a Null argument gives no result (of LEN, UPPER ..., only the first).
  if (std::any_of(args.begin(), args.end(), [](const Variant& v) { return VarIsNull(v) || v.IsEmpty(); })) return true;
  const std::string text = VarToAnsiText(args[0]);
  const int64_t size = static_cast<int64_t>(text.size());
  const auto piece = [&](int64_t from, int64_t count) {
    from = std::clamp<int64_t>(from, 0, size);
    result = Variant::FromAnsiString(std::string_view(text).substr(static_cast<size_t>(from),
                                                                   static_cast<size_t>(std::clamp<int64_t>(count, 0, size - from))));
  };
  switch (id) {
    case fnLEN: result = Variant::FromInt64(size); break;
    case fnLEFT: piece(0, Count(args[1])); break;
    case fnRIGHT: {
      const int64_t n = Count(args[1]);
      piece(n <= 0 ? size : size - std::min(n, size), n);
      break;
    }
    case fnSUBSTR: {
      int64_t start = Count(args[1]);
      int64_t take = size;
      if (args.size() == 3)
        take = Count(args[2]);
      else if (start < 0)
        start += size + 1;  // from the end; 0 is the start
      piece(std::max<int64_t>(start, 1) - 1, take);
      break;
    }
    case fnPADL:
    case fnPADR:
    case fnPADC: {
      std::string pad = " ";
      if (args.size() > 2) {
        const std::string given = VarToAnsiText(args[2]);
        if (!given.empty()) pad = given.substr(0, CharacterSize(given, 0, doubleByteCodePage));
      }
      // As many pad characters as fill the missing bytes.
      const int64_t missing = (Count(args[1]) - size) / static_cast<int64_t>(pad.size());
      if (missing <= 0) {
        result = Variant::FromAnsiString(text);
        break;
      }
      if (size + missing * static_cast<int64_t>(pad.size()) > static_cast<int64_t>(kMaxFunctionTextLength))
        throw Exception("Text result of function " + overload.Name + " exceeds " +
                        std::to_string(kMaxFunctionTextLength) + " bytes");
      const int64_t before = id == fnPADL ? missing : id == fnPADR ? 0 : missing / 2;
      std::string out;
      for (int64_t k = 0; k < before; ++k) out += pad;
      out += text;
      for (int64_t k = before; k < missing; ++k) out += pad;
      result = Variant::TakeAnsiString(std::move(out));
      break;
    }
    case fnPOS: {
      // The text is the second argument.
      const std::string haystack = VarToAnsiText(args[1]);
      const int64_t start = args.size() == 3 ? std::max<int64_t>(Count(args[2]), 1) : 1;
      const size_t at = text.empty() || start > static_cast<int64_t>(haystack.size())
                            ? std::string::npos
                            : haystack.find(text, static_cast<size_t>(start - 1));
      result = Variant::FromInteger(at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1);
      break;
    }
    case fnUPPER:
    case fnLOWER: result = Variant::TakeAnsiString(FoldLetters(text, id == fnUPPER, doubleByteCodePage)); break;
    case fnPROPER: {
      std::string out = FoldLetters(text, false, doubleByteCodePage);
      // A second byte never follows a blank: the first byte of each word is a character's own.
      for (size_t i = 0; i < out.size(); ++i)
        if (out[i] >= 'a' && out[i] <= 'z' && (i == 0 || out[i - 1] == ' ')) out[i] = static_cast<char>(out[i] - 32);
      result = Variant::TakeAnsiString(std::move(out));
      break;
    }
    case fnCHRTRAN: {
      // Character by character, a double-byte character as one.
      const std::string from = VarToAnsiText(args[1]), to = VarToAnsiText(args[2]);
      const auto characters = [&](std::string_view t) {
        std::vector<std::string_view> out;
        for (size_t i = 0; i < t.size(); i += out.back().size()) out.push_back(t.substr(i, CharacterSize(t, i, doubleByteCodePage)));
        return out;
      };
      const std::vector<std::string_view> fromChars = characters(from), toChars = characters(to);
      std::string out;
      for (std::string_view ch : characters(text)) {
        const auto it = std::find(fromChars.begin(), fromChars.end(), ch);
        if (it == fromChars.end())
          out += ch;
        else if (static_cast<size_t>(it - fromChars.begin()) < toChars.size())
          out += toChars[static_cast<size_t>(it - fromChars.begin())];
      }
      result = Variant::TakeAnsiString(std::move(out));
      break;
    }
    case fnASC: result = Variant::FromInteger(text.empty() ? 0 : static_cast<uint8_t>(text[0])); break;
    default: return false;
  }
  return true;
}

}  // namespace

double ReadAmericanDate(std::string_view text, bool raise) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  const std::string_view date = first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
  // Blanks between the separators: the empty date, as DTOC writes it.
  if (date.find_first_not_of(" /-.") == std::string_view::npos) return kEmptyDateDay;
  uint16_t parts[3] = {};
  size_t digits[3] = {};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= date.size() || (date[pos] >= '0' && date[pos] <= '9')) break;
      ++pos;
    }
    while (pos < date.size() && date[pos] >= '0' && date[pos] <= '9' && digits[i] < 4) {
      parts[i] = static_cast<uint16_t>(parts[i] * 10 + (date[pos++] - '0'));
      ++digits[i];
    }
  }
  const bool shape = pos == date.size() && digits[0] >= 1 && digits[0] <= 2 && digits[1] >= 1 && digits[1] <= 2 &&
                     (digits[2] == 2 || digits[2] == 4);
  double result;
  if (!shape || !TryEncodeDateDays(digits[2] == 2 ? 1900 + parts[2] : parts[2], parts[0], parts[1], result)) {
    if (!raise) return kEmptyDateDay;
    throw Exception("CTOD reads no month/day/year date from '" + std::string(text) + "'");
  }
  return result;
}

TDBFFieldValueCallback SampleFieldValues(const TDBFDBase& table) {
  return [&table](Variant& v, const TVirtualValue*, int32_t, std::string_view name) -> char {
    const int32_t field = table.FindField(name);
    if (field < 0) {
      v = Variant::Null();
      return 0;
    }
    const char letter = table.FieldInfo(field).Letter;
    switch (letter) {
      case 'N':
      case 'F':
      case 'B':
      case 'I':
      case '+':
      case 'O':
      case 'Y': v = Variant::FromInt64(0); break;
      case 'D':
      case 'T':
      case kTimestampLetter: v = Variant::FromDate(0); break;
      case 'L': v = Variant::FromBoolean(false); break;
      default: v = Variant::FromAnsiString(""); break;
    }
    return letter;
  };
}

TDBFExpression* TDBFExpressionCalculator::Calculate(TDBFDBase* table, TDBFExpression* root,
                                                    const TVirtualValue* record, int32_t fieldPosition,
                                                    const TDBFFieldValueCallback& callback) {
  table_ = table;
  const Encoding* encoding = table ? &table->TextEncoding() : nullptr;
  byteTexts_ = encoding && !encoding->IsSingleByte();
  doubleByteCodePage_ = table ? table->DoubleByteCodePage() : 0;
  codePageTexts_ = doubleByteCodePage_ != 0 ? encoding : nullptr;
  record_ = record;
  fieldPosition_ = fieldPosition;
  callback_ = callback ? &callback : nullptr;
  struct Reset {
    const TDBFFieldValueCallback*& callback;
    ~Reset() { callback = nullptr; }
  } reset{callback_};
  return Visit(root);
}

TDBFExpression* TDBFExpressionCalculator::Visit(TDBFExpression* node) {
  // The visits mark a date-time result 'T'; the value decides every other letter.
  if (node) node->ResultType = 0;
  TDBFExpression* result = TDBFExpressionVisitor::Visit(node);
  if (result) result->ResultType = KindLetter(result->Value, result->ResultType == 'T');
  return result;
}

TDBFExpression* TDBFExpressionCalculator::VisitGroup(TDBFExpression* node) {
  for (auto& child : node->Children) Visit(child.get());
  const TDBFExpression* first = node->Children.empty() ? nullptr : node->Children.front().get();
  node->Value = first ? first->Value : Variant::Null();
  if (first) node->ResultType = first->ResultType;
  return node;
}

void TDBFExpressionCalculator::TakeTextInCodePage(Variant& value) const {
  if (!codePageTexts_ || !VarIsText(value)) return;
  const TBytes bytes = codePageTexts_->GetAnsiBytes(VarToAnsiText(value));
  value = Variant::TakeAnsiString(std::string(bytes.begin(), bytes.end()));
}

TDBFExpression* TDBFExpressionCalculator::VisitField(TDBFExpression* node) {
  node->Value = Variant::Null();
  if (callback_ && (*callback_)(node->Value, record_, fieldPosition_, node->Text) == 'T') node->ResultType = 'T';
  TakeTextInCodePage(node->Value);
  return node;
}

TDBFExpression* TDBFExpressionCalculator::VisitLiteral(TDBFExpression* node) {
  node->Value = node->Literal;
  TakeTextInCodePage(node->Value);
  return node;
}

bool TDBFExpressionCalculator::EvaluateInPlace(TDBFExpression* node) {
  const size_t count = node->Children.size();
  const Variant* argument = count == 1 && node->Children[0] ? &node->Children[0]->Value : nullptr;
  const auto value = [&](size_t i) -> const Variant& { return node->Children[i]->Value; };
  const auto anyNull = [&] {
    return std::any_of(node->Children.begin(), node->Children.end(), [](const auto& c) { return VarIsNull(c->Value); });
  };
  switch (node->Code) {
    case fnSTR: {
      if (count < 1 || count > 3) return false;
      if (anyNull()) return true;
      const DecimalDigits digits = DigitsOf(node, value(0));
      const int32_t width = count > 1 ? WholeArgument(node, value(1)) : 10;
      const int32_t decimals = count > 2 ? WholeArgument(node, value(2)) : 0;
      if (width < 1 || width > 255) throw Exception("Invalid number for function STR: a width outside 1 to 255");
      node->Value = Variant::TakeAnsiString(StrOfNumber(digits, width, decimals));
      return true;
    }
    case fnROUND:
      if (count != 2) return false;
      if (anyNull()) return true;
      node->Value = RoundNumber(value(0), DigitsOf(node, value(0)), WholeArgument(node, value(1)));
      return true;
    case fnMOD:
      if (count != 2) return false;
      if (anyNull()) return true;
      if (!IsNumber(value(0)) || !IsNumber(value(1))) InvalidArguments(node);
      node->Value = Modulus(value(0), value(1));
      return true;
    case fnDTOC: {
      if (count < 1 || count > 2) return false;
      if (VarIsNull(value(0))) return true;
      if (!VarIsDate(value(0))) InvalidArguments(node);
      const bool digitsOnly = count == 2 && !VarIsNull(value(1)) && WholeArgument(node, value(1)) == 1;
      node->Value = Variant::TakeAnsiString(DateText(std::floor(VarToDouble(value(0))), digitsOnly));
      return true;
    }
    case fnDELETED:
      // The deletion flag of the record being keyed.
      if (count != 0) return false;
      node->Value = Variant::FromBoolean(table_ && record_ && table_->IsDeleted());
      return true;
    case fnRECNO:
      // The number of the record being keyed.
      if (count != 0) return false;
      node->Value = table_ ? Variant::FromInteger(table_->GetRecNo() + 1) : Variant::Null();
      return true;
    case fnCTOD:
      if (!argument) return false;
      if (VarIsNull(*argument)) return true;
      if (!VarIsText(*argument)) InvalidArguments(node);
      // A text that writes no such date gives the empty date, as the programs give it.
      node->Value = Variant::FromDate(ReadAmericanDate(VarToAnsiText(*argument), false));
      return true;
    case fnNOT:
      // Of a logical value only (the library's NOT reads a text).
      if (!argument) return false;
      if (VarIsNull(*argument)) return true;
      if (argument->Type() != varBoolean) InvalidArguments(node);
      node->Value = Variant::FromBoolean(!VarToBoolean(*argument));
      return true;
    case fnINT:
      if (!argument) return false;
      if (VarIsNull(*argument)) return true;
      if (!IsNumber(*argument)) InvalidArguments(node);
      node->Value = WholePart(*argument);
      return true;
    case fnTTOD:
      // The date of a date-time (of a date, the date).
      if (!argument) return false;
      if (VarIsNull(*argument)) return true;
      if (!VarIsDate(*argument)) InvalidArguments(node);
      node->Value = Variant::FromDate(std::trunc(VarToDouble(*argument)));
      return true;
    case fnAT: {
      if (count < 2 || count > 3) return false;
      if (anyNull()) return true;
      if (!VarIsText(value(0)) || !VarIsText(value(1))) InvalidArguments(node);
      const int32_t occurrence = count == 3 ? WholeArgument(node, value(2)) : 1;
      if (occurrence < 1)
        throw Exception("Invalid number for function AT: the occurrence " + std::to_string(occurrence) +
                        ", where the first is 1");
      node->Value =
          Variant::FromInt64(Occurrence(VarToAnsiText(value(0)), VarToAnsiText(value(1)), occurrence, byteTexts_));
      return true;
    }
    case fnTRIM:
    case fnLTRIM:
    case fnALLTRIM: {
      // Blanks only: TRIM (and RTRIM) the trailing ones, LTRIM the leading ones, ALLTRIM both.
      if (!argument) return false;
      if (VarIsNull(*argument)) return true;
      if (!VarIsText(*argument)) return false;
      const std::string text = VarToAnsiText(*argument);
      const size_t end = node->Code == fnLTRIM ? text.size() : text.find_last_not_of(' ') + 1;
      const size_t begin = node->Code == fnTRIM ? 0 : std::min(text.find_first_not_of(' '), end);
      node->Value = Variant::FromAnsiString(std::string_view(text).substr(begin, end - begin));
      return true;
    }
    case fnEMPTY:
      if (!argument || !VarIsText(*argument)) return false;
      node->Value = Variant::FromBoolean(BlankText(VarToAnsiText(*argument)));
      return true;
    default: return false;
  }
}

void TDBFExpressionCalculator::EvaluateIif(TDBFExpression* node) {
  TDBFExpression* condition = node->Children[0].get();
  Visit(condition);
  if (!VarIsNull(condition->Value) && condition->Value.Type() != varBoolean) InvalidArguments(node);
  const size_t taken = !VarIsNull(condition->Value) && VarToBoolean(condition->Value) ? 1 : 2;
  Visit(node->Children[taken].get());
  try {
    Visit(node->Children[3 - taken].get());
  } catch (const EDBFOperandKinds&) {
    throw;
  } catch (const std::exception&) {
    // The programs do not evaluate the branch they do not take.
  }
  node->Value = node->Children[taken]->Value;
  node->ResultType = node->Children[taken]->ResultType;
}

TDBFExpression* TDBFExpressionCalculator::VisitFunction(TDBFExpression* node) {
  node->Value = Variant::Null();
  if (node->Code == fnIIF && node->Children.size() == 3) {
    EvaluateIif(node);
    return node;
  }
  for (auto& child : node->Children) Visit(child.get());
  if (EvaluateInPlace(node)) return node;
  if (!node->Overloads) node->Overloads = DBFFunctions().FindOverloads(node->Text);
  arguments_.clear();
  for (const auto& child : node->Children) {
    const bool emptyDate = child && VarIsDate(child->Value) && VarToDouble(child->Value) == kEmptyDateDay;
    arguments_.push_back(child && !emptyDate ? child->Value : Variant::Null());
  }
  const TDBFFunctionInfo* overload =
      node->Overloads ? TDBFFunctions::FindFunction(*node->Overloads, arguments_) : nullptr;
  // A call that fits no overload (LEFT(NAME)) is a bad expression, as a stored key expression may be.
  if (!overload) throw Exception("Invalid expression");
  if (!byteTexts_ || !EvaluateOverBytes(*overload, arguments_, doubleByteCodePage_, node->Value))
    TDBFFunctions::Execute(nullptr, *overload, arguments_, node->Value);
  arguments_.clear();
  return node;
}

TDBFExpression* TDBFExpressionCalculator::VisitOperator(TDBFExpression* node) {
  Visit(node->Left.get());
  Visit(node->Right.get());
  node->Value = Variant::Null();
  if (!node->Left || !node->Right) return node;
  const Variant& left = node->Left->Value;
  const Variant& right = node->Right->Value;
  if (node->Code == opAnd || node->Code == opOr) {
    node->Value = Logical(node->Code, left, right);
    return node;
  }
  if (VarIsNull(left) || VarIsNull(right)) return node;
  const TOperandKind kind = KindOf(node->Left->ResultType);
  if (!KindsFit(node->Code, kind, KindOf(node->Right->ResultType)))
    throw EDBFOperandKinds(std::string("Invalid arguments for ") + OperationName(node->Code));
  if (MomentArithmetic(node->Code, *node->Left, *node->Right, *node)) return node;
  switch (node->Code) {
    case lxPlus:
      if (kind == TOperandKind::Text) {
        std::string text = VarToAnsiText(left);
        const std::string tail = VarToAnsiText(right);
        if (text.size() + tail.size() > kMaxFunctionTextLength)
          throw Exception("Text result of addition exceeds " + std::to_string(kMaxFunctionTextLength) + " bytes");
        text += tail;
        node->Value = Variant::TakeAnsiString(std::move(text));
      } else {
        node->Value = Arithmetic(node->Code, left, right);
      }
      break;
    case lxMinus:
    case lxAsterisk:
    case lxSlash: node->Value = Arithmetic(node->Code, left, right); break;
    case lxDollar: {
      // Whether the left text stands in the right one.
      const std::string needle = VarToAnsiText(left);
      node->Value = Variant::FromBoolean(!needle.empty() && VarToAnsiText(right).find(needle) != std::string::npos);
      break;
    }
    default: node->Value = Variant::FromBoolean(Compare(node->Code, kind, left, right)); break;
  }
  return node;
}

}  // namespace zbx
