// The parsed dBase/FoxPro expression of an index tag: its node tree and the parser. Used by the index files, the
// expression calculator and start-up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_functions.h"
#include "foundation/parser.h"
#include "foundation/variant.h"

namespace zbx {

class TLexemList;

// Node kinds of a key expression tree; 1 is read as a group, 0 and 3 are invalid.
enum TDBFExpressionKind : uint8_t {
  ekGroupAlias = 1,
  ekGroup = 2,  // a parenthesised sub-expression: one child
  ekField = 4,
  ekLiteral = 5,
  ekOperator = 6,
  ekFunction = 7,
};

// Comparison codes the calculator evaluates beside < = >; the parser never produces them.
constexpr int32_t opNotEqual = 2000;
constexpr int32_t opGreaterOrEqual = 2001;
constexpr int32_t opLessOrEqual = 2002;

// Nesting (parentheses, arguments, operators) deeper than this is an invalid expression.
constexpr int kMaxExpressionDepth = 200;

// One node of a parsed dBase/FoxPro expression; the tree owns its nodes.
class TDBFExpression {
public:
  TDBFExpression(TDBFExpressionKind kind, TDBFExpression* parent) : Parent(parent), Kind(kind) {}

  // Parses an expression text; null when it yields no node. Raises "Unknown function <name>",
  // "Illegal unary operation %d" or "Invalid expression".
  static std::unique_ptr<TDBFExpression> Parse(std::string_view text);

  // Recomputes FieldNames from the operands and children (a field node: its own name).
  void UpdateFieldNames();

  TDBFExpression* Parent = nullptr;
  TDBFExpressionKind Kind;
  int32_t Code = 0;      // operator symbol code or function identifier
  char ResultType = 0;   // 'C' text, 'N' number, Boolean or date, 0 otherwise
  std::string Text;      // field name, function name as written, operator symbol, literal text
  Variant Literal;       // a literal's value: text, integer or double
  Variant Value;         // the computed value
  std::unique_ptr<TDBFExpression> Left, Right;                 // operators
  std::vector<std::unique_ptr<TDBFExpression>> Children;       // group content, function arguments
  std::vector<std::string> FieldNames;  // fields referred to in the subtree, each once
  int32_t FieldNo = -1;                 // of a tree that is one field, bound by its index
  bool Closed = false;                  // parsing state
  bool ClosedByParenthesis = false;     // parsing state
  bool Unary = false;  // an operator made from a sign (+X is 0+X, -X is -1*X); binds tightest
  const TDBFOverloads* Overloads = nullptr;  // the function's overloads, found on first use
};

// The lexer of key expressions: base symbols, the function words as keywords, "." as the
// decimal separator, blanks and comments skipped.
class TDBFExprParser : public TParser {
public:
  using TParser::TParser;
  void InitParser() override;
};

// The function words of key expressions (process-wide, built at start-up).
const TLexemList* DBFFunctionWords();
void InitDBFExpressionTables();
void FiniDBFExpressionTables();

}  // namespace zbx
