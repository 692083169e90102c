/*
 * Tests the tokenizers: the base TParser and the derived TSQLParser and TBoolParser, all built
 * with TParser::Create<P> over a text. GetNext returns a LexemCode and fills the token text, and
 * lexEnd with empty text ends the input. Keyword text maps to codes through TLexemList tables. A
 * parser reads these through its KeywordLexems pointer, which can be swapped for a copy. Public
 * option fields set before reading change the tokens produced. The position queries, Reset,
 * RestorePosition and SkipToCode move through the same token stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/bool_parser.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"
#include "foundation/parser.h"
#include "foundation/sql_parser.h"
#include "platform/exception.h"

using namespace zbx;

namespace {

using ParsedToken = std::pair<LexemCode, std::string>;
using ParsedTokens = std::vector<ParsedToken>;

// Reads until lexEnd and checks that the end token carries empty text. The guard of 100000 reads
// turns a lexer that never ends into a test failure instead of a hang.
ParsedTokens ReadAllTokens(TParser& parser) {
  ParsedTokens out;
  std::string lexem;
  for (int guard = 0; guard < 100000; ++guard) {
    LexemCode code = parser.GetNext(lexem);
    if (code == lexEnd) {
      EXPECT_EQ(lexem, "");
      return out;
    }
    out.emplace_back(code, lexem);
  }
  ADD_FAILURE() << "no end";
  return out;
}

// Options are set after creation but before the first GetNext. The defaults drop blanks but keep
// comments as tokens.
template <class P>
ParsedTokens Lex(std::string text, bool omitBlank = true, bool omitComment = false) {
  auto parser = TParser::Create<P>(std::move(text));
  parser->OmitBlank = omitBlank;
  parser->OmitComment = omitComment;
  return ReadAllTokens(*parser);
}

}  // namespace

// FindLexem matches whatever ASCII case the looked-up text has. The shared SQL table has 53 keys,
// the longest being 11 characters. Text longer than any key, such as 5000 letters, is simply not
// found.
TEST(LexemList, LookupIgnoresAsciiCaseOfTheToken) {
  const TLexemList* sql = SQLKeywordLexems();
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->GetCount(), 53);
  for (const char* word : {"select", "Select", "SELECT"}) {
    int32_t index = sql->FindLexem(word);
    ASSERT_GE(index, 0) << word;
    EXPECT_EQ(sql->GetValue(index), lxSELECT);
  }
  EXPECT_EQ(sql->FindLexem("SELECTX"), -1);
  EXPECT_EQ(sql->FindLexem(""), -1);
  EXPECT_EQ(sql->FindLexem(std::string(5000, 'A')), -1);
  EXPECT_EQ(sql->GetMaxLength(), 11);  // TRANSACTION
  // Every key of every shared table is found under its own code.
  for (const TLexemList* table : {BaseSymbolLexems(), BaseKeywordLexems(), SQLSymbolLexems(), SQLKeywordLexems(),
                                  BoolSymbolLexems(), BoolKeywordLexems()}) {
    // Each key is looked up by its own text, and the value found must equal the value stored at
    // that key.
    for (int32_t i = 0; i < table->GetCount(); ++i) {
      int32_t found = table->FindLexem(table->GetKey(i));
      ASSERT_GE(found, 0) << table->GetKey(i);
      EXPECT_EQ(table->GetValue(found), table->GetValue(i)) << table->GetKey(i);
    }
  }
}

// Keys are matched as stored upper case. "FOO" is found as "foo", but "zed" is found neither as
// "zed" nor "ZED". Keys are grouped into buckets by length: both three-letter keys share bucket 3,
// and lengths with no keys give nullptr.
TEST(LexemList, IndexFollowsChangesAndLowerCaseKeysAreNeverFound) {
  TLexemList list;
  list.Add("FOO", 1000);
  list.Add("zed", 1001);
  list.Sort();
  EXPECT_EQ(list.GetValue(list.FindLexem("foo")), 1000);
  EXPECT_EQ(list.FindLexem("zed"), -1);
  EXPECT_EQ(list.FindLexem("ZED"), -1);
  EXPECT_EQ(list.GetMaxLength(), 3);
  ASSERT_NE(list.GetLengthBucket(3), nullptr);
  EXPECT_EQ(list.GetLengthBucket(3)->size(), 2u);
  EXPECT_EQ(list.GetLengthBucket(0), nullptr);
  EXPECT_EQ(list.GetLengthBucket(4), nullptr);
  // A change after a lookup rebuilds the index.
  list.Add("LONGERWORD", 1002);
  EXPECT_EQ(list.GetMaxLength(), 10);
  EXPECT_EQ(list.GetValue(list.FindLexem("longerword")), 1002);
  // Deleting by the index IndexOf returns removes the key from lookups. Clear drops the maximum
  // length back to 0.
  list.Delete(list.IndexOf("FOO"));
  EXPECT_EQ(list.FindLexem("FOO"), -1);
  list.Clear();
  EXPECT_EQ(list.GetMaxLength(), 0);
  EXPECT_EQ(list.FindLexem("LONGERWORD"), -1);
}

// Assign copies the shared keyword table, and the copy gets a new key under lxFirstDialectCode,
// sorted before use. The parser then finds the new keyword through KeywordLexems and returns it
// upper-cased like any keyword.
TEST(LexemList, DialectTableExtendsACopy) {
  TLexemList dialect;
  dialect.Assign(*SQLKeywordLexems());
  dialect.Add("PRAGMA", lxFirstDialectCode);
  dialect.Sort();
  auto parser = TParser::Create<TSQLParser>("pragma select");
  parser->KeywordLexems = &dialect;
  EXPECT_EQ(ReadAllTokens(*parser), (ParsedTokens{{lxFirstDialectCode, "PRAGMA"}, {lxSELECT, "SELECT"}}));
  // The shared table is untouched.
  EXPECT_EQ(SQLKeywordLexems()->FindLexem("PRAGMA"), -1);
}

TEST(LexemList, ClauseList) {
  const TClauseList* clauses = SQLClauseLexems();
  // The clause list keeps this exact order, and 123 is one of its entries. Reading past the last
  // item throws.
  ASSERT_EQ(clauses->GetCount(), 7);
  const LexemCode expected[] = {lxWHERE, lxGROUP, lxHAVING, lxUNION, 123, lxMINUS, lxORDER};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(clauses->GetItem(i), expected[i]);
  EXPECT_EQ(clauses->IndexOf(lxORDER), 6);
  EXPECT_EQ(clauses->IndexOf(lxFROM), -1);
  EXPECT_ANY_THROW(clauses->GetItem(7));
}

// Runs each text through all three lexers. From the cases: SQL has no two-character comparison
// symbols while the filter lexer joins "<>" and ">=". "1e5" is not an exponent number. In SQL, "#"
// starts an identifier and double quotes give an identifier that keeps its quotes. Only the filter
// lexer keeps a doubled quote inside a string. "//" comments exist in the base and filter lexers,
// "--" comments only in SQL.
TEST(Parser, TokenKindsOfEachLexer) {
  struct Case {
    const char* text;
    ParsedTokens base;  // TParser
    ParsedTokens sql;   // TSQLParser
    ParsedTokens filter;  // TBoolParser
  };
  const Case cases[] = {
      {"", {}, {}, {}},
      {"select", {{lexIdentifier, "select"}}, {{lxSELECT, "SELECT"}}, {{lexIdentifier, "select"}}},
      {"a and Or", {{lexIdentifier, "a"}, {lxBaseAND, "AND"}, {lxBaseOR, "OR"}},
       {{lexIdentifier, "a"}, {lxAND, "AND"}, {lxOR, "OR"}},
       {{lexIdentifier, "a"}, {lxbAND, "AND"}, {lxbOR, "OR"}}},
      {"12.50", {{lexNumber, "12.50"}}, {{lexNumber, "12.50"}}, {{lexNumber, "12.50"}}},
      {"12.x", {{lexNumber, "12"}, {lxDot, "."}, {lexIdentifier, "x"}},
       {{lexNumber, "12"}, {lxDot, "."}, {lexIdentifier, "x"}},
       {{lexNumber, "12"}, {lexSymbol, "."}, {lexIdentifier, "x"}}},
      {"1.2.3", {{lexNumber, "1.2"}, {lxDot, "."}, {lexNumber, "3"}},
       {{lexNumber, "1.2"}, {lxDot, "."}, {lexNumber, "3"}},
       {{lexNumber, "1.2"}, {lexSymbol, "."}, {lexNumber, "3"}}},
      {"1e5", {{lexNumber, "1"}, {lexIdentifier, "e5"}}, {{lexNumber, "1"}, {lexIdentifier, "e5"}},
       {{lexNumber, "1"}, {lexIdentifier, "e5"}}},
      // A doubled quote ends the string, except in the filter lexer.
      {"'it''s'", {{lexString, "it"}, {lexString, "s"}}, {{lexString, "it"}, {lexString, "s"}},
       {{lexString, "it''s"}}},
      {"'abc", {{lexString, "abc"}}, {{lexString, "abc"}}, {{lexString, "abc"}}},
      {"''", {{lexString, ""}}, {{lexString, ""}}, {{lexString, ""}}},
      {"\"q a\"", {{lexString, "q a"}}, {{lexIdentifier, "\"q a\""}}, {{lexString, "q a"}}},
      {"\"open", {{lexString, "open"}}, {{lexIdentifier, "\"open"}}, {{lexString, "open"}}},
      {"#t$1 _x", {{lxHash, "#"}, {lexIdentifier, "t$1"}, {lexIdentifier, "_x"}},
       {{lexIdentifier, "#t$1"}, {lexIdentifier, "_x"}},
       {{lexSymbol, "#"}, {lexIdentifier, "t$1"}, {lexIdentifier, "_x"}}},
      {"a<>b>=c<d=>e", {{lexIdentifier, "a"}, {lxLess, "<"}, {lxGreater, ">"}, {lexIdentifier, "b"},
                        {lxGreater, ">"}, {lxEqual, "="}, {lexIdentifier, "c"}, {lxLess, "<"},
                        {lexIdentifier, "d"}, {lxEqual, "="}, {lxGreater, ">"}, {lexIdentifier, "e"}},
       {{lexIdentifier, "a"}, {lexSymbol, "<"}, {lexSymbol, ">"}, {lexIdentifier, "b"}, {lexSymbol, ">"},
        {lxEqual, "="}, {lexIdentifier, "c"}, {lexSymbol, "<"}, {lexIdentifier, "d"}, {lxEqual, "="},
        {lexSymbol, ">"}, {lexIdentifier, "e"}},
       {{lexIdentifier, "a"}, {lxbNotEqual, "<>"}, {lexIdentifier, "b"}, {lxbGreaterEqual, ">="},
        {lexIdentifier, "c"}, {lxbLess, "<"}, {lexIdentifier, "d"}, {lxbEqual, "="}, {lxbGreater, ">"},
        {lexIdentifier, "e"}}},
      // Multi-byte characters are letters.
      {"\xC3\xA9t\xC3\xA9 s\xC3\xA9lect", {{lexIdentifier, "\xC3\xA9t\xC3\xA9"}, {lexIdentifier, "s\xC3\xA9lect"}},
       {{lexIdentifier, "\xC3\xA9t\xC3\xA9"}, {lexIdentifier, "s\xC3\xA9lect"}},
       {{lexIdentifier, "\xC3\xA9t\xC3\xA9"}, {lexIdentifier, "s\xC3\xA9lect"}}},
      {"x // c", {{lexIdentifier, "x"}, {lexComment, "// c"}},
       {{lexIdentifier, "x"}, {lxSlash, "/"}, {lxSlash, "/"}, {lexIdentifier, "c"}},
       {{lexIdentifier, "x"}, {lexComment, "// c"}}},
      {"x -- c\ny", {{lexIdentifier, "x"}, {lxMinus, "-"}, {lxMinus, "-"}, {lexIdentifier, "c"}, {lexIdentifier, "y"}},
       {{lexIdentifier, "x"}, {lexComment, "-- c"}, {lexIdentifier, "y"}},
       {{lexIdentifier, "x"}, {lxbMinus, "-"}, {lxbMinus, "-"}, {lexIdentifier, "c"}, {lexIdentifier, "y"}}},
      // The end marker is searched from the opening slash: "/*/" is a whole comment.
      {"/*/a", {{lexComment, "/*/"}, {lexIdentifier, "a"}}, {{lexComment, "/*/"}, {lexIdentifier, "a"}},
       {{lexComment, "/*/"}, {lexIdentifier, "a"}}},
      {"a /* open", {{lexIdentifier, "a"}, {lexComment, "/* open"}}, {{lexIdentifier, "a"}, {lexComment, "/* open"}},
       {{lexIdentifier, "a"}, {lexComment, "/* open"}}},
  };
  // The same text must give each lexer's own expected list, so a change to shared base code shows
  // up in all three.
  for (const Case& c : cases) {
    EXPECT_EQ(Lex<TParser>(c.text), c.base) << c.text;
    EXPECT_EQ(Lex<TSQLParser>(c.text), c.sql) << c.text;
    EXPECT_EQ(Lex<TBoolParser>(c.text), c.filter) << c.text;
  }
}

