// The tokenizer of DBF statements: the SQL tokenizer with the DBF keyword table. Used within the DBF engine.
#pragma once

#include "foundation/lexem_codes.h"
#include "foundation/sql_parser.h"

namespace zbx {

class TLexemList;

// Keyword codes of the DBF statements, beside the SQL keywords.
constexpr LexemCode lxDbfCREATE = 1000;
constexpr LexemCode lxDbfDROP = 1001;
constexpr LexemCode lxDbfTABLE = 1002;
constexpr LexemCode lxDbfPACK = 1003;
constexpr LexemCode lxDbfMEMO = 1004;
constexpr LexemCode lxDbfDBF = 1005;
constexpr LexemCode lxDbfZAP = 1006;
constexpr LexemCode lxDbfREINDEX = 1007;
constexpr LexemCode lxDbfALTER = 1008;
constexpr LexemCode lxDbfADD = 1009;
constexpr LexemCode lxDbfCOLUMN = 1010;
constexpr LexemCode lxDbfNULL = 1012;
constexpr LexemCode lxDbfPRIMARY = 1013;
constexpr LexemCode lxDbfUNIQUE = 1014;
constexpr LexemCode lxDbfDEFAULT = 1016;
constexpr LexemCode lxDbfNEXTVALUE = 1018;
constexpr LexemCode lxDbfSTEP = 1019;
constexpr LexemCode lxDbfINDEX = 1020;
constexpr LexemCode lxDbfON = 1021;  // the lexer answers lxON
constexpr LexemCode lxDbfFOREIGN = 1022;
constexpr LexemCode lxDbfDELETE = 1023;  // the lexer answers lxDELETE
constexpr LexemCode lxDbfCHECK = 1024;
constexpr LexemCode lxDbfIN = 1025;
constexpr LexemCode lxDbfCOLLATE = 1026;
constexpr LexemCode lxDbfCASE = 1027;  // the lexer answers lxCASE
constexpr LexemCode lxDbfEXCEPT = 1028;
constexpr LexemCode lxDbfIF = 1053;
constexpr LexemCode lxDbfEXISTS = 1054;

// The tokenizer of DBF statements: the SQL tokenizer with the DBF keyword table. ON, DELETE
// and CASE keep their SQL codes.
class TDBFParser : public TSQLParser {
public:
  using TSQLParser::TSQLParser;
  void InitParser() override;
};

// The DBF keyword table: the SQL keywords and the DBF words, sorted. Handed with TDBFParser
// to the SQL information object of every DBF data source.
const TLexemList* DBFKeywordLexems();

// Start-up step: builds the table (after the foundation's lexeme tables) / frees it.
void InitDBFLexemTables();
void FiniDBFLexemTables();

}  // namespace zbx
