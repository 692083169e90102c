// The code of sql_info.h: identifier rules of a SQL dialect. Used by the data-access framework, the SQL engine and
// the DBF engine.
#include "access/sql_info.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "access/cr_tables_info.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"
#include "foundation/number_text.h"
#include "platform/case_map.h"

namespace zbx {
namespace {

// These tests are ASCII only, so any other byte, including every byte of a multi-byte UTF-8
// character, is neither upper nor lower case, and the quoting checks below treat it as needing
// quotes.
bool IsUpperAscii(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool IsLowerAscii(char ch) { return ch >= 'a' && ch <= 'z'; }
bool IsDigitAscii(char ch) { return ch >= '0' && ch <= '9'; }

// `value` enclosed in `quote`, each `quote` inside doubled.
std::string QuoteDoubling(std::string_view value, char quote) {
  // The reserve covers the two enclosing quotes. Each inner quote adds one more character, so with
  // quote `"` the value a"b becomes "a""b".
  std::string out;
  out.reserve(value.size() + 2);
  out += quote;
  for (char ch : value) {
    out += ch;
    if (ch == quote) out += quote;
  }
  out += quote;
  return out;
}

// A name in double quotes whose inner double quotes are doubled: the quoted form that QuoteName
// chooses for names holding the right quote of a dialect with two quote characters.
bool IsDoubleQuoted(std::string_view value) {
  // The size check comes first, so the body substring is never taken from a value shorter than two
  // characters. "a""b" passes, but "a"b" fails because its inner quote is not doubled.
  return value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
         QuotesDoubled(value.substr(1, value.size() - 2), '"');
}

// Every code above lxBackquote is treated as a keyword, so a keyword can still be one part of a
// dotted table name.
bool IsWordCode(LexemCode code) { return code == lexIdentifier || code > lxBackquote; }
bool IsKeywordCode(LexemCode code) { return code > lxBackquote; }

// Moves past the first SELECT (at any parenthesis level) or, when a WITH comes first, past the
// next SELECT at the level of that WITH. False when there is none.
bool SkipToSelect(TSQLParser& parser) {
  // Any other token, including an opening parenthesis, is passed over. For a WITH, the result
  // depends only on whether SkipToCode stops on a SELECT.
  for (;;) {
    LexemCode code = parser.GetNextCode();
    if (code == lexEnd) return false;
    if (code == lxSELECT) return true;
    if (code == lxWITH) return parser.SkipToCode(lxSELECT, true) == lxSELECT;
  }
}

// Reads up to the parenthesis that closes one already open.
void SkipParenthesised(TSQLParser& parser) {
  // The depth starts at 1 because the caller has already read the opening parenthesis. The end of
  // the text stops the loop, so an unbalanced text returns instead of looping.
  int64_t depth = 1;
  while (depth > 0) {
    LexemCode code = parser.GetNextCode();
    if (code == lexEnd) return;
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    }
  }
}

// The reader of a FROM list. Parenthesised table lists are followed with a depth counter, so
// deep nesting costs no stack.
class TableListReader {
public:
  TableListReader(const TSQLInfo& info, TSQLParser& parser, TCRTablesInfo& tables)
      : info_(info), parser_(parser), tables_(tables) {
    // The tables already in the list are seeded into the lookup, so reading the same FROM list
    // again adds nothing twice.
    for (const auto& table : tables.Items) Remember(table->TableName, table->TableAlias);
  }

  // At depth 0, a closing parenthesis or a clause word ends the list. A "(" opens either a
  // subquery, which is skipped whole, or a nested table list counted in depth_. For example, "(a,
  // b) c" adds a and b, and the group's alias c is passed over after the ")".
  void Read() {
    LexemCode code = Next();
    for (;;) {
      if (code == lexEnd) return;
      if (code == lxRightParen) {
        if (depth_ == 0) return;
        --depth_;
        code = SkipItemRest(Next());
        continue;
      }
      // Clause words inside a nested table list do not end the reading, because it has to go on to
      // the matching ")".
      if (depth_ == 0 && parser_.IsClauseCode(code)) return;
      if (code == lxComma || parser_.IsJoinKeyword(code)) {
        code = Next();
        continue;
      }
      if (code == lxLeftParen) {
        code = Next();
        // A derived table is skipped up to and including its closing parenthesis, so tables named
        // inside it are never added. Its alias is then passed over by SkipItemRest.
        if (code == lxSELECT || code == lxWITH) {
          SkipParenthesised(parser_);
          code = SkipItemRest(Next());
        } else {
          ++depth_;
        }
        continue;
      }
      // ReadTable answers the token after the name and its alias. SkipItemRest then passes
      // anything up to the next separator, such as a join condition.
      code = SkipItemRest(ReadTable(code));
    }
  }

private:
  // Each call leaves the token's text in text_, which the callers read right after the call.
  LexemCode Next() { return parser_.GetNext(text_); }