// With OmitBlank off, a run of spaces, CR and LF becomes one lexBlank token. OmitComment drops
// comments entirely, so no token marks where one was.
TEST(Parser, OptionsChangeTheTokens) {
  EXPECT_EQ(Lex<TParser>("a  b", false),
            (ParsedTokens{{lexIdentifier, "a"}, {lexBlank, "  "}, {lexIdentifier, "b"}}));
  EXPECT_EQ(Lex<TParser>("a \r\n", false), (ParsedTokens{{lexIdentifier, "a"}, {lexBlank, " \r\n"}}));
  EXPECT_EQ(Lex<TSQLParser>("x -- c", true, true), (ParsedTokens{{lexIdentifier, "x"}}));
  EXPECT_EQ(Lex<TSQLParser>("a/* c */b", true, true), (ParsedTokens{{lexIdentifier, "a"}, {lexIdentifier, "b"}}));
  // Skipping a comment keeps the blanks around it apart.
  EXPECT_EQ(Lex<TSQLParser>("a /* c */ b", false, true),
            (ParsedTokens{{lexIdentifier, "a"}, {lexBlank, " "}, {lexBlank, " "}, {lexIdentifier, "b"}}));

  // KeepQuotes leaves the quote characters in the text. UpperKeywords off keeps a keyword's own
  // spelling while its code is still lxSELECT.
  auto parser = TParser::Create<TSQLParser>("'s' \"i\" select");
  parser->KeepQuotes = true;
  parser->UpperKeywords = false;
  EXPECT_EQ(ReadAllTokens(*parser), (ParsedTokens{{lexString, "'s'"}, {lexIdentifier, "\"i\""}, {lxSELECT, "select"}}));
  // An unterminated string with KeepQuotes keeps only its opening quote.
  parser = TParser::Create<TSQLParser>("'open");
  parser->KeepQuotes = true;
  EXPECT_EQ(ReadAllTokens(*parser), (ParsedTokens{{lexString, "'open"}}));

  // With line comments off, each '-' comes back as a plain lexSymbol.
  parser = TParser::Create<TSQLParser>("a -- b");
  parser->DisableLineComment = true;
  EXPECT_EQ(ReadAllTokens(*parser), (ParsedTokens{{lexIdentifier, "a"}, {lexSymbol, "-"}, {lexSymbol, "-"}, {lexIdentifier, "b"}}));

  // Another decimal separator.
  auto base = TParser::Create("1,5 1.5");
  // With ',' as the decimal separator, "1,5" is one number while "1.5" splits into a number, a dot
  // and a number.
  base->DecimalSeparator = ',';
  EXPECT_EQ(ReadAllTokens(*base), (ParsedTokens{{lexNumber, "1,5"}, {lexNumber, "1"}, {lxDot, "."}, {lexNumber, "5"}}));
}

