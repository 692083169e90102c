// The recogniser of DBF statements (CREATE, ALTER, DROP and RENAME of tables and indexes, PACK, ZAP): text into a
// TDBFStatement. Used through dbf_statement.h.
#include <algorithm>

#include "dbf/dbf_parser.h"
#include "dbf/dbf_statement.h"
#include "platform/case_map.h"
#include "sqlengine/create_table_parser.h"
#include "sqlengine/lite_type_length.h"
#include "sqlengine/sqlite_info.h"

namespace zbx {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw Exception(message); }

bool IsWord(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c == '_' || c == '$' || c == '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

// Tokens of a statement text, blanks and comments skipped, with the exact text of each.
class TStatementTokens {
public:
  explicit TStatementTokens(std::string_view sql) : sql_(sql) { RestartAt(0); }

  LexemCode Next() {
    code_ = parser_->GetNext(lexem_);
    start_ = std::clamp<int64_t>(base_ + parser_->GetTokenOffset(), 0, static_cast<int64_t>(sql_.size()));
    end_ = std::clamp<int64_t>(base_ + parser_->GetCurrentOffset(), start_, static_cast<int64_t>(sql_.size()));
    // The token's own text starts behind the blanks and comments skipped before it.
    while (code_ != lexEnd && start_ < end_) {
      std::string_view at = sql_.substr(static_cast<size_t>(start_), static_cast<size_t>(end_ - start_));
      size_t skip = 0;
      if (at[0] == ' ' || at[0] == '\t' || at[0] == '\r' || at[0] == '\n')
        skip = 1;
      else if (at.substr(0, 2) == "--")
        skip = at.find('\n');
      else if (at.substr(0, 2) == "/*")
        skip = at.find("*/", 2) == std::string_view::npos ? at.size() : at.find("*/", 2) + 2;
      if (skip == 0 || skip == std::string_view::npos || static_cast<int64_t>(skip) >= end_ - start_) break;
      start_ += static_cast<int64_t>(skip);
    }
    return code_;
  }
  LexemCode Code() const { return code_; }
  // The token as written.
  std::string Text() const { return std::string(sql_.substr(static_cast<size_t>(start_), static_cast<size_t>(end_ - start_))); }
  const std::string& Lexem() const { return lexem_; }
  int64_t End() const { return end_; }
  std::string_view Rest() const { return sql_.substr(static_cast<size_t>(end_)); }

  // Whether the token can start a name: a word, a quoted name or string, or an opening quote.
  bool IsName() const {
    return code_ == lexIdentifier || code_ == lexString || IsOpeningQuote() || (code_ > 0 && IsWord(Text()));
  }
  // The lexer hands quote characters that open no quoted token over as symbols.
  bool IsSymbol(std::string_view symbol) const {
    return (code_ == lexSymbol || (code_ > 0 && code_ <= lxBackquote)) && lexem_ == symbol;
  }
  bool IsOpeningQuote() const { return IsSymbol("[") || IsSymbol("`") || IsSymbol("'") || IsSymbol("\""); }

  // The name that starts at the current token, unquoted. A quoted name is read from the text
  // itself: every character up to the closing quote (or the end), blanks included, the tokens
  // going on behind it. Within quotes and back quotes a doubled closing character stands for
  // one; brackets have no escape (as in SQLite: "a""b" is a"b, [a]]b] is [a] and then "]b]").
  std::string ReadName() {
    const std::string text = Text();
    if (text.empty() || std::string_view("\"`'[").find(text[0]) == std::string_view::npos) {
      if (code_ == lexString) return lexem_;
      return SQLiteInfo().UnquoteName(text);
    }
    const char closing = text[0] == '[' ? ']' : text[0];
    std::string name;
    for (size_t at = static_cast<size_t>(start_) + 1;;) {
      const size_t to = std::min(sql_.find(closing, at), sql_.size());
      name.append(sql_.substr(at, to - at));
      if (closing != ']' && to + 1 < sql_.size() && sql_[to + 1] == closing) {
        name.push_back(closing);
        at = to + 2;
        continue;
      }
      RestartAt(static_cast<int64_t>(std::min(to + 1, sql_.size())));
      end_ = base_;
      return name;
    }
  }

  // The exponent written right behind the current number token ("e-20" of "1e-20"), which the
  // lexer leaves out of the number; the tokens go on behind it. Empty where there is none.
  std::string TakeExponent() {
    const std::string_view rest = Rest();
    size_t n = 0;
    if (rest.empty() || (rest[0] != 'e' && rest[0] != 'E')) return {};
    n = rest.size() > 1 && (rest[1] == '+' || rest[1] == '-') ? 2 : 1;
    const size_t digits = n;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == digits) return {};
    RestartAt(end_ + static_cast<int64_t>(n));
    end_ = base_;
    return std::string(rest.substr(0, n));
  }

private:
  void RestartAt(int64_t offset) {
    base_ = offset;
    parser_ = TParser::Create<TDBFParser>(std::string(sql_.substr(static_cast<size_t>(offset))));
    parser_->OmitBlank = true;
    parser_->OmitComment = true;
  }

  std::string_view sql_;
  int64_t base_ = 0;
  std::unique_ptr<TDBFParser> parser_;
  LexemCode code_ = lexEnd;
  std::string lexem_;
  int64_t start_ = 0;
  int64_t end_ = 0;
};