  // Reads a table name and its alias from `code` on and adds the table; answers the code of
  // the token after what it read.
  LexemCode ReadTable(LexemCode code) {
    std::string name;
    // When the dialect asks for it, a leading token with this code is dropped before the name is
    // read.
    if (info_.SkipTablePrefixKeyword() && code == kTablePrefixKeyword) code = Next();
    while (IsWordCode(code)) {
      name += text_;
      code = Next();
      if (code != lxDot) break;
      name += '.';
      code = Next();
    }
    // If no word token starts the item, nothing is added, and the code is handed back for
    // SkipItemRest.
    if (name.empty()) return code;
    if (code == lxAS && info_.AsBeforeAliasAllowed()) code = Next();
    info_.ParseExtTableInfo(parser_, code, text_, name);
    std::string alias;
    // A keyword is taken as the alias only when it is not a join word, ON or a clause word. This
    // keeps "t LEFT JOIN u" from reading LEFT as the alias of t.
    if (code == lexIdentifier ||
        (IsKeywordCode(code) && !parser_.IsJoinKeyword(code) && code != lxON && !parser_.IsClauseCode(code))) {
      alias = text_;
      code = Next();
    }
    // A name followed by "(" is a function call, so nothing is added. The "(" then makes
    // SkipItemRest skip the call's arguments.
    if (code == lxLeftParen) return code;  // a function call
    name = info_.NormalizeName(name);
    alias = info_.NormalizeName(alias);
    // The same name and alias read twice, or a name already seen with no alias, is added only
    // once.
    if (!Known(name, alias)) {
      Remember(name, alias);
      TCRTableInfo* table = tables_.Add();
      table->TableName = std::move(name);
      table->TableAlias = std::move(alias);
    }
    return code;
  }

  // TCRTablesInfo::FindByNameAndAlias(name, alias, false) != nullptr, in constant time, so that
  // long table lists are read in linear time.
  bool Known(const std::string& name, const std::string& alias) const {
    // A name that was seen without an alias matches any alias. After "t", the item "t x" is not
    // added. After "t x", the item "t" is added, because an empty alias is never put in the alias
    // set.
    auto it = seen_.find(Key(name));
    return it != seen_.end() && (it->second.emptyAlias || it->second.aliases.count(Key(alias)) > 0);
  }
  void Remember(const std::string& name, const std::string& alias) {
    Seen& seen = seen_[Key(name)];
    if (alias.empty()) {
      seen.emptyAlias = true;
    } else {
      seen.aliases.insert(Key(alias));
    }
  }
  // Names compare as the table list compares them.
  std::string Key(const std::string& text) const {
    // Only ASCII letters are upper-cased, and only when the list compares without case.
    if (tables_.CaseSensitive) return text;
    std::string key = text;
    for (char& ch : key) ch = AsciiUpper(ch);
    return key;
  }

  // Passes over the rest of an item (parenthesised parts included) up to a join word, a
  // comma, a closing parenthesis, a clause word outside parentheses or the end.
  LexemCode SkipItemRest(LexemCode code) {
    // The end, a comma, ")" and join words stop the skip at any depth, but clause words stop it
    // only at depth 0. Parenthesised parts are skipped whole, so commas inside them do not split
    // the list.
    for (;;) {
      if (code == lexEnd || code == lxComma || code == lxRightParen || parser_.IsJoinKeyword(code)) return code;
      if (depth_ == 0 && parser_.IsClauseCode(code)) return code;
      if (code == lxLeftParen) SkipParenthesised(parser_);
      code = Next();
    }
  }

  // This is the code that ReadTable drops before a name when the dialect's SkipTablePrefixKeyword
  // holds.
  static constexpr LexemCode kTablePrefixKeyword = 134;