// GetNextNoKeywords returns a keyword as an identifier in its own spelling for that one call only.
// OmitKeywords is false again afterwards, so the next GetNext gives lxSELECT.
TEST(Parser, NoKeywordsForOneCall) {
  auto parser = TParser::Create<TSQLParser>("select select");
  std::string lexem;
  EXPECT_EQ(parser->GetNextNoKeywords(lexem), lexIdentifier);
  EXPECT_EQ(lexem, "select");
  EXPECT_FALSE(parser->OmitKeywords);
  EXPECT_EQ(parser->GetNext(lexem), lxSELECT);
  EXPECT_EQ(lexem, "SELECT");
  // The setting comes back after an error too.
  parser = TParser::Create<TSQLParser>("\x01");
  EXPECT_THROW(parser->GetNextNoKeywords(lexem), Exception);
  EXPECT_FALSE(parser->OmitKeywords);
}

// A character the lexer cannot place throws an Exception with the message shown, holding the code
// in "$" hex and the raw character. The offset stays on that character rather than moving past it.
TEST(Parser, UnknownSymbolKeepsThePosition) {
  struct Case {
    std::string text;
    int64_t offset;  // where the bad character sits
    std::string message;
  };
  const Case cases[] = {
      {"\x01", 0, std::string("Parser: The unknown symbol $01  '\x01'")},
      {"a \x1F", 2, std::string("Parser: The unknown symbol $1F  '\x1F'")},
      {std::string("ab\0c", 4), 2, std::string("Parser: The unknown symbol $00  '") + '\0' + "'"},
      {"x\x0B", 1, std::string("Parser: The unknown symbol $0B  '\x0B'")},
  };
  for (const Case& c : cases) {
    auto parser = TParser::Create<TSQLParser>(c.text);
    std::string lexem;
    LexemCode code = lexEnd;
    try {
      for (int i = 0; i < 10; ++i) code = parser->GetNext(lexem);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(parser->GetCurrentOffset(), c.offset);
    }
    // Trying again fails again at the same character.
    EXPECT_THROW(parser->GetNextCode(), Exception);
    EXPECT_EQ(parser->GetCurrentOffset(), c.offset);
    (void)code;
  }
}

