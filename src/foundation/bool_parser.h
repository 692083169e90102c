// Lexer of filter expressions and sort specifications: the base scanner with the filter's symbol and keyword
// tables. Used by the foundation and start-up.
#pragma once
#include "foundation/parser.h"

namespace zbx {

// Lexeme codes of the filter lexer.
constexpr LexemCode lxbEqual = 1;         // =
constexpr LexemCode lxbGreater = 2;       // >
constexpr LexemCode lxbLess = 3;          // <
constexpr LexemCode lxbGreaterEqual = 4;  // >=
constexpr LexemCode lxbLessEqual = 5;     // <=
constexpr LexemCode lxbNotEqual = 6;      // <>
constexpr LexemCode lxbLeftParen = 7;     // (
constexpr LexemCode lxbInList = 8;        // the "(" opening the value list after IN (given by the grammar)
constexpr LexemCode lxbRightParen = 9;    // )
constexpr LexemCode lxbMinus = 10;        // -
constexpr LexemCode lxbPlus = 11;         // +
constexpr LexemCode lxbMultiply = 12;     // *
constexpr LexemCode lxbDivide = 13;       // /
constexpr LexemCode lxbLeftBracket = 14;  // [
constexpr LexemCode lxbRightBracket = 15; // ]
constexpr LexemCode lxbAND = 16;
constexpr LexemCode lxbFALSE = 17;
constexpr LexemCode lxbIS = 18;
constexpr LexemCode lxbLIKE = 19;
constexpr LexemCode lxbNOT = 20;
constexpr LexemCode lxbNULL = 21;
constexpr LexemCode lxbOR = 22;
constexpr LexemCode lxbTRUE = 23;
constexpr LexemCode lxbIN = 24;
constexpr LexemCode lxbLOWER = 25;
constexpr LexemCode lxbUPPER = 26;
constexpr LexemCode lxbBETWEEN = 27;
constexpr LexemCode lxbYEAR = 28;
constexpr LexemCode lxbMONTH = 29;
constexpr LexemCode lxbDAY = 30;
constexpr LexemCode lxbHOUR = 31;
constexpr LexemCode lxbMINUTE = 32;
constexpr LexemCode lxbSECOND = 33;
constexpr LexemCode lxbGETDATE = 34;
constexpr LexemCode lxbDATE = 35;
constexpr LexemCode lxbTIME = 36;
constexpr LexemCode lxbTRIM = 37;
constexpr LexemCode lxbTRIMLEFT = 38;
constexpr LexemCode lxbTRIMRIGHT = 39;
constexpr LexemCode lxbSUBSTRING = 40;    // SUBSTRING and SUBSTR

// Lexer of filter expressions and sort specifications: the base scanner with
// the filter's symbol and keyword tables. Inside a quoted string two single
// quotes in a row do not end it (the text keeps both). In bracket mode no
// character opens a string, so quotes inside a bracketed name are ordinary.
class TBoolParser : public TParser {
public:
  using TParser::TParser;

  void InitParser() override;
  bool IsStringQuote(unsigned char ch) const override;
  void ScanQuoted(unsigned char quote) override;

  bool GetBracketMode() const { return bracketMode_; }
  void SetBracketMode(bool value) { bracketMode_ = value; }
  // The quote character of the last string token.
  char GetStringQuote() const { return stringQuote_; }

private:
  bool bracketMode_ = false;
  char stringQuote_ = 0;
};

const TLexemList* BoolSymbolLexems();
const TLexemList* BoolKeywordLexems();

// Start-up of the record-set module: the filter lexer's tables.
void InitBoolParserTables();
void FiniBoolParserTables();

}  // namespace zbx
