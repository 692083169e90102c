// The parsed dBase/FoxPro expression of an index tag (its key or its FOR condition): its node tree and the
// parser. Used by the index files, the expression calculator and start-up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_functions.h"
#include "foundation/lexem_codes.h"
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

// Operator codes beside the symbol codes of + - * / < = > and $ (contained in): the two-character
// comparisons (<> # and != are one operator) and the logical operators (.AND. .OR.; NOT, .NOT. and !
// become a call of the function NOT).
constexpr int32_t opNotEqual = 2000;
constexpr int32_t opGreaterOrEqual = 2001;
constexpr int32_t opLessOrEqual = 2002;
constexpr int32_t opExactEqual = 2003;  // ==
constexpr int32_t opAnd = lxBaseAND;
constexpr int32_t opOr = lxBaseOR;

// Nesting (parentheses, arguments, operators) deeper than this is an invalid expression.
constexpr int kMaxExpressionDepth = 200;

// How an expression text is read. The FoxPro dialects know AND, OR and NOT as words beside
// .AND., .OR. and .NOT.; the dBase and Clipper ones only the dotted forms (a word NOT is a field,
// or the function NOT before a parenthesis).
struct TDBFExpressionSyntax {
  bool WordOperators = false;
};

// One node of a parsed dBase/FoxPro expression; the tree owns its nodes.
class TDBFExpression {
public:
  TDBFExpression(TDBFExpressionKind kind, TDBFExpression* parent) : Parent(parent), Kind(kind) {}

  // Parses an expression text; null when it holds nothing but blanks and comments. Operators
  // bind as in xBase: signs, then * /, + -, the comparisons (= == <> # != < <= > >= $), NOT, AND,
  // OR; each level groups from the left. What the text does not say whole is refused, never
  // read as something else: an unknown symbol, two operands in a row, an unclosed string or
  // parenthesis, text after the end raise "Invalid expression: ..." naming what was not
  // understood; the operators % ^ ** (not computed here) "Invalid expression: the operator %
  // is not evaluated in index expressions"; a call of a name that is no function "Unknown
  // function <name>".
  static std::unique_ptr<TDBFExpression> Parse(std::string_view text, const TDBFExpressionSyntax& syntax = {});

  // Recomputes FieldNames from the operands and children (a field node: its own name).
  void UpdateFieldNames();

  TDBFExpression* Parent = nullptr;
  TDBFExpressionKind Kind;
  int32_t Code = 0;      // operator symbol code or function identifier
  char ResultType = 0;   // the computed kind: 'C' text, 'N' number, 'D' date, 'T' date-time, 'L' logical, 0 Null
  std::string Text;      // field name, function name as written, operator symbol, literal text
  Variant Literal;       // a literal's value: text, integer, double or Boolean (.T. .F. .Y. .N.)
  Variant Value;         // the computed value
  std::unique_ptr<TDBFExpression> Left, Right;                 // operators
  std::vector<std::unique_ptr<TDBFExpression>> Children;       // group content, function arguments
  std::vector<std::string> FieldNames;  // fields referred to in the subtree, each once
  int32_t FieldNo = -1;                 // of a tree that is one field, bound by its index
  bool Unary = false;  // an operator made from a sign (+X is 0+X, -X is -1*X); binds tightest
  const TDBFOverloads* Overloads = nullptr;  // the function's overloads, found on first use
};

// The function words of key expressions (process-wide, built at start-up).
const TLexemList* DBFFunctionWords();
void InitDBFExpressionTables();
void FiniDBFExpressionTables();

}  // namespace zbx