// GetLine counts from zero. CRLF counts as one break, and a lone CR or a lone LF counts as one
// each. Breaks before a token are counted when that token is read. For example, the block comment
// holds CRLF, CR and LF, three breaks, taking the line from 1 to 4.
TEST(Parser, LineCountingAcrossBreaks) {
  // Each token and the line it starts on, after every GetNext.
  auto parser = TParser::Create<TSQLParser>("a -- c\r\nb /* x\r\ny\rz\n */ c\n\nd\r\re");
  std::string lexem;
  struct Step {
    LexemCode code;
    const char* text;
    int32_t lineAfter;
  };
  const Step steps[] = {
      {lexIdentifier, "a", 0},
      {lexComment, "-- c", 0},
      {lexIdentifier, "b", 1},
      {lexComment, "/* x\r\ny\rz\n */", 4},
      {lexIdentifier, "c", 4},
      {lexIdentifier, "d", 6},
      {lexIdentifier, "e", 8},
      {lexEnd, "", 8},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(parser->GetNext(lexem), s.code);
    EXPECT_EQ(lexem, s.text);
    EXPECT_EQ(parser->GetLine(), s.lineAfter) << s.text;
  }
  // Line breaks inside a string are not counted over a text.
  parser = TParser::Create<TSQLParser>("'a\r\nb' c");
  EXPECT_EQ(parser->GetNext(lexem), lexString);
  EXPECT_EQ(lexem, "a\r\nb");
  EXPECT_EQ(parser->GetLine(), 0);
  // The line start follows the last break.
  parser = TParser::Create<TSQLParser>("a\r\n  b");
  parser->GetNextCode();
  parser->GetNextCode();
  EXPECT_EQ(parser->GetLine(), 1);
  EXPECT_EQ(parser->GetLineStart(), 4);
}

