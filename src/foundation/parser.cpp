// The code of parser.h: character-class lexer over 8-bit text (UTF-8) or a stream decoded through an Encoding. Used
// by the foundation, the data-access framework and the DBF engine.
#include "foundation/parser.h"

#include <algorithm>
#include <cstring>

#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/flag_scope.h"
#include "foundation/format_settings.h"
#include "foundation/hex_text.h"
#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"
#include "platform/case_map.h"
#include "platform/exception.h"

namespace zbx {
namespace {

constexpr size_t kStreamChunkSize = 65536;

}  // namespace

// Text mode holds the whole input as a single window: positions 1 through size map to text_[0]
// through text_[size-1], so CharAt and AtEnd always take the fast path.
TParser::TParser(CreateKey, std::string text) : text_(std::move(text)) {
  buf_ = text_.data();
  bufStart_ = 1;
  bufEnd_ = static_cast<int64_t>(text_.size());
}

// A stream starts with an empty window (bufStart_ 1, bufEnd_ 0). The first CharAt or AtEnd
// therefore misses, goes to SlowAtEnd, and reads the first chunk.
TParser::TParser(CreateKey, std::istream& stream, int64_t size, const Encoding* encoding)
    : stream_(&stream), encoding_(encoding ? encoding : Encoding::GetDefault()) {
  // With the default encoding, ReadChunk copies raw bytes without decoding; any other encoding is
  // decoded chunk by chunk.
  defaultEncoding_ = encoding_ == Encoding::GetDefault();
  if (encoding_ == Encoding::GetUnicode()) {
    unicodeWidth_ = 2;
  } else if (encoding_ == Encoding::GetEncoding(1201)) {
    unicodeWidth_ = 2;
    bigEndian_ = true;
  }
  // The current read position becomes position 1, and Reset seeks back to it. A failed tellg (-1)
  // counts as offset 0 and sends size detection down the not-seekable branch.
  std::streamoff here = stream.tellg();
  streamStart_ = here < 0 ? 0 : static_cast<int64_t>(here);
  if (size < 0) {
    if (here < 0) {
      size = INT64_MAX;  // not seekable: read to its end
    } else {
      stream.seekg(0, std::ios::end);
      std::streamoff end = stream.tellg();
      stream.seekg(here);
      // The size is the bytes left from the current position, so a stream already at or past its
      // end gives size 0 and yields lexEnd at once.
      size = end > here ? static_cast<int64_t>(end - here) : 0;
    }
  }
  // streamLeft_ counts down as ReadChunk reads, while streamSize_ keeps the total so Reset can
  // restore it.
  streamSize_ = size;
  streamLeft_ = size;
  readBuffer_.resize(kStreamChunkSize);
  buf_ = current_.text.data();
}

TParser::~TParser() = default;

// Runs after construction (Create and CreateFromStream call it), so an override in a descendant is
// the one that takes effect.
void TParser::InitParser() {
  SymbolLexems = BaseSymbolLexems();
  KeywordLexems = BaseKeywordLexems();
  CommentBegin = "/*";
  CommentEnd = "*/";
  char16_t sep = DefaultFormatSettings().DecimalSeparator;
  // Numbers are scanned by comparing single bytes, so a separator outside ASCII falls back to '.'.
  DecimalSeparator = sep < 0x80 ? static_cast<char>(sep) : '.';
  OmitBlank = true;
  UpperKeywords = true;
  KeepQuotes = false;
  Reset();
}

// Covers the printable ASCII punctuation ranges plus byte 127. Quote characters fall inside these
// ranges, so strings are detected within the symbol branch of ScanToken.
bool TParser::IsSymbolChar(unsigned char ch) const {
  return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
         (ch >= 123 && ch <= 127);
}

// Counting every byte of 0x80 or above as a letter keeps each UTF-8 multibyte sequence whole
// inside an identifier.
bool TParser::IsAlphaChar(unsigned char ch) const {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch >= 128;
}

bool TParser::IsDigitChar(unsigned char ch) const { return ch >= '0' && ch <= '9'; }

bool TParser::IsStringQuote(unsigned char ch) const { return ch == '"' || ch == '\''; }

bool TParser::IsIdentQuote(unsigned char ch) const { return false; }

// Looks one byte ahead; beyond the end CharAt gives 0, so a final lone '/' is not a comment.
bool TParser::IsLineCommentStart(unsigned char ch, int64_t pos) {
  return ch == '/' && CharAt(pos + 1) == '/';
}

// "\r\n" counts as one line and a lone '\r' or '\n' as one line each; lineStart_ moves to the
// first byte after the break.
bool TParser::SkipLineBreak(int64_t& pos) {
  unsigned char ch = CharAt(pos);
  if (ch == '\r') {
    ++pos;
    if (CharAt(pos) == '\n' && !AtEnd(pos)) ++pos;
  } else if (ch == '\n' && !AtEnd(pos)) {
    ++pos;
  } else {
    return false;
  }
  ++line_;
  lineStart_ = pos;
  return true;
}

// Used for stream input, so line counting stays right inside strings that span lines.
void TParser::ScanQuotedTextCountingLines(unsigned char quote) {
  while (!AtEnd(pos_)) {
    unsigned char ch = CharAt(pos_);
    if (ch == quote) return;
    if (!SkipLineBreak(pos_)) ++pos_;
  }
}

// Text mode searches the whole remaining text with one memchr. A miss leaves pos_ at bufEnd_+1,
// which is past the end.
void TParser::ScanQuotedText(unsigned char quote) {
  if (!stream_) {
    if (pos_ > bufEnd_) return;
    // Converts the 1-based position to the 0-based index pos_-1; the length covers positions pos_
    // through bufEnd_.
    const void* hit = std::memchr(text_.data() + (pos_ - 1), quote, static_cast<size_t>(bufEnd_ - pos_ + 1));
    pos_ = hit ? static_cast<const char*>(hit) - text_.data() + 1 : bufEnd_ + 1;
    return;
  }
  while (!AtEnd(pos_) && CharAt(pos_) != quote) ++pos_;
}

void TParser::ScanQuoted(unsigned char quote) {
  if (stream_)
    ScanQuotedTextCountingLines(quote);
  else
    ScanQuotedText(quote);
}

// Rewinds a stream only if something has been read or moved, so a freshly made parser never seeks.
void TParser::Reset() {
  if (stream_ && (pos_ != 1 || windowOffset_ != 0 || !stored_.empty() || current_.start != 1 ||
                  streamLeft_ != streamSize_)) {
    // Start the stream over.
    stream_->clear();
    stream_->seekg(streamStart_);
    streamLeft_ = streamSize_;
    stored_.clear();
    pending_.clear();
    current_ = Chunk();
    buf_ = current_.text.data();
    bufStart_ = 1;
    bufEnd_ = 0;
  }
  // Line numbers start at 0 and position 1 is the first character, matching what GetLine and the
  // offset getters expect.
  pos_ = 1;
  line_ = 0;
  lineStart_ = 1;
  tokenStart_ = 1;
  tokenLine_ = 0;
  tokenLineStart_ = 1;
  prevTokenStart_ = 1;
  windowOffset_ = 0;
  textStart_ = 0;
  textLength_ = 0;
  symbolIndex_ = -1;
  lastCode_ = lexBlank;
  lexem_.clear();
}

LexemCode TParser::GetNext(std::string& lexem) {
  LexemCode code = GetNextCode();
  lexem = lexem_;
  return code;
}

// A null table finds nothing (-1), so a parser with no symbol or keyword table still scans.
int32_t TParser::FindLexem(std::string_view token, const TLexemList* table) {
  if (!table) return -1;
  return table->FindLexem(token);
}

LexemCode TParser::GetNextCode() {
  LexemCode code = ScanToken();
  lastCode_ = code;
  // Codes from the symbol table are at least 1; the lexem text is taken from the table key, not
  // from the input.
  if (code > 0) {
    lexem_ = SymbolLexems->GetKey(symbolIndex_);
    ZBX_ASSERT(!lexem_.empty(), "CRParser");
  } else if (textLength_ > 0) {
    ZBX_ASSERT(textStart_ >= 1, "CRParser");
    // Fast path: the token lies inside the current window. Otherwise TextRange gathers it from
    // stored chunks and further reads.
    if (textStart_ >= bufStart_ && textStart_ + textLength_ - 1 <= bufEnd_)
      lexem_.assign(buf_ + (textStart_ - bufStart_), static_cast<size_t>(textLength_));
    else
      lexem_ = TextRange(textStart_, textLength_);
  } else {
    lexem_.clear();
  }
  // Keywords are looked up by the identifier's exact text; the table decides whether the match
  // ignores case.
  if (code == lexIdentifier && !OmitKeywords) {
    int32_t index = FindLexem(lexem_, KeywordLexems);
    if (index >= 0) {
      code = KeywordLexems->GetValue(index);
      ZBX_ASSERT(code >= 1, "CRParser");
      // ASCII letters are upper-cased in place. Any byte of 0x80 or above sends the whole lexem
      // through platform::UpperCaseUtf8 instead.
      if (UpperKeywords) {
        bool ascii = true;
        for (char& ch : lexem_) {
          if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 0x20);
          } else if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
          }
        }
        if (!ascii) lexem_ = platform::UpperCaseUtf8(lexem_);
      }
      lastCode_ = code;
    }
  }
  return code;
}

