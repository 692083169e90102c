// Lexeme codes shared by every lexer. Used by the foundation, the data-access framework, the SQL engine and the DBF
// engine.
#pragma once
#include <cstdint>

namespace zbx {

// Lexeme codes shared by every lexer. Positive codes come from the symbol and
// keyword tables; the scanner's own token kinds are negative. Dialect lexers
// copy the tables and add their own codes from lxFirstDialectCode up.
using LexemCode = int32_t;

// Token kinds of the scanner.
constexpr LexemCode lexEnd = 0;
constexpr LexemCode lexSymbol = -102;
constexpr LexemCode lexIdentifier = -103;
constexpr LexemCode lexNumber = -105;
constexpr LexemCode lexString = -106;
constexpr LexemCode lexBlank = -107;
constexpr LexemCode lexComment = -108;

// Symbol codes of the base symbol table (one per symbol character).
constexpr LexemCode lxExclamation = 1;   // !
constexpr LexemCode lxDoubleQuote = 2;   // "
constexpr LexemCode lxHash = 3;          // #
constexpr LexemCode lxDollar = 4;        // $
constexpr LexemCode lxPercent = 5;       // %
constexpr LexemCode lxAmpersand = 6;     // &
constexpr LexemCode lxQuote = 7;         // '
constexpr LexemCode lxLeftParen = 8;     // (
constexpr LexemCode lxRightParen = 9;    // )
constexpr LexemCode lxAsterisk = 10;     // *
constexpr LexemCode lxPlus = 11;         // +
constexpr LexemCode lxComma = 12;        // ,
constexpr LexemCode lxMinus = 13;        // -
constexpr LexemCode lxDot = 14;          // .
constexpr LexemCode lxSlash = 15;        // /
constexpr LexemCode lxColon = 16;        // :
constexpr LexemCode lxSemicolon = 17;    // ;
constexpr LexemCode lxLess = 18;         // <
constexpr LexemCode lxEqual = 19;        // =
constexpr LexemCode lxGreater = 20;      // >
constexpr LexemCode lxQuestion = 21;     // ?
constexpr LexemCode lxAt = 22;           // @
constexpr LexemCode lxLeftBracket = 23;  // [
constexpr LexemCode lxBackslash = 24;    // backslash
constexpr LexemCode lxRightBracket = 25; // ]
constexpr LexemCode lxCaret = 26;        // ^
constexpr LexemCode lxUnderscore = 27;   // _
constexpr LexemCode lxBackquote = 28;    // `

// Words of the base word table.
constexpr LexemCode lxBaseAND = 29;
constexpr LexemCode lxBaseNOT = 30;
constexpr LexemCode lxBaseOR = 31;

// SQL keywords.
constexpr LexemCode lxALL = 100;
constexpr LexemCode lxAND = 101;
constexpr LexemCode lxAS = 102;
constexpr LexemCode lxASC = 103;
constexpr LexemCode lxBEGIN = 104;
constexpr LexemCode lxBY = 105;
constexpr LexemCode lxCASE = 106;
constexpr LexemCode lxCOMMIT = 107;
constexpr LexemCode lxDELETE = 109;
constexpr LexemCode lxDESC = 110;
constexpr LexemCode lxDISTINCT = 111;
constexpr LexemCode lxELSE = 112;
constexpr LexemCode lxEND = 113;
constexpr LexemCode lxEXECUTE = 114;
constexpr LexemCode lxFETCH = 115;
constexpr LexemCode lxFOR = 116;
constexpr LexemCode lxFROM = 117;
constexpr LexemCode lxFULL = 118;
constexpr LexemCode lxGROUP = 119;
constexpr LexemCode lxHAVING = 120;
constexpr LexemCode lxINNER = 121;
constexpr LexemCode lxINSERT = 122;
constexpr LexemCode lxUnnamedClause = 123;  // a clause code with no key in the SQL table
constexpr LexemCode lxINTO = 124;
constexpr LexemCode lxIS = 125;
constexpr LexemCode lxJOIN = 126;
constexpr LexemCode lxLEFT = 127;
constexpr LexemCode lxLIMIT = 128;
constexpr LexemCode lxLOCK = 129;
constexpr LexemCode lxMINUS = 130;
constexpr LexemCode lxNOT = 131;
constexpr LexemCode lxOFFSET = 132;
constexpr LexemCode lxON = 133;
constexpr LexemCode lxOR = 135;
constexpr LexemCode lxORDER = 136;
constexpr LexemCode lxOUTER = 138;
constexpr LexemCode lxRELEASE = 143;
constexpr LexemCode lxRETURNING = 144;
constexpr LexemCode lxRIGHT = 145;
constexpr LexemCode lxROLLBACK = 146;
constexpr LexemCode lxSAVEPOINT = 147;
constexpr LexemCode lxSELECT = 148;
constexpr LexemCode lxSET = 149;
constexpr LexemCode lxTHEN = 150;
constexpr LexemCode lxTO = 151;
constexpr LexemCode lxTRANSACTION = 152;
constexpr LexemCode lxUNION = 153;
constexpr LexemCode lxUPDATE = 154;
constexpr LexemCode lxWHEN = 155;
constexpr LexemCode lxWHERE = 156;
constexpr LexemCode lxWITH = 157;
constexpr LexemCode lxVALUES = 158;
constexpr LexemCode lxCONFLICT = 163;
constexpr LexemCode lxFIRST = 164;

// Dialect lexers number their own words from here.
constexpr LexemCode lxFirstDialectCode = 1000;

}  // namespace zbx
