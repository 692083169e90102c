// The code of dbf_expression.h: the key-expression parser. Used by the index files, the expression calculator and
// start-up.
#include "dbf/dbf_expression.h"

#include <limits>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"

namespace zbx {
namespace {

using NodePtr = std::unique_ptr<TDBFExpression>;

TLexemList* functionWords = nullptr;

// Function words are the identifiers 1000-1051 and 1055, and NOT.
bool IsFunctionWord(LexemCode code) {
  return (code >= fnABS && code <= fnDAY) || code == fnBITTEST || code == fnNOT;
}

[[noreturn]] void InvalidExpression() { throw Exception("Invalid expression"); }

// Reads the text of an expression into a tree, one nesting level per ParseNode.
class TDBFExpressionParserExt {
public:
  explicit TDBFExpressionParserExt(std::string_view text)
      : parser_(TParser::Create<TDBFExprParser>(std::string(text))) {}

  NodePtr Parse() {
    NodePtr root = ParseNode(nullptr, nullptr, 0);
    if (root) root->Parent = nullptr;
    return root;
  }

private:
  NodePtr ParseNode(TDBFExpression* parent, TDBFExpression* stop, int depth);
  NodePtr ParseLiteral(LexemCode code, const std::string& lexem, TDBFExpression* parent);
  NodePtr ParseField(std::string name, TDBFExpression* parent);
  NodePtr ParseOperator(NodePtr left, LexemCode code, std::string symbol, TDBFExpression* parent,
                        TDBFExpression* stop, int depth);
  NodePtr ParseFunction(LexemCode code, std::string word, TDBFExpression* parent, int depth);

