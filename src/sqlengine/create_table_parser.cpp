// The code of create_table_parser.h: reads the columns and constraints of a CREATE TABLE text into `members`
// (emptied first). Used by the SQL engine and the DBF engine.
#include "sqlengine/create_table_parser.h"

#include <memory>
#include <unordered_map>

#include "platform/case_map.h"
#include "platform/exception.h"
#include "sqlengine/lite_parser.h"
#include "sqlengine/lite_type_length.h"
#include "sqlengine/sqlite_info.h"

namespace zbx {
namespace {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool IsConstraintWord(const std::string& word) {
  return word == "constraint" || word == "primary" || word == "foreign" || word == "check" || word == "unique";
}

// The tokens of the text, blanks and comments skipped, in the case they are written. A text
// the lexer cannot read further ends there.
class TokenReader {
public:
  explicit TokenReader(std::string_view sql) : parser_(TParser::Create<TLiteParser>(std::string(sql))) {
    parser_->OmitBlank = true;
    parser_->OmitComment = true;
    parser_->UpperKeywords = false;
    parser_->KeepQuotes = true;
  }

  LexemCode Next() {
    if (givenBack_) {
      givenBack_ = false;
      return code_;
    }
    if (ended_) return lexEnd;
    try {
      code_ = parser_->GetNext(text_);
    } catch (const Exception&) {
      code_ = lexEnd;
    }
    if (code_ == lexEnd) {
      ended_ = true;
      text_.clear();
    }
    return code_;
  }
  // The next Next answers the current token again.
  void GiveBack() { givenBack_ = true; }

  LexemCode Code() const { return code_; }
  const std::string& Text() const { return text_; }
  bool IsWord() const { return code_ == lexIdentifier || code_ >= 100; }
  // The current token lower-cased when it is a word, else empty.
  std::string Word() const { return IsWord() ? LowerAscii(text_) : std::string(); }

private:
  std::unique_ptr<TLiteParser> parser_;
  LexemCode code_ = lexBlank;
  std::string text_;
  bool givenBack_ = false;
  bool ended_ = false;
};

class CreateTableReader {
public:
  CreateTableReader(std::string_view sql, std::string& tableName, TTableMembers& members)
      : tokens_(sql), tableName_(tableName), members_(members) {}

  void Read() {
    if (tableName_.empty() && !ReadTableName()) return;
    while (tokens_.Next() != lxLeftParen)
      if (tokens_.Code() == lexEnd) return;
    for (;;) {
      if (tokens_.Next() == lexEnd || !tokens_.IsWord()) return;
      if (IsConstraintWord(tokens_.Word())) {
        ReadTableConstraints();
        return;
      }
      if (!ReadColumn()) return;
    }
  }

  // Splits the type names and names the constraints.
  void Finish() {
    for (TColumnInfo& column : members_.Columns)
      ParseTypeLength(column.TypeName, column.Length, column.Scale, &column.SizeText);
    const std::string table = platform::LowerCaseUtf8(tableName_);
    for (TConstraintInfo& constraint : members_.Constraints) {
      switch (constraint.Kind) {
        case ctPrimaryKey:
          constraint.Name = "pk_" + table;
          if (constraint.Columns.size() == 1) {
            TColumnInfo& column = members_.Columns[static_cast<size_t>(constraint.Columns[0].ColumnIndex)];
            if (LowerAscii(column.TypeName) == "integer") column.IsAutoIncrement = true;
          }
          continue;
        case ctUnique: constraint.Name = "u_" + table; break;
        case ctCheck: constraint.Name = "c_" + table; break;
        default: constraint.Name = "fk_" + table; break;
      }
      for (const TIndexColumnInfo& item : constraint.Columns)
        constraint.Name += "_" + platform::LowerCaseUtf8(members_.Columns[static_cast<size_t>(item.ColumnIndex)].Name);
    }
  }

private:
  // The token after TABLE (or after IF NOT EXISTS); false at the end of the text.
  bool ReadTableName() {
    for (;;) {
      if (tokens_.Next() == lexEnd) return false;
      const std::string word = tokens_.Word();
      if (word == "table" || word == "exists") break;
    }
    for (;;) {
      if (tokens_.Next() == lexEnd) return false;
      const std::string word = tokens_.Word();
      if (word != "exists" && word != "if" && word != "not") break;
    }
    tableName_ = tokens_.Text();
    return true;
  }

  void AddConstraint(uint8_t kind, int32_t column) {
    TConstraintInfo& constraint = members_.Constraints.emplace_back();
    constraint.Kind = kind;
    constraint.Columns.push_back({column, false});
  }