// The statement ends at the current token: a semicolon may close it; anything else after the
// grammar is a syntax error, and a second statement is refused as a text of several.
void ExpectEnd(TStatementTokens& tokens) {
  if (tokens.Code() == lexEnd) return;
  if (tokens.IsSymbol(";")) {
    while (tokens.IsSymbol(";")) tokens.Next();
    if (tokens.Code() == lexEnd) return;
    throw ESeveralStatements("You can only execute one statement at a time.");
  }
  Fail("Syntax error near \"" + tokens.Text() + "\"");
}

// The statement ends after the parenthesised list at the current token (its column list).
void ExpectEndAfterList(TStatementTokens& tokens) {
  int32_t depth = 0;
  for (LexemCode code = tokens.Code(); code != lexEnd; code = tokens.Next()) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen && --depth == 0) {
      tokens.Next();
      break;
    }
  }
  ExpectEnd(tokens);
}

// The name as SQL writes it: quoted only when it needs quotes.
std::string NormalName(const std::string& plain) {
  const TSQLiteInfo& info = SQLiteInfo();
  if (plain.empty() || info.QuotesNeeded(plain) || plain.find('.') != std::string::npos) return info.Quote(plain);
  return plain;
}

[[noreturn]] void RefuseSchema(const std::string& schema) {
  Fail("Tables of the schema \"" + schema + "\" are not supported: every table is a DBF file of the folder");
}

