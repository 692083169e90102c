// The command's SQL text: the parameter scan and statement-type detection.
#include <algorithm>
#include <climits>

#include "access/cr_command.h"
#include "access/sql_info.h"
#include "foundation/ansi_string_builder.h"

namespace zbx {
namespace {

// Reads up to the first of `codes` at any parenthesis level; lexEnd when none comes.
LexemCode SkipToAnyCodeAnywhere(TParser& parser, std::initializer_list<LexemCode> codes) {
  // Parentheses are not tracked, so a FROM or INTO inside a subquery also ends the search.
  for (;;) {
    LexemCode code = parser.GetNextCode();
    if (code == lexEnd || std::find(codes.begin(), codes.end(), code) != codes.end()) return code;
  }
}

// One pass of the parameter scan over a text. Everything written to the builder comes from the
// source text, except the "?" (or renamed) marks.
class ParamScan {
public:
  ParamScan(TCRCommand& command, std::string_view sql, TParamDescs* params, std::string_view renamePrefix)
      : command_(command),
        sql_(sql),
        params_(params),
        renamePrefix_(renamePrefix),
        info_(command.GetSQLInfo()),
        parser_(command.ClassType().GetParserClass()(std::string(sql))),
        builder_(static_cast<int32_t>(std::min<size_t>(sql.size() + sql.size() / 2 + 1, INT32_MAX))) {
    // Blanks stay tokens because a blank ends an unnamed mark. Comments are not returned as
    // tokens, so a colon inside one is no mark, yet the comment is still copied since text is
    // copied by offset.
    parser_->OmitBlank = false;
    parser_->OmitComment = true;
    parser_->KeepQuotes = true;
    // A fixed '.' makes numbers such as 1.5 lex the same under any locale.
    parser_->DecimalSeparator = '.';
  }

