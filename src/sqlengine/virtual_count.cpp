// The code of virtual_count.h: SELECT count(*) of one virtual table answered by its data source. Used by the SQL
// engine's virtual command and connection.
#include "sqlengine/virtual_count.h"

#include <cctype>
#include <exception>
#include <memory>
#include <new>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_constraint.h"
#include "sqlengine/virtual_data.h"

namespace zbx {
namespace {

// The function the rewritten statement calls: its first argument is the plan (EncodePlan), the
// others the terms' values in order.
constexpr const char* kCountFunction = "zbx_count_rows";

// ---- tokens ----

enum class TokenKind { End, Word, Quoted, Text, Number, Parameter, Symbol, Other };

// Text is a view into the statement, so a token lives no longer than the text; Start is its byte
// offset, which Parse uses to cut the count(*) text out as written.
struct TToken {
  TokenKind Kind = TokenKind::End;
  std::string_view Text;  // as written
  size_t Start = 0;
};

// Bytes from 0x80 up count as word characters, so UTF-8 names stay whole; a leading '$' is taken
// as a parameter mark before this test is reached.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// The tokens of the text; a comment, an unclosed quote or a character the pattern never holds
// ends the list with Other.
std::vector<TToken> Tokenize(std::string_view sql) {
  std::vector<TToken> tokens;
  size_t i = 0;
  const size_t n = sql.size();
  // Each branch ends its token by calling add, which also moves i past it, so the loop resumes
  // after the token.
  auto add = [&](TokenKind kind, size_t start, size_t end) {
    tokens.push_back(TToken{kind, sql.substr(start, end - start), start});
    i = end;
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    const size_t start = i;
    // Breaking here leaves i below n, so a comment ends the list with Other and Parse can never
    // reach End.
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') break;
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') break;
    // A single quote makes a Text literal; a double quote, backquote or '[' makes a Quoted
    // identifier, and '[' is closed by ']'.
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      size_t j = i + 1;
      for (;;) {
        j = sql.find(close, j);
        if (j == std::string_view::npos) break;
        // A doubled quote stands for itself (not in brackets).
        if (close != ']' && j + 1 < n && sql[j + 1] == close) {
          // Both quotes are skipped and the search goes on: in 'it''s' the first quote found is
          // doubled, so the token runs to the last quote.
          j += 2;
          continue;
        }
        break;
      }
      if (j == std::string_view::npos) break;
      add(c == '\'' ? TokenKind::Text : TokenKind::Quoted, start, j + 1);
      continue;
    }
    // A number starts with a digit or with '.' and a digit; the run takes letters, digits and
    // dots, and a sign only right after e or E, so 1.5e-3 is one token.
    if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      size_t j = i;
      while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '.' ||
                       ((sql[j] == '+' || sql[j] == '-') && (sql[j - 1] == 'e' || sql[j - 1] == 'E'))))
        ++j;
      add(TokenKind::Number, start, j);
      continue;
    }
    // A lone '?' is a parameter, and so is '?2'; ':', '@' or '$' needs at least one word character
    // after it, or the list ends with Other.
    if (c == '?' || c == ':' || c == '@' || c == '$') {
      size_t j = i + 1;
      while (j < n && IsWordChar(static_cast<unsigned char>(sql[j]))) ++j;
      if (c != '?' && j == i + 1) break;
      add(TokenKind::Parameter, start, j);
      continue;
    }
    if (IsWordChar(c)) {
      size_t j = i;
      while (j < n && IsWordChar(static_cast<unsigned char>(sql[j]))) ++j;
      add(TokenKind::Word, start, j);
      continue;
    }
    // Two-character symbols are tried before their one-character prefixes, so "<=" stays whole; an
    // unlisted character such as '!' leaves i at start, and the list ends.
    for (std::string_view symbol : {"==", "<=", ">=", "=", "<", ">", "(", ")", "*", ".", ";", "-", "+"})
      if (sql.substr(i, symbol.size()) == symbol) {
        add(TokenKind::Symbol, start, i + symbol.size());
        break;
      }
    if (i == start) break;
  }
  // The last token is always End or Other. End's Start is the text's length; Other's Start is
  // where tokenizing stopped.
  if (i < n) {
    tokens.push_back(TToken{TokenKind::Other, sql.substr(i, 0), i});
    return tokens;
  }
  tokens.push_back(TToken{TokenKind::End, std::string_view(), n});
  return tokens;
}

