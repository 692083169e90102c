/*
 * Checks the DBF lexer against the SQL lexer. DBF-only words such as ZAP, PACK and NEXTVALUE get
 * their own codes in any letter case. Every SQL keyword keeps its SQL code. All other text splits
 * into the same lexemes with the same codes. Both lexers are driven through one helper, so each
 * gets the same text and the same blank and comment settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf_parser.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"
#include "foundation/sql_parser.h"

using namespace zbx;

namespace {

using Tokens = std::vector<std::pair<LexemCode, std::string>>;

// Creates a parser of type P and sets both omit flags before the first GetNext. It then collects
// each (code, lexeme) pair until lexEnd, which is never stored.
template <class P>
Tokens Lex(const std::string& text, bool omitBlank = true, bool omitComment = false) {
  auto parser = TParser::Create<P>(text);
  parser->OmitBlank = omitBlank;
  parser->OmitComment = omitComment;
  Tokens out;
  std::string lexem;
  for (LexemCode code; (code = parser->GetNext(lexem)) != lexEnd;) out.emplace_back(code, lexem);
  return out;
}

// Gives lexEnd unless the word lexes to exactly one token, so input that splits into two tokens
// cannot pass as a keyword.
LexemCode CodeOf(const std::string& word) {
  Tokens t = Lex<TDBFParser>(word);
  return t.size() == 1 ? t[0].first : lexEnd;
}

}  // namespace

TEST(DBFParser, DbfWordsAndSqlKeywords) {
  for (const char* zap : {"zap", "Zap", "ZAP"}) EXPECT_EQ(CodeOf(zap), lxDbfZAP) << zap;
  EXPECT_EQ(CodeOf("NEXTVALUE"), lxDbfNEXTVALUE);
  // Only the joined word is a keyword; its halves on their own stay identifiers.
  EXPECT_EQ(CodeOf("NEXT"), lexIdentifier);
  EXPECT_EQ(CodeOf("VALUE"), lexIdentifier);

  // This table holds 25 DBF-only words with fixed codes, followed by three words that keep their
  // SQL codes.
  const std::pair<const char*, LexemCode> words[] = {
      {"CREATE", 1000},  {"DROP", 1001},    {"TABLE", 1002},   {"PACK", 1003},      {"MEMO", 1004},
      {"DBF", 1005},     {"ZAP", 1006},     {"REINDEX", 1007}, {"ALTER", 1008},     {"ADD", 1009},
      {"COLUMN", 1010},  {"NULL", 1012},    {"PRIMARY", 1013}, {"UNIQUE", 1014},    {"DEFAULT", 1016},
      {"NEXTVALUE", 1018}, {"STEP", 1019},  {"INDEX", 1020},   {"FOREIGN", 1022},   {"CHECK", 1024},
      {"IN", 1025},      {"COLLATE", 1026}, {"EXCEPT", 1028},  {"IF", 1053},        {"EXISTS", 1054},
      // The words the SQL table already holds keep their SQL codes.
      {"ON", lxON},      {"DELETE", lxDELETE}, {"CASE", lxCASE},
  };
  for (const auto& [word, code] : words) EXPECT_EQ(CodeOf(word), code) << word;
  // Every SQL keyword keeps its code.
  const TLexemList* sql = SQLKeywordLexems();
  for (int32_t i = 0; i < sql->GetCount(); ++i) EXPECT_EQ(CodeOf(sql->GetKey(i)), sql->GetValue(i)) << sql->GetKey(i);
  // The DBF table is the SQL table plus exactly the 25 DBF-only words, so the shared words ON,
  // DELETE and CASE add no entries.
  EXPECT_EQ(DBFKeywordLexems()->GetCount(), sql->GetCount() + 25);
}

// Apart from the keywords, a DBF statement tokenises as SQL does.
TEST(DBFParser, TokenisesAsTheSqlLexer) {
  const std::string texts[] = {
      "CREATE TABLE \"My Table\" (id N(10, 2) DEFAULT -1.5, name C(20)) -- note\n;",
      "ALTER TABLE t ADD COLUMN c VARCHAR(10) COLLATE x; DROP INDEX i ON t",
      "select 'it''s', a.b, 3.25e2 from [t] where x <> ? /* c */",
  };
  for (const std::string& text : texts) {
    // Each text is lexed under all four combinations of the blank and comment flags.
    for (bool omitBlank : {true, false}) {
      for (bool omitComment : {true, false}) {
        Tokens dbf = Lex<TDBFParser>(text, omitBlank, omitComment);
        Tokens sql = Lex<TSQLParser>(text, omitBlank, omitComment);
        ASSERT_EQ(dbf.size(), sql.size()) << text;
        for (size_t i = 0; i < dbf.size(); ++i) {
          EXPECT_EQ(dbf[i].second, sql[i].second) << text;
          // Where SQL sees an identifier, the DBF lexer may give either an identifier or a dialect
          // keyword code.
          if (sql[i].first != lexIdentifier) EXPECT_EQ(dbf[i].first, sql[i].first) << dbf[i].second;
          else EXPECT_TRUE(dbf[i].first == lexIdentifier || dbf[i].first >= lxFirstDialectCode) << dbf[i].second;
        }
      }
    }
  }
  Tokens t = Lex<TDBFParser>("PACK MEMO orders;");
  EXPECT_EQ(t, (Tokens{{lxDbfPACK, "PACK"}, {lxDbfMEMO, "MEMO"}, {lexIdentifier, "orders"}, {lxSemicolon, ";"}}));
}
