// The code of lexem_tables.h: process-wide lexeme tables, built by InitLexemTables at start-up (each filled and
// sorted) and shared by every lexer. Used across the library.
#include "foundation/lexem_tables.h"

#include <memory>

#include "foundation/lexem_codes.h"
#include "foundation/lexem_list.h"

namespace zbx {
namespace {

// MakeLexemList sorts each table, so the order of the rows here has no effect on lookups. Keys
// must be upper case, because FindLexem upper-cases only the token, never the keys.
constexpr LexemEntry kBaseSymbols[] = {
    {"!", lxExclamation}, {"\"", lxDoubleQuote}, {"#", lxHash},       {"$", lxDollar},      {"%", lxPercent},
    {"&", lxAmpersand},   {"'", lxQuote},        {"(", lxLeftParen},  {")", lxRightParen},  {"*", lxAsterisk},
    {"+", lxPlus},        {",", lxComma},        {"-", lxMinus},      {".", lxDot},         {"/", lxSlash},
    {":", lxColon},       {";", lxSemicolon},    {"<", lxLess},       {"=", lxEqual},       {">", lxGreater},
    {"?", lxQuestion},    {"@", lxAt},           {"[", lxLeftBracket}, {"\\", lxBackslash}, {"]", lxRightBracket},
    {"^", lxCaret},       {"_", lxUnderscore},   {"`", lxBackquote},
};

constexpr LexemEntry kBaseKeywords[] = {{"AND", lxBaseAND}, {"NOT", lxBaseNOT}, {"OR", lxBaseOR}};

// A subset of the base symbols that reuses the base codes, so a character gets the same code from
// either table.
constexpr LexemEntry kSQLSymbols[] = {
    {"(", lxLeftParen}, {")", lxRightParen}, {"*", lxAsterisk}, {",", lxComma},    {".", lxDot}, {"/", lxSlash},
    {":", lxColon},     {";", lxSemicolon},  {"=", lxEqual},    {"?", lxQuestion}, {"@", lxAt},
};

// Codes leave gaps (108, 134 and 159-162 are unused). Code 123 is not here because it belongs only
// to the clause list.
constexpr LexemEntry kSQLKeywords[] = {
    {"ALL", lxALL},
    {"AND", lxAND},
    {"AS", lxAS},
    {"ASC", lxASC},
    {"BEGIN", lxBEGIN},
    {"BY", lxBY},
    {"CASE", lxCASE},
    {"COMMIT", lxCOMMIT},
    {"DELETE", lxDELETE},
    {"DESC", lxDESC},
    {"DISTINCT", lxDISTINCT},
    {"ELSE", lxELSE},
    {"END", lxEND},
    {"EXECUTE", lxEXECUTE},
    {"FETCH", lxFETCH},
    {"FOR", lxFOR},
    {"FROM", lxFROM},
    {"FULL", lxFULL},
    {"GROUP", lxGROUP},
    {"HAVING", lxHAVING},
    {"INNER", lxINNER},
    {"INSERT", lxINSERT},
    {"INTO", lxINTO},
    {"IS", lxIS},
    {"JOIN", lxJOIN},
    {"LEFT", lxLEFT},
    {"LIMIT", lxLIMIT},
    {"LOCK", lxLOCK},
    {"MINUS", lxMINUS},
    {"NOT", lxNOT},
    {"OFFSET", lxOFFSET},
    {"ON", lxON},
    {"OR", lxOR},
    {"ORDER", lxORDER},
    {"OUTER", lxOUTER},
    {"RELEASE", lxRELEASE},
    {"RETURNING", lxRETURNING},
    {"RIGHT", lxRIGHT},
    {"ROLLBACK", lxROLLBACK},
    {"SAVEPOINT", lxSAVEPOINT},
    {"SELECT", lxSELECT},
    {"SET", lxSET},
    {"THEN", lxTHEN},
    {"TO", lxTO},
    {"TRANSACTION", lxTRANSACTION},
    {"UNION", lxUNION},
    {"UPDATE", lxUPDATE},
    {"WHEN", lxWHEN},
    {"WHERE", lxWHERE},
    {"WITH", lxWITH},
    {"VALUES", lxVALUES},
    {"CONFLICT", lxCONFLICT},
    {"FIRST", lxFIRST},
};
// Adding or removing a keyword fails to compile until this count is changed to match.
static_assert(std::size(kSQLKeywords) == 53);

// The clause list keeps this order, so IndexOf gives each code's position in it: lxHAVING gives 2.
// lxUnnamedClause can be found only by its code, since no keyword maps to it.
constexpr LexemCode kSQLClauses[] = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxUnnamedClause, lxMINUS, lxORDER};

// Each of these stays null until InitLexemTables runs and again after FiniLexemTables.
std::unique_ptr<TLexemList> baseSymbols;
std::unique_ptr<TLexemList> baseKeywords;
std::unique_ptr<TLexemList> sqlSymbols;
std::unique_ptr<TLexemList> sqlKeywords;
std::unique_ptr<TClauseList> sqlClauses;

}  // namespace

// These return borrowed pointers that become invalid when the tables are reset or built again.
const TLexemList* BaseSymbolLexems() { return baseSymbols.get(); }
const TLexemList* BaseKeywordLexems() { return baseKeywords.get(); }
const TLexemList* SQLSymbolLexems() { return sqlSymbols.get(); }
const TLexemList* SQLKeywordLexems() { return sqlKeywords.get(); }
const TClauseList* SQLClauseLexems() { return sqlClauses.get(); }

// Calling this again destroys each earlier table when the new one is assigned, so any pointer
// taken before then dangles.
void InitLexemTables() {
  baseSymbols = MakeLexemList(kBaseSymbols);
  baseKeywords = MakeLexemList(kBaseKeywords);
  sqlSymbols = MakeLexemList(kSQLSymbols);
  sqlKeywords = MakeLexemList(kSQLKeywords);
  sqlClauses = std::make_unique<TClauseList>();
  for (LexemCode code : kSQLClauses) sqlClauses->Add(code);
}

// After this step every accessor above returns null.
void FiniLexemTables() {
  // In creation order.
  baseSymbols.reset();
  baseKeywords.reset();
  sqlSymbols.reset();
  sqlKeywords.reset();
  sqlClauses.reset();
}

}  // namespace zbx