// An identifier's name: a quoted one without its quotes (doubled quotes single).
std::string Unquoted(const TToken& token) {
  if (token.Kind != TokenKind::Quoted) return std::string(token.Text);
  // Brackets close with ']', and a doubled ']' inside is not collapsed; other quotes close with
  // themselves.
  const char close = token.Text.front() == '[' ? ']' : token.Text.front();
  std::string name;
  const std::string_view inner = token.Text.substr(1, token.Text.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    // The second of a doubled quote is skipped, so "a""b" gives a"b.
    if (close != ']' && inner[i] == close) ++i;
  }
  return name;
}

// Words that end or change the statement where an alias could stand.
bool IsClauseWord(std::string_view word) {
  // The words are compared without regard to case. A word in this list cannot be a table, column
  // or alias name unless it is quoted (IsName).
  for (std::string_view w : {"FROM", "WHERE", "AND", "OR", "NOT", "ORDER", "GROUP", "HAVING", "LIMIT", "JOIN", "INNER",
                             "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER", "UNION", "EXCEPT", "INTERSECT",
                             "WINDOW", "ON", "USING", "INDEXED", "AS", "BETWEEN", "IS", "IN", "LIKE", "GLOB",
                             "MATCH", "REGEXP", "ESCAPE", "COLLATE", "FILTER", "OVER", "RETURNING", "VALUES"})
    if (EqualsNoCase(word, w)) return true;
  return false;
}

// Walks the tokens once, at_ being the only position. Parse accepts only SELECT COUNT(*) [[AS]
// alias] FROM table [[AS] alias] [WHERE term AND term ...] [;].
class TCountParser {
public:
  explicit TCountParser(std::string_view sql) : sql_(sql), tokens_(Tokenize(sql)) {}

