// SQL tokenizers (the base SQL one and the SQLite dialect's, with bracket and
// backquote names) and the filter lexer over arbitrary bytes: text mode and
// stream mode must give the same tokens (or fail at the same place), every
// token must move forward, and the clause routines must end cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bool_parser.h"
#include "foundation/parser.h"
#include "foundation/sql_parser.h"
#include "platform/exception.h"
#include "sqlengine/lite_parser.h"
#include "startup/library_startup.h"

namespace {

// Defaulted equality lets the text run and the stream run be compared token by token, with code,
// text and end offset all taken into account.
struct Token {
  zbx::LexemCode code;
  std::string text;
  int64_t offset;
  bool operator==(const Token&) const = default;
};

// failOffset stays -1 unless an Exception ends the read.
struct Run {
  std::vector<Token> tokens;
  bool failed = false;
  int64_t failOffset = -1;
};

// Bits 0-3 of the flag byte set the four switches, so one text is tokenized under every mix; flags
// 5 turns on OmitBlank and KeepQuotes only.
void Configure(zbx::TParser& parser, uint8_t flags) {
  parser.OmitBlank = (flags & 1) != 0;
  parser.OmitComment = (flags & 2) != 0;
  parser.KeepQuotes = (flags & 4) != 0;
  parser.DisableLineComment = (flags & 8) != 0;
}

// Reads until lexEnd and records each token with the offset after it; size is the text length and
// bounds both the offsets and the token count.
Run ReadAll(zbx::TParser& parser, size_t size) {
  Run run;
  std::string lexem;
  int64_t last = 0;
  try {
    for (;;) {
      zbx::LexemCode code = parser.GetNext(lexem);
      int64_t offset = parser.GetCurrentOffset();
      if (code == zbx::lexEnd) break;
      // Every token consumes input and stays inside it.
      if (offset <= last || offset > static_cast<int64_t>(size)) std::abort();
      // Because every offset rises by at least one, more tokens than bytes means the loop is not
      // ending.
      if (run.tokens.size() > size) std::abort();
      last = offset;
      run.tokens.push_back({code, lexem, offset});
    }
  } catch (const zbx::Exception&) {
    run.failed = true;
    // The failure position is kept, so the text and stream readers must also fail at the same
    // place.
    run.failOffset = parser.GetCurrentOffset();
  }
  return run;
}

template <class P>
void Compare(const std::string& text, uint8_t flags) {
  // One parser type is built over the string and over a stream of the same bytes with the same
  // switches; any difference in tokens, in failing or in the failure offset aborts.
  auto fromText = zbx::TParser::Create<P>(text);
  Configure(*fromText, flags);
  Run a = ReadAll(*fromText, text.size());
  std::istringstream stream(text);
  auto fromStream = zbx::TParser::CreateFromStream<P>(stream);
  Configure(*fromStream, flags);
  Run b = ReadAll(*fromStream, text.size());
  if (a.tokens != b.tokens || a.failed != b.failed || a.failOffset != b.failOffset) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  Compare<zbx::TSQLParser>(text, flags);
  Compare<zbx::TLiteParser>(text, flags);
  Compare<zbx::TBoolParser>(text, flags);
  Compare<zbx::TParser>(text, flags);

  auto parser = zbx::TParser::Create<zbx::TSQLParser>(text);
  try {
    // Bit 4 of the flags is passed as SkipToCode's second argument; a thrown Exception is
    // accepted.
    parser->SkipToCode(zbx::lxRightParen, (flags & 16) != 0);
  } catch (const zbx::Exception&) {
  }

  // Bit 6 picks the SQLite dialect for the clause routines and bit 5 decides whether they omit
  // comments.
  const zbx::TSQLParserClass sql = (flags & 64) != 0 ? &zbx::SQLParserClassOf<zbx::TLiteParser>
                                                     : &zbx::SQLParserClassOf<zbx::TSQLParser>;
  bool omitComment = (flags & 32) != 0;
  try {
    std::string where = zbx::FindWhereClause(text, sql, omitComment, "&");
    std::string from = zbx::FindFromClause(text, sql, omitComment, "&");
    // Clauses found are cut from the text, so neither can be longer than it, while adding a
    // condition may only lengthen it.
    if (where.size() > text.size() || from.size() > text.size()) std::abort();
    std::string added = zbx::AddWhereCondition(text, "x>0", sql, omitComment, "&");
    if (added.size() < text.size()) std::abort();
  } catch (const zbx::Exception&) {
  }
  return 0;
}