// TFlagScope sets OmitKeywords for this one call, and its destructor restores it even if scanning
// throws.
LexemCode TParser::GetNextNoKeywords(std::string& lexem) {
  const TFlagScope omit(OmitKeywords);
  return GetNext(lexem);
}

// Depth is not clamped, so after an extra ')' it stays negative and a matching code no longer
// counts until a '(' brings it back. Example: with code ';' and input "a ( ; ) ;", the first ';'
// is at depth 1 and the second ';' is returned.
LexemCode TParser::SkipToCode(LexemCode code, bool countParentheses) {
  int64_t depth = 0;
  for (;;) {
    LexemCode c = GetNextCode();
    if (c == lexEnd) return lexEnd;
    if (countParentheses) {
      if (c == lxLeftParen) {
        ++depth;
      } else if (c == lxRightParen) {
        --depth;
      }
    }
    if (c == code && depth == 0) return c;
  }
}

// Parentheses only adjust the depth and are never returned as matches, except as lxRightParen when
// the depth drops below 0 under stopAtUnbalanced.
LexemCode TParser::SkipToAnyCode(std::span<const LexemCode> codes, bool stopAtUnbalanced) {
  int64_t depth = 0;
  for (;;) {
    LexemCode c = GetNextCode();
    if (c == lexEnd) return lexEnd;
    if (c == lxLeftParen) {
      ++depth;
      continue;
    }
    if (c == lxRightParen) {
      --depth;
      if (depth < 0 && stopAtUnbalanced) return lxRightParen;
      continue;
    }
    if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) return c;
  }
}