  bool Parse(TVirtualCountQuery& query) {
    if (!Keyword("SELECT")) return false;
    // Taken before COUNT, so that without an alias the column name is the written text up to FROM:
    // "SELECT count( * ) FROM t" gives "count( * )".
    const size_t countStart = Peek().Start;
    if (!Keyword("COUNT") || !Symbol("(") || !Symbol("*") || !Symbol(")")) return false;
    std::string alias;
    if (!Alias(alias)) return false;
    // FROM is only peeked here, so Peek().Start still marks where the unaliased column text ends.
    if (!IsKeyword(Peek(), "FROM")) return false;
    query.ColumnName = alias.empty() ? std::string(TrimSpan(sql_.substr(countStart, Peek().Start - countStart)))
                                     : alias;
    Next();
    if (!IsName(Peek())) return false;
    query.Table = Unquoted(Next());
    std::string tableAlias;
    if (!Alias(tableAlias)) return false;
    query.Terms.clear();
    // Terms join only by AND; an OR or any other word after a term leaves a token that fails the
    // End test below.
    if (Keyword("WHERE")) {
      do {
        if (!Term(query, tableAlias)) return false;
      } while (Keyword("AND"));
    }
    // The semicolon is optional, but anything after it makes the statement unacceptable.
    Symbol(";");
    return Peek().Kind == TokenKind::End;
  }

private:
  static std::string_view TrimSpan(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
  }
  // Reads past the end clamp to the last token, and Next never moves beyond it, so the parser
  // cannot index out of range.
  const TToken& Peek(size_t ahead = 0) const { return tokens_[std::min(at_ + ahead, tokens_.size() - 1)]; }
  const TToken& Next() {
    const TToken& token = Peek();
    if (at_ + 1 < tokens_.size()) ++at_;
    return token;
  }
  static bool IsKeyword(const TToken& token, std::string_view word) {
    return token.Kind == TokenKind::Word && EqualsNoCase(token.Text, word);
  }
  // Text literals are not names here; only Alias accepts one, after AS.
  static bool IsName(const TToken& token) {
    return token.Kind == TokenKind::Quoted || (token.Kind == TokenKind::Word && !IsClauseWord(token.Text) &&
                                               !std::isdigit(static_cast<unsigned char>(token.Text.front())));
  }
  bool Keyword(std::string_view word) {
    if (!IsKeyword(Peek(), word)) return false;
    Next();
    return true;
  }
  bool Symbol(std::string_view symbol) {
    if (Peek().Kind != TokenKind::Symbol || Peek().Text != symbol) return false;
    Next();
    return true;
  }
  // An optional "[AS] name" (AS may also take a text literal); false for AS without a name.
  bool Alias(std::string& alias) {
    const bool as = Keyword("AS");
    // A text alias is unquoted as a quoted identifier closed by '\'', so AS 'it''s' gives it's.
    if (IsName(Peek()) || (as && Peek().Kind == TokenKind::Text)) {
      const TToken& name = Next();
      alias = name.Kind == TokenKind::Text ? Unquoted(TToken{TokenKind::Quoted, name.Text, name.Start}) : Unquoted(name);
      return true;
    }
    // With neither AS nor a name, nothing is consumed and alias keeps what the caller passed in.
    return !as;
  }
  // A value: a parameter mark, a number (with a sign) or a text literal, as written.
  bool Value(std::string& value) {
    const TToken& first = Peek();
    if (first.Kind == TokenKind::Parameter || first.Kind == TokenKind::Text || first.Kind == TokenKind::Number) {
      // The text is kept as written, quotes included, because VirtualCountStatement pastes it back
      // into the rewritten statement.
      value = std::string(Next().Text);
      return true;
    }
    if (first.Kind == TokenKind::Symbol && (first.Text == "-" || first.Text == "+") &&
        Peek(1).Kind == TokenKind::Number) {
      Next();
      // A sign and the number after it form one value with no space between them: "- 5" gives
      // "-5".
      value = std::string(first.Text) + std::string(Next().Text);
      return true;
    }
    return false;
  }
  // One term: column or qualifier.column, then BETWEEN low AND high or one of five comparisons,
  // then a value.
  bool Term(TVirtualCountQuery& query, const std::string& tableAlias) {
    if (!IsName(Peek())) return false;
    std::string column = Unquoted(Next());
    if (Symbol(".")) {
      // A qualifier names the table, or its alias when it has one.
      const std::string& qualifier = tableAlias.empty() ? query.Table : tableAlias;
      // Once the table has an alias, only the alias qualifies: with FROM t AS x, the column t.a
      // fails the term.
      if (!EqualsNoCase(column, qualifier) || !IsName(Peek())) return false;
      column = Unquoted(Next());
    }
    // BETWEEN becomes two terms, so a BETWEEN 1 AND 5 adds (a, >=, 1) and (a, <=, 5); this AND is
    // consumed here, not by Parse's loop.
    if (Keyword("BETWEEN")) {
      std::string low, high;
      if (!Value(low) || !Keyword("AND") || !Value(high)) return false;
      query.Terms.push_back(TVirtualCountTerm{column, voGreaterOrEqual, low});
      query.Terms.push_back(TVirtualCountTerm{column, voLessOrEqual, high});
      return true;
    }
    const TToken& op = Peek();
    if (op.Kind != TokenKind::Symbol) return false;
    uint8_t operation = 0;
    if (op.Text == "=" || op.Text == "==") operation = voEqual;
    else if (op.Text == "<") operation = voLess;
    else if (op.Text == "<=") operation = voLessOrEqual;
    else if (op.Text == ">") operation = voGreater;
    else if (op.Text == ">=") operation = voGreaterOrEqual;
    // operation stays 0 when the symbol is none of the five comparisons, for example "*", and the
    // term fails.
    if (operation == 0) return false;
    Next();
    std::string value;
    if (!Value(value)) return false;
    query.Terms.push_back(TVirtualCountTerm{column, operation, std::move(value)});
    return true;
  }

  std::string_view sql_;
  std::vector<TToken> tokens_;
  size_t at_ = 0;
};

// ---- the plan the function reads ----

