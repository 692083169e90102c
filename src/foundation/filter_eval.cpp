// The evaluation of a record set's filter against one record. Used through filter.h by the in-memory record set.
#include <cmath>
#include <limits>

#include "foundation/data.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/filter.h"
#include "foundation/like_pattern.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "foundation/variant_ops.h"
#include "platform/case_map.h"

namespace zbx {

namespace {

// Module name passed to AssertionFailedText when a node kind or a function kind has no case below.
constexpr const char* kModule = "Filter";

bool IsString(const Variant& v) { return IsStringVarType(v.Type()); }

// Only UString and OleStr count as wide; SameKind keeps results of these wide and turns every
// other string result into ANSI text.
bool IsWide(const Variant& v) { return v.Type() == varUString || v.Type() == varOleStr; }

// True only for a field node whose type is date, time or date-time; EvalNode then reads a string
// on the other side of a comparison as a date-time.
bool IsDateField(const TExpressionNode* node) {
  if (!node || node->Kind != nkField || !node->FieldDesc) return false;
  DataType t = node->FieldDesc->GetDataType();
  return t == dtDate || t == dtTime || t == dtDateTime;
}

bool IsBoolField(const TExpressionNode* node) {
  return node && node->Kind == nkField && node->FieldDesc && node->FieldDesc->GetDataType() == dtBool;
}

// Null and empty both read as False, so a record whose filter value is null does not pass
// Evaluate.
bool AsBool(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return false;
  return VarToBoolean(v);
}

// A string next to a date field, read as a date-time.
Variant StringAsDateTime(const Variant& v) {
  // Tries the date-time text parser first and falls back to the generic variant conversion when
  // that fails.
  double d;
  if (TryTextToDateTime(VarToAnsiText(v), d)) return Variant::FromDate(d);
  return Variant::FromDate(VarToDateTime(v));
}

// The value as a date-time; a string read as a date (asTime false) or a time.
double DateTimeOf(const Variant& v, bool asTime) {
  // A string is parsed with the default date-time settings as a date, or as a time when asTime is
  // set; a non-string, or a string that fails to parse, goes through VarToDateTime.
  if (IsString(v)) {
    double d;
    std::string text = VarToAnsiText(v);
    bool ok = asTime ? TryTextToTime(text, DefaultDateTimeTextSettings(), d)
                     : TryTextToDate(text, DefaultDateTimeTextSettings(), d);
    if (ok) return d;
  }
  return VarToDateTime(v);
}

// Turns a value that cannot be split into calendar and clock parts into an EConvertError instead
// of returning garbage parts.
DecodedDateTime Decode(double value) {
  DecodedDateTime out;
  if (!TryDecodeDateTime(value, out)) throw EConvertError("Invalid date and time value");
  return out;
}

// Whole milliseconds, kept as a float so that any day count (infinities included) is representable.
double Milliseconds(double dayCount) { return std::floor(std::fabs(dayCount) * 86400000.0 + 0.5); }

// Gives the text back in the string kind of the source, so that TRIM and SUBSTRING of an ANSI
// value stay ANSI.
Variant SameKind(const Variant& source, std::u16string_view text) {
  if (IsWide(source)) return Variant::FromUnicodeString(text);
  return Variant::FromAnsiString(ConvertToAnsiString(text));
}

// Drops code units below 33 (controls and space) from the chosen ends, e.g. u" ab\t" trimmed on
// both sides is u"ab"; the result views into s, which must outlive it.
std::u16string_view TrimWide(std::u16string_view s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && s[b] < 33) ++b;
  if (right)
    while (e > b && s[e - 1] < 33) --e;
  return s.substr(b, e - b);
}

// An empty argument reads as 0, which SUBSTRING clamps to a start of 1 or, as a count, turns into
// an empty result.
int32_t ArgumentValue(const TExpressionNode* arg) {
  if (arg->Value.IsEmpty()) return 0;
  return VarToInt32(arg->Value);
}

}  // namespace