// Restores only the position and line state saved by ScanToken. Lexem, lastCode_ and
// prevTokenStart_ still describe the token just read.
void TParser::RestorePosition() {
  pos_ = tokenStart_;
  line_ = tokenLine_;
  lineStart_ = tokenLineStart_;
}

// The first byte is tested before the loop to reject non-matches quickly; the loop also stops at
// the end of the text.
bool TParser::MatchesAt(int64_t pos, std::string_view marker) {
  if (marker.empty() || CharAt(pos) != static_cast<unsigned char>(marker[0])) return false;
  for (size_t i = 0; i < marker.size(); ++i) {
    int64_t p = pos + static_cast<int64_t>(i);
    if (AtEnd(p) || CharAt(p) != static_cast<unsigned char>(marker[i])) return false;
  }
  return true;
}

// The message gives the byte as two hex digits and then as the raw character.
void TParser::UnknownSymbol(unsigned char ch) {
  char hex[2];
  BinToHexA(&ch, hex, 1);
  std::string message = "Parser: The unknown symbol $";
  message.append(hex, 2);
  message += "  '";
  message += static_cast<char>(ch);
  message += '\'';
  throw Exception(std::move(message));
}

// tokenStart_ and the line fields are saved before any blanks are skipped, so RestorePosition
// rescans from before them.
LexemCode TParser::ScanToken() {
  prevTokenStart_ = tokenStart_;
  tokenStart_ = pos_;
  tokenLine_ = line_;
  tokenLineStart_ = lineStart_;
  // Drops chunks wholly before the new token, so the held window only spans from the current token
  // onward.
  if (stream_) DropStoredChunks();
  symbolIndex_ = -1;
  for (;;) {
    textStart_ = 0;
    textLength_ = 0;
    if (AtEnd(pos_)) return lexEnd;

    // Blanks.
    int64_t blankStart = pos_;
    // A line break as the very last byte is left unconsumed, as in SkipLineBreak.
    for (;;) {
      unsigned char ch = CharAt(pos_);
      if (ch == ' ' || ch == '\t') {
        ++pos_;
      } else if (ch == '\r' || ch == '\n') {
        if (AtEnd(pos_)) break;
        SkipLineBreak(pos_);
      } else {
        break;
      }
    }
    // Blank and comment tokens return their own text; when omitted, the loop starts over and
    // clears the recorded text.
    if (pos_ > blankStart && !OmitBlank) {
      RecordText(blankStart, pos_ - blankStart);
      return lexBlank;
    }
    if (AtEnd(pos_)) return lexEnd;

    // Comments.
    unsigned char ch = CharAt(pos_);
    int64_t start = pos_;
    bool comment = false;
    // A line comment stops before its line break, so the next pass counts that break among the
    // blanks.
    if (!DisableLineComment && IsLineCommentStart(ch, pos_)) {
      while (!AtEnd(pos_)) {
        unsigned char c = CharAt(pos_);
        if (c == '\r' || c == '\n') break;
        ++pos_;
      }
      comment = true;
    } else if (MatchesAt(pos_, CommentBegin)) {
      // The search for the end starts at the opening marker itself.
      int64_t p = pos_;
      // Line breaks inside block comments are counted. With an empty CommentEnd the comment ends
      // at once.
      for (;;) {
        if (AtEnd(p) || CommentEnd.empty()) break;
        if (MatchesAt(p, CommentEnd)) {
          p += static_cast<int64_t>(CommentEnd.size());
          break;
        }
        if (!SkipLineBreak(p)) ++p;
      }
      pos_ = std::max<int64_t>(p, start + static_cast<int64_t>(CommentBegin.size()));
      comment = true;
    }
    if (comment) {
      if (!OmitComment) {
        RecordText(start, pos_ - start);
        return lexComment;
      }
      continue;
    }

    // Words.
    if (IsAlphaChar(ch)) {
      ++pos_;
      for (;;) {
        if (AtEnd(pos_)) break;
        unsigned char c = CharAt(pos_);
        // '$' may continue a word but cannot begin one, since it is a symbol character.
        if (!IsAlphaChar(c) && !IsDigitChar(c) && c != '$') break;
        ++pos_;
      }
      RecordText(start, pos_ - start);
      return lexIdentifier;
    }

    // Numbers.
    if (IsDigitChar(ch)) {
      ++pos_;
      while (!AtEnd(pos_) && IsDigitChar(CharAt(pos_))) ++pos_;
      // The fraction is taken only if a digit follows the separator. "12.5" is one number; in
      // "12.x" the number is "12" and '.' is scanned next as a symbol.
      if (!AtEnd(pos_) && CharAt(pos_) == static_cast<unsigned char>(DecimalSeparator) && !AtEnd(pos_ + 1) &&
          IsDigitChar(CharAt(pos_ + 1))) {
        pos_ += 2;
        while (!AtEnd(pos_) && IsDigitChar(CharAt(pos_))) ++pos_;
      }
      RecordText(start, pos_ - start);
      return lexNumber;
    }

    // Symbols, strings and quoted identifiers.
    if (IsSymbolChar(ch)) {
      if (IsStringQuote(ch)) {
        ++pos_;
        ScanQuoted(ch);
        bool closed = !AtEnd(pos_);
        if (KeepQuotes) {
          // For 'ab' starting at position 10, the closing quote is at 13. KeepQuotes gives
          // positions 10 to 13 (length 4); without it, positions 11 to 12 (length 2). An unclosed
          // string keeps only the opening quote.
          RecordText(start, pos_ - start + (closed ? 1 : 0));
        } else {
          RecordText(start + 1, pos_ - start - 1);
        }
        if (closed) ++pos_;
        return lexString;
      }
      if (IsIdentQuote(ch)) {
        ++pos_;
        ScanQuoted(ch);
        bool closed = !AtEnd(pos_);
        if (closed) ++pos_;
        RecordText(start, pos_ - start);
        return lexIdentifier;
      }
      // Longest match: the candidate grows over symbol characters up to the table's longest entry.
      // For "<=" it finds "<" and then "<="; the longer match wins and pos_ advances by 2.
      int32_t maxLength = SymbolLexems ? SymbolLexems->GetMaxLength() : 0;
      std::string candidate(1, static_cast<char>(ch));
      int32_t best = -1;
      size_t bestLength = 0;
      for (;;) {
        int32_t index = FindLexem(candidate, SymbolLexems);
        if (index >= 0) {
          best = index;
          bestLength = candidate.size();
        }
        if (static_cast<int64_t>(candidate.size()) >= maxLength) break;
        int64_t next = pos_ + static_cast<int64_t>(candidate.size());
        if (AtEnd(next)) break;
        unsigned char c = CharAt(next);
        if (!IsSymbolChar(c)) break;
        candidate += static_cast<char>(c);
      }
      if (best >= 0) {
        pos_ += static_cast<int64_t>(bestLength);
        symbolIndex_ = best;
        LexemCode code = SymbolLexems->GetValue(best);
        ZBX_ASSERT(code >= 1, "CRParser");
        return code;
      }
      // A symbol character that starts no table entry becomes a one-byte lexSymbol.
      ++pos_;
      RecordText(start, 1);
      return lexSymbol;
    }

    UnknownSymbol(ch);
  }
}