// GetTokenOffset is where the scan for the last token began, blanks included: 2, just after "ab",
// not 4. RestorePosition returns there, so "cd" is read again. Past the end, GetNextCode keeps
// returning lexEnd, and Reset rewinds to the start with lxBlank as the last code.
TEST(Parser, OffsetsAndRestore) {
  auto parser = TParser::Create<TSQLParser>("ab  cd;");
  std::string lexem;
  EXPECT_EQ(parser->GetNext(lexem), lexIdentifier);
  EXPECT_EQ(parser->GetNext(lexem), lexIdentifier);  // cd
  EXPECT_EQ(parser->GetCurrentOffset(), 6);
  EXPECT_EQ(parser->GetTokenOffset(), 2);  // right after "ab"
  EXPECT_EQ(parser->GetPrevTokenOffset(), 0);
  parser->RestorePosition();
  EXPECT_EQ(parser->GetCurrentOffset(), 2);
  EXPECT_EQ(parser->GetNext(lexem), lexIdentifier);
  EXPECT_EQ(lexem, "cd");
  EXPECT_EQ(parser->GetNext(lexem), lxSemicolon);
  EXPECT_EQ(parser->GetNextCode(), lexEnd);
  EXPECT_EQ(parser->GetNextCode(), lexEnd);
  EXPECT_EQ(parser->GetLastCode(), lexEnd);
  parser->Reset();
  EXPECT_EQ(parser->GetLastCode(), lexBlank);
  EXPECT_EQ(parser->GetNext(lexem), lexIdentifier);
  EXPECT_EQ(lexem, "ab");
}

