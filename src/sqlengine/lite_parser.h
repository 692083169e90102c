// The SQL lexer of the SQLite dialect. Used within the SQL engine.
#pragma once

#include "foundation/lexem_codes.h"
#include "foundation/sql_parser.h"

namespace zbx {

class TLexemList;

// Words of the SQLite dialect that lex as keywords besides the SQL ones.
constexpr LexemCode lxALTER = 1000;
constexpr LexemCode lxCREATE = 1001;
constexpr LexemCode lxPRAGMA = 1002;
constexpr LexemCode lxTRIGGER = 1003;
constexpr LexemCode lxDROP = 1004;
constexpr LexemCode lxDEFAULT = 1005;
constexpr LexemCode lxINDEX = 1006;
constexpr LexemCode lxFOREIGN = 1007;
constexpr LexemCode lxTABLE = 1008;
constexpr LexemCode lxFIELD = 1009;
constexpr LexemCode lxADD = 1010;
constexpr LexemCode lxUNIQUE = 1011;
constexpr LexemCode lxDATE = 1012;
constexpr LexemCode lxTYPE = 1013;
constexpr LexemCode lxCHECK = 1014;
constexpr LexemCode lxUSER = 1015;

// The SQL lexer of the SQLite dialect: identifiers may be quoted with double quotes, square
// brackets or backquotes (the token keeps its quotes), the dialect's statement words are
// keywords and LIMIT is a clause.
class TLiteParser : public TSQLParser {
public:
  using TSQLParser::TSQLParser;

  void InitParser() override;
  bool IsIdentQuote(unsigned char ch) const override;
  // A token opened by "[" ends at "]"; other quotes close themselves.
  void ScanQuoted(unsigned char quote) override;
};

// The dialect's keyword list (the SQL keywords and the words above), sorted.
const TLexemList& LiteKeywordLexems();

// Start-up step: builds / frees the dialect's keyword and clause lists.
void InitLiteParserTables();
void FiniLiteParserTables();

}  // namespace zbx
