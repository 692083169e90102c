// The SQLite command's text: the parameter scan and the statement type.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "access/sql_info.h"
#include "foundation/ansi_string_builder.h"
#include "foundation/ascii_text.h"
#include "foundation/number_text.h"
#include "sqlengine/lite_parser.h"
#include "sqlengine/sqlite_api.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx {
namespace {

// Whether a word after PRAGMA names one of the PRAGMAs that return rows.
bool IsRowsPragmaWord(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kWords = {"table_info", "index_list", "index_info",
                                                             "foreign_key_list", "database_list"};
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return EqualsNoCase(w, word); });
}

// Where the token just read starts (the parser's token offset includes the blanks it passed).
size_t TokenStart(const TSQLParser& parser, const std::string& text) {
  const auto end = static_cast<size_t>(parser.GetCurrentOffset());
  return end >= text.size() ? end - text.size() : 0;
}

// INSERT, UPDATE, DELETE or REPLACE (a word of no keyword code of its own).
bool IsRowChangeVerb(LexemCode code, std::string_view text) {
  return code == lxINSERT || code == lxUPDATE || code == lxDELETE ||
         (code == lexIdentifier && EqualsNoCase(text, "REPLACE"));
}

// SQLite's default largest parameter number (SQLITE_MAX_VARIABLE_NUMBER), for a text parsed
// before its command has a connection.
constexpr int64_t kDefaultParameterLimit = 32766;

std::unique_ptr<TSQLParser> MakeParser(const TCRCommand& command, std::string_view sql) {
  std::unique_ptr<TSQLParser> parser = command.ClassType().GetParserClass()(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';
  return parser;
}

}  // namespace