  std::unique_ptr<TDBFExprParser> parser_;
};

NodePtr TDBFExpressionParserExt::ParseNode(TDBFExpression* parent, TDBFExpression* stop, int depth) {
  if (depth > kMaxExpressionDepth) InvalidExpression();
  NodePtr current;
  std::string lexem;
  for (;;) {
    if (current && current->Closed) {
      current->Closed = false;
      return current;
    }
    LexemCode code = parser_->GetNext(lexem);
    switch (code) {
      case lexEnd: return current;
      case lexNumber:
      case lexString: current = ParseLiteral(code, lexem, parent); break;
      case lexIdentifier: current = ParseField(lexem, parent); break;
      case lxLeftParen: {
        auto group = std::make_unique<TDBFExpression>(ekGroup, parent);
        group->Text = lexem;
        if (NodePtr child = ParseNode(group.get(), group.get(), depth + 1)) {
          child->Parent = group.get();
          group->Children.push_back(std::move(child));
        }
        group->UpdateFieldNames();
        current = std::move(group);
        break;
      }
      case lxRightParen:
      case lxComma:
        // Ends every level up to `stop`; a parenthesis also ends `stop` itself.
        for (TDBFExpression* n = current.get(); n && n != stop; n = n->Parent) n->Closed = true;
        if (code == lxRightParen && stop) stop->ClosedByParenthesis = true;
        return current;
      case lxAsterisk:
      case lxPlus:
      case lxMinus:
      case lxSlash:
      case lxLess:
      case lxEqual:
      case lxGreater: current = ParseOperator(std::move(current), code, lexem, parent, stop, depth); break;
      default:
        if (IsFunctionWord(code)) current = ParseFunction(code, lexem, parent, depth);
        break;  // any other symbol is ignored
    }
  }
}

NodePtr TDBFExpressionParserExt::ParseLiteral(LexemCode code, const std::string& lexem, TDBFExpression* parent) {
  auto node = std::make_unique<TDBFExpression>(ekLiteral, parent);
  node->Text = lexem;
  if (code == lexString) {
    node->Literal = Variant::FromAnsiString(lexem);
    return node;
  }
  int64_t n;
  if (TryParseIntegerText(lexem, n) && n >= std::numeric_limits<int32_t>::min() &&
      n <= std::numeric_limits<int32_t>::max()) {
    node->Literal = Variant::FromInteger(static_cast<int32_t>(n));
    return node;
  }
  std::string separator;
  AppendUtf8(separator, DefaultFormatSettings().DecimalSeparator);
  std::string text;
  for (char c : lexem) {
    if (c == '.' || c == ',')
      text += separator;
    else
      text += c;
  }
  double d;
  if (!TryParseFloatText(text, d)) InvalidExpression();
  node->Literal = Variant::FromDouble(d);
  return node;
}

NodePtr TDBFExpressionParserExt::ParseField(std::string name, TDBFExpression* parent) {
  std::string lexem;
  for (;;) {
    LexemCode code = parser_->GetNext(lexem);
    if (code == lexIdentifier || code == lxDot) {
      name += lexem;
      continue;
    }
    if (code == lxLeftParen) throw Exception("Unknown function " + name);
    parser_->RestorePosition();
    break;
  }
  auto node = std::make_unique<TDBFExpression>(ekField, parent);
  node->Text = std::move(name);
  node->UpdateFieldNames();
  return node;
}

NodePtr TDBFExpressionParserExt::ParseOperator(NodePtr left, LexemCode code, std::string symbol,
                                               TDBFExpression* parent, TDBFExpression* stop, int depth) {
  auto op = std::make_unique<TDBFExpression>(ekOperator, parent);
  op->Code = code;
  op->Text = std::move(symbol);
  if (!left) {
    // A sign: +X is 0 + X, -X is -1 * X.
    if (code != lxPlus && code != lxMinus) throw Exception("Illegal unary operation " + std::to_string(code));
    left = std::make_unique<TDBFExpression>(ekLiteral, op.get());
    left->Literal = Variant::FromInteger(code == lxPlus ? 0 : -1);
    left->Text = code == lxPlus ? "0" : "-1";
    if (code == lxMinus) {
      op->Code = lxAsterisk;
      op->Text = "*";
    }
    op->Unary = true;
  }
  left->Parent = op.get();
  op->Left = std::move(left);
  op->Right = ParseNode(op.get(), stop, depth + 1);
  if (op->Right) op->Right->Parent = op.get();
  op->UpdateFieldNames();
  return op;
}

NodePtr TDBFExpressionParserExt::ParseFunction(LexemCode code, std::string word, TDBFExpression* parent,
                                               int depth) {
  std::string lexem;
  LexemCode next = parser_->GetNext(lexem);
  if (next != lxLeftParen && next != lxDot) {
    // Without arguments the word names a field (a field called YEAR).
    parser_->RestorePosition();
    return ParseField(std::move(word), parent);
  }
  auto function = std::make_unique<TDBFExpression>(ekFunction, parent);
  function->Code = code;
  function->Text = std::move(word);
  for (;;) {
    NodePtr argument = ParseNode(function.get(), function.get(), depth + 1);
    if (!argument) break;
    argument->Parent = function.get();
    function->Children.push_back(std::move(argument));
    if (function->ClosedByParenthesis) break;
  }
  function->UpdateFieldNames();
  return function;
}

}  // namespace

std::unique_ptr<TDBFExpression> TDBFExpression::Parse(std::string_view text) {
  return TDBFExpressionParserExt(text).Parse();
}

void TDBFExpression::UpdateFieldNames() {
  if (Kind == ekField) {
    FieldNames.assign(1, Text);
    return;
  }
  FieldNames.clear();
  auto add = [this](const TDBFExpression* node) {
    if (!node) return;
    for (const std::string& name : node->FieldNames) {
      bool known = false;
      for (const std::string& have : FieldNames) known = known || EqualsNoCase(have, name);
      if (!known) FieldNames.push_back(name);
    }
  };
  add(Left.get());
  add(Right.get());
  for (const auto& child : Children) add(child.get());
}

void TDBFExprParser::InitParser() {
  TParser::InitParser();
  SymbolLexems = BaseSymbolLexems();
  KeywordLexems = DBFFunctionWords();
  DecimalSeparator = '.';
  OmitBlank = true;
  OmitComment = true;
}

const TLexemList* DBFFunctionWords() {
  ZBX_ASSERT(functionWords != nullptr, "DBFExpression");
  return functionWords;
}

void InitDBFExpressionTables() {
  if (functionWords) return;
  auto words = std::make_unique<TLexemList>();
  const TDBFFunctions& functions = DBFFunctions();
  for (int32_t i = 0; i < functions.Count(); ++i) {
    const TDBFFunctionInfo& f = functions.Items(i);
    if (IsFunctionWord(f.Identifier) && words->IndexOf(f.Name) < 0) words->Add(f.Name, f.Identifier);
  }
  words->Sort();
  functionWords = words.release();
}

void FiniDBFExpressionTables() {
  delete functionWords;
  functionWords = nullptr;
}

}  // namespace zbx
