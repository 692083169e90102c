// The code of dbf_expression_calculator.h: computes an expression tree for one record. Used by cdx_keys.cpp and
// dbf_table.h.
#include "dbf/dbf_expression_calculator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_functions.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_variant.h"
#include "dbf/decimal_digits.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/lexem_codes.h"
#include "foundation/variant_convert.h"
#include "foundation/variant_ops.h"

namespace zbx {
namespace {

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

bool IsIntegral(const Variant& v) { return VarIsIntegerKind(v) || v.Type() == varBoolean; }

bool IsComparison(int32_t code) {
  return code != lxPlus && code != lxMinus && code != lxAsterisk && code != lxSlash && code != lxDollar;
}

// The type both operands of operator `code` are converted to.
VarType CommonType(int32_t code, const Variant& a, const Variant& b) {
  if (VarIsText(a) || VarIsText(b)) return varString;
  if (IsComparison(code) && VarIsDate(a) && VarIsDate(b)) return varDate;  // day counts, before year 1 too
  if (VarIsFloatKind(a) || VarIsFloatKind(b)) return varDouble;
  if (IsIntegral(a) && IsIntegral(b)) return varInteger;
  return varString;
}

// -1, 0 or 1; `ordered` false for a NaN on either side. Texts compare by bytes as xBase
// compares them (SET EXACT OFF): a right text shorter than the left compares with as much of the
// left ('abc' = 'ab', 'AB    ' = 'AB'); `exact` compares whole texts (==).
int CompareConverted(const Variant& a, const Variant& b, bool exact, bool& ordered) {
  ordered = true;
  switch (a.Type()) {
    case varString: {
      std::string_view left = a.AnsiText(), right = b.AnsiText();
      if (!exact && right.size() < left.size()) left = left.substr(0, right.size());
      int c = left.compare(right);
      return (c > 0) - (c < 0);
    }
    case varInteger: return (a.AsInteger() > b.AsInteger()) - (a.AsInteger() < b.AsInteger());
    default: {
      double x = a.AsDouble(), y = b.AsDouble();
      if (std::isnan(x) || std::isnan(y)) {
        ordered = false;
        return 0;
      }
      return (x > y) - (x < y);
    }
  }
}

bool Compare(int32_t code, const Variant& a, const Variant& b) {
  bool ordered;
  int c = CompareConverted(a, b, code == opExactEqual, ordered);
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

// The kinds of operands the xBase programs tell apart.
enum class TOperandKind : uint8_t { Text, Number, Date, Logical, Other };

TOperandKind KindOf(const Variant& v) {
  if (VarIsText(v)) return TOperandKind::Text;
  if (v.Type() == varBoolean) return TOperandKind::Logical;
  if (VarIsDate(v)) return TOperandKind::Date;
  if (VarIsIntegerKind(v) || VarIsFloatKind(v)) return TOperandKind::Number;
  return TOperandKind::Other;
}

// Whether the xBase programs take operator `code` over operands of these kinds (see
// TDBFExpressionCalculator::Calculate).
bool KindsFit(int32_t code, TOperandKind left, TOperandKind right) {
  if (code == lxPlus && ((left == TOperandKind::Date && right == TOperandKind::Number) ||
                         (left == TOperandKind::Number && right == TOperandKind::Date)))
    return true;
  if (code == lxMinus && left == TOperandKind::Date && (right == TOperandKind::Number || right == TOperandKind::Date))
    return true;
  if (left != right || left == TOperandKind::Other) return false;
  switch (code) {
    case lxPlus: return left == TOperandKind::Text || left == TOperandKind::Number;
    case lxMinus:
    case lxAsterisk:
    case lxSlash: return left == TOperandKind::Number;
    case lxDollar: return left == TOperandKind::Text;
    default: return true;  // the comparisons
  }
}

// Days added to or taken from a date give a date and a date taken from a date the days between
// them, as in the xBase programs; false for other operands.
bool DateArithmetic(int32_t code, const Variant& left, const Variant& right, Variant& result) {
  const bool leftDate = VarIsDate(left), rightDate = VarIsDate(right);
  const bool leftNumber = KindOf(left) == TOperandKind::Number, rightNumber = KindOf(right) == TOperandKind::Number;
  if (code == lxPlus && ((leftDate && rightNumber) || (leftNumber && rightDate))) {
    result = Variant::FromDate(VarToDouble(left) + VarToDouble(right));
    return true;
  }
  if (code == lxMinus && leftDate && rightNumber) {
    result = Variant::FromDate(VarToDouble(left) - VarToDouble(right));
    return true;
  }
  if (code == lxMinus && leftDate && rightDate) {
    result = Variant::FromDouble(VarToDouble(left) - VarToDouble(right));
    return true;
  }
  return false;
}

[[noreturn]] void InvalidArguments(const TDBFExpression* node) {
  throw EDBFOperandKinds("Invalid arguments for function " + node->Text);
}

bool IsNumber(const Variant& v) { return KindOf(v) == TOperandKind::Number; }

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

}  // namespace

double ReadAmericanDate(std::string_view text) {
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
  if (!shape || !TryEncodeDateDays(digits[2] == 2 ? 1900 + parts[2] : parts[2], parts[0], parts[1], result))
    throw Exception("CTOD reads no month/day/year date from '" + std::string(text) + "'");
  return result;
}

TDBFFieldValueCallback SampleFieldValues(const TDBFDBase& table) {
  return [&table](Variant& v, const TVirtualValue*, int32_t, std::string_view name) {
    const int32_t field = table.FindField(name);
    if (field < 0) {
      v = Variant::Null();
      return;
    }
    switch (table.FieldInfo(field).Letter) {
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
  };
}

TDBFExpression* TDBFExpressionCalculator::Calculate(TDBFDBase* table, TDBFExpression* root,
                                                    const TVirtualValue* record, int32_t fieldPosition,
                                                    const TDBFFieldValueCallback& callback) {
  table_ = table;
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
  TDBFExpression* result = TDBFExpressionVisitor::Visit(node);
  if (result) {
    const Variant& v = result->Value;
    if (VarIsText(v))
      result->ResultType = 'C';
    else if (IsIntegral(v) || VarIsFloatKind(v) || VarIsDate(v))
      result->ResultType = 'N';
    else
      result->ResultType = 0;
  }
  return result;
}

TDBFExpression* TDBFExpressionCalculator::VisitGroup(TDBFExpression* node) {
  for (auto& child : node->Children) Visit(child.get());
  node->Value = node->Children.empty() || !node->Children.front() ? Variant::Null() : node->Children.front()->Value;
  return node;
}

TDBFExpression* TDBFExpressionCalculator::VisitField(TDBFExpression* node) {
  node->Value = Variant::Null();
  if (callback_) (*callback_)(node->Value, record_, fieldPosition_, node->Text);
  return node;
}

TDBFExpression* TDBFExpressionCalculator::VisitLiteral(TDBFExpression* node) {
  node->Value = node->Literal;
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
      node->Value = Variant::TakeAnsiString(StrOfNumber(digits, std::clamp(width, 1, 255), decimals));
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
      node->Value = Variant::FromDate(ReadAmericanDate(VarToAnsiText(*argument)));
      return true;
    case fnNOT:
      // Of a logical value (the library's NOT reads a text).
      if (!argument || (!VarIsNull(*argument) && argument->Type() != varBoolean)) return false;
      node->Value = VarIsNull(*argument) ? Variant::Null() : Variant::FromBoolean(!VarToBoolean(*argument));
      return true;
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
  if (!KindsFit(node->Code, KindOf(left), KindOf(right)))
    throw EDBFOperandKinds(std::string("Invalid arguments for ") + OperationName(node->Code));
  if (DateArithmetic(node->Code, left, right, node->Value)) return node;
  VarType common = CommonType(node->Code, left, right);
  Variant a, b;
  if (!CoerceVariant(left, common, a) || !CoerceVariant(right, common, b))
    throw Exception(std::string("Invalid arguments for ") + OperationName(node->Code));
  switch (node->Code) {
    case lxPlus:
      if (common == varString) {
        size_t length = a.AnsiText().size() + b.AnsiText().size();
        if (length > kMaxFunctionTextLength)
          throw Exception("Text result of addition exceeds " + std::to_string(kMaxFunctionTextLength) + " bytes");
        std::string text;
        text.reserve(length);
        text.append(a.AnsiText()).append(b.AnsiText());
        node->Value = Variant::TakeAnsiString(std::move(text));
      } else {
        node->Value = VarAdd(a, b);
      }
      break;
    case lxMinus: node->Value = VarSubtract(a, b); break;
    case lxAsterisk: node->Value = VarMultiply(a, b); break;
    case lxSlash: node->Value = Variant::FromDouble(VarToDouble(a) / VarToDouble(b)); break;
    case lxDollar:
      // Whether the left text stands in the right one.
      if (common != varString) throw Exception("Invalid arguments for $");
      node->Value = Variant::FromBoolean(!a.AnsiText().empty() && b.AnsiText().find(a.AnsiText()) != std::string_view::npos);
      break;
    default: node->Value = Variant::FromBoolean(Compare(node->Code, a, b)); break;
  }
  return node;
}

}  // namespace zbx
