// The code of dbf_parser.h: the tokenizer of DBF statements: the SQL tokenizer with the DBF keyword table. Used
// within the DBF engine.
#include "dbf/dbf_parser.h"

#include <memory>

#include "foundation/errors.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"

namespace zbx {
namespace {

constexpr LexemEntry kDbfWords[] = {
    {"CREATE", lxDbfCREATE},   {"DROP", lxDbfDROP},       {"TABLE", lxDbfTABLE},
    {"PACK", lxDbfPACK},       {"MEMO", lxDbfMEMO},       {"DBF", lxDbfDBF},
    {"ZAP", lxDbfZAP},         {"REINDEX", lxDbfREINDEX}, {"ALTER", lxDbfALTER},
    {"ADD", lxDbfADD},         {"COLUMN", lxDbfCOLUMN},   {"NULL", lxDbfNULL},
    {"PRIMARY", lxDbfPRIMARY}, {"UNIQUE", lxDbfUNIQUE},   {"DEFAULT", lxDbfDEFAULT},
    {"NEXTVALUE", lxDbfNEXTVALUE}, {"STEP", lxDbfSTEP},   {"INDEX", lxDbfINDEX},
    {"ON", lxDbfON},           {"FOREIGN", lxDbfFOREIGN}, {"DELETE", lxDbfDELETE},
    {"CHECK", lxDbfCHECK},     {"IN", lxDbfIN},           {"COLLATE", lxDbfCOLLATE},
    {"CASE", lxDbfCASE},       {"EXCEPT", lxDbfEXCEPT},   {"IF", lxDbfIF},
    {"EXISTS", lxDbfEXISTS},
};

std::unique_ptr<TLexemList> keywords;

}  // namespace

void TDBFParser::InitParser() {
  TSQLParser::InitParser();
  KeywordLexems = DBFKeywordLexems();
}

const TLexemList* DBFKeywordLexems() {
  ZBX_ASSERT(keywords != nullptr, "DBFParser");
  return keywords.get();
}

void InitDBFLexemTables() {
  auto table = std::make_unique<TLexemList>();
  const TLexemList* sql = SQLKeywordLexems();
  table->Assign(*sql);
  // A word the SQL table already holds keeps its SQL code: a sorted table must not hold a
  // word twice, or the lookup would answer either code.
  for (const LexemEntry& e : kDbfWords)
    if (sql->FindLexem(e.key) < 0) table->Add(e.key, e.code);
  table->Sort();
  keywords = std::move(table);
}

void FiniDBFLexemTables() { keywords.reset(); }

}  // namespace zbx