// Bytes are gathered in order: first from stored chunks, then from the current window, then one
// CharAt at a time, which may read further chunks.
std::string TParser::TextRange(int64_t start, int64_t length) {
  if (length <= 0) return std::string();
  if (start >= bufStart_ && start + length - 1 <= bufEnd_)
    return std::string(buf_ + (start - bufStart_), static_cast<size_t>(length));
  std::string out;
  out.reserve(static_cast<size_t>(length));
  int64_t p = start;
  int64_t end = start + length;
  for (const Chunk& chunk : stored_) {
    int64_t chunkEnd = chunk.start + static_cast<int64_t>(chunk.text.size());
    if (p >= chunk.start && p < chunkEnd) {
      int64_t n = std::min(end, chunkEnd) - p;
      out.append(chunk.text, static_cast<size_t>(p - chunk.start), static_cast<size_t>(n));
      p += n;
      if (p >= end) return out;
    }
  }
  // Stops early if the text ends, so the result can be shorter than length.
  while (p < end) {
    if (p >= bufStart_ && p <= bufEnd_) {
      int64_t n = std::min(end, bufEnd_ + 1) - p;
      out.append(buf_ + (p - bufStart_), static_cast<size_t>(n));
      p += n;
    } else {
      if (AtEnd(p)) break;
      out += static_cast<char>(CharAt(p));
      ++p;
    }
  }
  return out;
}

