// The code of dbf_expression_calculator.h: computes an expression tree for one record. Used by cdx_keys.cpp and
// dbf_table.h.
#include "dbf/dbf_expression_calculator.h"

#include <cmath>
#include <string>

#include "dbf/dbf_functions.h"
#include "dbf/dbf_variant.h"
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
    default: return "comparison";
  }
}

bool IsIntegral(const Variant& v) { return VarIsIntegerKind(v) || v.Type() == varBoolean; }

// The type both operands of an operator are converted to.
VarType CommonType(const Variant& a, const Variant& b) {
  if (VarIsText(a) || VarIsText(b)) return varString;
  if (VarIsFloatKind(a) || VarIsFloatKind(b)) return varDouble;
  if (IsIntegral(a) && IsIntegral(b)) return varInteger;
  return varString;
}

// -1, 0 or 1; `ordered` false for a NaN on either side.
int CompareConverted(const Variant& a, const Variant& b, bool& ordered) {
  ordered = true;
  switch (a.Type()) {
    case varString: {
      int c = a.AnsiText().compare(b.AnsiText());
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
  int c = CompareConverted(a, b, ordered);
  if (!ordered) return code == opNotEqual;
  switch (code) {
    case lxEqual: return c == 0;
    case lxLess: return c < 0;
    case lxGreater: return c > 0;
    case opNotEqual: return c != 0;
    case opGreaterOrEqual: return c >= 0;
    default: return c <= 0;  // opLessOrEqual
  }
}

}  // namespace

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

TDBFExpression* TDBFExpressionCalculator::VisitFunction(TDBFExpression* node) {
  for (auto& child : node->Children) Visit(child.get());
  node->Value = Variant::Null();
  if (!node->Overloads) node->Overloads = DBFFunctions().FindOverloads(node->Text);
  arguments_.clear();
  for (const auto& child : node->Children) arguments_.push_back(child ? child->Value : Variant::Null());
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
  if (VarIsNull(left) || VarIsNull(right)) return node;
  VarType common = CommonType(left, right);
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
    default: node->Value = Variant::FromBoolean(Compare(node->Code, a, b)); break;
  }
  return node;
}

}  // namespace zbx