// With counting on, "(a(b))c)" stops at the ')' that closes the first '(', at index 5, leaving the
// offset at 6. In "a)b", whose ')' has no opener, the search runs to lexEnd.
TEST(Parser, SkipToCodeCountsParentheses) {
  auto parser = TParser::Create<TSQLParser>("(a(b))c)");
  EXPECT_EQ(parser->SkipToCode(lxRightParen, true), lxRightParen);
  EXPECT_EQ(parser->GetCurrentOffset(), 6);  // past the sixth character
  parser = TParser::Create<TSQLParser>("a)b");
  EXPECT_EQ(parser->SkipToCode(lxRightParen, true), lexEnd);
  parser = TParser::Create<TSQLParser>("(a)");
  EXPECT_EQ(parser->SkipToCode(lxRightParen, false), lxRightParen);
  EXPECT_EQ(parser->GetCurrentOffset(), 3);

  const LexemCode codes[] = {lxFROM, lxWHERE};
  // FROM inside the parentheses is passed over and the WHERE outside them is found.
  parser = TParser::Create<TSQLParser>("x (from y) where z");
  EXPECT_EQ(parser->SkipToAnyCode(codes, false), lxWHERE);
  // An unmatched ')' is returned when the flag is true. With false, the same text runs to lexEnd
  // even though FROM follows.
  parser = TParser::Create<TSQLParser>("x ) from y");
  EXPECT_EQ(parser->SkipToAnyCode(codes, true), lxRightParen);
  parser = TParser::Create<TSQLParser>("x ) from y");
  EXPECT_EQ(parser->SkipToAnyCode(codes, false), lexEnd);
  // The parentheses themselves never match.
  const LexemCode parens[] = {lxLeftParen, lxRightParen};
  parser = TParser::Create<TSQLParser>("(a)");
  EXPECT_EQ(parser->SkipToAnyCode(parens, false), lexEnd);
}

