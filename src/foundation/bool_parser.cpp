// The code of bool_parser.h: lexer of filter expressions and sort specifications: the base scanner with the
// filter's symbol and keyword tables. Used by the foundation and start-up.
#include "foundation/bool_parser.h"

#include <memory>

#include "foundation/lexem_list.h"

namespace zbx {
namespace {

// Symbol table turned into a lexeme list by InitBoolParserTables. lxbInList has no entry here: it
// has no text of its own, and the grammar assigns it.
constexpr LexemEntry kBoolSymbols[] = {
    {"=", lxbEqual},       {">", lxbGreater},     {"<", lxbLess},      {">=", lxbGreaterEqual},
    {"<=", lxbLessEqual},  {"<>", lxbNotEqual},   {"(", lxbLeftParen}, {")", lxbRightParen},
    {"-", lxbMinus},       {"+", lxbPlus},        {"*", lxbMultiply},  {"/", lxbDivide},
    {"[", lxbLeftBracket}, {"]", lxbRightBracket},
};

// SUBSTR and SUBSTRING both map to lxbSUBSTRING, so later stages cannot tell them apart.
constexpr LexemEntry kBoolKeywords[] = {
    {"AND", lxbAND},         {"FALSE", lxbFALSE},         {"IS", lxbIS},
    {"LIKE", lxbLIKE},       {"NOT", lxbNOT},             {"NULL", lxbNULL},
    {"OR", lxbOR},           {"TRUE", lxbTRUE},           {"IN", lxbIN},
    {"LOWER", lxbLOWER},     {"UPPER", lxbUPPER},         {"BETWEEN", lxbBETWEEN},
    {"YEAR", lxbYEAR},       {"MONTH", lxbMONTH},         {"DAY", lxbDAY},
    {"HOUR", lxbHOUR},       {"MINUTE", lxbMINUTE},       {"SECOND", lxbSECOND},
    {"GETDATE", lxbGETDATE}, {"DATE", lxbDATE},           {"TIME", lxbTIME},
    {"TRIM", lxbTRIM},       {"TRIMLEFT", lxbTRIMLEFT},   {"TRIMRIGHT", lxbTRIMRIGHT},
    {"SUBSTRING", lxbSUBSTRING}, {"SUBSTR", lxbSUBSTRING},
};

// Null until InitBoolParserTables runs and again after FiniBoolParserTables; BoolSymbolLexems and
// BoolKeywordLexems then return null too.
std::unique_ptr<TLexemList> boolSymbols;
std::unique_ptr<TLexemList> boolKeywords;

}  // namespace

const TLexemList* BoolSymbolLexems() { return boolSymbols.get(); }
const TLexemList* BoolKeywordLexems() { return boolKeywords.get(); }

void InitBoolParserTables() {
  boolSymbols = MakeLexemList(kBoolSymbols);
  boolKeywords = MakeLexemList(kBoolKeywords);
}

void FiniBoolParserTables() {
  boolSymbols.reset();
  boolKeywords.reset();
}

// The base setup runs first and the filter tables are installed after it. Called before
// InitBoolParserTables, both table pointers are null.
void TBoolParser::InitParser() {
  TParser::InitParser();
  SymbolLexems = BoolSymbolLexems();
  KeywordLexems = BoolKeywordLexems();
}

// In bracket mode no character opens a string, so a quote inside a bracketed name is an ordinary
// character.
bool TBoolParser::IsStringQuote(unsigned char ch) const { return !bracketMode_ && TParser::IsStringQuote(ch); }

void TBoolParser::ScanQuoted(unsigned char quote) {
  // Kept for GetStringQuote, so callers know which quote delimited the last string token.
  stringQuote_ = static_cast<char>(quote);
  for (;;) {
    TParser::ScanQuoted(quote);
    // Only a single quote followed straight away by another continues the string: the pair is
    // skipped and the base scan resumes. So 'a''b' stays one token, and a double-quoted string
    // ends at its first closing quote.
    if (quote != '\'' || AtEnd(pos_) || CharAt(pos_ + 1) != '\'') return;
    pos_ += 2;  // a doubled quote belongs to the string
  }
}

}  // namespace zbx
