// Process-wide lexeme tables, built by InitLexemTables at start-up (each filled and sorted) and shared by every
// lexer. Used across the library.
#pragma once

namespace zbx {

class TLexemList;
class TClauseList;

// Process-wide lexeme tables, built by InitLexemTables at start-up (each filled
// and sorted) and shared by every lexer. Dialect lexers copy them into tables
// of their own before adding codes.
const TLexemList* BaseSymbolLexems();   // the 28 symbol characters, codes 1-28
const TLexemList* BaseKeywordLexems();  // AND 29, NOT 30, OR 31
const TLexemList* SQLSymbolLexems();    // ( ) * , . / : ; = ? @ with the base codes
const TLexemList* SQLKeywordLexems();   // the SQL keywords, codes 100-164
const TClauseList* SQLClauseLexems();   // WHERE GROUP HAVING UNION 123 MINUS ORDER

void InitLexemTables();
void FiniLexemTables();

}  // namespace zbx