  const TSQLInfo& info_;
  TSQLParser& parser_;
  TCRTablesInfo& tables_;
  std::string text_;
  // This counts the nested table lists that are open at the current token. A ")" read at depth 0
  // ends the FROM list.
  int64_t depth_ = 0;
  struct Seen {
    bool emptyAlias = false;
    std::unordered_set<std::string> aliases;
  };
  // This maps each Key'd table name to whether it was seen without an alias and to the Key'd
  // aliases it was seen with.
  std::unordered_map<std::string, Seen> seen_;
};

// The reader of a select list.
class SelectListReader {
public:
  // sql_ is only a view, used to cut expression texts out by parser offsets, so the text must
  // outlive the reader.
  SelectListReader(const TSQLInfo& info, TSQLParser& parser, std::string_view sql, TCRColumnsInfo& columns)
      : info_(info), parser_(parser), sql_(sql), columns_(columns) {}

  // Select modifiers are dropped before every item. Reading stops at FROM or the end, or after an
  // item that is followed by something other than a comma.
  void Read() {
    LexemCode code = Next();
    for (;;) {
      while (parser_.IsSelectModifierCode(code)) code = Next();
      if (code == lexEnd || code == lxFROM) return;
      code = ReadItem(code);
      if (code != lxComma) return;
      code = Next();
    }
  }

private:
  LexemCode Next() { return parser_.GetNext(text_); }

  bool IsNameCode(LexemCode code) const {
    // An asterisk counts as a name, so both "*" and "t.*" become plain columns and not
    // expressions.
    return code == lexIdentifier || code == lxAsterisk || (IsKeywordCode(code) && code != lxFROM);
  }

  // Reads one select item from `code` on and adds it; answers the code after it (a comma, FROM
  // or the end).
  LexemCode ReadItem(LexemCode code) {
    // itemStart is the offset of the item's first token. It is where an expression's text is cut
    // from.
    auto column = std::make_unique<TCRColumnInfo>();
    int64_t itemStart = parser_.GetTokenOffset();
    bool named = false;
    if (IsNameCode(code)) {
      named = true;
      column->Name = text_;
      code = Next();
      // At most three dots are followed. Tracing "c.s.t.col": Table becomes c, then c.s, then
      // c.s.t, and Name ends as col.
      for (int step = 0; step < 3 && code == lxDot; ++step) {
        code = Next();
        if (!IsNameCode(code)) break;
        column->Table = column->Table.empty() ? column->Name : column->Table + "." + column->Name;
        column->Name = text_;
        code = Next();
      }
      info_.ParseExtColumnName(parser_, code, text_);
      // After AS, any token except the end is taken as the alias.
      if (code == lxAS) {
        code = Next();
        if (code != lexEnd) {
          column->Alias = text_;
          code = Next();
        }
      } else if (code == lexIdentifier || (IsKeywordCode(code) && code != lxFROM)) {
        column->Alias = text_;
        code = Next();
      }
    }
    // An item that did not start with a name, or whose name is followed by anything other than a
    // comma, FROM or the end, is an expression. Examples are "a + b" and "f(x)".
    bool expression = !named || (code != lxComma && code != lxFROM && code != lexEnd);
    if (expression) {
      code = ReadExpression(code, itemStart, named, *column);
      column->Name.clear();
      column->Table.clear();
    } else if (column->Table.empty() && parser_.IsNullWord(column->Name)) {
      expression = true;
      column->Expr = std::move(column->Name);
      column->Name.clear();
    }
    if (!expression) {
      // Name and table are normalised only for plain columns, while the alias is normalised for
      // every item.
      column->Name = info_.NormalizeName(column->Name, false, true);
      column->Table = info_.NormalizeName(column->Table, false, true);
    }
    column->Alias = info_.NormalizeName(column->Alias, false, true);
    columns_.Add(std::move(column));
    return code;
  }