// Bracket mode lets a bracketed name in a filter hold quotes. Once '[' is read, quote characters
// come back as plain symbols until ']'. Turning the mode off restores normal string reading.
TEST(Parser, FilterBracketMode) {
  auto parser = TParser::Create<TBoolParser>("[it's \"x\"] 'a'");
  std::string lexem;
  EXPECT_EQ(parser->GetNext(lexem), lxbLeftBracket);
  parser->SetBracketMode(true);
  parser->OmitBlank = false;
  ParsedTokens name;
  for (;;) {
    LexemCode code = parser->GetNext(lexem);
    if (code == lxbRightBracket || code == lexEnd) break;
    name.emplace_back(code, lexem);
  }
  EXPECT_EQ(name, (ParsedTokens{{lexIdentifier, "it"}, {lexSymbol, "'"}, {lexIdentifier, "s"}, {lexBlank, " "},
                          {lexSymbol, "\""}, {lexIdentifier, "x"}, {lexSymbol, "\""}}));
  parser->SetBracketMode(false);
  parser->OmitBlank = true;
  EXPECT_EQ(parser->GetNext(lexem), lexString);
  EXPECT_EQ(lexem, "a");
  // Sort specifications read strings with their quotes.
  parser = TParser::Create<TBoolParser>("'a''b' desc; substr");
  // With KeepQuotes the doubled quote stays inside the string text. ';' is a plain symbol here,
  // and "substr" maps to lxbSUBSTRING spelled "SUBSTR".
  parser->KeepQuotes = true;
  EXPECT_EQ(ReadAllTokens(*parser),
            (ParsedTokens{{lexString, "'a''b'"}, {lexIdentifier, "desc"}, {lexSymbol, ";"}, {lxbSUBSTRING, "SUBSTR"}}));
}

TEST(Parser, BadInputEndsCleanly) {
  // Unterminated strings, comments and quoted identifiers run to the end.
  for (const char* text : {"'", "\"", "/*", "/* a *", "--", "'a\r\n", "\"a", "x'"}) {
    EXPECT_NO_THROW(Lex<TSQLParser>(text)) << text;
    EXPECT_NO_THROW(Lex<TParser>(text)) << text;
    EXPECT_NO_THROW(Lex<TBoolParser>(text)) << text;
  }
  // NUL bytes: the unknown-symbol error, also inside no other token.
  EXPECT_THROW(Lex<TSQLParser>(std::string("a\0", 2)), Exception);
  // NUL inside a string or a comment is content.
  EXPECT_EQ(Lex<TSQLParser>(std::string("'a\0b'", 5)), (ParsedTokens{{lexString, std::string("a\0b", 3)}}));
  EXPECT_EQ(Lex<TSQLParser>(std::string("/*\0*/", 5)), (ParsedTokens{{lexComment, std::string("/*\0*/", 5)}}));
  // An empty comment marker does not loop.
  auto parser = TParser::Create<TSQLParser>("a/*b");
  parser->CommentBegin.clear();
  EXPECT_EQ(ReadAllTokens(*parser), (ParsedTokens{{lexIdentifier, "a"}, {lxSlash, "/"}, {lxAsterisk, "*"}, {lexIdentifier, "b"}}));
  parser = TParser::Create<TSQLParser>("a/*b");
  parser->CommentEnd.clear();
  EXPECT_EQ(ReadAllTokens(*parser), (ParsedTokens{{lexIdentifier, "a"}, {lexComment, "/*"}, {lexIdentifier, "b"}}));
}

// A million nested parentheses check that SkipToCode handles extreme depth. The balanced group
// ends at offset 2*depth+1, after which " y" still gives an identifier.
TEST(Parser, DeepParentheses) {
  const size_t depth = 1 << 20;
  std::string text(depth, '(');
  text += "x";
  text.append(depth, ')');
  text += " y)";
  auto parser = TParser::Create<TSQLParser>(text);
  EXPECT_EQ(parser->SkipToCode(lxRightParen, true), lxRightParen);
  EXPECT_EQ(parser->GetCurrentOffset(), static_cast<int64_t>(2 * depth + 1));
  EXPECT_EQ(parser->GetNextCode(), lexIdentifier);
  // Unbalanced: to the end.
  parser = TParser::Create<TSQLParser>(std::string(depth, '('));
  EXPECT_EQ(parser->SkipToCode(lxRightParen, true), lexEnd);
  // After WHERE, FindWhereClause returns the rest of the text, here the unbalanced '(' run,
  // unchanged.
  EXPECT_EQ(FindWhereClause(std::string("SELECT * FROM t WHERE ") + std::string(depth, '('),
                            &SQLParserClassOf<TSQLParser>, true, "&"),
            std::string(depth, '('));
}
