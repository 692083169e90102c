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
constexpr LexemCode kValues[] = {lxVALUES};

// Moves the parser past the SELECT of the main query; false when there is none. `queryStart`,
// when given, receives the 0-based offset where the query's first token (and its blanks) begin.
bool SkipToQuery(TSQLParser& parser, int64_t* queryStart = nullptr) {
  LexemCode code = parser.SkipToAnyCode(kQueryStart, false);
  if (queryStart) *queryStart = parser.GetTokenOffset();
  if (code == lxWITH) code = parser.SkipToCode(lxSELECT, true);
  return code == lxSELECT;
}

// Words that join or end SELECTs, which the keyword tables have no code for: the compound
// operators besides UNION and MINUS, and the WINDOW clause (which follows WHERE).
bool IsWord(const TSQLParser& parser, LexemCode code, std::string_view word) {
  if (code != lexIdentifier) return false;
  const std::string& text = parser.GetLexem();
  return std::equal(text.begin(), text.end(), word.begin(), word.end(),
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
}
bool IsCompoundOperator(const TSQLParser& parser, LexemCode code) {
  return code == lxUNION || code == lxMINUS || IsWord(parser, code, "EXCEPT") || IsWord(parser, code, "INTERSECT");
}

// Whether the statement is a bare VALUES list ("VALUES (1, 'x'), (9, 'y')", after a WITH clause
// too): a query of its own, whose rows a condition filters only from outside.
bool IsValuesQuery(std::string_view sql, TSQLParserClass parserClass) {
  std::unique_ptr<TSQLParser> parser = parserClass(std::string(sql));
  parser->OmitComment = true;
  LexemCode code = parser->GetNextCode();
  if (code != lxWITH) return code == lxVALUES;
  // The statement after the WITH clause.
  int64_t depth = 0;
  for (;;) {
    code = parser->GetNextCode();
    if (code == lexEnd) return false;
    if (code == lxLeftParen) ++depth;
    if (code == lxRightParen) --depth;
    if (depth != 0) continue;
    if (code == lxVALUES) return true;
    if (code == lxSELECT || code == lxINSERT || code == lxUPDATE || code == lxDELETE ||
        IsWord(*parser, code, "REPLACE"))
      return false;
  }
}

// Reads the tokens after the query start at parenthesis depth 0.
struct ClauseReader {
  TSQLParser& parser;
  std::string_view skipWord;
  int64_t depth = 0;
  bool afterSkipWord = false;
  bool afterParamMark = false;
  // The token read last is a parameter's name (":limit", "@order"): no keyword, whatever its word.
  bool parameterName = false;
  std::string lexem{};

  // The next code; `skipped` tells whether the token before it was the skip word.
  LexemCode Next(bool& skipped) {
    LexemCode code = parser.GetNext(lexem);
    skipped = afterSkipWord;
    afterSkipWord = code != lexString && lexem == skipWord;
    parameterName = afterParamMark && code != lexString && code != lexEnd;
    afterParamMark = code == lxColon || code == lxAt;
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
  ClauseReader reader{*parser, skipWord};
  int64_t start = -1;
  for (;;) {
    bool skipped;
    LexemCode c = reader.Next(skipped);
    if (c == lexEnd) break;
    if (reader.depth != 0 || reader.parameterName) continue;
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

namespace {

// The offset of the first character at or after `offset` that is no blank (a token's offset
// takes the blanks before it).
size_t SkipBlanks(std::string_view sql, int64_t offset) {
  size_t at = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(sql.size())));
  while (at < sql.size() && static_cast<unsigned char>(sql[at]) <= ' ') ++at;
  return at;
}

// Where a condition goes into a query, read once.
struct QueryShape {
  bool compound = false;        // SELECTs joined by UNION, EXCEPT, INTERSECT or MINUS, or a VALUES list
  bool whereSeen = false;
  int64_t queryStart = -1;      // 0-based offset of the query's first token; -1: no query
  int64_t wherePos = -1;        // 1-based index of the main WHERE's condition
  int64_t insertPos = -1;       // 0-based offset right after the query part the condition ends
  int64_t tailPos = -1;         // 0-based offset of a compound's own ORDER BY or LIMIT; -1: none
  bool tailAfterComment = false;
  LexemCode previous = lexEnd;  // the token before the one that stopped the reading
};

QueryShape ReadQueryShape(std::string_view sql, TSQLParserClass parserClass, bool omitComment,
                          std::string_view skipWord) {
  QueryShape shape;
  std::unique_ptr<TSQLParser> parser = parserClass(std::string(sql));
  parser->OmitComment = omitComment;
  int64_t queryStart;
  if (IsValuesQuery(sql, parserClass)) {
    // Read as a compound: its rows filtered from outside, before its own ORDER BY and LIMIT.
    parser->SkipToAnyCode(kValues, false);
    shape.queryStart = 0;
    shape.compound = true;
  } else if (SkipToQuery(*parser, &queryStart)) {
    shape.queryStart = queryStart;
  } else {
    return shape;
  }
  ClauseReader reader{*parser, skipWord};
  bool fromSeen = false;
  bool atEnd = false;
  LexemCode current = lexEnd;
  for (;;) {
    bool skipped;
    shape.previous = current;
    current = reader.Next(skipped);
    if (current == lexEnd) {
      atEnd = true;
      break;
    }
    if (shape.wherePos == 0) shape.wherePos = static_cast<int64_t>(SkipBlanks(sql, parser->GetTokenOffset())) + 1;
    if (reader.depth != 0 || reader.parameterName) continue;
    if (shape.compound) {  // a compound is read to its end
      if (shape.tailPos < 0 && (current == lxORDER || current == lxLIMIT) && !skipped) {
        shape.tailPos = parser->GetTokenOffset();
        shape.tailAfterComment = shape.previous == lexComment;
      }
      continue;
    }
    if (IsCompoundOperator(*parser, current)) {
      shape.compound = true;
    } else if (current == lxWHERE && !skipped) {
      shape.whereSeen = true;
      shape.wherePos = 0;  // the next token's start, taken with it
    } else if (current == lxFROM && !skipped) {
      fromSeen = true;
    } else if (fromSeen && current != lxWHERE &&
               (parser->IsClauseCode(current) || IsWord(*parser, current, "WINDOW"))) {
      break;
    }
  }
  if (atEnd && shape.previous == lxSemicolon)
    shape.insertPos = parser->GetPrevTokenOffset();
  else
    shape.insertPos = parser->GetTokenOffset();
  // A WHERE with nothing after it.
  if (shape.wherePos == 0) shape.wherePos = shape.insertPos + 1;
  return shape;
}

// The text to insert for a plain (not compound) query and the index before which "(" goes.
void PlaceCondition(std::string_view sql, const QueryShape& shape, std::string& condition, int64_t& wherePos) {
  wherePos = shape.wherePos;
  if (!shape.whereSeen) {
    condition = "\r\nWHERE " + condition;
    wherePos = shape.insertPos + 1;
  } else if (shape.previous == lexComment) {
    condition = "\r\n) AND " + condition;
  } else if (wherePos > shape.insertPos) {
    condition = " " + condition;
    wherePos = shape.insertPos + 1;
  } else {
    condition = ") AND " + condition;
  }
  // A clause word written right after the condition's end ("WHERE b='x'LIMIT 3") is kept apart.
  const auto at = static_cast<size_t>(shape.insertPos);
  if (at < sql.size() && static_cast<unsigned char>(sql[at]) > ' ' && sql[at] != ';') condition += ' ';
}

}  // namespace

void InsertWhereCondition(std::string_view sql, std::string& condition, TSQLParserClass parserClass,
                          bool omitComment, std::string_view skipWord, int64_t& wherePos, int64_t& insertPos) {
  const QueryShape shape = ReadQueryShape(sql, parserClass, omitComment, skipWord);
  wherePos = insertPos = -1;
  if (shape.queryStart < 0 || shape.compound) return;
  insertPos = shape.insertPos;
  PlaceCondition(sql, shape, condition, wherePos);
}

std::string AddWhereCondition(std::string_view sql, std::string_view condition, TSQLParserClass parserClass,
                              bool omitComment, std::string_view skipWord) {
  std::string result(sql);
  size_t first = 0;
  size_t last = condition.size();
  while (first < last && static_cast<unsigned char>(condition[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(condition[last - 1]) < 33) --last;
  if (first == last) return result;
  const QueryShape shape = ReadQueryShape(sql, parserClass, omitComment, skipWord);
  if (shape.queryStart < 0) return result;
  // A condition that ends in a line comment ends with a line break, so that the comment does not
  // take what follows it (its closing parenthesis, the statement's ORDER BY or LIMIT).
  bool endsInComment = false;
  {
    std::unique_ptr<TSQLParser> parser = parserClass(std::string(condition.substr(first, last - first)));
    parser->OmitBlank = true;
    parser->OmitComment = false;
    for (LexemCode code = parser->GetNextCode(); code != lexEnd; code = parser->GetNextCode())
      endsInComment = code == lexComment;
  }
  const int64_t size = static_cast<int64_t>(result.size());
  const auto at = [size](int64_t offset) { return static_cast<size_t>(std::clamp<int64_t>(offset, 0, size)); };
  if (shape.compound) {
    // The condition filters every row of the compound, not those of its first SELECT: the
    // query becomes a subquery. Its ORDER BY and LIMIT stay outside, so that the condition
    // filters before them, as a plain query's WHERE does.
    // After a comment returned as a token the closing parenthesis goes on a line of its own.
    const bool afterComment = shape.tailPos >= 0 ? shape.tailAfterComment : shape.previous == lexComment;
    const char* close = afterComment ? "\r\n)\r\nWHERE " : ")\r\nWHERE ";
    const size_t closeAt = at(shape.tailPos >= 0 ? shape.tailPos : shape.insertPos);
    std::string text = close + std::string(condition);
    if (endsInComment)
      text += "\r\n";
    else if (closeAt < sql.size() && static_cast<unsigned char>(sql[closeAt]) > ' ' && sql[closeAt] != ';') text += ' ';
    result.insert(closeAt, text);
    result.insert(at(shape.queryStart), "SELECT * FROM (");
    return result;
  }
  // Joined to a condition of the query's own, the added one is put in parentheses too: its OR
  // must not reach out of it ("WHERE (a=1) AND (c IS NULL OR b=2)"). After a comment the closing
  // parenthesis goes on a line of its own.
  std::string text(condition);
  const bool parenthesized = shape.whereSeen && shape.wherePos <= shape.insertPos;
  if (parenthesized) text = "(" + text + (endsInComment ? "\r\n)" : ")");
  int64_t wherePos;
  PlaceCondition(sql, shape, text, wherePos);
  if (endsInComment && !parenthesized) text += "\r\n";
  result.insert(at(shape.insertPos), text);
  if (shape.insertPos >= wherePos) result.insert(at(wherePos - 1), "(");
  return result;
}

}  // namespace zbx