struct TCountPlan {
  // Decoded from the function's first argument; the terms' values are not part of the plan but
  // arrive as the function's further arguments.
  std::string Table;
  std::vector<std::pair<std::string, uint8_t>> Terms;  // column, operation
};

// A length prefix lets a name hold any characters, ':' and digits included, without escaping.
void PutPart(std::string& text, std::string_view part) {
  text += std::to_string(part.size());
  text += ':';
  text += part;
}

// "<length>:<table>" then per term "<length>:<column><operation digit>".
std::string EncodePlan(const TVirtualCountQuery& query) {
  // For table t with one term on column a, the text is "1:t1:a" followed by that term's operation
  // digit.
  std::string text;
  PutPart(text, query.Table);
  for (const TVirtualCountTerm& term : query.Terms) {
    PutPart(text, term.Column);
    text += static_cast<char>('0' + term.Operation);
  }
  return text;
}

// Each part reads a decimal length up to the next ':' and that many bytes after it; fails on a
// missing colon, a bad or negative length, a length running past the text, a column with no digit
// after it, or a digit outside voEqual..voLessOrEqual.
bool DecodePlan(std::string_view text, TCountPlan& plan) {
  size_t pos = 0;
  auto part = [&](std::string& out) {
    const size_t colon = text.find(':', pos);
    int64_t length = 0;
    if (colon == std::string_view::npos || !TryParseIntegerText(text.substr(pos, colon - pos), length) || length < 0 ||
        static_cast<uint64_t>(length) > text.size() - colon - 1)
      return false;
    out.assign(text.substr(colon + 1, static_cast<size_t>(length)));
    pos = colon + 1 + static_cast<size_t>(length);
    return true;
  };
  if (!part(plan.Table)) return false;
  while (pos < text.size()) {
    std::string column;
    if (!part(column) || pos >= text.size()) return false;
    const int operation = text[pos++] - '0';
    if (operation < voEqual || operation > voLessOrEqual) return false;
    plan.Terms.emplace_back(std::move(column), static_cast<uint8_t>(operation));
  }
  return true;
}

// The text between `quote`s, a quote in it doubled: an SQL name ('"') or text literal ('\'').
std::string Quoted(std::string_view text, char quote) {
  // For example, a"b with quote '"' becomes "a""b".
  std::string quoted(1, quote);
  for (char c : text) {
    quoted += c;
    if (c == quote) quoted += quote;
  }
  return quoted + quote;
}

// The terms of the plan as the source's constraint set, planned as XBestIndex plans them; false
// when the source no longer has such a column or would decide a term otherwise than SQLite.
bool BuildConstraint(TVirtualData& data, const TCountPlan& plan, TVirtualConstraint& set) {
  if (!data.UseConstraints) return false;
  for (size_t i = 0; i < plan.Terms.size(); ++i) {
    TVirtualConstraintItem& item = set.Items.emplace_back();
    item.FieldIndex = data.FindField(plan.Terms[i].first);
    if (item.FieldIndex < 0) return false;
    item.ArgIndex = static_cast<int32_t>(i) + 1;
    item.Operation = plan.Terms[i].second;
    item.Comparable = data.SupportsIndexes(item.FieldIndex);
    // Every term compares with BINARY, the collation the rewritten comparisons get.
    item.Collation = "BINARY";
    item.CollationKind = vcBinary;
    if (!data.IsExactTerm(item)) return false;
  }
  // The first item whose column supports indexes becomes CurrentItem; when none does, CurrentItem
  // keeps the value the set started with.
  for (size_t i = 0; i < set.Items.size(); ++i) {
    const TVirtualConstraintItem& item = set.Items[i];
    if (item.Comparable && item.Operation >= voEqual && item.Operation <= voLessOrEqual) {
      set.CurrentItem = static_cast<int32_t>(i);
      break;
    }
  }
  return true;
}

