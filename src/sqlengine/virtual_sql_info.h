// Naming rules of a virtual table's declaration. Used by virtual_data.h.
#pragma once

#include <string>
#include <string_view>

#include "access/sql_info.h"

namespace zbx {

class TLexemList;

// Naming rules of a virtual table's declaration: "[" and "]" quote, and a name counts as quoted
// in brackets, double quotes, grave accents or single quotes (each well formed: no "]" inside
// brackets, the other quote characters doubled inside). The keywords are those of the dialect
// lexer the source names.
class TVirtualSQLInfo : public TSQLInfo {
public:
  // `keywords` is not owned and may be null (no name is then a keyword).
  TVirtualSQLInfo(TSQLParserClass parserClass, const TLexemList* keywords)
      : TSQLInfo(parserClass), Keywords(keywords) {}
  const char* ClassName() const override { return "TVirtualSQLInfo"; }

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  bool IsQuoted(std::string_view value) const override;
  std::string UnquoteName(std::string_view value) const override;

  // The name unquoted, then quoted again when it is a keyword or needs quotes: with the first of
  // the four quote pairs none of whose characters it holds, or in double quotes with the inner
  // ones doubled when it holds them all.
  std::string QuoteIfNeeded(std::string_view name) const;

  const TLexemList* Keywords;
};

}  // namespace zbx
