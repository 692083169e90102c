// Identifier rules of a SQL dialect. Used by the data-access framework, the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/class_refs.h"
#include "foundation/lexem_codes.h"
#include "foundation/sql_parser.h"

namespace zbx {

class TCRTablesInfo;
class TCRColumnsInfo;

// A dotted object name split from the right: Name is the last part, Schema the one before,
// Catalog the one before that.
struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string Reserved1;  // left empty by every split
  std::string Reserved2;
  bool Used = false;  // not touched by the split; the SQLite record set marks tables with it
};
using TSQLObjectsInfo = std::vector<TSQLObjectInfo>;

// Identifier rules of a SQL dialect: quote characters, when a name needs quotes, name
// normalisation, dotted names, and reading the table list and select list of a SELECT.
// Dialects derive and override the virtual answers; their class reference is
// `&SQLInfoClassOf<TMyInfo>` (class_refs.h).
//
// Quoting: a name is quoted by doubling each quote character inside it when the left and the
// right quote are one character; with distinct quote characters (brackets) a name holding the
// right quote is quoted with double quotes instead. UnquoteName undoes both, so names round-trip
// and a name can never end its quoted form early.
class TSQLInfo {
public:
  // parserClass may be null for an info that never reads statements (the process-wide default).
  explicit TSQLInfo(TSQLParserClass parserClass) : ParserClass(parserClass) {}
  virtual ~TSQLInfo() = default;
  TSQLInfo(const TSQLInfo&) = delete;
  TSQLInfo& operator=(const TSQLInfo&) = delete;

  virtual const char* ClassName() const { return "TSQLInfo"; }

  // Hook after a select-list column name was read (code and text of the current token).
  virtual void ParseExtColumnName(TSQLParser& parser, LexemCode& code, std::string& text) const {}
  // Whether a first / a further character of a name makes it need quotes. identCase 0: only
  // A-Z are plain; 1: only a-z; otherwise both. Further characters may also be "$", digits
  // and "_".
  virtual bool FirstCharQuotesNeed(char ch, uint8_t identCase) const;
  virtual bool NextCharQuotesNeed(char ch, uint8_t identCase) const;
  // Whether AS may stand between a table name and its alias.
  virtual bool AsBeforeAliasAllowed() const { return true; }
  // Whether a keyword of code 134 in front of a table name is skipped.
  virtual bool SkipTablePrefixKeyword() const { return false; }
  // Hook after a table name was read (code and text of the current token).
  virtual void ParseExtTableInfo(TSQLParser& parser, LexemCode& code, std::string& text,
                                 std::string& tableName) const {}
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  // 0: unquoted names fold to upper case, 1: to lower case, 2: names keep their case.
  virtual uint8_t IdentCase() const { return 2; }
  // Whether a parameter name may be written quoted.
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char ParamMarkChar() const { return ':'; }
  // Whether a statement starting with this keyword is one of the engine's own.
  virtual bool IsEngineStatement(LexemCode code) const { return false; }
  virtual bool IsReturningSupported() const { return false; }

  // `value` unchanged when it is quoted already, else its quoted form (see the class comment).
  virtual std::string QuoteName(std::string_view value, char leftQ, char rightQ) const;
  // The quoted form of a raw name (a column's own name), also when it looks quoted already:
  // a column named "x" (quotes included) never stands for the column x.
  std::string QuoteRawName(std::string_view value, char leftQ, char rightQ) const;
  // The name inside its quotes with doubled quotes made single; unquoted names unchanged.
  virtual std::string UnquoteName(std::string_view value) const;
  // At least two characters, LeftQuote first, RightQuote last, and no quote inside that would
  // end the name early (with one quote character, inner ones come in pairs; with two, the
  // right one does not occur inside).
  virtual bool IsQuoted(std::string_view value) const;
  // Whether an unquoted name could not be written as it is. False for "".
  virtual bool QuotesNeeded(std::string_view value) const;
  // Whether a name is a keyword of the dialect, which names written into generated statements
  // must not be left as (the base: the SQL keyword table, case ignored).
  virtual bool IsKeywordName(std::string_view value) const;
  // QuotesNeeded or IsKeywordName: a name that only stands for itself in quotes.
  bool NameNeedsQuotes(std::string_view value) const { return QuotesNeeded(value) || IsKeywordName(value); }
  // Each dot-separated part folded by IdentCase (unless quoted or quoteNames), then quoted
  // (quoteNames, or needed and not unquoteNames) or unquoted (and re-quoted when quoteNames
  // and needed).
  virtual std::string NormalizeName(std::string_view value, char leftQ, char rightQ, bool quoteNames,
                                    bool unquoteNames) const;
  virtual void SplitObjectName(std::string_view name, TSQLObjectInfo& info) const;
  // The tables of the first SELECT's FROM list (normalised names and aliases), added when no
  // table of the same name and alias is there yet. Requires a parser class.
  virtual void ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const;
  // The items of the first SELECT's select list. Requires a parser class.
  virtual void ParseColumnsInfo(std::string_view sql, TCRColumnsInfo& columnsInfo) const;
  // The strings joined by `delimiter`, each normalised first when `normalize`.
  virtual std::string NamesFromList(const std::vector<std::string>& list, bool normalize,
                                    std::string_view delimiter) const;
  // `value` cut at every "," and ";" (quotes are not considered); trimmed non-empty pieces,
  // unquoted by NormalizeName when `normalize`, replace the list's contents.
  virtual void NamesToList(std::string_view value, std::vector<std::string>& list, bool normalize) const;

  // NormalizeName with this dialect's quote characters.
  std::string NormalizeName(std::string_view value, bool quoteNames = false, bool unquoteNames = false) const {
    return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unquoteNames);
  }
  // A name as a generated statement writes it: NormalizeName, except that a whole name spelled
  // like a keyword of the dialect is quoted (it would read as the keyword otherwise).
  std::string NormalizeWrittenName(std::string_view value, bool quoteNames) const {
    return IsKeywordName(value) ? QuoteRaw(value) : NormalizeName(value, quoteNames, false);
  }
  // QuoteName with this dialect's quote characters.
  std::string Quote(std::string_view value) const { return QuoteName(value, LeftQuote(), RightQuote()); }
  // QuoteRawName with this dialect's quote characters.
  std::string QuoteRaw(std::string_view value) const { return QuoteRawName(value, LeftQuote(), RightQuote()); }

  TSQLParserClass ParserClass;

private:
  std::string NormalizePart(std::string_view part, char leftQ, char rightQ, bool quoteNames,
                            bool unquoteNames) const;
};

// Whether the inside of a quoted name holds `quote` only in doubled pairs.
bool QuotesDoubled(std::string_view body, char quote);
// The inside of a quoted name with each doubled `quote` made single.
std::string UndoubleQuotes(std::string_view body, char quote);

// The process-wide SQL info without a parser class, made by the start-up sequence; used where
// no connection's or command's info is at hand.
TSQLInfo& DefaultSQLInfo();
void InitDefaultSQLInfo();
void FiniDefaultSQLInfo();

// The field name starting at 1-based `pos` in a ";"-separated list, without the characters
// below 33 at both ends; `pos` moves past the ";" (or to the length + 1 at the end). A caller
// loops while pos <= fields.size(). A position below 1 is the range error.
std::string ExtractFieldName(std::string_view fields, int32_t& pos);

}  // namespace zbx