// The count through the data source; false when it cannot answer it exactly.
bool CountThroughSource(TCRVirtualConnection& connection, const TCountPlan& plan, int argc, sqlite3_value** argv,
                        int64_t& count) {
  TSQLiteVirtualTable* found = connection.FindVirtualTable("main", plan.Table);
  // A table missing from "main" is not an error here: the caller then counts through SQL.
  if (found == nullptr) return false;
  TSQLiteVirtualTable& table = found->Registered();
  TVirtualData& data = *table.GetData();
  data.CheckPrepared();
  TVirtualConstraint set;
  if (!BuildConstraint(data, plan, set)) return false;
  // A local index is planned only when some item was chosen as CurrentItem.
  if (set.CurrentItem >= 0) data.PlanLocalIndex(set);
  // Releases the values read into the set on every exit from here on, including a throw.
  struct TRelease {
    TVirtualConstraint& set;
    ~TRelease() { ReleaseVirtualConstraintValues(set); }
  } release{set};
  // The values as a filter reads them: converted as SQLite converts them for the columns.
  std::unique_ptr<TSQLiteVirtualTableCursor> reader = table.CreateCursor();
  reader->AttachData();
  // CountFunction has already checked that argc equals the term count, so each value has its own
  // item.
  for (int i = 0; i < argc; ++i) reader->ReadOperand(argv[i], set.Items[static_cast<size_t>(i)]);
  // The source's current record moves: a scan of another statement positions it again.
  table.PositionedCursor = nullptr;
  // Runs only once no cursor of the module on this data is open.
  const auto letGo = [&] {
    // As when a scan's last cursor closes.
    if (table.Module.CursorCount(&data) > 0) return;
    if (data.CloseWhenUnused)
      data.CloseUnused();
    else
      data.LastCursorClosed();
  };
  bool counted = false;
  try {
    counted = data.CountMatches(set, count);
  } catch (...) {
    try {
      letGo();
    } catch (...) {
    }
    throw;
  }
  letGo();
  // False sends the caller to CountThroughSQL, after the source has been let go.
  return counted;
}

// The count as SQLite reaches it: the same terms in a statement of their own.
int64_t CountThroughSQL(TCRVirtualConnection& connection, const TCountPlan& plan, int argc, sqlite3_value** argv) {
  // For terms (a, >=) and (a, <=) this builds SELECT count(*) FROM "t" WHERE "a" >= ?1 AND "a" <=
  // ?2.
  std::string sql = "SELECT count(*) FROM " + Quoted(plan.Table, '"');
  for (size_t i = 0; i < plan.Terms.size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += Quoted(plan.Terms[i].first, '"') + ' ' + VirtualOperationText(plan.Terms[i].second) + " ?" + std::to_string(i + 1);
  }
  const TSQLite3API& api = *connection.API;
  sqlite3* db = connection.GetDatabaseHandle();
  sqlite3_stmt* statement = nullptr;
  const auto fail = [&] {
    // The message is read before finalize, so that a later call does not replace it.
    const std::string message = connection.DecodeText(api.sqlite3_errmsg(db));
    if (statement != nullptr) api.sqlite3_finalize(statement);
    throw Exception(message);
  };
  if (api.sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) fail();
  for (int i = 0; i < argc; ++i) {
    sqlite3_value* value = argv[i];
    int rc = SQLITE_OK;
    // Each value is bound with its own type; SQLITE_TRANSIENT makes SQLite copy text and blobs,
    // and any other type binds NULL.
    switch (api.sqlite3_value_type(value)) {
      case SQLITE_INTEGER: rc = api.sqlite3_bind_int64(statement, i + 1, api.sqlite3_value_int64(value)); break;
      case SQLITE_FLOAT: rc = api.sqlite3_bind_double(statement, i + 1, api.sqlite3_value_double(value)); break;
      case SQLITE_TEXT:
        rc = api.sqlite3_bind_text(statement, i + 1, reinterpret_cast<const char*>(api.sqlite3_value_text(value)),
                                   api.sqlite3_value_bytes(value), SQLITE_TRANSIENT);
        break;
      case SQLITE_BLOB:
        rc = api.sqlite3_bind_blob(statement, i + 1, api.sqlite3_value_blob(value), api.sqlite3_value_bytes(value),
                                   SQLITE_TRANSIENT);
        break;
      default: rc = api.sqlite3_bind_null(statement, i + 1); break;
    }
    if (rc != SQLITE_OK) fail();
  }
  // count(*) yields exactly one row; anything else from step is treated as a failure.
  if (api.sqlite3_step(statement) != SQLITE_ROW) fail();
  const int64_t count = api.sqlite3_column_int64(statement, 0);
  api.sqlite3_finalize(statement);
  return count;
}

