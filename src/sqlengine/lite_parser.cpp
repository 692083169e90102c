// The code of lite_parser.h: the SQL lexer of the SQLite dialect. Used within the SQL engine.
#include "sqlengine/lite_parser.h"

#include <memory>

#include "foundation/errors.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"

namespace zbx {
namespace {

constexpr LexemEntry kLiteKeywords[] = {
    {"ALTER", lxALTER},     {"CREATE", lxCREATE},   {"PRAGMA", lxPRAGMA}, {"TRIGGER", lxTRIGGER},
    {"DROP", lxDROP},       {"DEFAULT", lxDEFAULT}, {"INDEX", lxINDEX},   {"FOREIGN", lxFOREIGN},
    {"TABLE", lxTABLE},     {"FIELD", lxFIELD},     {"ADD", lxADD},       {"UNIQUE", lxUNIQUE},
    {"ORDER", lxORDER},     {"DATE", lxDATE},       {"TYPE", lxTYPE},     {"CHECK", lxCHECK},
    {"USER", lxUSER},
};

std::unique_ptr<TLexemList> liteKeywords;
std::unique_ptr<TClauseList> liteClauses;

}  // namespace

void InitLiteParserTables() {
  liteKeywords = std::make_unique<TLexemList>();
  liteKeywords->Assign(*SQLKeywordLexems());
  // ORDER is in the SQL list already, with the same code.
  for (const LexemEntry& e : kLiteKeywords)
    if (liteKeywords->IndexOf(e.key) < 0) liteKeywords->Add(e.key, e.code);
  liteKeywords->Sort();

  liteClauses = std::make_unique<TClauseList>();
  const TClauseList& sqlClauses = *SQLClauseLexems();
  for (int32_t i = 0; i < sqlClauses.GetCount(); ++i) liteClauses->Add(sqlClauses.GetItem(i));
  liteClauses->Add(lxLIMIT);
}

const TLexemList& LiteKeywordLexems() {
  ZBX_ASSERT(liteKeywords != nullptr, "LiteParser");
  return *liteKeywords;
}

void FiniLiteParserTables() {
  liteKeywords.reset();
  liteClauses.reset();
}

void TLiteParser::InitParser() {
  TSQLParser::InitParser();
  ZBX_ASSERT(liteKeywords != nullptr, "LiteParser");
  KeywordLexems = liteKeywords.get();
  ClauseLexems = liteClauses.get();
}

bool TLiteParser::IsIdentQuote(unsigned char ch) const { return ch == '"' || ch == '[' || ch == '`'; }

void TLiteParser::ScanQuoted(unsigned char quote) {
  if (quote == '[') {
    TSQLParser::ScanQuoted(']');
    return;
  }
  // A doubled quote stands for one quote inside the text or name.
  TSQLParser::ScanQuoted(quote);
  while (!AtEnd(pos_) && !AtEnd(pos_ + 1) && CharAt(pos_ + 1) == quote) {
    pos_ += 2;
    TSQLParser::ScanQuoted(quote);
  }
}

}  // namespace zbx