  // Gathers an expression item up to a comma or FROM at parenthesis level 0; a trailing
  // identifier after an operand, or the token after AS, is its alias.
  LexemCode ReadExpression(LexemCode code, int64_t itemStart, bool afterName, TCRColumnInfo& column) {
    // When the item began with a name, the expression already reaches to the start of the current
    // token. Otherwise it is still empty, starting at itemStart.
    int64_t exprEnd = afterName ? parser_.GetTokenOffset() : itemStart;
    bool prevOperand = afterName;
    bool hasCandidate = false;
    std::string candidate;
    int64_t candidateEnd = 0;
    int64_t depth = 0;
    while (code != lexEnd) {
      if (depth == 0 && (code == lxComma || code == lxFROM)) break;
      if (depth == 0 && code == lxAS) {
        code = Next();
        if (code == lexEnd) break;
        column.Alias = text_;
        hasCandidate = false;
        code = Next();
        continue;
      }
      if (code == lxLeftParen) {
        ++depth;
      } else if (code == lxRightParen && depth > 0) {
        --depth;
      }
      // An identifier at depth 0 right after an operand is held as a possible alias. In "a + b
      // total", total is held while exprEnd stays after b. If one more identifier follows, the
      // held one becomes part of the expression again.
      if (depth == 0 && code == lexIdentifier && prevOperand) {
        if (hasCandidate) exprEnd = candidateEnd;
        candidate = text_;
        candidateEnd = parser_.GetCurrentOffset();
        hasCandidate = true;
      } else {
        hasCandidate = false;
        exprEnd = parser_.GetCurrentOffset();
      }
      // END counts as an operand, so in "CASE ... END x" the x is taken as the alias.
      prevOperand = code == lexIdentifier || code == lexNumber || code == lexString || code == lxRightParen ||
                    code == lxEND;
      code = Next();
    }
    if (hasCandidate) column.Alias = std::move(candidate);
    // Expr is set only when the expression reaches past the item's start, and it is trimmed of
    // control characters.
    if (exprEnd > itemStart) column.Expr = TrimControlChars(sql_.substr(static_cast<size_t>(itemStart),
                                                                        static_cast<size_t>(exprEnd - itemStart)));
    return code;
  }

  const TSQLInfo& info_;
  TSQLParser& parser_;
  std::string_view sql_;
  TCRColumnsInfo& columns_;
  std::string text_;
};

// This is set by InitDefaultSQLInfo and reset by FiniDefaultSQLInfo. DefaultSQLInfo asserts that
// it is currently set.
std::unique_ptr<TSQLInfo> defaultSQLInfo;

}  // namespace

// Every quote has to be followed by another one, and the pair is skipped as a unit. An empty body
// is true, while a"b or a trailing lone quote is false.
bool QuotesDoubled(std::string_view body, char quote) {
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != quote) continue;
    if (i + 1 >= body.size() || body[i + 1] != quote) return false;
    ++i;
  }
  return true;
}

// Each doubled pair becomes a single quote, and a lone quote is kept as it is, so a""b becomes
// a"b.
std::string UndoubleQuotes(std::string_view body, char quote) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    out += body[i];
    if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
  }
  return out;
}

// With identCase 0 a name must start with A-Z, with 1 with a-z, and with any other value with
// either. A leading digit, underscore or $ always needs quotes.
bool TSQLInfo::FirstCharQuotesNeed(char ch, uint8_t identCase) const {
  switch (identCase) {
    case 0: return !IsUpperAscii(ch);
    case 1: return !IsLowerAscii(ch);
    default: return !IsUpperAscii(ch) && !IsLowerAscii(ch);
  }
}

bool TSQLInfo::NextCharQuotesNeed(char ch, uint8_t identCase) const {
  // After the first character, $, _ and digits are also allowed without quotes.
  if (ch == '$' || ch == '_' || IsDigitAscii(ch)) return false;
  switch (identCase) {
    case 0: return !IsUpperAscii(ch);
    case 1: return !IsLowerAscii(ch);
    default: return !IsUpperAscii(ch) && !IsLowerAscii(ch);
  }
}

bool TSQLInfo::IsQuoted(std::string_view value) const {
  char lq = LeftQuote();
  char rq = RightQuote();
  if (value.size() < 2 || value.front() != lq || value.back() != rq) return false;
  std::string_view body = value.substr(1, value.size() - 2);
  // When both quotes are the same character, inner quotes must be doubled. With two different
  // quote characters, the body must not hold the right quote at all, so [a]b] is not quoted.
  if (lq == rq) return QuotesDoubled(body, rq);
  return body.find(rq) == std::string_view::npos;
}