// Only reached outside the current window; text mode has nothing else, so it returns 0.
unsigned char TParser::SlowCharAt(int64_t pos) {
  if (!stream_) return 0;
  // Reads chunks until pos is covered; 0 once the stream is exhausted.
  if (pos > bufEnd_) {
    if (SlowAtEnd(pos)) return 0;
    return static_cast<unsigned char>(buf_[pos - bufStart_]);
  }
  for (const Chunk& chunk : stored_) {
    if (pos >= chunk.start && pos < chunk.start + static_cast<int64_t>(chunk.text.size()))
      return static_cast<unsigned char>(chunk.text[static_cast<size_t>(pos - chunk.start)]);
  }
  // A position before every held chunk (already dropped) cannot be served.
  throw Exception("Parser cannot get the stored char");
}

// Reading happens only here and in SlowCharAt, so lookahead pulls in data only when it is needed.
bool TParser::SlowAtEnd(int64_t pos) {
  if (!stream_) return pos > bufEnd_;
  while (pos > bufEnd_) {
    if (!ReadChunk()) return true;
  }
  // A position before the held window is not "beyond the end".
  return false;
}

bool TParser::ReadChunk() {
  if (streamLeft_ <= 0 && pending_.empty()) return false;
  // Caps new bytes so that carried pending bytes plus new bytes never exceed kStreamChunkSize.
  size_t want = static_cast<size_t>(std::min<int64_t>(streamLeft_, static_cast<int64_t>(kStreamChunkSize - pending_.size())));
  size_t got = 0;
  if (want > 0) {
    stream_->read(reinterpret_cast<char*>(readBuffer_.data()), static_cast<std::streamsize>(want));
    got = static_cast<size_t>(stream_->gcount());
    if (got < want) {
      streamLeft_ = 0;  // the stream ended early
    } else {
      streamLeft_ -= static_cast<int64_t>(got);
    }
  }
  // On the last read nothing is held back, so a trailing odd byte or surrogate is decoded as it
  // is.
  bool last = streamLeft_ <= 0;
  if (got == 0 && pending_.empty()) return false;

  std::string chunkText;
  if (defaultEncoding_) {
    chunkText.assign(reinterpret_cast<const char*>(readBuffer_.data()), got);
  } else {
    std::vector<uint8_t> bytes;
    bytes.reserve(pending_.size() + got);
    bytes.insert(bytes.end(), pending_.begin(), pending_.end());
    bytes.insert(bytes.end(), readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(got));
    pending_.clear();
    size_t use = bytes.size();
    if (unicodeWidth_ == 2 && !last) {
      // Keep an odd byte and a leading surrogate for the next chunk, so that no
      // character is cut in two at the read boundary.
      if (use % 2) --use;
      // For example, 65536 bytes ending in the unit 0xD83D: use becomes 65534, and those two bytes
      // are carried over.
      if (use >= 2) {
        uint16_t unit = bigEndian_ ? static_cast<uint16_t>(bytes[use - 2] << 8 | bytes[use - 1])
                                   : static_cast<uint16_t>(bytes[use - 1] << 8 | bytes[use - 2]);
        if (unit >= 0xD800 && unit <= 0xDBFF) use -= 2;
      }
      pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(use), bytes.end());
    }
    // If everything was held back, the chunk text is empty, but the call still returns true so the
    // caller reads again.
    if (use > 0) chunkText = encoding_->ToAnsiStringRange(bytes, 0, static_cast<int32_t>(use));
  }

  // Positions continue across chunks and count bytes of decoded text, not raw stream bytes.
  int64_t start = bufEnd_ + 1;
  // The old window is kept in stored_ so that tokens and lookback can span the chunk boundary.
  if (!current_.text.empty()) stored_.push_back(std::move(current_));
  current_.start = start;
  current_.text = std::move(chunkText);
  buf_ = current_.text.data();
  bufStart_ = start;
  bufEnd_ = start + static_cast<int64_t>(current_.text.size()) - 1;
  return true;
}

void TParser::DropStoredChunks() {
  while (!stored_.empty()) {
    const Chunk& first = stored_.front();
    int64_t length = static_cast<int64_t>(first.text.size());
    // A chunk is dropped only when it ends before tokenStart_; the current token's text stays
    // reachable.
    if (first.start + length > tokenStart_) break;
    windowOffset_ += length;
    stored_.pop_front();
  }
}

}  // namespace zbx