std::string TSQLiteCommand::ParseSQL(std::string_view sql, TParamDescs* params, std::string_view) {
  RowsReturningPragma = false;
  Pragma = false;
  RowChange = false;
  StatementType = stOther;
  ParamsInfo.Clear();
  if (params == nullptr) throw Exception("Params cannot be nil");
  if (ScanParams) params->Clear();

  const TSQLInfo& info = GetSQLInfo();
  std::unique_ptr<TSQLParser> parser = MakeParser(*this, sql);
  AnsiStringBuilder out(static_cast<int32_t>(std::min<size_t>(sql.size() + 1, INT32_MAX)));
  // The number SQLite gives each mark: "?NNN" its own, a name the number of its first place, "?"
  // one past the largest so far; the parameters are put in that order below, so that the values
  // of a sequence bind as SQLite numbers them ("?1, ?1" is one parameter).
  std::unordered_map<std::string, int64_t> numberOf;
  std::unordered_map<int64_t, TParamDesc*> byNumber;
  int64_t largest = 0;
  bool numbered = false;  // a "?NNN" mark was met
  int32_t plainMarks = 0;  // the "?" marks so far, which name their parameters p1, p2, ...
  size_t copyPos = 0;
  bool first = true;
  bool pragmaWatch = false;
  // After a leading WITH, the statement's verb is the first of its words at depth 0.
  bool verbAhead = false;
  int depth = 0;
  LexemCode before = lexEnd;
  size_t beforeStart = 0;  // where the token before the current one starts
  std::string text;
  const auto copyTo = [&](size_t end) {
    if (end > copyPos) out.Append(sql.substr(copyPos, end - copyPos));
    copyPos = end;
  };

  for (;;) {
    const LexemCode code = parser->GetNext(text);
    if (code == lexEnd) break;
    if (first) {
      first = false;
      switch (code) {
        case lxDELETE: StatementType = stDelete; break;
        case lxINSERT: StatementType = stInsert; break;
        case lxSELECT:
        case lxWITH: StatementType = stSelect; break;
        case lxUPDATE: StatementType = stUpdate; break;
        default: break;
      }
      verbAhead = code == lxWITH;
      Pragma = code == lxPRAGMA;
      RowChange = IsRowChangeVerb(code, text);
    } else if (verbAhead && depth == 0 && (code == lxSELECT || IsRowChangeVerb(code, text))) {
      verbAhead = false;
      RowChange = code != lxSELECT;
    }
    if (code == lxLeftParen) ++depth;
    if (code == lxRightParen) --depth;
    if (code == lxPRAGMA) {
      pragmaWatch = true;
    } else if (pragmaWatch && IsRowsPragmaWord(text)) {
      StatementType = stEngineSpecific;
      RowsReturningPragma = true;
    }

    const bool escapedMark = code == lxQuestion && before == lxBackslash;  // "\?" reads like ":"
    const bool positionalMark = code == lxQuestion && !escapedMark;
    // SQLite's "$name" (one word to this parser) and "@name" name parameters as ":name" does, and
    // stay in the text as written.
    const bool dollarMark = code == lexIdentifier && text.size() > 1 && text[0] == '$';
    const bool namedMark = code == lxColon || escapedMark || code == lxAt;
    const size_t tokenStart = TokenStart(*parser, text);
    const size_t markStart = escapedMark ? beforeStart : tokenStart;
    const size_t markEnd = static_cast<size_t>(parser->GetCurrentOffset());
    before = code == lexSymbol && text == "\\" ? lxBackslash : code;
    beforeStart = tokenStart;
    if (!positionalMark && !namedMark && !dollarMark) continue;

    std::string name;
    std::string sqlName;
    size_t nameEnd = markEnd;
    bool quoted = false;
    int64_t number = 0;
    if (positionalMark) {
      const LexemCode numberCode = parser->GetNextNoKeywords(text);
      int64_t given = 0;
      if (TokenStart(*parser, text) == markEnd && numberCode == lexNumber && TryParseIntegerText(text, given) &&
          given >= 1 && text.find_first_not_of("0123456789") == std::string::npos) {
        // "?NNN": SQLite names it "?NNN"
        number = given;
        numbered = true;
        before = numberCode;
        beforeStart = TokenStart(*parser, text);
        nameEnd = static_cast<size_t>(parser->GetCurrentOffset());
        name = "?" + std::to_string(number);
      } else {
        parser->RestorePosition();
        number = largest + 1;
        name = "p" + std::to_string(++plainMarks);
      }
      sqlName = name;
    } else if (dollarMark) {
      name = text.substr(1);
      sqlName = name;
      number = numberOf.try_emplace(sqlName, largest + 1).first->second;
    } else {
      const LexemCode nameCode = parser->GetNextNoKeywords(text);
      const bool adjacent = TokenStart(*parser, text) == markEnd;
      if (!adjacent || (nameCode != lexIdentifier && nameCode != lexNumber)) {
        parser->RestorePosition();
        continue;
      }
      before = nameCode;
      beforeStart = TokenStart(*parser, text);
      nameEnd = static_cast<size_t>(parser->GetCurrentOffset());
      quoted = info.IsQuoted(text);
      if (quoted) {
        name = info.UnquoteName(text);
        sqlName = name;
        std::replace(sqlName.begin(), sqlName.end(), ' ', '_');
      } else {
        name = text;
        sqlName = name;
      }
      number = numberOf.try_emplace(sqlName, largest + 1).first->second;
    }
    largest = std::max(largest, number);

    TParamDesc* param = nullptr;
    if (ScanParams) {
      // One parameter per number: "?1" after "?" or ":a" is that mark's parameter again.
      if (const auto found = byNumber.find(number); found != byNumber.end()) {
        param = found->second;
      } else {
        param = AddParam(params);
        param->SetName(name);
        if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param)) {
          lite->SQLName = sqlName;
          lite->Positional = positionalMark;
        }
        byNumber.emplace(number, param);
      }
    } else {
      param = params->FindParam(name);
    }

    // A quoted name, and a name after "\?", are written as ":" and the SQL name.
    const int32_t startPos = out.Length() + static_cast<int32_t>(markStart - copyPos) + 1;
    if (quoted || escapedMark) {
      copyTo(markStart);
      out.AppendChar(':');
      out.Append(sqlName);
      copyPos = nameEnd;
    } else {
      copyTo(nameEnd);
    }
    AddParamPosition(name, startPos, out.Length() + 1, param);
  }
  copyTo(sql.size());
  // With "?NNN" marks the parameters go in SQLite's order, a number no mark has getting one of its
  // own ("?3" alone takes three values, as SQLite counts them); a number beyond SQLite's limit is
  // left to its refusal.
  const int64_t limit = LiteConnection && LiteConnection->API && LiteConnection->GetDatabaseHandle()
                            ? LiteConnection->API->sqlite3_limit(LiteConnection->GetDatabaseHandle(),
                                                                 SQLITE_LIMIT_VARIABLE_NUMBER, -1)
                            : kDefaultParameterLimit;
  if (ScanParams && numbered && largest <= limit) {
    // SQLite names a number "?NNN" when any of its marks has the digits: a "?" of that number too.
    for (const auto& [n, param] : byNumber)
      if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param); lite && lite->Positional)
        lite->SQLName = "?" + std::to_string(n);
    for (int64_t n = 1; n <= largest; ++n) {
      TParamDesc* param = byNumber.count(n) != 0 ? byNumber[n] : nullptr;
      if (param == nullptr) {
        param = AddParam(params);
        param->SetName("?" + std::to_string(n));
        if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param)) {
          lite->SQLName = param->GetName();
          lite->Positional = true;
        }
      }
      params->Move(params->IndexOf(param), static_cast<int32_t>(n - 1));
    }
  }
  return out.ToString();
}