std::string TSQLInfo::QuoteName(std::string_view value, char leftQ, char rightQ) const {
  // An already quoted value comes back unchanged, so quoting twice gives the same text.
  if (IsQuoted(value)) return std::string(value);
  return QuoteRawName(value, leftQ, rightQ);
}

std::string TSQLInfo::QuoteRawName(std::string_view value, char leftQ, char rightQ) const {
  if (leftQ == rightQ) return QuoteDoubling(value, rightQ);
  // With two different quote characters, a name that holds the right quote falls back to double
  // quotes with doubling: a]b becomes "a]b" in double quotes.
  if (value.find(rightQ) != std::string_view::npos) return QuoteDoubling(value, '"');
  std::string out;
  out.reserve(value.size() + 2);
  out += leftQ;
  out += value;
  out += rightQ;
  return out;
}

std::string TSQLInfo::UnquoteName(std::string_view value) const {
  if (IsQuoted(value)) {
    std::string_view body = value.substr(1, value.size() - 2);
    if (LeftQuote() == RightQuote()) return UndoubleQuotes(body, RightQuote());
    return std::string(body);
  }
  // This undoes the double-quote fallback of QuoteRawName for dialects with two quote characters.
  if (LeftQuote() != RightQuote() && IsDoubleQuoted(value)) return UndoubleQuotes(value.substr(1, value.size() - 2), '"');
  return std::string(value);
}

bool TSQLInfo::QuotesNeeded(std::string_view value) const {
  // An empty name never needs quotes.
  if (value.empty()) return false;
  uint8_t identCase = IdentCase();
  if (FirstCharQuotesNeed(value[0], identCase)) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (NextCharQuotesNeed(value[i], identCase)) return true;
  return false;
}

bool TSQLInfo::IsKeywordName(std::string_view value) const {
  // Without a keyword list, no name counts as a keyword.
  const TLexemList* keywords = SQLKeywordLexems();
  return keywords && keywords->FindLexem(value) >= 0;
}

std::string TSQLInfo::NormalizePart(std::string_view part, char leftQ, char rightQ, bool quoteNames,
                                    bool unquoteNames) const {
  if (part.empty()) return std::string();
  std::string name(part);
  // Unless names are forced into quotes, an unquoted part is case-folded by IdentCase. With
  // identCase 0 and double quotes, "my col" becomes MY COL, which then needs quotes and comes back
  // quoted.
  if (!quoteNames) {
    uint8_t identCase = IdentCase();
    if (identCase == 0 && !IsQuoted(name)) {
      name = platform::UpperCaseUtf8(name);
    } else if (identCase == 1 && !IsQuoted(name)) {
      name = platform::LowerCaseUtf8(name);
    }
  }
  // When quotes are not removed, a part that is forced into quotes or needs them is quoted, and
  // one already quoted stays as written. Otherwise the part is unquoted and requoted only if
  // quoting is forced and it needs quotes.
  if (!unquoteNames && (quoteNames || QuotesNeeded(name))) return QuoteName(name, leftQ, rightQ);
  name = UnquoteName(name);
  if (quoteNames && QuotesNeeded(name)) name = QuoteName(name, leftQ, rightQ);
  return name;
}

std::string TSQLInfo::NormalizeName(std::string_view value, char leftQ, char rightQ, bool quoteNames,
                                    bool unquoteNames) const {
  std::string out;
  std::string_view rest = value;
  const char quoteDot[] = {rightQ, '.'};
  while (!rest.empty()) {
    size_t dot;
    // A part that starts with the left quote runs to the first right quote followed by a dot, so
    // dots inside quotes do not split it. With double quotes, "a.b".c splits into "a.b" and c.
    if (rest.front() == leftQ) {
      dot = rest.find(std::string_view(quoteDot, 2));
      if (dot != std::string_view::npos) ++dot;
    } else {
      dot = rest.find('.');
    }
    if (dot == std::string_view::npos) {
      out += NormalizePart(rest, leftQ, rightQ, quoteNames, unquoteNames);
      break;
    }
    out += NormalizePart(rest.substr(0, dot), leftQ, rightQ, quoteNames, unquoteNames);
    out += '.';
    rest = rest.substr(dot + 1);
  }
  return out;
}

