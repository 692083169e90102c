// The code of cr_virtual_sql_info.h: the identifier rules of virtual commands. Used by the SQL engine and the DBF
// engine.
#include "sqlengine/cr_virtual_sql_info.h"

#include <memory>
#include <string>
#include <vector>

#include "access/cr_tables_info.h"
#include "foundation/errors.h"
#include "foundation/lexem_codes.h"
#include "foundation/sql_parser.h"

namespace zbx {
namespace {

struct Token {
  LexemCode Code;
  std::string Text;
};

bool IsKeywordCode(LexemCode code) { return code > lxBackquote; }
bool IsWordCode(LexemCode code) { return code == lexIdentifier || IsKeywordCode(code); }

// The FROM lists of a token list. Every position is visited a bounded number of times: the
// SELECT-to-FROM pairing is one pass, and each list is read up to its own end, jumping over
// parenthesised groups through their matched closing parenthesis.
class TableLists {
public:
  TableLists(const TSQLInfo& info, TSQLParser& parser, TCRTablesInfo& tables)
      : info_(info), parser_(parser), tables_(tables) {}

  void Read() {
    std::string text;
    for (;;) {
      const LexemCode code = parser_.GetNext(text);
      if (code == lexEnd) break;
      tokens_.push_back(Token{code, text});
    }
    MatchParentheses();
    for (size_t from : FromPositions()) ReadList(from + 1);
  }

private:
  LexemCode CodeAt(size_t i) const { return i < tokens_.size() ? tokens_[i].Code : lexEnd; }

  void MatchParentheses() {
    close_.assign(tokens_.size(), tokens_.size());
    std::vector<size_t> open;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (tokens_[i].Code == lxLeftParen) {
        open.push_back(i);
      } else if (tokens_[i].Code == lxRightParen && !open.empty()) {
        close_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  // The FROM of each SELECT: the next FROM at the SELECT's parenthesis level, before another
  // SELECT of that level and before the level closes.
  std::vector<size_t> FromPositions() const {
    std::vector<size_t> froms;
    std::vector<bool> pending(1, false);
    size_t depth = 0;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      switch (tokens_[i].Code) {
        case lxLeftParen:
          ++depth;
          if (pending.size() <= depth) pending.resize(depth + 1);
          pending[depth] = false;
          break;
        case lxRightParen:
          if (depth > 0) --depth;
          break;
        case lxSELECT: pending[depth] = true; break;
        case lxFROM:
          if (pending[depth]) froms.push_back(i);
          pending[depth] = false;
          break;
        default: break;
      }
    }
    return froms;
  }

  // Reads one table list from position i; parenthesised table lists nest (clause words do
  // not end them), subqueries are passed over (their own SELECT is read on its own).
  void ReadList(size_t i) {
    size_t nested = 0;
    while (i < tokens_.size()) {
      const LexemCode code = tokens_[i].Code;
      if (code == lxRightParen) {
        if (nested == 0) return;
        --nested;
        i = SkipItemRest(i + 1, nested);
        continue;
      }
      if (nested == 0 && parser_.IsClauseCode(code)) return;
      if (code == lxComma || parser_.IsJoinKeyword(code)) {
        ++i;
        continue;
      }
      if (code == lxLeftParen) {
        const LexemCode next = CodeAt(i + 1);
        if (next == lxSELECT || next == lxWITH) {
          i = SkipItemRest(close_[i] + 1, nested);
        } else {
          ++nested;
          ++i;
        }
        continue;
      }
      i = SkipItemRest(ReadTable(i), nested);
    }
  }

  // Passes over the rest of an item up to a comma, a join word, a closing parenthesis or (at
  // the list's own level) a clause word.
  size_t SkipItemRest(size_t i, size_t nested) const {
    while (i < tokens_.size()) {
      const LexemCode code = tokens_[i].Code;
      if (code == lxComma || code == lxRightParen || parser_.IsJoinKeyword(code)) return i;
      if (nested == 0 && parser_.IsClauseCode(code)) return i;
      i = code == lxLeftParen ? close_[i] + 1 : i + 1;
    }
    return tokens_.size();
  }

  // Reads a name and its alias and adds the table; answers the position after them.
  size_t ReadTable(size_t i) {
    std::string name;
    while (IsWordCode(CodeAt(i))) {
      name += tokens_[i].Text;
      ++i;
      if (CodeAt(i) != lxDot) break;
      name += '.';
      ++i;
    }
    if (name.empty()) return i == tokens_.size() ? i : i + 1;
    if (CodeAt(i) == lxAS) ++i;
    std::string alias;
    const LexemCode code = CodeAt(i);
    if (code == lexIdentifier || (IsKeywordCode(code) && !parser_.IsJoinKeyword(code) && code != lxON &&
                                  !parser_.IsClauseCode(code))) {
      alias = tokens_[i].Text;
      ++i;
    }
    if (CodeAt(i) == lxLeftParen) return i;  // a table-valued function
    name = info_.NormalizeName(name);
    alias = info_.NormalizeName(alias);
    if (tables_.FindByNameAndAlias(name, alias, true) == nullptr) {
      TCRTableInfo* table = tables_.Add();
      table->TableName = std::move(name);
      table->TableAlias = std::move(alias);
    }
    return i;
  }

  const TSQLInfo& info_;
  TSQLParser& parser_;
  TCRTablesInfo& tables_;
  std::vector<Token> tokens_;
  std::vector<size_t> close_;  // position of the parenthesis closing the one at i
};

}  // namespace

void TCRVirtualSQLInfo::ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const {
  ZBX_ASSERT(ParserClass != nullptr, "CRVirtualQuery");
  std::unique_ptr<TSQLParser> parser = ParserClass(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->UpperKeywords = false;
  tablesInfo.Clear();
  tablesInfo.BeginUpdate();
  try {
    TableLists(*this, *parser, tablesInfo).Read();
  } catch (...) {
    tablesInfo.EndUpdate();
    throw;
  }
  tablesInfo.EndUpdate();
  SplitTableNames(tablesInfo, 0);
}

}  // namespace zbx
