// The code of lite_attach_text.h: the parts of an ATTACH statement's text. Used by the SQLite command and the page
// codec's file layer.
#include "sqlengine/lite_attach_text.h"

#include <memory>

#include "foundation/ascii_text.h"
#include "foundation/sql_parser.h"
#include "sqlengine/lite_parser.h"

namespace zbx {
namespace {

std::unique_ptr<TSQLParser> MakeParser(std::string_view sql) {
  std::unique_ptr<TSQLParser> parser = SQLParserClassOf<TLiteParser>(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';
  return parser;
}

// Whether the text of one token is a name (bare or quoted), not a literal, parameter or symbol,
// nor a word SQLite gives a value of its own.
bool IsNameToken(std::string_view token) {
  if (token.empty()) return false;
  for (const char* word : {"NULL", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"})
    if (EqualsNoCase(token, word)) return false;
  const auto first = static_cast<unsigned char>(token[0]);
  return first == '_' || first == '"' || first == '[' || first == '`' || first >= 0x80 ||
         ((first | 0x20) >= 'a' && (first | 0x20) <= 'z');
}

// Whether the expression [start, end) of the statement is one text literal.
bool IsTextLiteral(std::string_view statement, size_t start, size_t end) {
  std::unique_ptr<TSQLParser> parser = MakeParser(statement.substr(start, end - start));
  std::string token, next;
  return parser->GetNext(token) == lexString && parser->GetNext(next) == lexEnd;
}

// The expression [start, end) of the statement as an SQL text literal when it is one name token,
// else as it stands.
std::string ArgumentText(std::string_view statement, size_t start, size_t end) {
  std::unique_ptr<TSQLParser> parser = MakeParser(statement.substr(start, end - start));
  std::string token, next;
  if (parser->GetNext(token) == lexEnd || parser->GetNext(next) != lexEnd || !IsNameToken(token))
    return std::string(statement.substr(start, end - start));
  std::string_view name = token;
  char close = 0;
  if (name[0] == '"' || name[0] == '`') close = name[0];
  if (name[0] == '[') close = ']';
  if (close != 0 && name.size() >= 2) name = name.substr(1, name.size() - 2);
  std::string literal = "'";
  for (size_t i = 0; i < name.size(); ++i) {
    // A closing quote inside a quoted name is doubled.
    if (close != 0 && close != ']' && name[i] == close && i + 1 < name.size() && name[i + 1] == close) ++i;
    if (name[i] == '\'') literal += '\'';
    literal += name[i];
  }
  return literal + "'";
}

void ReadAttachText(std::string_view statement, TAttachText& parts) {
  std::unique_ptr<TSQLParser> parser = MakeParser(statement);
  std::string text;
  if (parser->GetNext(text) == lexEnd || !EqualsNoCase(text, "ATTACH")) return;
  parts.IsAttach = true;
  LexemCode code = parser->GetNext(text);
  if (code != lexEnd && EqualsNoCase(text, "DATABASE")) code = parser->GetNext(text);
  int depth = 0;
  int afterAs = -1;  // tokens read since the top-level AS
  bool inFile = true;
  size_t lastEnd = 0;  // the end of the last token read
  for (; code != lexEnd; code = parser->GetNext(text)) {
    if (code == lxSemicolon && depth == 0) break;
    const auto tokenStart = static_cast<size_t>(parser->GetTokenOffset());
    const auto tokenEnd = static_cast<size_t>(parser->GetCurrentOffset());
    if (inFile && code == lxAS && depth == 0) {
      parts.FileEnd = lastEnd;
      inFile = false;
      afterAs = 0;
    } else if (inFile) {
      if (parts.FileStart == 0) parts.FileStart = tokenStart;
    } else if (parts.KeyStart != 0) {
      parts.KeyEnd = tokenEnd;
    } else if (afterAs > 0 && depth == 0 && EqualsNoCase(text, "KEY")) {
      parts.KeyStart = tokenEnd;
    } else {
      ++afterAs;
    }
    if (code == lxLeftParen) ++depth;
    if (code == lxRightParen) --depth;
    lastEnd = tokenEnd;
  }
  if (inFile) parts.FileStart = parts.FileEnd = 0;  // no AS: SQLite refuses the statement
}

}  // namespace

TAttachText ParseAttachText(std::string_view statement) {
  TAttachText parts;
  if (statement.data() == nullptr) return parts;
  try {
    ReadAttachText(statement, parts);
  } catch (const std::exception&) {
    // A character the lexer does not know: where the statement's parts lie is not known.
    parts.Whole = false;
    parts.FileStart = parts.FileEnd = parts.KeyStart = parts.KeyEnd = 0;
  }
  return parts;
}

std::optional<std::string> AttachFileLiteral(std::string_view statement, const TAttachText& parts) {
  if (!parts.IsAttach || !parts.Whole || parts.FileEnd <= parts.FileStart) return std::nullopt;
  if (!IsTextLiteral(statement, parts.FileStart, parts.FileEnd)) return std::nullopt;
  std::unique_ptr<TSQLParser> parser = MakeParser(statement.substr(parts.FileStart, parts.FileEnd - parts.FileStart));
  std::string token;
  parser->GetNext(token);
  // The quotes go, and each doubled quote inside stands for one.
  std::string text;
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    text += token[i];
    if (token[i] == '\'' && token[i + 1] == '\'') ++i;
  }
  return text;
}

std::string GuardedAttachText(std::string_view statement, const TAttachText& parts, std::string_view fileFunction,
                              std::string_view keyFunction) {
  if (!parts.IsAttach || !parts.Whole || parts.FileEnd <= parts.FileStart) return std::string(statement);
  std::string out(statement.substr(0, parts.FileStart));
  if (IsTextLiteral(statement, parts.FileStart, parts.FileEnd)) {
    if (!parts.HasKey()) return std::string(statement);
    out.append(statement.substr(parts.FileStart, parts.FileEnd - parts.FileStart));
  } else {
    out.append(" ").append(fileFunction).append("(");
    out.append(ArgumentText(statement, parts.FileStart, parts.FileEnd)).append(")");
  }
  if (!parts.HasKey()) return out.append(statement.substr(parts.FileEnd));
  out.append(statement.substr(parts.FileEnd, parts.KeyStart - parts.FileEnd));
  out.append(" ").append(keyFunction).append("(").append(ArgumentText(statement, parts.KeyStart, parts.KeyEnd));
  return out.append(")").append(statement.substr(parts.KeyEnd));
}

}  // namespace zbx