// The value is the operand's non-null value, since EvalOperand never calls this for null;
// `operand` is passed only so SUBSTRING can reach its extra arguments through the operand's Right
// chain.
Variant TCondition::ApplyFunction(const TExpressionNode* function, const TExpressionNode* operand, Variant value) {
  switch (function->Kind) {
    case nkLower:
    case nkUpper: {
      bool upper = function->Kind == nkUpper;
      if (IsWide(value)) {
        std::u16string w = VarToWideText(value);
        return Variant::FromUnicodeString(upper ? platform::UpperCaseWide(w) : platform::LowerCaseWide(w));
      }
      std::string s = VarToAnsiText(value);
      return Variant::FromAnsiString(upper ? platform::UpperCaseUtf8(s) : platform::LowerCaseUtf8(s));
    }
    case nkYear:
    case nkMonth:
    case nkDay: {
      // YEAR, MONTH and DAY read a string operand as a date, while HOUR, MINUTE and SECOND read it
      // as a time.
      DecodedDateTime d = Decode(DateTimeOf(value, false));
      uint16_t part = function->Kind == nkYear ? d.Year : function->Kind == nkMonth ? d.Month : d.Day;
      return Variant::FromSmallint(static_cast<int16_t>(part));
    }
    case nkHour:
    case nkMinute:
    case nkSecond: {
      DecodedDateTime d = Decode(DateTimeOf(value, true));
      uint16_t part = function->Kind == nkHour ? d.Hour : function->Kind == nkMinute ? d.Minute : d.Second;
      return Variant::FromSmallint(static_cast<int16_t>(part));
    }
    case nkDate:
      return Variant::FromDate(DateTimeOf(value, false));
    case nkTime:
      return Variant::FromDate(DateTimeOf(value, true));
    case nkTrim:
    case nkTrimLeft:
    case nkTrimRight: {
      std::u16string w = VarToWideText(value);
      bool left = function->Kind != nkTrimRight, right = function->Kind != nkTrimLeft;
      return SameKind(value, TrimWide(w, left, right));
    }
    case nkSubstring: {
      std::u16string w = VarToWideText(value);
      // The start is the operand's Right and the count that node's Right; a missing start means 1
      // and a missing count the rest of the text. For "abcdef": start 2 and count 3 give "bcd",
      // start 0 is clamped to 1, start 7 gives "", and start 5 with count 10 gives "ef".
      const TExpressionNode* startArg = operand->Right;
      const TExpressionNode* countArg = startArg ? startArg->Right : nullptr;
      int64_t start = startArg ? ArgumentValue(startArg) : 1;
      if (start < 1) start = 1;
      int64_t count = countArg ? ArgumentValue(countArg) : std::numeric_limits<int32_t>::max();
      if (count <= 0 || start > static_cast<int64_t>(w.size())) return SameKind(value, u"");
      size_t from = static_cast<size_t>(start - 1);
      // The count is capped at what is left after `from`, so substr never runs past the end.
      size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(w.size() - from)));
      return SameKind(value, std::u16string_view(w).substr(from, n));
    }
    default:
      AssertionFailedText(kModule, "Unknown function kind " + std::to_string(function->Kind));
  }
}

// A null value skips the operand's function and passes through unchanged, so e.g. UPPER of a null
// field stays null.
Variant TCondition::EvalOperand(const TExpressionNode* node, Variant value) {
  if (node->Left && !value.IsNull()) return ApplyFunction(node->Left, node, std::move(value));
  return value;
}

bool TCondition::EvalMatch(const TExpressionNode* node, const Variant& u, const Variant& w, bool leftIsBool,
                           bool rightIsBool) {
  // A string on the left (unless the right is a date), or a string on the right for any kind but
  // equality, is compared as a LIKE pattern, with null read as empty text; so "=" with a string on
  // the left is also a pattern match.
  if ((IsString(u) && w.Type() != varDate) || (IsString(w) && node->Kind != nkEqual)) {
    std::u16string text = u.IsNull() ? std::u16string() : VarToWideText(u);
    std::u16string pattern = w.IsNull() ? std::u16string() : VarToWideText(w);
    return MatchLikePattern(text, pattern);
  }
  // When either side is a Boolean field and both values are non-null, they are compared as
  // Booleans; a null side goes to VarSameValue.
  if (leftIsBool || rightIsBool) {
    if (!u.IsNull() && !w.IsNull()) return VarToBoolean(u) == VarToBoolean(w);
    return VarSameValue(u, w);
  }
  // Two dates are compared after rounding their magnitudes to whole milliseconds, so values less
  // than half a millisecond apart count as equal.
  if (u.Type() == varDate && w.Type() == varDate) return Milliseconds(u.AsDouble()) == Milliseconds(w.AsDouble());
  return VarSameValue(u, w);
}

bool TCondition::EvalBool(const TExpressionNode* node) { return AsBool(EvalNode(node)); }

