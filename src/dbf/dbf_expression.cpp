// The code of dbf_expression.h: the expression scanner and parser. Used by the index files, the expression
// calculator and start-up.
#include "dbf/dbf_expression.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/lexem_list.h"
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

// ---- scanner ----

enum class TokenKind : uint8_t {
  End,
  Number,
  String,
  Name,      // a field or function name
  Logical,   // .T. .F. .Y. .N.
  Operator,  // Code: a symbol code or an operator code of dbf_expression.h
  Not,       // ! .NOT. (and NOT where words are operators)
  LeftParen,
  RightParen,
  Comma,
  Dot,       // . or -> between names (ALIAS.NAME, ALIAS->NAME)
  Uncomputed,  // an operator of the language not computed here: % (modulus), ^ and ** (power)
  Unknown,     // a symbol the language does not have
};

struct Token {
  TokenKind Kind = TokenKind::End;
  int32_t Code = 0;
  std::string Text;
};

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Splits an expression text into tokens: blanks, /* */ and // comments skipped; strings in
// '', "" or []; numbers with an optional fraction (.5 too) and exponent (1e300); names of
// letters, digits, _ and bytes from 0x80; the dotted words .AND. .OR. .NOT. .T. .F. .Y. .N. in
// any case; -> (the alias arrow, never a minus before a greater-than).
class TExpressionScanner {
public:
  TExpressionScanner(std::string_view text, const TDBFExpressionSyntax& syntax) : text_(text), syntax_(syntax) {}

  Token Next() {
    SkipBlanks();
    Token t;
    if (pos_ >= text_.size()) return t;
    const size_t start = pos_;
    const unsigned char c = At(pos_);
    if (IsNameStart(c)) {
      while (pos_ < text_.size() && (IsNameStart(At(pos_)) || IsDigit(At(pos_)))) ++pos_;
      t.Text = std::string(text_.substr(start, pos_ - start));
      t.Kind = TokenKind::Name;
      if (syntax_.WordOperators) {
        if (EqualsNoCase(t.Text, "AND")) return Operator(opAnd, "AND");
        if (EqualsNoCase(t.Text, "OR")) return Operator(opOr, "OR");
        if (EqualsNoCase(t.Text, "NOT")) return {TokenKind::Not, fnNOT, "NOT"};
      }
      return t;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) {
      while (IsDigit(At(pos_))) ++pos_;
      if (At(pos_) == '.' && IsDigit(At(pos_ + 1))) {
        ++pos_;
        while (IsDigit(At(pos_))) ++pos_;
      }
      // An exponent: E, a sign, digits (1e300, 2.5E-3).
      const size_t sign = At(pos_ + 1) == '+' || At(pos_ + 1) == '-' ? 1 : 0;
      if ((At(pos_) == 'e' || At(pos_) == 'E') && IsDigit(At(pos_ + 1 + sign))) {
        pos_ += 1 + sign;
        while (IsDigit(At(pos_))) ++pos_;
      }
      return {TokenKind::Number, 0, std::string(text_.substr(start, pos_ - start))};
    }
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      const size_t end = text_.find(close, pos_ + 1);
      if (end == std::string_view::npos)
        throw Exception("Invalid expression: a string has no closing " + std::string(1, close));
      pos_ = end + 1;
      return {TokenKind::String, 0, std::string(text_.substr(start + 1, end - start - 1))};
    }
    if (c == '.') {
      // A dotted word, or a dot between names (ALIAS.NAME).
      size_t end = pos_ + 1;
      while (end < text_.size() && IsNameStart(At(end)) && At(end) < 0x80) ++end;
      if (end > pos_ + 1 && At(end) == '.') {
        const std::string word = AsciiUpperCopy(text_.substr(pos_ + 1, end - pos_ - 1));
        const size_t after = end + 1;
        if (word == "AND" || word == "OR" || word == "NOT") {
          pos_ = after;
          if (word == "NOT") return {TokenKind::Not, fnNOT, ".NOT."};
          return Operator(word == "AND" ? opAnd : opOr, word);
        }
        if (word == "T" || word == "F" || word == "Y" || word == "N") {
          pos_ = after;
          return {TokenKind::Logical, word == "T" || word == "Y" ? 1 : 0, "." + word + "."};
        }
      }
      ++pos_;
      return {TokenKind::Dot, lxDot, "."};
    }
    const unsigned char d = At(pos_ + 1);
    auto two = [&](int32_t code, const char* text) {
      pos_ += 2;
      return Operator(code, text);
    };
    switch (c) {
      case '<':
        if (d == '>') return two(opNotEqual, "<>");
        if (d == '=') return two(opLessOrEqual, "<=");
        break;
      case '>':
        if (d == '=') return two(opGreaterOrEqual, ">=");
        break;
      case '=':
        if (d == '=') return two(opExactEqual, "==");
        break;
      case '!':
        if (d == '=') return two(opNotEqual, "!=");
        break;
      case '-':
        if (d == '>') {
          pos_ += 2;
          return {TokenKind::Dot, lxDot, "->"};
        }
        break;
      case '*':
        if (d == '*') {  // a power, as ^
          pos_ += 2;
          return {TokenKind::Uncomputed, 0, "**"};
        }
        break;
      default: break;
    }
    ++pos_;
    switch (c) {
      case '+': return Operator(lxPlus, "+");
      case '-': return Operator(lxMinus, "-");
      case '*': return Operator(lxAsterisk, "*");
      case '/': return Operator(lxSlash, "/");
      case '<': return Operator(lxLess, "<");
      case '>': return Operator(lxGreater, ">");
      case '=': return Operator(lxEqual, "=");
      case '#': return Operator(opNotEqual, "#");
      case '$': return Operator(lxDollar, "$");
      case '!': return {TokenKind::Not, fnNOT, "!"};
      case '%':
      case '^': return {TokenKind::Uncomputed, 0, std::string(1, static_cast<char>(c))};
      case '(': return {TokenKind::LeftParen, lxLeftParen, "("};
      case ')': return {TokenKind::RightParen, lxRightParen, ")"};
      case ',': return {TokenKind::Comma, lxComma, ","};
      default: return {TokenKind::Unknown, 0, std::string(1, static_cast<char>(c))};
    }
  }

