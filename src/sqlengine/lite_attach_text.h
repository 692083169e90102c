// The parts of an ATTACH statement's text. Used by the SQLite command and the page codec's file layer.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zbx {

// Where the parts of "ATTACH [DATABASE] file AS name [KEY key]" lie in a statement's text: the
// file name's expression [FileStart, FileEnd) and the KEY expression [KeyStart, KeyEnd), each
// ending after its last token (KeyEnd is 0 without a KEY).
struct TAttachText {
  bool IsAttach = false;
  bool Whole = true;  // false when the lexer could not read the statement to its end
  bool Readable() const { return !IsAttach || Whole; }
  size_t FileStart = 0;
  size_t FileEnd = 0;
  size_t KeyStart = 0;
  size_t KeyEnd = 0;
  bool HasKey() const { return KeyEnd > KeyStart; }
};

// The parts of the statement's first statement (a null text is none); never raises.
TAttachText ParseAttachText(std::string_view statement);

// The text of the file name of the ATTACH when its expression is one text literal (which the
// statement keeps, GuardedAttachText); nothing otherwise.
std::optional<std::string> AttachFileLiteral(std::string_view statement, const TAttachText& parts);

// The ATTACH statement with its file name's expression handed to `fileFunction` (unless it is one
// text literal, which SQLite's authorizer sees) and its KEY expression (when it has one) to
// `keyFunction`. An expression of one identifier, which SQLite takes as the text of its name
// there, is handed over as that text. The statement as it is when nothing is handed over.
std::string GuardedAttachText(std::string_view statement, const TAttachText& parts, std::string_view fileFunction,
                              std::string_view keyFunction);

}  // namespace zbx