void ParseCreateOrDropTable(TStatementTokens& tokens, bool create, std::string_view sql, IDBFStatementHost& host,
                            TDBFStatement& s) {
  if (tokens.Next() == lexEnd) return;
  uint8_t kind = create ? dskCreateTable : dskDropTable;
  if (tokens.Code() == lxDbfIF) {
    LexemCode next = tokens.Next();
    if (next == lxNOT || next == lxDbfEXISTS) {
      if (create && next == lxNOT && tokens.Next() == lxDbfEXISTS)
        kind = dskCreateTableIfNotExists;
      else if (!create && next == lxDbfEXISTS)
        kind = dskDropTableIfExists;
      else
        Fail("Invalid statement");
      tokens.Next();
    } else if (next == lxLeftParen) {
      s.Kind = kind;
      s.TableName = "IF";
      std::string ignored = "IF";
      ParseCreateTable(sql, ignored, s.Members);
      if (!create) return;
      if (s.Members.Columns.empty()) Fail("Invalid statement");
      ExpectEndAfterList(tokens);
      return;
    } else {
      Fail("Invalid statement");
    }
  }
  if (tokens.Code() == lexEnd) Fail("Invalid statement");
  s.Kind = kind;
  const std::string plain = tokens.ReadName();
  s.TableName = NormalName(plain);
  if (!create) {
    tokens.Next();
    ExpectEnd(tokens);
    return;
  }
  // Every table is a file of the folder: a name in another schema (temp.t) names none; t.dbf
  // names the table by its file.
  if (tokens.Next(); tokens.IsSymbol(".")) {
    tokens.Next();
    if (platform::UpperCaseUtf8(tokens.Text()) != "DBF") RefuseSchema(plain);
    tokens.Next();
  }
  if (tokens.Code() == lxAS) {
    const int64_t afterAs = tokens.End();
    // The query as SQLite takes one after AS: a SELECT, also one that begins with WITH, never in
    // parentheses.
    if (tokens.Next() == lxLeftParen)
      Fail("CREATE TABLE ... AS takes its query without parentheses around it: CREATE TABLE t AS SELECT ...");
    if (tokens.Code() != lxSELECT && tokens.Code() != lxWITH)
      Fail("CREATE TABLE ... AS takes a query that begins with SELECT or WITH");
    s.IfNotExists = s.Kind == dskCreateTableIfNotExists;
    s.Kind = dskCreateTableAsSelect;
    std::string_view rest = sql.substr(static_cast<size_t>(afterAs));
    size_t first = rest.find_first_not_of(" \t\r\n");
    size_t last = rest.find_last_not_of(" \t\r\n");
    s.SelectText = std::string(rest.substr(first, last - first + 1));
    host.DescribeQuery(s.SelectText, s.Members);
  } else {
    // The column list follows the name: any other text after it is no part of the name.
    if (tokens.Code() != lxLeftParen && tokens.Code() != lexEnd) Fail("Syntax error near \"" + tokens.Text() + "\"");
    std::string name = s.PlainTableName();
    ParseCreateTable(sql, name, s.Members);
    if (!s.Members.Columns.empty()) ExpectEndAfterList(tokens);
  }
  if (s.Members.Columns.empty()) Fail("Invalid statement");
}

void ParseIndex(TStatementTokens& tokens, bool create, IDBFStatementHost& host, TDBFStatement& s) {
  s.Kind = create ? dskCreateIndex : dskDropIndex;
  tokens.Next();
  if (!tokens.IsName()) Fail("IndexName expected");
  TConstraintInfo index;
  index.Kind = ctPrimaryKeyOrIndex;
  index.Name = tokens.ReadName();
  if (const LexemCode on = tokens.Next(); on != lxON && on != lxDbfON) Fail("\"ON\" expected");
  tokens.Next();
  if (!tokens.IsName()) Fail("TableName expected");
  s.TableName = NormalName(tokens.ReadName());
  if (!create) {
    s.Members.Constraints.push_back(std::move(index));
    tokens.Next();
    ExpectEnd(tokens);
    return;
  }
  if (tokens.Next() != lxLeftParen) Fail("Invalid index expression");
  // Expressions up to the parenthesis that closes the list; ",", at depth 1 separates them. ASC
  // or DESC after an expression gives its order.
  std::vector<std::string> expressions;
  std::string current;
  bool descending = false;
  LexemCode order = 0;  // ASC or DESC ending the current expression
  int depth = 1;
  while (depth > 0) {
    LexemCode code = tokens.Next();
    if (code == lexEnd) Fail("Invalid index expression");
    if (code == lxLeftParen) ++depth;
    if (code == lxRightParen) --depth;
    if ((code == lxComma && depth == 1) || depth == 0) {
      if (current.empty()) Fail("Invalid index expression");
      expressions.push_back(std::move(current));
      current.clear();
      descending = order == lxDESC;
      order = 0;
      continue;
    }
    if (order != 0) Fail("Invalid index expression");
    if (depth == 1 && !current.empty() && (code == lxASC || code == lxDESC)) {
      order = code;
      continue;
    }
    current += tokens.Text();
  }
  tokens.Next();
  ExpectEnd(tokens);
  // One expression, naming a field of the table.
  if (expressions.size() != 1) Fail("Invalid index expression");
  const std::string field = SQLiteInfo().UnquoteName(expressions[0]);
  const int32_t number = host.FieldNumber(s.PlainTableName(), field);
  if (number < 0) Fail("Field " + field + " not found");
  TColumnInfo column;
  column.Name = field;
  s.Members.Columns.push_back(std::move(column));
  index.Columns.push_back({number, descending});
  s.Members.Constraints.push_back(std::move(index));
}

