// Character-class lexer over 8-bit text (UTF-8) or a stream decoded through an Encoding. Used by the foundation,
// the data-access framework and the DBF engine.
#pragma once
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/lexem_codes.h"

namespace zbx {

class Encoding;
class TLexemList;

// Character-class lexer over 8-bit text (UTF-8) or a stream decoded through an
// Encoding. Every byte of 0x80 or above counts as a letter. Positions are
// 1-based byte positions; offsets are 0-based.
//
// Parsers are made by Create / CreateFromStream so that InitParser runs on the
// complete object; descendants inherit the constructors (`using TParser::TParser;`)
// and change behaviour by overriding the character-class tests and InitParser.
class TParser {
protected:
  class CreateKey {
    friend class TParser;
    CreateKey() = default;
  };

public:
  TParser(CreateKey, std::string text);
  // Size -1: the rest of the stream from its current position. A null encoding is
  // the default one (UTF-8). The stream and the encoding stay the caller's.
  TParser(CreateKey, std::istream& stream, int64_t size, const Encoding* encoding);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  template <class P = TParser>
  static std::unique_ptr<P> Create(std::string text) {
    auto parser = std::make_unique<P>(CreateKey(), std::move(text));
    parser->InitParser();
    return parser;
  }
  template <class P = TParser>
  static std::unique_ptr<P> CreateFromStream(std::istream& stream, int64_t size = -1,
                                             const Encoding* encoding = nullptr) {
    auto parser = std::make_unique<P>(CreateKey(), stream, size, encoding);
    parser->InitParser();
    return parser;
  }

  // Installs the tables and the default options, then Reset.
  virtual void InitParser();
  virtual bool IsSymbolChar(unsigned char ch) const;
  virtual bool IsAlphaChar(unsigned char ch) const;
  virtual bool IsDigitChar(unsigned char ch) const;
  virtual bool IsStringQuote(unsigned char ch) const;
  // Advance the position to the next `quote` (or past the end); the first also
  // counts line breaks.
  virtual void ScanQuotedTextCountingLines(unsigned char quote);
  virtual void ScanQuotedText(unsigned char quote);
  // Scans the content of a quoted token; the position starts after the opening
  // character and ends on the closing one, or past the end of the text.
  virtual void ScanQuoted(unsigned char quote);
  virtual bool IsIdentQuote(unsigned char ch) const;
  virtual bool IsLineCommentStart(unsigned char ch, int64_t pos);
  virtual void Reset();
  LexemCode GetNext(std::string& lexem);

  LexemCode GetNextCode();
  // GetNext with keyword recognition off for this one call.
  LexemCode GetNextNoKeywords(std::string& lexem);
  // Reads tokens until `code` or the end; with countParentheses only a `code`
  // at parenthesis depth 0 counts. Returns `code` or lexEnd.
  LexemCode SkipToCode(LexemCode code, bool countParentheses);
  // Reads tokens until one of `codes` at depth 0 (or the end: lexEnd). With
  // stopAtUnbalanced a closing parenthesis below depth 0 returns lxRightParen.
  LexemCode SkipToAnyCode(std::span<const LexemCode> codes, bool stopAtUnbalanced);
  // Steps back so that the last token is scanned again.
  void RestorePosition();
  int64_t GetCurrentOffset() const { return pos_ - 1; }
  int64_t GetTokenOffset() const { return tokenStart_ - 1; }
  int64_t GetPrevTokenOffset() const { return prevTokenStart_ - 1; }

  LexemCode GetLastCode() const { return lastCode_; }
  const std::string& GetLexem() const { return lexem_; }
  // Line breaks passed so far (from 0), and the position where the current line begins.
  int32_t GetLine() const { return line_; }
  int64_t GetLineStart() const { return lineStart_; }
  // Absolute offset of position 1 of the text window still held (stream input).
  int64_t GetWindowOffset() const { return windowOffset_; }
  bool IsStream() const { return stream_ != nullptr; }

  // Options (defaults after InitParser).
  bool OmitBlank = false;           // blank runs are skipped (True)
  bool OmitComment = false;         // comments are skipped (False)
  bool DisableLineComment = false;  // no line comments at all (False)
  bool UpperKeywords = false;       // keyword texts are upper-cased (True)
  bool KeepQuotes = false;          // string tokens keep their quotes (False)
  bool OmitKeywords = false;        // set while GetNextNoKeywords runs
  char DecimalSeparator = '.';
  std::string CommentBegin;
  std::string CommentEnd;
  // Shared tables, not owned.
  const TLexemList* SymbolLexems = nullptr;
  const TLexemList* KeywordLexems = nullptr;

protected:
  // The byte at `pos`, 0 beyond the end.
  unsigned char CharAt(int64_t pos) {
    if (pos >= bufStart_ && pos <= bufEnd_) return static_cast<unsigned char>(buf_[pos - bufStart_]);
    return SlowCharAt(pos);
  }
  // Whether `pos` lies beyond the end of the text.
  bool AtEnd(int64_t pos) {
    if (pos <= bufEnd_) return false;
    return SlowAtEnd(pos);
  }
  // `length` bytes from `start`.
  std::string TextRange(int64_t start, int64_t length);
  // Counts a line break at the position when there is one and moves past it.
  bool SkipLineBreak(int64_t& pos);
  // Item index of a token in a table, or -1.
  static int32_t FindLexem(std::string_view token, const TLexemList* table);

  int64_t pos_ = 1;  // absolute position of the next character

private:
  struct Chunk {
    int64_t start = 1;  // absolute position of its first character
    std::string text;
  };

  LexemCode ScanToken();
  void RecordText(int64_t start, int64_t length) {
    textStart_ = start;
    textLength_ = length;
  }
  bool MatchesAt(int64_t pos, std::string_view marker);
  unsigned char SlowCharAt(int64_t pos);
  bool SlowAtEnd(int64_t pos);
  bool ReadChunk();
  void DropStoredChunks();
  [[noreturn]] void UnknownSymbol(unsigned char ch);

  // Source.
  std::string text_;
  const char* buf_ = nullptr;  // bytes of the current chunk (text mode: the text)
  int64_t bufStart_ = 1;       // absolute position of buf_[0]
  int64_t bufEnd_ = 0;         // absolute position of its last byte
  std::istream* stream_ = nullptr;
  const Encoding* encoding_ = nullptr;
  bool defaultEncoding_ = true;
  int unicodeWidth_ = 0;      // 2 for UTF-16 encodings
  bool bigEndian_ = false;
  int64_t streamStart_ = 0;
  int64_t streamSize_ = 0;
  int64_t streamLeft_ = 0;
  std::deque<Chunk> stored_;
  Chunk current_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> pending_;  // undecoded bytes carried to the next chunk
  int64_t windowOffset_ = 0;

  // Scan state.
  int32_t line_ = 0;
  int64_t lineStart_ = 1;
  int64_t tokenStart_ = 1;
  int32_t tokenLine_ = 0;
  int64_t tokenLineStart_ = 1;
  int64_t prevTokenStart_ = 1;
  int64_t textStart_ = 0;
  int64_t textLength_ = 0;
  int32_t symbolIndex_ = -1;
  LexemCode lastCode_ = lexBlank;
  std::string lexem_;
};

}  // namespace zbx