void TSQLInfo::SplitObjectName(std::string_view name, TSQLObjectInfo& info) const {
  info.Name.clear();
  info.Schema.clear();
  info.Catalog.clear();
  info.Reserved1.clear();
  info.Reserved2.clear();
  char lq = LeftQuote();
  char rq = RightQuote();
  std::string* parts[] = {&info.Name, &info.Schema, &info.Catalog};
  size_t found = 0;
  size_t partEnd = name.size();
  bool inQuote = false;
  // The name is scanned from its end, and dots inside quotes are ignored. "c.s.t" gives Name t,
  // Schema s and Catalog c. In "a.b.c.d" the a is dropped, because all three parts are filled
  // before it.
  for (size_t i = name.size(); i-- > 0 && found < 3;) {
    char ch = name[i];
    if (inQuote) {
      if (ch == lq) inQuote = false;
    } else if (ch == rq) {
      inQuote = true;
    } else if (ch == '.') {
      *parts[found++] = name.substr(i + 1, partEnd - i - 1);
      partEnd = i;
    }
  }
  if (found < 3) *parts[found] = name.substr(0, partEnd);
}

void TSQLInfo::ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const {
  ZBX_ASSERT(ParserClass != nullptr, "CRAccess");
  std::unique_ptr<TSQLParser> parser = ParserClass(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->UpperKeywords = false;
  tablesInfo.BeginUpdate();
  // EndUpdate runs on the error path as well as on the normal path. Only the FROM list that
  // follows the first SELECT is read.
  try {
    if (SkipToSelect(*parser) && parser->SkipToCode(lxFROM, true) == lxFROM)
      TableListReader(*this, *parser, tablesInfo).Read();
  } catch (...) {
    tablesInfo.EndUpdate();
    throw;
  }
  tablesInfo.EndUpdate();
}

void TSQLInfo::ParseColumnsInfo(std::string_view sql, TCRColumnsInfo& columnsInfo) const {
  ZBX_ASSERT(ParserClass != nullptr, "CRAccess");
  std::unique_ptr<TSQLParser> parser = ParserClass(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  // Quotes are kept so that NormalizeName can tell quoted names apart. Unlike ParseTablesInfo,
  // this adds columns without any BeginUpdate.
  parser->KeepQuotes = true;
  parser->UpperKeywords = false;
  if (SkipToSelect(*parser)) SelectListReader(*this, *parser, sql, columnsInfo).Read();
}

std::string TSQLInfo::NamesFromList(const std::vector<std::string>& list, bool normalize,
                                    std::string_view delimiter) const {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += delimiter;
    out += normalize ? NormalizeName(list[i]) : list[i];
  }
  return out;
}

void TSQLInfo::NamesToList(std::string_view value, std::vector<std::string>& list, bool normalize) const {
  list.clear();
  // Pieces are split at commas or semicolons, trimmed, and dropped when empty, so " a ; ,b" gives
  // a and b.
  std::string_view rest = TrimControlChars(value);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of(",;");
    std::string_view piece = TrimControlChars(rest.substr(0, cut));
    std::string name = normalize ? NormalizeName(piece, false, true) : std::string(piece);
    if (!name.empty()) list.push_back(std::move(name));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
}

TSQLInfo& DefaultSQLInfo() {
  ZBX_ASSERT(defaultSQLInfo != nullptr, "CRAccess");
  return *defaultSQLInfo;
}

void InitDefaultSQLInfo() { defaultSQLInfo = std::make_unique<TSQLInfo>(nullptr); }

void FiniDefaultSQLInfo() { defaultSQLInfo.reset(); }

std::string ExtractFieldName(std::string_view fields, int32_t& pos) {
  // pos is 1-based. For "a; b", pos 1 answers a and sets pos to 3, and pos 3 then answers b and
  // sets pos to 5, which is one past the end. A pos past the end answers an empty name.
  if (pos < 1) throw ERangeError("Range check error");
  size_t start = static_cast<size_t>(pos) - 1;
  if (start >= fields.size()) {
    pos = static_cast<int32_t>(fields.size()) + 1;
    return std::string();
  }
  size_t semi = fields.find(';', start);
  size_t end = semi == std::string_view::npos ? fields.size() : semi;
  pos = static_cast<int32_t>(semi == std::string_view::npos ? fields.size() + 1 : semi + 2);
  return std::string(TrimControlChars(fields.substr(start, end - start)));
}

}  // namespace zbx