void ParseAlter(TStatementTokens& tokens, IDBFStatementHost& host, TDBFStatement& s) {
  s.Kind = dskAlterTable;
  s.Members = {};
  enum State { Table, Action, Column, Type, AfterType, Length, Options };
  State state = Table;
  int32_t fieldCount = 0;
  TColumnInfo* column = nullptr;
  auto constraint = [&](uint8_t kind) {
    TConstraintInfo c;
    c.Kind = kind;
    c.Name = column->Name;
    c.Columns.push_back({fieldCount, false});
    s.Members.Constraints.push_back(std::move(c));
  };
  for (LexemCode code = tokens.Next(); code != lexEnd; code = tokens.Next()) {
    switch (state) {
      case Table:
        if (code == lxDbfTABLE) continue;
        if (!tokens.IsName()) Fail("TableName expected");
        s.TableName = NormalName(tokens.ReadName());
        fieldCount = host.FieldCount(s.PlainTableName());
        state = Action;
        continue;
      case Action:
        if (code == lxDbfADD)
          s.AlterAction = daAdd;
        else if (code == lxDbfDROP)
          s.AlterAction = daDrop;
        else if (code == lxDbfALTER)
          s.AlterAction = daAlter;
        else
          Fail("ADD, DROP or ALTER expected instead of \"" + tokens.Text() + "\"");
        state = Column;
        continue;
      case Column:
        if (code == lxDbfCOLUMN) continue;
        if (!tokens.IsName()) Fail("Field name expected");
        s.Members.Columns.emplace_back();
        column = &s.Members.Columns.back();
        column->Name = tokens.ReadName();
        if (s.AlterAction == daDrop) {
          tokens.Next();
          ExpectEnd(tokens);
          return;
        }
        state = Type;
        continue;
      case Type:
        column->TypeName = tokens.Text();
        state = AfterType;
        continue;
      case AfterType:
        if (code == lxLeftParen) {
          state = Length;
          continue;
        }
        state = Options;
        break;
      case Length: {
        // A number, or two separated by a comma, each signed or not: read as CREATE TABLE
        // reads them, so that the table refuses, naming the field, a value no field holds.
        std::string written = "(";
        bool comma = false, sign = false, number = false;
        for (; code != lxRightParen; code = tokens.Next()) {
          if (code == lxComma && number && !comma) {
            comma = true;
            sign = number = false;
            written += ", ";
            continue;
          }
          if ((tokens.IsSymbol("-") || tokens.IsSymbol("+")) && !sign && !number) {
            sign = true;
          } else if (code != lexNumber || number) {
            Fail("Invalid field length");
          } else {
            number = true;
          }
          written += tokens.Text();
        }
        if (!number) Fail("Invalid field length");
        written += ')';
        std::string type = "T" + written;
        ParseTypeLength(type, column->Length, column->Scale, &column->SizeText);
        state = Options;
        continue;
      }
      case Options: break;
    }
    // Options, each introduced by its keyword.
    switch (code) {
      case lxNOT:
        if (tokens.Next() != lxDbfNULL)
          Fail("\"NULL\" expected after \"NOT\" instead of \"" + tokens.Text() + "\"");
        column->NotNull = true;
        break;
      case lxDbfNULL: column->DefaultValue = "NULL"; break;
      case lxDbfPRIMARY: {
        tokens.Next();  // KEY
        std::string type = platform::UpperCaseUtf8(column->TypeName);
        if (type == "INT" || type == "INTEGER") column->TypeName = "AUTOINC";
        constraint(ctPrimaryKeyOrIndex);
        break;
      }
      case lxDbfUNIQUE: constraint(ctUnique); break;
      case lxDbfDEFAULT: {
        // ADD fills the records with a literal: a number, a text, TRUE, FALSE or NULL. Any
        // other clause would be ignored, so it is refused.
        tokens.Next();
        std::string text = tokens.Text();
        const std::string word = platform::UpperCaseUtf8(text);
        if (tokens.IsSymbol("-") || tokens.IsSymbol("+")) {
          tokens.Next();
          if (tokens.Code() == lexNumber) text += tokens.Text();
        }
        if (tokens.Code() == lexNumber) text += tokens.TakeExponent();
        const bool literal = tokens.Code() == lexNumber || tokens.Code() == lexString || tokens.Code() == lxDbfNULL ||
                             (tokens.Code() != lexEnd && (word == "TRUE" || word == "FALSE"));
        if (!literal || (s.AlterAction != daAdd && tokens.Code() != lxDbfNULL))
          Fail("DEFAULT of ALTER TABLE takes a number, a text, TRUE, FALSE or NULL for a new field (field \"" +
               column->Name + "\")");
        column->DefaultValue = text;
        break;
      }
      case lxDbfNEXTVALUE:
      case lxDbfSTEP: tokens.Next(); break;
      default:
        ExpectEnd(tokens);
        return;
    }
  }
  if (state < Type) Fail("Invalid statement");
}

}  // namespace