private:
  unsigned char At(size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0; }
  static Token Operator(int32_t code, std::string text) { return {TokenKind::Operator, code, std::move(text)}; }

  void SkipBlanks() {
    for (;;) {
      while (pos_ < text_.size() && (At(pos_) == ' ' || At(pos_) == '\t' || At(pos_) == '\r' || At(pos_) == '\n')) ++pos_;
      if (At(pos_) == '/' && At(pos_ + 1) == '*') {
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else if (At(pos_) == '/' && At(pos_ + 1) == '/') {
        const size_t end = text_.find_first_of("\r\n", pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end;
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  const TDBFExpressionSyntax& syntax_;
  size_t pos_ = 0;
};

// ---- parser ----

// A parsed subtree and its height (the longest chain of nodes from its root down).
struct Parsed {
  NodePtr Node;
  int Height = 0;
};

// Reads an expression by precedence: OR, AND, NOT, comparisons, + -, * /, signs, operands.
// Every level groups from the left; a parenthesis is a group node. Anything out of place raises
// (Unexpected). Recursion and the height of the tree are bounded by kMaxExpressionDepth.
class TDBFExpressionReader {
public:
  TDBFExpressionReader(std::string_view text, const TDBFExpressionSyntax& syntax)
      : syntax_(syntax), scanner_(text, syntax_) {
    Advance();
  }

  NodePtr Parse() {
    if (token_.Kind == TokenKind::End) return nullptr;
    Parsed root = ParseOr(0);
    if (token_.Kind != TokenKind::End) Unexpected();
    if (root.Node) root.Node->Parent = nullptr;
    return std::move(root.Node);
  }

private:
  void Advance() {
    token_ = scanner_.Next();
    if (token_.Kind == TokenKind::Unknown || token_.Kind == TokenKind::Uncomputed) Unexpected();
  }

  [[noreturn]] void Unexpected() const {
    if (token_.Kind == TokenKind::End) throw Exception("Invalid expression: it ends too early");
    if (token_.Kind == TokenKind::Uncomputed)
      throw Exception("Invalid expression: the operator " + token_.Text + " is not evaluated in index expressions");
    throw Exception("Invalid expression: \"" + token_.Text + "\" is not understood here");
  }

  void Enter(int depth) const {
    if (depth > kMaxExpressionDepth) InvalidExpression();
  }

  static int HeightOf(int a, int b = 0) {
    const int height = std::max(a, b) + 1;
    if (height > kMaxExpressionDepth) InvalidExpression();
    return height;
  }

  bool IsOperator(std::initializer_list<int32_t> codes) const {
    if (token_.Kind != TokenKind::Operator) return false;
    for (int32_t code : codes)
      if (token_.Code == code) return true;
    return false;
  }

  // A binary operator node over two parsed operands.
  Parsed Binary(int32_t code, std::string text, Parsed left, Parsed right) {
    auto op = std::make_unique<TDBFExpression>(ekOperator, nullptr);
    op->Code = code;
    op->Text = std::move(text);
    const int height = HeightOf(left.Height, right.Height);
    if (left.Node) left.Node->Parent = op.get();
    if (right.Node) right.Node->Parent = op.get();
    op->Left = std::move(left.Node);
    op->Right = std::move(right.Node);
    op->UpdateFieldNames();
    return {std::move(op), height};
  }

  // A call of NOT over one argument (NOT(X), .NOT.X, !X and NOT X are the same).
  Parsed Negation(Parsed operand) {
    auto call = std::make_unique<TDBFExpression>(ekFunction, nullptr);
    call->Code = fnNOT;
    call->Text = "NOT";
    const int height = HeightOf(operand.Height);
    if (operand.Node) {
      operand.Node->Parent = call.get();
      call->Children.push_back(std::move(operand.Node));
    }
    call->UpdateFieldNames();
    return {std::move(call), height};
  }

  // One level of binary operators grouping from the left: operands read by `next`, joined by
  // any operator of `codes`.
  Parsed ParseLevel(int depth, std::initializer_list<int32_t> codes, Parsed (TDBFExpressionReader::*next)(int)) {
    Parsed left = (this->*next)(depth);
    while (IsOperator(codes)) {
      const int32_t code = token_.Code;
      std::string text = token_.Text;
      Advance();
      left = Binary(code, std::move(text), std::move(left), (this->*next)(depth));
    }
    return left;
  }

  Parsed ParseOr(int depth) { return ParseLevel(depth, {opOr}, &TDBFExpressionReader::ParseAnd); }
  Parsed ParseAnd(int depth) { return ParseLevel(depth, {opAnd}, &TDBFExpressionReader::ParseNot); }

  Parsed ParseNot(int depth) {
    if (token_.Kind != TokenKind::Not) return ParseComparison(depth);
    Enter(depth + 1);
    Advance();
    return Negation(ParseNot(depth + 1));
  }

  Parsed ParseComparison(int depth) {
    return ParseLevel(depth,
                      {lxEqual, opExactEqual, opNotEqual, lxLess, lxGreater, opLessOrEqual, opGreaterOrEqual, lxDollar},
                      &TDBFExpressionReader::ParseSum);
  }
  Parsed ParseSum(int depth) { return ParseLevel(depth, {lxPlus, lxMinus}, &TDBFExpressionReader::ParseProduct); }
  Parsed ParseProduct(int depth) { return ParseLevel(depth, {lxAsterisk, lxSlash}, &TDBFExpressionReader::ParseSign); }

  // A sign: +X is 0 + X, -X is -1 * X, binding tightest.
  Parsed ParseSign(int depth) {
    if (!IsOperator({lxPlus, lxMinus})) return ParseOperand(depth);
    Enter(depth + 1);
    const bool minus = token_.Code == lxMinus;
    Advance();
    Parsed operand = ParseSign(depth + 1);
    auto sign = std::make_unique<TDBFExpression>(ekLiteral, nullptr);
    sign->Literal = Variant::FromInteger(minus ? -1 : 0);
    sign->Text = minus ? "-1" : "0";
    Parsed result = Binary(minus ? lxAsterisk : lxPlus, minus ? "*" : "+", {std::move(sign), 1}, std::move(operand));
    result.Node->Unary = true;
    return result;
  }

  Parsed ParseOperand(int depth) {
    Enter(depth + 1);
    switch (token_.Kind) {
      case TokenKind::Number:
      case TokenKind::String: {
        Parsed literal = {Literal(token_), 1};
        Advance();
        return literal;
      }
      case TokenKind::Logical: {
        auto node = std::make_unique<TDBFExpression>(ekLiteral, nullptr);
        node->Literal = Variant::FromBoolean(token_.Code != 0);
        node->Text = token_.Text;
        Advance();
        return {std::move(node), 1};
      }
      case TokenKind::Name: return ParseName(depth);
      case TokenKind::LeftParen: {
        Advance();
        auto group = std::make_unique<TDBFExpression>(ekGroup, nullptr);
        group->Text = "(";
        Parsed content = ParseOr(depth + 1);
        if (token_.Kind != TokenKind::RightParen) Unexpected();
        Advance();
        const int height = HeightOf(content.Height);
        if (content.Node) {
          content.Node->Parent = group.get();
          group->Children.push_back(std::move(content.Node));
        }
        group->UpdateFieldNames();
        return {std::move(group), height};
      }
      case TokenKind::Not: {
        // Within an operand NOT binds as tightly as a sign.
        Advance();
        return Negation(ParseSign(depth + 1));
      }
      default:
        // Nothing where an operand belongs: the end, an operator, a closing parenthesis, a comma.
        Unexpected();
    }
  }

  NodePtr Literal(const Token& token) {
    auto node = std::make_unique<TDBFExpression>(ekLiteral, nullptr);
    node->Text = token.Text;
    if (token.Kind == TokenKind::String) {
      node->Literal = Variant::FromAnsiString(token.Text);
      return node;
    }
    int64_t n;
    if (TryParseIntegerText(token.Text, n) && n >= std::numeric_limits<int32_t>::min() &&
        n <= std::numeric_limits<int32_t>::max()) {
      node->Literal = Variant::FromInteger(static_cast<int32_t>(n));
      return node;
    }
    std::string separator;
    AppendUtf8(separator, DefaultFormatSettings().DecimalSeparator);
    std::string text;
    for (char c : token.Text) {
      if (c == '.')
        text += separator;
      else
        text += c;
    }
    double d;
    // A number beyond a double (1e400) is none the programs read.
    if (!TryParseFloatText(text, d) || !std::isfinite(d)) InvalidExpression();
    node->Literal = Variant::FromDouble(d);
    return node;
  }

  // A field (ALIAS.NAME and ALIAS->NAME are one name, kept as written), or a call when a
  // parenthesis follows.
  Parsed ParseName(int depth) {
    std::string name = token_.Text;
    const int32_t word = functionWords->FindLexem(name);
    const LexemCode code = word >= 0 ? functionWords->GetValue(word) : 0;
    if (word >= 0) name = AsciiUpperCopy(name);
    Advance();
    if (token_.Kind == TokenKind::LeftParen) {
      if (word < 0 || !IsFunctionWord(code)) throw Exception("Unknown function " + name);
      return ParseCall(code, std::move(name), depth);
    }
    while (token_.Kind == TokenKind::Dot) {
      name += token_.Text;
      Advance();
      if (token_.Kind != TokenKind::Name) Unexpected();
      name += token_.Text;
      Advance();
      if (token_.Kind == TokenKind::LeftParen) throw Exception("Unknown function " + name);
    }
    auto node = std::make_unique<TDBFExpression>(ekField, nullptr);
    node->Text = std::move(name);
    node->UpdateFieldNames();
    return {std::move(node), 1};
  }

  Parsed ParseCall(LexemCode code, std::string name, int depth) {
    auto call = std::make_unique<TDBFExpression>(ekFunction, nullptr);
    call->Code = code;
    call->Text = std::move(name);
    Advance();  // the parenthesis
    int height = 0;
    if (token_.Kind == TokenKind::RightParen) {
      Advance();
    } else {
      for (;;) {
        Parsed argument = ParseOr(depth + 1);
        height = std::max(height, argument.Height);
        argument.Node->Parent = call.get();
        call->Children.push_back(std::move(argument.Node));
        if (token_.Kind == TokenKind::Comma) {
          Advance();
          continue;
        }
        if (token_.Kind != TokenKind::RightParen) Unexpected();
        Advance();
        break;
      }
    }
    call->UpdateFieldNames();
    return {std::move(call), HeightOf(height)};
  }

  TDBFExpressionSyntax syntax_;
  TExpressionScanner scanner_;
  Token token_;
};

}  // namespace

std::unique_ptr<TDBFExpression> TDBFExpression::Parse(std::string_view text, const TDBFExpressionSyntax& syntax) {
  return TDBFExpressionReader(text, syntax).Parse();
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
  // RTRIM is TRIM in keys; it is no function of the library, so SQL's RTRIM stays SQLite's.
  if (words->IndexOf("RTRIM") < 0) words->Add("RTRIM", fnTRIM);
  words->Sort();
  functionWords = words.release();
}

void FiniDBFExpressionTables() {
  delete functionWords;
  functionWords = nullptr;
}

}  // namespace zbx