  std::string Run() {
    command_.StatementType = stOther;
    int64_t start = parser_->GetCurrentOffset();
    int32_t paramIndex = 0;
    bool withSeen = false;
    LexemCode before = lexEnd;
    std::string text;
    for (;;) {
      LexemCode code = parser_->GetNext(text);
      if (code == lexEnd) break;
      if (code == lxColon || code == lxQuestion) {
        // The mark is one character and the offset is already past it.
        int64_t mark = parser_->GetCurrentOffset() - 1;
        Append(start, mark);
        ParseParam(mark, before, paramIndex++);
        start = parser_->GetCurrentOffset();
        // The last token read by ParseParam becomes `before` for the next mark's
        // IsParamMarkExcluded check.
        before = parser_->GetLastCode();
        continue;
      }
      // Only the first keyword the switch recognises sets the type; after that, RETURNING is the
      // only change.
      if (command_.StatementType == stOther) {
        switch (code) {
          case lxSELECT: command_.StatementType = stSelect; break;
          case lxINSERT: command_.StatementType = stInsert; break;
          case lxUPDATE: command_.StatementType = stUpdate; break;
          case lxDELETE: command_.StatementType = stDelete; break;
          case lxWITH: withSeen = true; break;
          case lxAS:
            // A WITH counts as a select once its first AS is read.
            if (withSeen) command_.StatementType = stSelect;
            break;
          default:
            if (info_.IsEngineStatement(code)) command_.StatementType = stEngineSpecific;
            break;
        }
      } else if (code == lxRETURNING && info_.IsReturningSupported()) {
        if (command_.StatementType == stInsert) {
          command_.StatementType = stInsertReturning;
        } else if (command_.StatementType == stUpdate) {
          command_.StatementType = stUpdateReturning;
        }
      }
      before = code;
    }
    // The text after the last mark is copied unchanged.
    Append(start, static_cast<int64_t>(sql_.size()));
    return builder_.ToString();
  }

private:
  void Append(int64_t from, int64_t to) {
    if (to > from) builder_.Append(sql_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  }

  // The mark at offset `mark` has been read; reads what follows it with keyword recognition
  // off and writes either the parameter or the text back.
  void ParseParam(int64_t mark, LexemCode before, int32_t paramIndex) {
    std::string token;
    // Keywords are off so that a name spelled like a keyword, as in ":select", reads as an
    // identifier.
    LexemCode code = parser_->GetNextNoKeywords(token);
    bool at = code == lxAt;
    if (at) code = parser_->GetNextNoKeywords(token);
    bool named = code == lexIdentifier || code == lexNumber;
    bool unnamed = code == lxComma || code == lxRightParen || code == lexBlank || code == lexEnd;
    // Anything else after the mark is copied back as plain text together with the token just read.
    if ((!named && !unnamed) || command_.IsParamMarkExcluded(code, before)) {
      Append(mark, parser_->GetCurrentOffset());
      return;
    }
    std::string name;
    if (named) {
      name = at ? "@" + token : token;
      // A numeric start joins a directly following identifier into one name; otherwise the extra
      // token is put back.
      if (code == lexNumber) {
        std::string more;
        if (parser_->GetNextNoKeywords(more) == lexIdentifier) {
          name += more;
        } else {
          parser_->RestorePosition();
        }
      }
    } else {
      // The index counts every mark, excluded ones included: the second mark of "(?, ?)" is named
      // "p1".
      name = "p" + std::to_string(paramIndex);
      // The comma, parenthesis, blank or end is put back so the main loop reads and copies it.
      parser_->RestorePosition();
    }
    // A name in the engine's identifier quotes loses them, using the quote characters of the SQL
    // info.
    if (name.size() >= 2 && name.front() == info_.LeftQuote() && name.back() == info_.RightQuote())
      name = name.substr(1, name.size() - 2);

    // Without a list, the mark is written as renamePrefix + name instead of "?".
    if (!params_) {
      builder_.Append(renamePrefix_);
      builder_.Append(name);
      return;
    }
    TParamDesc* param = nullptr;
    // With the scan on, every mark gets a new descriptor, even one repeating a name; with it off,
    // marks take the existing descriptors in order, and marks beyond the list get null.
    if (command_.ScanParams) {
      param = command_.AddParam(params_);
      param->SetName(name);
    } else if (command_.ParamsInfo.Count() < params_->Count()) {
      param = params_->GetItem(command_.ParamsInfo.Count());
    }
    // Positions are 1-based: with 10 characters already built, the "?" starts at 11 and the end is
    // 12.
    int32_t startPos = builder_.Length() + 1;
    builder_.AppendChar('?');
    command_.AddParamPosition(name, startPos, builder_.Length() + 1, param);
    command_.AfterParseParam(builder_, *parser_, param);
  }

  TCRCommand& command_;
  std::string_view sql_;
  TParamDescs* params_;
  std::string_view renamePrefix_;
  const TSQLInfo& info_;
  std::unique_ptr<TSQLParser> parser_;
  AnsiStringBuilder builder_;
};

}  // namespace

void TCRCommand::SetSQL(std::string_view value) {
  StatementType = stNotDetected;
  // The batch range is reset with each new text.
  BatchIters = 1;
  BatchOffset = 0;
  UserSQL = value;
  // Raw SQL is used as is; Params and the position items keep what they held.
  SQL = RawSQL ? UserSQL : ParseSQL(UserSQL, &Params, "");
}

std::string TCRCommand::ParseSQL(std::string_view sql, TParamDescs* params, std::string_view renamePrefix) {
  ParamsInfo.Clear();
  // Positions are always cleared; the descriptor list only when the scan rebuilds it.
  if (ScanParams && params) params->Clear();
  // A text without ':' or '?' is returned unscanned, so StatementType is left as it was (not
  // detected after SetSQL).
  if (sql.find_first_of(":?") == std::string_view::npos) return std::string(sql);
  return ParamScan(*this, sql, params, renamePrefix).Run();
}

void TCRCommand::ScanStatementType(std::string_view sql) {
  StatementType = stOther;
  const TSQLInfo& info = GetSQLInfo();
  std::unique_ptr<TSQLParser> parser = ClassType().GetParserClass()(std::string(sql));
  // Blanks are dropped here since only token codes matter.
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';
  LexemCode code = parser->GetNextCode();
  switch (code) {
    case lxDELETE: StatementType = stDelete; break;
    case lxINSERT:
    case lxUPDATE: {
      bool insert = code == lxINSERT;
      StatementType = insert ? stInsert : stUpdate;
      if (info.IsReturningSupported() && parser->SkipToCode(lxRETURNING, false) == lxRETURNING)
        StatementType = insert ? stInsertReturning : stUpdateReturning;
      break;
    }
    // Unlike the parameter scan, a leading WITH is a select at once, without waiting for AS.
    case lxWITH: StatementType = stSelect; break;
    case lxSELECT: {
      // "SELECT 1" finds neither and becomes select-without-FROM; an INTO, found first or later
      // after FROM, makes select-into.
      LexemCode found = SkipToAnyCodeAnywhere(*parser, {lxFROM, lxINTO});
      if (found == lexEnd) {
        StatementType = stSelectNoFrom;
      } else if (found == lxINTO || parser->SkipToCode(lxINTO, false) == lxINTO) {
        StatementType = stSelectInto;
      } else {
        StatementType = stSelect;
      }
      break;
    }
    default:
      if (info.IsEngineStatement(code)) StatementType = stEngineSpecific;
      break;
  }
}

}  // namespace zbx