std::string TDBFStatement::PlainTableName() const { return SQLiteInfo().UnquoteName(TableName); }

bool ParseDBFStatement(std::string_view sql, IDBFStatementHost& host, TDBFStatement& s) {
  s = TDBFStatement{};
  TStatementTokens tokens(sql);
  LexemCode first;
  try {
    first = tokens.Next();
  } catch (const std::exception&) {
    return false;  // a text the lexer refuses at once is the SQL engine's to report
  }
  switch (first) {
    case lxDbfCREATE:
    case lxDbfDROP: {
      const bool create = first == lxDbfCREATE;
      LexemCode next = tokens.Next();
      if (next == lxDbfTABLE)
        ParseCreateOrDropTable(tokens, create, sql, host, s);
      else if (next == lxDbfINDEX)
        ParseIndex(tokens, create, host, s);
      else if (const std::string word = platform::UpperCaseUtf8(tokens.Text());
               create && (word == "TEMP" || word == "TEMPORARY" || word == "VIEW"))
        Fail("Temporary tables and views are not supported: every table is a DBF file of the folder");
      else
        Fail("Unexpected token " + tokens.Text());
      break;
    }
    case lxDbfPACK: {
      LexemCode next = tokens.Next();
      if (next == lxDbfMEMO || next == lxDbfDBF) {
        s.PackMemo = next == lxDbfMEMO;
        s.PackDbf = next == lxDbfDBF;
        next = tokens.Next();
      }
      if (next == lexEnd) {
        s.PackMemo = s.PackDbf = false;
        return false;
      }
      s.TableName = NormalName(tokens.ReadName());
      s.Kind = dskPack;
      tokens.Next();
      ExpectEnd(tokens);
      break;
    }
    case lxDbfZAP:
    case lxDbfREINDEX:
      if (tokens.Next() == lexEnd) return false;
      s.TableName = NormalName(tokens.ReadName());
      s.Kind = first == lxDbfZAP ? dskZap : dskReindex;
      tokens.Next();
      ExpectEnd(tokens);
      break;
    case lxDbfALTER: ParseAlter(tokens, host, s); break;
    default: return false;
  }
  return s.Kind != dskNone;
}

}  // namespace zbx
