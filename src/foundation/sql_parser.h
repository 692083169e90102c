// SQL tokenizer: "--" line comments, single-quoted strings, double-quoted identifiers. Used by the data-access
// framework, the SQL engine and the DBF engine.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "foundation/parser.h"

namespace zbx {

class TClauseList;

// SQL tokenizer: "--" line comments, single-quoted strings, double-quoted
// identifiers (text with the quotes), "#" and "$" as letters, the SQL symbol
// and keyword tables and "." as decimal separator.
class TSQLParser : public TParser {
public:
  using TParser::TParser;

  void InitParser() override;
  bool IsAlphaChar(unsigned char ch) const override;
  bool IsStringQuote(unsigned char ch) const override;
  bool IsIdentQuote(unsigned char ch) const override;
  bool IsLineCommentStart(unsigned char ch, int64_t pos) override;

  virtual bool IsJoinKeyword(LexemCode code) const;
  virtual bool IsNotStringCode(LexemCode code) const;
  virtual bool IsSelectModifierCode(LexemCode code) const;
  virtual bool IsDialectCodeA(LexemCode code) const;
  virtual bool IsNullWord(std::string_view text) const;
  virtual bool IsDialectCodeB(LexemCode code) const;
  bool IsClauseCode(LexemCode code) const;

  // Shared, not owned.
  const TClauseList* ClauseLexems = nullptr;
};

// Stands for TSQLParser or a descendant where a parser class is passed: makes
// an initialised parser over a text.
using TSQLParserClass = std::unique_ptr<TSQLParser> (*)(std::string text);

template <class P>
std::unique_ptr<TSQLParser> SQLParserClassOf(std::string text) {
  return TParser::Create<P>(std::move(text));
}

// The text of a SELECT's clause `code` at parenthesis depth 0 (after the
// keyword and one blank, up to the next clause keyword); empty when there is
// none. A keyword right after a `skipWord` token is not taken for the clause.
std::string FindClause(std::string_view sql, TSQLParserClass parserClass, bool omitComment, LexemCode code,
                       std::string_view skipWord);
std::string FindFromClause(std::string_view sql, TSQLParserClass parserClass, bool omitComment,
                           std::string_view skipWord);
std::string FindWhereClause(std::string_view sql, TSQLParserClass parserClass, bool omitComment,
                            std::string_view skipWord);

// Prepares the addition of `condition` to a SELECT's WHERE clause: `condition`
// becomes the text to insert at 0-based offset insertPos, and wherePos is the
// 1-based index before which "(" goes when insertPos >= wherePos. Both are -1
// when the text holds no SELECT, or a compound one (SELECTs joined by UNION,
// EXCEPT, INTERSECT or MINUS), whose first SELECT is not the whole query. The
// WHERE goes before a WINDOW clause.
void InsertWhereCondition(std::string_view sql, std::string& condition, TSQLParserClass parserClass,
                          bool omitComment, std::string_view skipWord, int64_t& wherePos, int64_t& insertPos);

// `sql` with `condition` added to its WHERE clause (the existing condition and
// the added one each put in parentheses and joined with AND); unchanged for a
// blank condition. A
// compound query becomes a subquery the condition filters:
// "SELECT * FROM (<query>)\r\nWHERE <condition>".
std::string AddWhereCondition(std::string_view sql, std::string_view condition, TSQLParserClass parserClass,
                              bool omitComment, std::string_view skipWord);

}  // namespace zbx