namespace {

// A token of a statement's text: its code and where it lies.
struct TToken {
  LexemCode Code = lexEnd;
  std::string Text;
  size_t Start = 0, End = 0;
};

// A word that may name a table or an alias: an identifier (quoted or not) or a keyword.
bool IsNameToken(const TToken& token) {
  return token.Code == lexIdentifier || token.Code >= lxALL || (token.Code >= lxBaseAND && token.Code <= lxBaseOR);
}

}  // namespace

bool TSQLiteCommand::ParseInsertReturning(std::string_view text, sqlite3_stmt* statement,
                                          TInsertReturning& parts) const {
  const TSQLite3API& api = *LiteConnection->API;
  std::unique_ptr<TSQLParser> parser = MakeParser(*this, text);
  const std::string owned(text);
  std::vector<TToken> tokens;
  for (std::string lexem;;) {
    const LexemCode code = parser->GetNext(lexem);
    if (code == lexEnd) break;
    const size_t start = TokenStart(*parser, lexem);
    tokens.push_back({code, lexem, start, static_cast<size_t>(parser->GetCurrentOffset())});
  }
  // The number SQLite gave each parameter mark (sqlite3ExprAssignVarNumber): "?NNN" its own,
  // a name the number of its first place, "?" one past the largest so far. `marks` holds
  // (first token, last token, number).
  std::unordered_map<std::string, int> numbers;
  const int count = api.sqlite3_bind_parameter_count(statement);
  for (int i = 1; i <= count; ++i)
    if (const char* name = api.sqlite3_bind_parameter_name(statement, i)) numbers.emplace(AsciiUpperCopy(name), i);
  struct TMark {
    size_t First, Last;
    int Number;
  };
  std::vector<TMark> marks;
  int largest = 0;
  int depth = 0;
  size_t verb = tokens.size(), returning = tokens.size(), end = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TToken& token = tokens[i];
    const bool adjacent = i + 1 < tokens.size() && tokens[i + 1].Start == token.End;
    if (token.Code == lxQuestion) {
      int number = largest + 1;
      size_t last = i;
      if (adjacent && tokens[i + 1].Code == lexNumber) {
        int64_t given = 0;
        if (!TryParseIntegerText(tokens[i + 1].Text, given) || given < 1 || given > count) return false;
        number = static_cast<int>(given);
        last = i + 1;
      }
      marks.push_back({i, last, number});
      largest = std::max(largest, number);
      i = last;
      continue;
    }
    if (token.Code == lxColon && adjacent && (tokens[i + 1].Code == lexIdentifier || tokens[i + 1].Code == lexNumber)) {
      const auto found = numbers.find(AsciiUpperCopy(":" + tokens[i + 1].Text));
      if (found == numbers.end()) return false;
      marks.push_back({i, i + 1, found->second});
      largest = std::max(largest, found->second);
      ++i;
      continue;
    }
    // Marks SQLite reads that the parameter scan does not ("@a", "$a", "#a").
    if (token.Code == lxAt || token.Code == lxDollar || token.Code == lxHash) return false;
    if (token.Code == lxLeftParen) ++depth;
    if (token.Code == lxRightParen) --depth;
    if (depth != 0) continue;
    if (verb == tokens.size()) {
      if (token.Code == lxINSERT || (token.Code == lexIdentifier && EqualsNoCase(token.Text, "REPLACE"))) {
        verb = i;
      } else if (i == 0 && token.Code != lxWITH) {
        return false;
      }
    } else if (returning == tokens.size() && token.Code == lxRETURNING) {
      returning = i;
    } else if (token.Code == lxSemicolon && end == tokens.size()) {
      end = i;
    }
  }
  if (verb == tokens.size() || returning == tokens.size() || returning + 1 >= end) return false;
  // INSERT [OR <action>] INTO | REPLACE INTO, then [schema.]table [AS alias].
  size_t i = verb + 1;
  if (tokens[verb].Code == lxINSERT && i < returning && tokens[i].Code == lxOR) i += 2;
  if (i >= returning || tokens[i].Code != lxINTO) return false;
  ++i;
  if (i >= returning || !IsNameToken(tokens[i])) return false;
  parts.Table = tokens[i].Text;
  parts.Schema.clear();
  if (i + 2 < returning && tokens[i + 1].Code == lxDot && IsNameToken(tokens[i + 2])) {
    parts.Schema = parts.Table;
    parts.Table = tokens[i + 2].Text;
    i += 2;
  }
  ++i;
  parts.Alias.clear();
  if (i + 1 < returning && tokens[i].Code == lxAS && IsNameToken(tokens[i + 1])) parts.Alias = tokens[i + 1].Text;
  // The text of tokens [first, last) with every parameter mark written by its number.
  const auto copy = [&](size_t first, size_t last) {
    std::string out;
    size_t at = tokens[first].Start;
    for (const TMark& mark : marks) {
      if (mark.First < first || mark.Last >= last) continue;
      out.append(owned, at, tokens[mark.First].Start - at);
      out += "?" + std::to_string(mark.Number);
      at = tokens[mark.Last].End;
    }
    out.append(owned, at, tokens[last - 1].End - at);
    return out;
  };
  parts.With = verb > 0 ? copy(0, verb) : std::string();
  parts.List = copy(returning + 1, end);
  return true;
}

void TSQLiteCommand::DetectStatementType() {
  StatementType = stOther;
  std::unique_ptr<TSQLParser> parser = MakeParser(*this, SQL);
  static constexpr LexemCode kCodes[] = {lxCREATE, lxALTER,  lxWITH,   lxSELECT, lxPRAGMA,
                                         lxINSERT, lxUPDATE, lxDELETE, lxDROP};
  switch (parser->SkipToAnyCode(kCodes, false)) {
    case lxDELETE: StatementType = stDelete; break;
    case lxINSERT: StatementType = stInsert; break;
    case lxSELECT:
    case lxWITH: StatementType = stSelect; break;
    case lxUPDATE: StatementType = stUpdate; break;
    case lxCREATE: StatementType = stCreate; break;
    case lxDROP: StatementType = stDrop; break;
    case lxPRAGMA: {
      std::string text;
      while (parser->GetNext(text) != lexEnd) {
        if (IsRowsPragmaWord(text)) {
          StatementType = stEngineSpecific;
          break;
        }
      }
      break;
    }
    default: break;
  }
}

}  // namespace zbx