Variant TCondition::EvalNode(const TExpressionNode* node) {
  switch (node->Kind) {
    case nkField: {
      Variant v;
      Data->GetFieldAsVariant(node->FieldDesc, Data->EvalRecBuf, v, Data->PostingRecord);
      return EvalOperand(node, std::move(v));
    }
    case nkValue:
      // A value node with a SubExpression is computed again for each record; otherwise its stored
      // constant is used.
      return EvalOperand(node, node->SubExpression ? EvalNode(node->SubExpression) : node->Value);
    case nkAnd:
    case nkOr: {
      // A chain of one kind is walked down its left side instead of recursing.
      TExpressionType kind = node->Kind;
      // The first 32 nodes of the chain sit on the stack and the rest in `more`. For
      // AND(AND(a,b),c), local[0] is the outer node, local[1] the inner one and n ends at a; a is
      // evaluated first, then b through local[1], then c through local[0].
      const TExpressionNode* local[32];
      std::vector<const TExpressionNode*> more;
      size_t count = 0;
      const TExpressionNode* n = node;
      for (; n->Kind == kind; n = n->Left) {
        if (count < 32)
          local[count] = n;
        else
          more.push_back(n);
        ++count;
      }
      bool r = EvalBool(n);
      for (size_t i = count; i-- > 0;) {
        // Short circuit: AND stops at the first False and OR at the first True, leaving the
        // remaining right operands unevaluated.
        if (kind == nkAnd ? !r : r) break;
        const TExpressionNode* step = i < 32 ? local[i] : more[i - 32];
        r = EvalBool(step->Right);
      }
      return Variant::FromBoolean(r);
    }
    case nkNot:
      return Variant::FromBoolean(!EvalBool(node->Left));
    case nkEqual:
    case nkGreater:
    case nkLess:
    case nkGreaterEqual:
    case nkLessEqual:
    case nkNotEqual:
    case nkLike:
    case nkNotLike:
    case nkIn:
    case nkNotIn:
    case nkAdd:
    case nkSubtract:
    case nkMultiply:
    case nkDivide:
      break;
    default:
      AssertionFailedText(kModule, "Unknown node kind " + std::to_string(node->Kind));
  }

  const TExpressionNode* leftNode = node->Left;
  bool negateLike = false;
  // A NOT on the left of LIKE is peeled off and applied to the match result instead of to the
  // operand.
  if ((node->Kind == nkLike || node->Kind == nkNotLike) && leftNode->Kind == nkNot) {
    leftNode = leftNode->Left;
    negateLike = true;
  }
  Variant u = EvalNode(leftNode);
  Variant v = EvalNode(node->Right);
  // A string compared with a date field, on either side, is converted to a date-time before any
  // comparison.
  if (IsDateField(leftNode) && IsString(v)) v = StringAsDateTime(v);
  if (IsDateField(node->Right) && IsString(u)) u = StringAsDateTime(u);

  switch (node->Kind) {
    case nkGreater:
    case nkLess:
    case nkGreaterEqual:
    case nkLessEqual: {
      // Any null side makes an ordering comparison False, so NOT of it is True.
      if (u.IsNull() || v.IsNull()) return Variant::FromBoolean(false);
      TVariantRelationship rel = VarCompareValues(u, v);
      bool r;
      if (node->Kind == nkGreater)
        r = rel == TVariantRelationship::vrGreaterThan;
      else if (node->Kind == nkLess)
        r = rel == TVariantRelationship::vrLessThan;
      else if (node->Kind == nkGreaterEqual)
        r = rel == TVariantRelationship::vrGreaterThan || rel == TVariantRelationship::vrEqual;
      else
        r = rel == TVariantRelationship::vrLessThan || rel == TVariantRelationship::vrEqual;
      return Variant::FromBoolean(r);
    }
    case nkAdd:
      return VarAdd(u, v);
    case nkSubtract:
      return VarSubtract(u, v);
    case nkMultiply:
      return VarMultiply(u, v);
    case nkDivide: {
      // Null on either side gives null; otherwise the operands are divided as doubles.
      if (u.IsNull() || v.IsNull()) return Variant::Null();
      double x = VarToDouble(u), y = VarToDouble(v);
      if (y != 0) return Variant::FromDouble(x / y);
      // 0/0 and NaN/0 give NaN instead of raising.
      if (x == 0 || std::isnan(x)) return Variant::FromDouble(std::numeric_limits<double>::quiet_NaN());
      // The sign of the zero counts, as in IEEE arithmetic: 1.5 / -0.0 is -infinity.
      return Variant::FromDouble(std::signbit(x) != std::signbit(y) ? -std::numeric_limits<double>::infinity()
                                                                    : std::numeric_limits<double>::infinity());
    }
    default:
      break;
  }

  bool leftIsBool = IsBoolField(leftNode), rightIsBool = IsBoolField(node->Right);
  bool matched = false;
  // For IN, an array on the right (the value list) is tested element by element and stops at the
  // first match; a single value is compared directly.
  if (node->Kind == nkIn || node->Kind == nkNotIn) {
    if (v.IsArray()) {
      const VarArray* array = v.Array();
      const auto* elements = reinterpret_cast<const Variant*>(array->Data());
      for (size_t i = 0; i < array->ElementCount() && !matched; ++i)
        matched = EvalMatch(node, u, elements[i], leftIsBool, rightIsBool);
    } else {
      matched = EvalMatch(node, u, v, leftIsBool, rightIsBool);
    }
  } else {
    matched = EvalMatch(node, u, v, leftIsBool, rightIsBool);
  }
  // The negated kinds invert the match, and a peeled NOT inverts it again, so NOT x NOT LIKE y
  // gives the plain match.
  if (node->Kind == nkNotEqual || node->Kind == nkNotLike || node->Kind == nkNotIn) matched = !matched;
  if (negateLike) matched = !matched;
  return Variant::FromBoolean(matched);
}

bool TCondition::Evaluate() {
  // Without a parsed tree every record passes.
  if (!Root) return true;
  return AsBool(EvalNode(Root));
}

}  // namespace zbx
