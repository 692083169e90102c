// The code of filter.h: the filter of a record set; syntax errors raise "Illegal filter expression". Used by
// filter_eval.cpp and mem_data.cpp.
#include "foundation/filter.h"

#include <algorithm>
#include <cmath>

#include "foundation/bool_parser.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/number_text.h"
#include "platform/time_zone.h"

namespace zbx {

namespace {

// Nesting of parentheses, signs, NOTs and calls the parser follows; deeper
// texts are refused instead of exhausting the stack.
constexpr int32_t kMaxNesting = 200;
// Height of the tree that evaluation may recurse into.
constexpr int32_t kMaxTreeDepth = 1000;

bool IsFunctionWord(LexemCode code) {
  switch (code) {
    case lxbLOWER:
    case lxbUPPER:
    case lxbYEAR:
    case lxbMONTH:
    case lxbDAY:
    case lxbHOUR:
    case lxbMINUTE:
    case lxbSECOND:
    case lxbDATE:
    case lxbTIME:
    case lxbTRIM:
    case lxbTRIMLEFT:
    case lxbTRIMRIGHT:
    case lxbSUBSTRING:
      return true;
    default:
      return false;
  }
}

// Call this only after IsFunctionWord has answered true; any other code maps to nkSubstring.
TExpressionType FunctionKind(LexemCode code) {
  switch (code) {
    case lxbLOWER: return nkLower;
    case lxbUPPER: return nkUpper;
    case lxbYEAR: return nkYear;
    case lxbMONTH: return nkMonth;
    case lxbDAY: return nkDay;
    case lxbHOUR: return nkHour;
    case lxbMINUTE: return nkMinute;
    case lxbSECOND: return nkSecond;
    case lxbDATE: return nkDate;
    case lxbTIME: return nkTime;
    case lxbTRIM: return nkTrim;
    case lxbTRIMLEFT: return nkTrimLeft;
    case lxbTRIMRIGHT: return nkTrimRight;
    default: return nkSubstring;
  }
}

// The current local date and time as a day count.
double NowDayCount() {
  // The local bias in minutes is added to UTC seconds before the division. For example, UTC 86400
  // with a zero bias gives 25570.0.
  int64_t utc = platform::CurrentUnixSeconds();
  int64_t local = utc + int64_t{platform::LocalBiasMinutesAt(utc)} * 60;
  // 1970-01-01 is day 25569.
  return 25569.0 + static_cast<double>(local) / 86400.0;
}

// Strips bytes below 33, spaces and control characters, from both ends. For example " a\t" gives
// "a", and an all-blank text gives an empty view.
std::string_view TrimBelow33(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

}  // namespace

TCondition::TCondition(TData* data, std::string_view text) : Data(data), Text(text) {}

TCondition::~TCondition() = default;

void TFilter::Error() { throw Exception("Illegal filter expression"); }

// Error may be overridden; if the override returns, the throw below still stops the parse.
void TCondition::SyntaxError() {
  Error();
  throw Exception("Illegal filter expression");  // an override that returned
}

// With no record set attached, no name resolves.
TFieldDesc* TCondition::FindField(std::string_view name) { return Data ? Data->FindField(name) : nullptr; }

void TCondition::FreeNodes() {
  Root = nullptr;
  nodes_.clear();
}

// Parses Text into a node tree whose root is Root; blank text, where every byte is below 33,
// leaves Root null. Old nodes are freed first and Root is set only after the whole text is read,
// so a failed parse leaves Root null. The parser lives only for this call, and ParserScope drops
// it on every exit, thrown errors included.
void TCondition::Parse() {
  FreeNodes();
  if (TrimBelow33(Text).empty()) return;
  struct ParserScope {
    TCondition* self;
    ~ParserScope() { self->parser_.reset(); }
  } scope{this};
  parser_ = TParser::Create<TBoolParser>(Text);
  parser_->OmitBlank = true;
  nesting_ = 0;
  Next();
  TExpressionNode* root = Expression();
  if (code_ != lexEnd) SyntaxError();
  // Any field node bound to a calculated or lookup field marks the root, so evaluation knows the
  // record's computed values are needed.
  for (const auto& node : nodes_) {
    if (node->Kind == nkField && node->FieldDesc &&
        (node->FieldDesc->FieldKind == fkCalculated || node->FieldDesc->FieldKind == fkLookup))
      root->UsesCalcFields = true;
  }
  Root = root;
}

// Advances to the next token into code_ and lexem_. An assertion passes through untouched; the
// catch order matters because EAssertionFailed is itself an Exception. Any other lexer error
// becomes the filter's syntax error.
void TCondition::Next() {
  try {
    code_ = parser_->GetNext(lexem_);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
    SyntaxError();  // a character the lexer does not know
  }
}

// Every node is owned by nodes_; the raw pointers handed out stay valid until FreeNodes.
TExpressionNode* TCondition::NewNode(TExpressionType kind) {
  nodes_.push_back(std::make_unique<TExpressionNode>());
  TExpressionNode* node = nodes_.back().get();
  node->Kind = kind;
  return node;
}

// Depth is the height evaluation recurses into. An AND or OR whose left side has the same kind
// does not count that side, since chains are walked. With leaves of depth d, "a AND b" gets d+1
// and "a AND b AND c" gets max(d+1-1, d)+1 = d+1, so a long chain stays flat.
TExpressionNode* TCondition::Binary(TExpressionType kind, TExpressionNode* left, TExpressionNode* right) {
  TExpressionNode* node = NewNode(kind);
  node->Left = left;
  node->Right = right;
  int32_t leftDepth = left->Depth;
  if ((kind == nkAnd || kind == nkOr) && left->Kind == kind) --leftDepth;  // walked, not recursed
  node->Depth = std::max(leftDepth, right->Depth) + 1;
  if (node->Depth > kMaxTreeDepth) SyntaxError();
  return node;
}

TExpressionNode* TCondition::ValueNode(Variant value) {
  TExpressionNode* node = NewNode(nkValue);
  node->Value = std::move(value);
  return node;
}

TExpressionNode* TCondition::FieldNode(TFieldDesc* field) {
  TExpressionNode* node = NewNode(nkField);
  node->FieldDesc = field;
  return node;
}

// Unlike other parse errors, an unknown name raises "Field <name> not found", not the syntax
// error.
TFieldDesc* TCondition::LookupField(const std::string& name) {
  TFieldDesc* field = FindField(name);
  if (!field) throw Exception("Field " + name + " not found");
  return field;
}

// Precedence from loosest to tightest: OR, AND, a leading NOT, comparison, + and -, * and /,
// primary. Each level folds to the left.
TExpressionNode* TCondition::Expression() {
  TExpressionNode* left = AndTerm();
  while (code_ == lxbOR) {
    Next();
    left = Binary(nkOr, left, AndTerm());
  }
  return left;
}

TExpressionNode* TCondition::AndTerm() {
  TExpressionNode* left = NotTerm();
  while (code_ == lxbAND) {
    Next();
    left = Binary(nkAnd, left, NotTerm());
  }
  return left;
}

TExpressionNode* TCondition::NotTerm() {
  if (code_ != lxbNOT) return Comparison();
  Next();
  TExpressionNode* operand = Comparison();
  TExpressionNode* node = NewNode(nkNot);
  node->Left = operand;
  node->Depth = operand->Depth + 1;
  return node;
}

// Reads one operand and at most one comparison after it; with no comparison word the operand is
// returned alone.
TExpressionNode* TCondition::Comparison() {
  TExpressionNode* x = Sum();
  auto startsWithLiteral = [this] { return code_ == lexNumber || code_ == lexString || code_ == lxbMinus; };
  switch (code_) {
    case lxbEqual:
    case lxbGreater:
    case lxbLess:
    case lxbGreaterEqual:
    case lxbLessEqual:
    case lxbNotEqual: {
      TExpressionType kind = static_cast<TExpressionType>(code_);  // codes 1 to 6 are the kinds
      Next();
      return Binary(kind, x, Sum());
    }
    case lxbLIKE:
      Next();
      return Binary(nkLike, x, Sum());
    // "x IS NULL" becomes x = Null and "x IS NOT NULL" becomes x <> Null.
    case lxbIS: {
      Next();
      TExpressionType kind = nkEqual;
      if (code_ == lxbNOT) {
        kind = nkNotEqual;
        Next();
      }
      if (code_ != lxbNULL) SyntaxError();
      Next();
      return Binary(kind, x, ValueNode(Variant::Null()));
    }
    case lxbIN:
      Next();
      return Binary(nkIn, x, ValueList());
    // "x BETWEEN a AND b" becomes (x >= a) AND (x <= b), and both comparisons point at the same x
    // node. The upper bound must begin with a number, a string or a minus.
    case lxbBETWEEN: {
      Next();
      TExpressionNode* low = Sum();
      if (code_ != lxbAND) SyntaxError();
      Next();
      if (!startsWithLiteral()) SyntaxError();
      TExpressionNode* high = Sum();
      return Binary(nkAnd, Binary(nkGreaterEqual, x, low), Binary(nkLessEqual, x, high));
    }
    case lxbNOT:
      Next();
      if (code_ == lxbLIKE) {
        Next();
        return Binary(nkNotLike, x, Sum());
      }
      if (code_ == lxbIN) {
        Next();
        return Binary(nkNotIn, x, ValueList());
      }
      // "x NOT BETWEEN a AND b" becomes (x < a) OR (x > b).
      if (code_ == lxbBETWEEN) {
        Next();
        if (!startsWithLiteral()) SyntaxError();
        TExpressionNode* low = Sum();
        if (code_ != lxbAND) SyntaxError();
        Next();
        if (!startsWithLiteral()) SyntaxError();
        TExpressionNode* high = Sum();
        return Binary(nkOr, Binary(nkLess, x, low), Binary(nkGreater, x, high));
      }
      SyntaxError();
    default:
      return x;
  }
}

TExpressionNode* TCondition::Sum() {
  TExpressionNode* left = Product();
  while (code_ == lxbPlus || code_ == lxbMinus) {
    TExpressionType kind = code_ == lxbPlus ? nkAdd : nkSubtract;
    Next();
    left = Binary(kind, left, Product());
  }
  return left;
}

TExpressionNode* TCondition::Product() {
  TExpressionNode* left = Primary();
  while (code_ == lxbMultiply || code_ == lxbDivide) {
    TExpressionType kind = code_ == lxbMultiply ? nkMultiply : nkDivide;
    Next();
    left = Binary(kind, left, Primary());
  }
  return left;
}

// Tries an integer first and then a float with '.' as the decimal point. "12" gives an Int64 and
// "1.5" gives a Double.
Variant TCondition::NumberValue(const std::string& text) {
  int64_t i;
  if (TryParseIntegerText(text, i)) return Variant::FromInt64(i);
  double d;
  if (TryParseFloatText(text, d, u'.', 0)) return Variant::FromDouble(d);
  SyntaxError();
}

// For example the lexem it''s becomes it's. Other quote characters leave the lexem as it is.
std::string TCondition::StringLexem() {
  // Inside single quotes two quotes in a row stand for one.
  if (parser_->GetStringQuote() != '\'') return lexem_;
  std::string reduced;
  reduced.reserve(lexem_.size());
  for (size_t i = 0; i < lexem_.size(); ++i) {
    reduced += lexem_[i];
    if (lexem_[i] == '\'' && i + 1 < lexem_.size() && lexem_[i + 1] == '\'') ++i;
  }
  return reduced;
}

// Joins identifiers with dots, so t . name gives "t.name". A dot not followed by an identifier
// ends the name.
std::string TCondition::QualifiedName() {
  std::string name = lexem_;
  Next();
  while (IsLexSymbol('.')) {
    Next();
    if (code_ != lexIdentifier) break;  // the dot is dropped
    name += '.';
    name += lexem_;
    Next();
  }
  return name;
}

// Bracket mode lets the lexer return the pieces of a name that may hold blanks, and they are
// concatenated until "]" or the end of the text. A missing "]" at the end is accepted.
std::string TCondition::BracketedName() {
  // The current token is "["; the name is read with blanks kept and no quotes.
  std::string name;
  parser_->SetBracketMode(true);
  parser_->OmitBlank = false;
  struct Restore {
    TBoolParser* p;
    ~Restore() {
      p->SetBracketMode(false);
      p->OmitBlank = true;
    }
  } restore{parser_.get()};
  Next();
  while (code_ != lexEnd && code_ != lxbRightBracket) {
    name += lexem_;
    Next();
  }
  // Normal mode is restored before the token after "]" is read, so that token is lexed as usual.
  // Restore covers only the exit by exception.
  parser_->SetBracketMode(false);
  parser_->OmitBlank = true;
  if (code_ == lxbRightBracket) Next();
  return name;
}

// nesting_ counts the Primary and FunctionCall frames open at once; Leave decrements it on every
// exit.
TExpressionNode* TCondition::Primary() {
  if (++nesting_ > kMaxNesting) SyntaxError();
  struct Leave {
    int32_t& n;
    ~Leave() { --n; }
  } leave{nesting_};

  switch (code_) {
    case lexString: {
      std::string s = StringLexem();
      Next();
      return ValueNode(Variant::FromAnsiString(s));
    }
    case lexNumber: {
      Variant v = NumberValue(lexem_);
      Next();
      return ValueNode(std::move(v));
    }
    case lexIdentifier: {
      std::string name = QualifiedName();
      return FieldNode(LookupField(name));
    }
    case lxbLeftBracket:
      return FieldNode(LookupField(BracketedName()));
    case lxbLeftParen: {
      Next();
      TExpressionNode* e = Expression();
      if (code_ != lxbRightParen) SyntaxError();
      Next();
      return e;
    }
    // Unary minus becomes -1 * operand, for example "-a" gives nkMultiply(-1, a).
    case lxbMinus: {
      Next();
      if (code_ != lexIdentifier && code_ != lexNumber && code_ != lxbLeftParen && code_ != lxbPlus) SyntaxError();
      TExpressionNode* operand = Primary();
      return Binary(nkMultiply, ValueNode(Variant::FromInteger(-1)), operand);
    }
    // Unary plus adds no node; the operand itself is returned.
    case lxbPlus:
      Next();
      if (code_ != lexIdentifier && code_ != lexNumber && code_ != lxbLeftParen && code_ != lxbPlus &&
          code_ != lxbMinus)
        SyntaxError();
      return Primary();
    case lxbNOT: {
      Next();
      TExpressionNode* operand = Primary();
      TExpressionNode* node = NewNode(nkNot);
      node->Left = operand;
      node->Depth = operand->Depth + 1;
      return node;
    }
    case lxbTRUE:
      Next();
      return ValueNode(Variant::FromBoolean(true));
    case lxbFALSE:
      Next();
      return ValueNode(Variant::FromBoolean(false));
    case lxbNULL:
      Next();
      return ValueNode(Variant::Null());
    // The date is taken once, when the text is parsed, and stored as a constant value node.
    case lxbGETDATE:
      Next();
      return ValueNode(Variant::FromDate(NowDayCount()));
    default:
      if (IsFunctionWord(code_)) return FunctionCall();
      SyntaxError();
  }
}

// Returns the first argument node, not the function node. The function node hangs on that
// argument's Left, and the further arguments are chained through Right.
TExpressionNode* TCondition::FunctionCall() {
  if (++nesting_ > kMaxNesting) SyntaxError();
  struct Leave {
    int32_t& n;
    ~Leave() { --n; }
  } leave{nesting_};

  LexemCode word = code_;
  std::string wordText = lexem_;
  Next();
  int32_t parens = 0;
  while (code_ == lxbLeftParen) {
    ++parens;
    Next();
  }
  // A function word with no "(" after it names a field; if no field has that name, it is a syntax
  // error.
  if (parens == 0) {
    // Without parentheses the word names a field.
    TFieldDesc* field = FindField(wordText);
    if (!field) SyntaxError();
    return FieldNode(field);
  }
  // SUBSTRING takes 2 or 3 arguments; every other function takes exactly 1.
  int32_t minArgs = word == lxbSUBSTRING ? 2 : 1;
  int32_t maxArgs = word == lxbSUBSTRING ? 3 : 1;

  TExpressionNode* operand;
  if (code_ == lexIdentifier) {
    operand = FieldNode(LookupField(QualifiedName()));
  } else if (code_ == lexString) {
    operand = ValueNode(Variant::FromAnsiString(StringLexem()));
    Next();
  } else if (IsFunctionWord(code_)) {
    TExpressionNode* inner = FunctionCall();
    operand = NewNode(nkValue);
    operand->SubExpression = inner;
    operand->Depth = inner->Depth + 1;
  } else {
    SyntaxError();
  }

  TExpressionNode* function = NewNode(FunctionKind(word));
  operand->Left = function;
  TExpressionNode* lastArg = operand;
  int32_t count = 1;
  // For example SUBSTRING(name, 2, 3) gives a field node for name, then value 2 on its Right, then
  // value 3 on that node's Right, with count reaching 3. At ")" with enough arguments the loop
  // stops.
  for (;;) {
    if (code_ == lxbRightParen && count >= minArgs) break;
    if (count >= maxArgs || code_ == lexEnd) SyntaxError();
    // The token consumed here is not checked to be a comma.
    Next();  // the separator
    TExpressionNode* arg;
    if (code_ == lexString) {
      arg = ValueNode(Variant::FromAnsiString(StringLexem()));
    } else if (code_ == lexNumber) {
      arg = ValueNode(NumberValue(lexem_));
    } else if (code_ == lexIdentifier) {
      // Arguments are read from their constants, so a name supplies no value.
      arg = NewNode(nkField);
      arg->FieldDesc = FindField(lexem_);
    } else {
      SyntaxError();
    }
    Next();
    lastArg->Right = arg;
    lastArg = arg;
    ++count;
  }
  // Each "(" opened after the function word needs its own ")" here, so SUBSTRING((s, 1)) reads two
  // ")".
  for (int32_t i = 0; i < parens; ++i) {
    if (code_ != lxbRightParen) SyntaxError();
    Next();
  }
  return operand;
}

// Reads a parenthesized list of numbers, optionally signed, and strings. Commas are skipped
// wherever they appear, and a missing ")" at the end of the text is accepted.
TExpressionNode* TCondition::ValueList() {
  if (code_ != lxbLeftParen) SyntaxError();
  Next();
  std::vector<Variant> items;
  while (code_ != lexEnd && code_ != lxbRightParen) {
    if (IsLexSymbol(',')) {
      Next();
      continue;
    }
    bool negative = false;
    if (code_ == lxbMinus || code_ == lxbPlus) {
      negative = code_ == lxbMinus;
      Next();
    }
    if (code_ == lexNumber) {
      Variant v = NumberValue(lexem_);
      // The sign is applied after parsing. An Int64 is negated as Int64 and anything else as
      // Double, so "-2" gives Int64 -2.
      if (negative) v = v.Type() == varInt64 ? Variant::FromInt64(-v.AsInt64()) : Variant::FromDouble(-v.AsDouble());
      items.push_back(std::move(v));
    } else if (code_ == lexString) {
      items.push_back(Variant::FromAnsiString(StringLexem()));
    } else {
      SyntaxError();
    }
    Next();
  }
  if (code_ == lxbRightParen) Next();
  // The result is a variant array with bounds 0 to n-1, holding the items in their order; "()"
  // gives bounds 0 to -1.
  Variant array = CreateVariantArray({{0, static_cast<int32_t>(items.size()) - 1}}, varVariant);
  auto* elements = reinterpret_cast<Variant*>(array.Array()->Data());
  for (size_t i = 0; i < items.size(); ++i) elements[i] = items[i];
  return ValueNode(std::move(array));
}

}  // namespace zbx