// Entry point of the SQL function. It decodes the plan, counts through the data source or else
// through SQL, and turns every exception into an SQLite result, since nothing may escape noexcept.
void CountFunction(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
  // Registered by a connection on the linked library only (see RegisterVirtualCountFunction).
  auto& connection = *static_cast<TCRVirtualConnection*>(sqlite3_user_data(context));
  const TSQLite3API& api = *connection.API;
  try {
    TCountPlan plan;
    // text is null when there are no arguments or when the plan argument is NULL.
    const auto* text = argc > 0 ? reinterpret_cast<const char*>(api.sqlite3_value_text(argv[0])) : nullptr;
    if (text == nullptr ||
        !DecodePlan(std::string_view(text, static_cast<size_t>(api.sqlite3_value_bytes(argv[0]))), plan) ||
        plan.Terms.size() != static_cast<size_t>(argc - 1))
      throw Exception("Invalid count plan");
    int64_t count = 0;
    if (!CountThroughSource(connection, plan, argc - 1, argv + 1, count))
      count = CountThroughSQL(connection, plan, argc - 1, argv + 1);
    api.sqlite3_result_int64(context, count);
  } catch (const std::bad_alloc&) {
    api.sqlite3_result_error_nomem(context);
  } catch (const EDataValueError& e) {
    const std::string message = connection.EncodeText(e.what());
    connection.SetPendingDataError(std::current_exception(), message);
    api.sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
  } catch (const EColumnsChanged& e) {
    // As from a filter: the statement's caller gets it as itself and prepares the statement again.
    const std::string message = connection.EncodeText(e.what());
    connection.SetPendingDataError(std::current_exception(), message);
    api.sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
  } catch (const std::exception& e) {
    const std::string message = connection.EncodeText(e.what());
    api.sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
  } catch (...) {
    // Length -1 makes SQLite read up to the terminating NUL.
    api.sqlite3_result_error(context, "Unknown error", -1);
  }
}

}  // namespace

// True only when the whole text matches the pattern; on false, query may already be partly filled.
bool ParseVirtualCountQuery(std::string_view sql, TVirtualCountQuery& query) { return TCountParser(sql).Parse(query); }

// Returns an empty string when the query is not rewritten. For SELECT count(*) AS n FROM t WHERE a
// = ?1, it returns SELECT zbx_count_rows('1:t1:a<digit>', ?1) AS "n".
std::string VirtualCountStatement(TCRVirtualConnection& connection, const TVirtualCountQuery& query) {
  TSQLiteVirtualTable* found = connection.FindVirtualTable("main", query.Table);
  // Terms are exact only with SQLite's own conversions of their values (ReadOperand).
  if (found == nullptr || (!query.Terms.empty() && !connection.API->HasValueCopies())) return std::string();
  TVirtualData& data = *found->Registered().GetData();
  TCountPlan plan;
  plan.Table = query.Table;
  for (const TVirtualCountTerm& term : query.Terms) plan.Terms.emplace_back(term.Column, term.Operation);
  TVirtualConstraint set;
  // The set here only tests that the terms can be built; each call builds its own again.
  if (!BuildConstraint(data, plan, set)) return std::string();
  std::string text = std::string("SELECT ") + kCountFunction + "(" + Quoted(EncodePlan(query), '\'');
  // Values go in as written, so parameter marks keep the positions or names the caller binds.
  for (const TVirtualCountTerm& term : query.Terms) text += ", " + term.Value;
  return text + ") AS " + Quoted(query.ColumnName, '"');
}

// Registered for any argument count (-1), with the connection as the user data that CountFunction
// casts back.
void RegisterVirtualCountFunction(TCRVirtualConnection& connection) {
  connection.Check(connection.API->sqlite3_create_function(connection.GetDatabaseHandle(), kCountFunction, -1,
                                                           SQLITE_UTF8, &connection, &CountFunction, nullptr,
                                                           nullptr));
}

}  // namespace zbx
