#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bool_parser.h"
#include "foundation/encoding.h"
#include "foundation/parser.h"
#include "foundation/sql_parser.h"
#include "platform/exception.h"

using namespace zbx;

namespace {

struct Token {
  LexemCode code;
  std::string text;
  int64_t offset;  // current offset after the token
  int64_t tokenOffset;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << "{" << t.code << ", \"" << t.text.substr(0, 40) << "\", " << t.offset << ", " << t.tokenOffset << "}";
}

std::vector<Token> ReadAll(TParser& parser) {
  std::vector<Token> out;
  std::string lexem;
  for (;;) {
    LexemCode code = parser.GetNext(lexem);
    if (code == lexEnd) return out;
    out.push_back({code, lexem, parser.GetCurrentOffset(), parser.GetTokenOffset()});
  }
}

constexpr size_t kBoundary = 65536;

// SQL text in which a token of `kind` covers the read boundary.
std::string Straddling(const std::string& token) {
  size_t start = kBoundary - std::min<size_t>(token.size() / 2, 100);
  std::string text = "SELECT a, 'x' FROM t -- c\r\n";
  while (text.size() < start) text += "b_1 + 12.5 * \"q\" ";
  text.resize(start, ' ');
  text += token;
  text += " WHERE z = 'end'\n";
  for (int i = 0; i < 3000; ++i) text += "or (c = 'v\n') ";
  return text;
}

}  // namespace

TEST(ParserStream, TokensAcrossTheReadBoundaryMatchTextMode) {
  const std::string tokens[] = {
      "identifier_that_crosses_the_boundary",
      "'a string that crosses the boundary'",
      "\"quoted name over the boundary\"",
      "/* a block comment over\r\n the boundary */",
      "12345678.9012345",
      std::string(200000, 'w'),  // longer than a whole chunk
  };
  for (const std::string& token : tokens) {
    std::string text = Straddling(token);
    auto fromText = TParser::Create<TSQLParser>(text);
    std::istringstream stream(text);
    auto fromStream = TParser::CreateFromStream<TSQLParser>(stream);
    EXPECT_TRUE(fromStream->IsStream());
    std::vector<Token> a = ReadAll(*fromText);
    std::vector<Token> b = ReadAll(*fromStream);
    ASSERT_EQ(a.size(), b.size()) << token.substr(0, 20);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
    // The window moved on: earlier chunks were let go.
    EXPECT_GT(fromStream->GetWindowOffset(), 0);
  }
}

TEST(ParserStream, StartPositionSizeAndRestore) {
  std::istringstream stream("junk select a from t; trailing");
  stream.seekg(5);
  auto parser = TParser::CreateFromStream<TSQLParser>(stream, 16);  // "select a from t;"
  std::vector<Token> tokens = ReadAll(*parser);
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].code, lxSELECT);
  EXPECT_EQ(tokens[4].code, lxSemicolon);
  EXPECT_EQ(tokens[4].offset, 16);
  // Reset reads the stream again from its start position.
  parser->Reset();
  std::string lexem;
  EXPECT_EQ(parser->GetNext(lexem), lxSELECT);
  parser->RestorePosition();
  EXPECT_EQ(parser->GetNext(lexem), lxSELECT);
  // A stream shorter than the size given ends where the stream ends.
  std::istringstream shortStream("a b");
  parser = TParser::CreateFromStream<TSQLParser>(shortStream, 100);
  EXPECT_EQ(ReadAll(*parser).size(), 2u);
}

TEST(ParserStream, LineBreaksInStringsAreCounted) {
  std::istringstream stream("'a\r\nb\nc' d");
  auto parser = TParser::CreateFromStream<TSQLParser>(stream);
  std::string lexem;
  EXPECT_EQ(parser->GetNext(lexem), lexString);
  EXPECT_EQ(lexem, "a\r\nb\nc");
  EXPECT_EQ(parser->GetLine(), 2);
}

TEST(ParserStream, BadInputEndsCleanly) {
  for (std::string text : {std::string("'open"), std::string("/* open"), std::string("\"x"), std::string()}) {
    std::istringstream stream(text);
    auto parser = TParser::CreateFromStream<TSQLParser>(stream);
    EXPECT_NO_THROW(ReadAll(*parser)) << text;
  }
  std::string text(kBoundary + 10, 'a');
  text[kBoundary + 3] = '\x01';
  std::istringstream stream(text);
  auto parser = TParser::CreateFromStream<TSQLParser>(stream);
  std::string lexem;
  EXPECT_EQ(parser->GetNext(lexem), lexIdentifier);
  EXPECT_EQ(lexem.size(), kBoundary + 3);
  EXPECT_THROW(parser->GetNext(lexem), Exception);
  EXPECT_EQ(parser->GetCurrentOffset(), static_cast<int64_t>(kBoundary + 3));
}

TEST(ParserStream, Utf16StreamsGiveTheTextTokens) {
  // ASCII up to the boundary, then a word whose surrogate pair is cut by the
  // 65,536-byte read, then non-ASCII text further on.
  std::string text = "SELECT \xC3\xA9t\xC3\xA9, 'caf\xC3\xA9' FROM t WHERE ";
  // UTF-16 units so far: one per UTF-8 lead byte (the prefix has no pairs).
  size_t units = 0;
  for (unsigned char ch : text) units += (ch & 0xC0) != 0x80;
  const size_t unitsBeforeWord = kBoundary / 2 - 2;  // "x" ends at byte 65533, the pair follows
  while (units + 2 <= unitsBeforeWord) {
    text += "a ";
    units += 2;
  }
  if (units < unitsBeforeWord) text += ' ';
  text += "x\xF0\x9F\x98\x80y = '\xE2\x82\xAC' ";
  for (int i = 0; i < 2000; ++i) text += "OR k = '\xC3\xBC\r\n' ";

  auto fromText = TParser::Create<TSQLParser>(text);
  std::vector<Token> expected = ReadAll(*fromText);
  for (uint32_t codePage : {1200u, 1201u}) {
    const Encoding* encoding = Encoding::GetEncoding(codePage);
    TBytes bytes = encoding->GetAnsiBytes(text);
    std::string raw(bytes.begin(), bytes.end());
    std::istringstream stream(raw);
    auto fromStream = TParser::CreateFromStream<TSQLParser>(stream, -1, encoding);
    std::vector<Token> actual = ReadAll(*fromStream);
    ASSERT_EQ(actual.size(), expected.size()) << codePage;
    for (size_t i = 0; i < actual.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << codePage << " at " << i;
  }
  // The surrogate pair really is cut by the read boundary.
  TBytes bytes = Encoding::GetUnicode()->GetAnsiBytes(text);
  EXPECT_EQ(bytes[kBoundary - 2], 0x3D);
  EXPECT_EQ(bytes[kBoundary - 1], 0xD8);
  bool found = false;
  for (const Token& t : expected) found |= t.text == "x\xF0\x9F\x98\x80y";
  EXPECT_TRUE(found);
}

TEST(ParserStream, SingleByteCodePage) {
  std::string raw = "SELECT \xE9t\xE9 FROM t";  // code page 1252
  std::istringstream stream(raw);
  auto parser = TParser::CreateFromStream<TSQLParser>(stream, -1, Encoding::GetEncoding(1252));
  std::vector<Token> tokens = ReadAll(*parser);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].text, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(tokens[3].offset, 19);  // offsets count the decoded UTF-8 bytes
}
