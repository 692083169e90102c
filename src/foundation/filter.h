// The filter of a record set; syntax errors raise "Illegal filter expression". Used by filter_eval.cpp and
// mem_data.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/data.h"
#include "foundation/lexem_codes.h"
#include "foundation/variant.h"

namespace zbx {

class TBoolParser;
class TFieldDesc;

// Node kinds of a filter expression tree.
using TExpressionType = uint8_t;
constexpr TExpressionType nkEqual = 1;
constexpr TExpressionType nkGreater = 2;
constexpr TExpressionType nkLess = 3;
constexpr TExpressionType nkGreaterEqual = 4;
constexpr TExpressionType nkLessEqual = 5;
constexpr TExpressionType nkNotEqual = 6;
constexpr TExpressionType nkAnd = 7;
constexpr TExpressionType nkOr = 8;
constexpr TExpressionType nkNot = 9;
constexpr TExpressionType nkField = 10;
constexpr TExpressionType nkValue = 11;
constexpr TExpressionType nkLike = 14;
constexpr TExpressionType nkNotLike = 15;
constexpr TExpressionType nkIn = 16;
constexpr TExpressionType nkNotIn = 17;
constexpr TExpressionType nkLower = 18;
constexpr TExpressionType nkUpper = 19;
constexpr TExpressionType nkBetween = 20;     // parse time only
constexpr TExpressionType nkNotBetween = 21;  // parse time only
constexpr TExpressionType nkYear = 22;
constexpr TExpressionType nkMonth = 23;
constexpr TExpressionType nkDay = 24;
constexpr TExpressionType nkHour = 25;
constexpr TExpressionType nkMinute = 26;
constexpr TExpressionType nkSecond = 27;
constexpr TExpressionType nkDate = 28;
constexpr TExpressionType nkTime = 29;
constexpr TExpressionType nkTrim = 30;
constexpr TExpressionType nkTrimLeft = 31;
constexpr TExpressionType nkTrimRight = 32;
constexpr TExpressionType nkSubstring = 33;
constexpr TExpressionType nkAdd = 34;
constexpr TExpressionType nkSubtract = 35;
constexpr TExpressionType nkMultiply = 36;
constexpr TExpressionType nkDivide = 37;

// A node of a filter expression. For an operand node (field or value), Left
// holds the function applied to it and Right the chain of the function's
// further arguments; SubExpression is the call a value node stands for.
class TExpressionNode {
public:
  TExpressionType Kind = 0;
  TExpressionNode* Left = nullptr;
  TExpressionNode* Right = nullptr;
  TExpressionNode* SubExpression = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  bool UsesCalcFields = false;
  // Height of the subtree as evaluation recurses into it (AND and OR chains of
  // one kind are walked without recursion and count once).
  int32_t Depth = 1;
};

// A Boolean expression over the fields of a record set, parsed with the filter
// lexer into a tree of TExpressionNode and evaluated against the record set's
// EvalRecBuf. Every node created by a parse is owned by the condition.
class TCondition : public TDataFilter {
public:
  TCondition(TData* data, std::string_view text);
  ~TCondition() override;

  // Raises the syntax error.
  [[noreturn]] virtual void Error() = 0;
  virtual TFieldDesc* FindField(std::string_view name);
  void Parse() override;
  void FreeNodes() override;

  const std::string& GetText() const override { return Text; }
  void SetText(std::string_view text) override { Text.assign(text); }
  bool HasTree() const override { return Root != nullptr; }

  // The value of the tree for the record at Data->EvalRecBuf: True only when
  // the expression evaluates to True (null counts as False). True without a tree.
  bool Evaluate();
  // The value of one node for that record.
  Variant EvalNode(const TExpressionNode* node);

  TData* Data;
  TExpressionNode* Root = nullptr;
  std::string Text;

private:
  // Parsing.
  [[noreturn]] void SyntaxError();
  void Next();
  TExpressionNode* NewNode(TExpressionType kind);
  TExpressionNode* Binary(TExpressionType kind, TExpressionNode* left, TExpressionNode* right);
  TExpressionNode* ValueNode(Variant value);
  TExpressionNode* FieldNode(TFieldDesc* field);
  TFieldDesc* LookupField(const std::string& name);
  TExpressionNode* Expression();
  TExpressionNode* AndTerm();
  TExpressionNode* NotTerm();
  TExpressionNode* Comparison();
  TExpressionNode* Sum();
  TExpressionNode* Product();
  TExpressionNode* Primary();
  TExpressionNode* FunctionCall();
  TExpressionNode* ValueList();
  std::string StringLexem();
  std::string QualifiedName();
  std::string BracketedName();
  Variant NumberValue(const std::string& text);
  bool IsLexSymbol(char ch) const { return code_ == lexSymbol && lexem_.size() == 1 && lexem_[0] == ch; }

  // Evaluation.
  Variant EvalOperand(const TExpressionNode* node, Variant value);
  Variant ApplyFunction(const TExpressionNode* function, const TExpressionNode* operand, Variant value);
  bool EvalMatch(const TExpressionNode* node, const Variant& u, const Variant& w, bool leftIsBool,
                 bool rightIsBool);
  bool EvalBool(const TExpressionNode* node);

  std::vector<std::unique_ptr<TExpressionNode>> nodes_;
  std::unique_ptr<TBoolParser> parser_;
  LexemCode code_ = 0;
  std::string lexem_;
  int32_t nesting_ = 0;
};

// The filter of a record set; syntax errors raise "Illegal filter expression".
class TFilter : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void Error() override;
};

}  // namespace zbx
