// The code of sql_parser.h: SQL tokenizer: "--" line comments, single-quoted strings, double-quoted identifiers.
// Used by the data-access framework, the SQL engine and the DBF engine.
#include "foundation/sql_parser.h"

#include <algorithm>

#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"

namespace zbx {

void TSQLParser::InitParser() {
  TParser::InitParser();
  SymbolLexems = SQLSymbolLexems();
  KeywordLexems = SQLKeywordLexems();
  ClauseLexems = SQLClauseLexems();
  DecimalSeparator = '.';
}

bool TSQLParser::IsAlphaChar(unsigned char ch) const { return TParser::IsAlphaChar(ch) || ch == '#' || ch == '$'; }

bool TSQLParser::IsStringQuote(unsigned char ch) const { return ch == '\''; }

bool TSQLParser::IsIdentQuote(unsigned char ch) const { return ch == '"'; }

bool TSQLParser::IsLineCommentStart(unsigned char ch, int64_t pos) { return ch == '-' && CharAt(pos + 1) == '-'; }

bool TSQLParser::IsJoinKeyword(LexemCode code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}

bool TSQLParser::IsNotStringCode(LexemCode code) const { return code != lexString; }

bool TSQLParser::IsSelectModifierCode(LexemCode code) const { return code == lxALL || code == lxDISTINCT; }

bool TSQLParser::IsDialectCodeA(LexemCode) const { return false; }

bool TSQLParser::IsNullWord(std::string_view text) const { return text == "NULL"; }

bool TSQLParser::IsDialectCodeB(LexemCode) const { return false; }

bool TSQLParser::IsClauseCode(LexemCode code) const { return ClauseLexems && ClauseLexems->IndexOf(code) >= 0; }

namespace {

constexpr LexemCode kQueryStart[] = {lxWITH, lxSELECT};

// Moves the parser past the SELECT of the main query; false when there is none.
bool SkipToQuery(TSQLParser& parser) {
  LexemCode code = parser.SkipToAnyCode(kQueryStart, false);
  if (code == lxWITH) code = parser.SkipToCode(lxSELECT, true);
  return code == lxSELECT;
}

// Reads the tokens after the query start at parenthesis depth 0.
struct ClauseReader {
  TSQLParser& parser;
  std::string_view skipWord;
  int64_t depth = 0;
  bool afterSkipWord = false;
  std::string lexem;

  // The next code; `skipped` tells whether the token before it was the skip word.
  LexemCode Next(bool& skipped) {
    LexemCode code = parser.GetNext(lexem);
    skipped = afterSkipWord;
    afterSkipWord = code != lexString && lexem == skipWord;
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    }
    return code;
  }
};

}  // namespace

std::string FindClause(std::string_view sql, TSQLParserClass parserClass, bool omitComment, LexemCode code,
                       std::string_view skipWord) {
  std::unique_ptr<TSQLParser> parser = parserClass(std::string(sql));
  parser->OmitComment = omitComment;
  if (!SkipToQuery(*parser)) return std::string();
  ClauseReader reader{*parser, skipWord, 0, false, {}};
  int64_t start = -1;
  for (;;) {
    bool skipped;
    LexemCode c = reader.Next(skipped);
    if (c == lexEnd) break;
    if (reader.depth != 0) continue;
    if (c == code && !skipped) {
      start = parser->GetCurrentOffset() + 2;
    } else if (c != code && parser->IsClauseCode(c)) {
      parser->RestorePosition();
      break;
    }
  }
  if (start < 0) return std::string();
  int64_t end = parser->GetCurrentOffset();  // 1-based index of the last character
  int64_t size = static_cast<int64_t>(sql.size());
  if (start > size || end < start) return std::string();
  return std::string(sql.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min(end, size) - start + 1)));
}

std::string FindFromClause(std::string_view sql, TSQLParserClass parserClass, bool omitComment,
                           std::string_view skipWord) {
  return FindClause(sql, parserClass, omitComment, lxFROM, skipWord);
}

std::string FindWhereClause(std::string_view sql, TSQLParserClass parserClass, bool omitComment,
                            std::string_view skipWord) {
  return FindClause(sql, parserClass, omitComment, lxWHERE, skipWord);
}

void InsertWhereCondition(std::string_view sql, std::string& condition, TSQLParserClass parserClass,
                          bool omitComment, std::string_view skipWord, int64_t& wherePos, int64_t& insertPos) {
  wherePos = -1;
  insertPos = -1;
  std::unique_ptr<TSQLParser> parser = parserClass(std::string(sql));
  parser->OmitComment = omitComment;
  if (!SkipToQuery(*parser)) return;
  ClauseReader reader{*parser, skipWord, 0, false, {}};
  bool whereSeen = false;
  bool fromSeen = false;
  bool atEnd = false;
  LexemCode previous = lexEnd;
  LexemCode current = lexEnd;
  for (;;) {
    bool skipped;
    previous = current;
    current = reader.Next(skipped);
    if (current == lexEnd) {
      atEnd = true;
      break;
    }
    if (reader.depth != 0) continue;
    if (current == lxWHERE && !skipped) {
      whereSeen = true;
      wherePos = parser->GetCurrentOffset() + 2;
    } else if (current == lxFROM && !skipped) {
      fromSeen = true;
    }
    if (fromSeen && current != lxWHERE && parser->IsClauseCode(current)) break;
  }
  if (atEnd && previous == lxSemicolon)
    insertPos = parser->GetPrevTokenOffset();
  else
    insertPos = parser->GetTokenOffset();

  if (!whereSeen) {
    condition = "\r\nWHERE " + condition;
    wherePos = insertPos + 1;
  } else if (previous == lexComment) {
    condition = "\r\n) AND " + condition;
  } else if (wherePos > insertPos) {
    condition = " " + condition;
    wherePos = insertPos + 1;
  } else {
    condition = ") AND " + condition;
  }
}

std::string AddWhereCondition(std::string_view sql, std::string_view condition, TSQLParserClass parserClass,
                              bool omitComment, std::string_view skipWord) {
  std::string result(sql);
  size_t first = 0;
  size_t last = condition.size();
  while (first < last && static_cast<unsigned char>(condition[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(condition[last - 1]) < 33) --last;
  if (first == last) return result;
  std::string text(condition);
  int64_t wherePos;
  int64_t insertPos;
  InsertWhereCondition(sql, text, parserClass, omitComment, skipWord, wherePos, insertPos);
  if (wherePos == -1) return result;
  int64_t size = static_cast<int64_t>(result.size());
  result.insert(static_cast<size_t>(std::clamp<int64_t>(insertPos, 0, size)), text);
  if (insertPos >= wherePos) result.insert(static_cast<size_t>(std::clamp<int64_t>(wherePos - 1, 0, size)), "(");
  return result;
}

}  // namespace zbx