  // One column definition, its name being the current token. True when a "," at the list's
  // level ends it, false when the list (or the text) ends.
  bool ReadColumn() {
    const int32_t index = static_cast<int32_t>(members_.Columns.size());
    TColumnInfo& column = members_.Columns.emplace_back();
    column.Name = SQLiteInfo().UnquoteName(tokens_.Text());
    bool readingType = true;
    bool sawNot = false;
    int32_t level = 0;
    for (;;) {
      LexemCode code = tokens_.Next();
      if (tokens_.IsWord()) {
        const std::string word = tokens_.Word();
        if (word == "primary" || word == "unique") {
          AddConstraint(word == "primary" ? ctPrimaryKey : ctUnique, index);
          readingType = false;
          if (word == "primary") {
            if (LowerAscii(column.TypeName) == "integer") column.IsAutoIncrement = true;
            // KEY is passed over; what follows is read like any token of the definition.
            if (tokens_.Next() != lexEnd && tokens_.Word() != "key") tokens_.GiveBack();
            continue;
          }
        } else if (word == "not") {
          sawNot = true;
        } else if (word == "null") {
          column.NotNull = sawNot;
          readingType = false;
        } else if (word == "foreign" || word == "check" || word == "autoincrement") {
          readingType = false;
        } else if (word == "default") {
          readingType = false;
          code = ReadDefault(column);
        } else if (readingType) {
          if (!column.TypeName.empty()) column.TypeName += ' ';
          column.TypeName += tokens_.Text();
          if (LowerAscii(column.TypeName) == "autoinc") column.IsAutoIncrement = true;
        }
      } else if (readingType && code != lexEnd && !(level == 0 && (code == lxComma || code == lxRightParen))) {
        column.TypeName += tokens_.Text();  // DECIMAL(10,2) stays whole
      }
      if (code == lexEnd) return false;
      if (code == lxComma && level == 0) return true;
      if (code == lxLeftParen) {
        ++level;
      } else if (code == lxRightParen) {
        if (level == 0) return false;
        --level;
      }
    }
  }

  // The token after DEFAULT (a sign with the number after it); answers its code.
  LexemCode ReadDefault(TColumnInfo& column) {
    LexemCode code = tokens_.Next();
    if (code == lexEnd) return code;
    column.DefaultValue = tokens_.Text();
    if (code == lexSymbol && (tokens_.Text() == "-" || tokens_.Text() == "+")) {
      if (tokens_.Next() == lexNumber) {
        column.DefaultValue += tokens_.Text();
        return lexNumber;
      }
      tokens_.GiveBack();
    }
    return code;
  }

  // The column a token names (unquoted, ignoring case); -1 when none.
  int32_t FindColumn(const std::string& token) {
    if (columnIndex_.empty()) {
      for (size_t i = members_.Columns.size(); i-- > 0;)
        columnIndex_[platform::UpperCaseUtf8(members_.Columns[i].Name)] = static_cast<int32_t>(i);
    }
    const auto found = columnIndex_.find(platform::UpperCaseUtf8(SQLiteInfo().UnquoteName(token)));
    return found == columnIndex_.end() ? -1 : found->second;
  }

  // The constraints after the columns; the current token starts the first.
  void ReadTableConstraints() {
    for (;;) {
      std::string word = tokens_.Word();
      if (word == "constraint") {
        do {
          if (tokens_.Next() == lexEnd) return;
          word = tokens_.Word();
        } while (word != "primary" && word != "foreign" && word != "check" && word != "unique");
      }
      // Its column list; the end of the table's list ends the parse.
      for (;;) {
        const LexemCode code = tokens_.Next();
        if (code == lexEnd || code == lxRightParen) return;
        if (code == lxLeftParen) break;
      }
      const size_t at = members_.Constraints.size();
      TConstraintInfo& added = members_.Constraints.emplace_back();
      added.Kind = word == "primary"   ? ctPrimaryKey
                   : word == "unique"  ? ctUnique
                   : word == "foreign" ? ctForeignKey
                                       : ctCheck;
      for (int32_t depth = 1; depth > 0;) {
        const LexemCode code = tokens_.Next();
        if (code == lexEnd) return;
        if (code == lxLeftParen) {
          ++depth;
          continue;
        }
        if (code == lxRightParen) {
          --depth;
          continue;
        }
        const int32_t column = FindColumn(tokens_.Text());
        if (column < 0) continue;
        TConstraintInfo& constraint = members_.Constraints[at];
        constraint.Columns.push_back({column, false});
        const LexemCode after = tokens_.Next();
        if (tokens_.Word() == "desc")
          constraint.Columns.back().Descending = true;
        else if (after == lxLeftParen || after == lxRightParen)
          tokens_.GiveBack();
      }
      // The rest of the constraint, up to the "," before the next one or the list's ")".
      for (int32_t depth = 0;;) {
        const LexemCode code = tokens_.Next();
        if (code == lexEnd) return;
        if (code == lxLeftParen) {
          ++depth;
        } else if (code == lxRightParen) {
          if (depth == 0) return;
          --depth;
        } else if (code == lxComma && depth == 0) {
          break;
        }
      }
      if (tokens_.Next() == lexEnd) return;
    }
  }

  TokenReader tokens_;
  std::string& tableName_;
  TTableMembers& members_;
  std::unordered_map<std::string, int32_t> columnIndex_;
};

}  // namespace

void ParseCreateTable(std::string_view sql, std::string& tableName, TTableMembers& members) {
  members.Columns.clear();
  members.Constraints.clear();
  CreateTableReader reader(sql, tableName, members);
  reader.Read();
  reader.Finish();
}

}  // namespace zbx
