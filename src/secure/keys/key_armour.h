#pragma once
// Text armour of key files: splitting into lines, the armoured body (RFC 7468 PEM and RFC 4716
// SSH2 blocks, with headers, continued headers and the comment header) and the legacy PEM
// encryption ("Proc-Type: 4,ENCRYPTED" with "DEK-Info: ").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/hash_algorithm.h"

namespace zbx::secure {

// CR LF, LF and CR each end a line; a text ending in a line break has no empty last line.
std::vector<std::string> SplitKeyLines(std::string_view text);

// Trims characters up to the space (control characters and blanks) at both ends.
std::string_view TrimKeyText(std::string_view text);

// The Base64 body of the block whose begin line is lines[begin], up to the first line that starts
// (ASCII case ignored, once trimmed) with endLine. Header lines (those holding ':') are skipped,
// a "Comment:" header gives the comment; a header ending in '\' continues on the next line.
// Running out of lines is "Key is broken".
std::vector<uint8_t> ReadArmouredBody(const std::vector<std::string>& lines, size_t begin, std::string_view endLine,
                                      std::string& comment);

// ReadArmouredBody, decrypted when the two lines after the begin line are the legacy encryption
// headers (at least 4 lines in all): a DEK-Info cipher outside the table or missing is "This
// cipher algorithm is not supported"; a missing comma, bad hexadecimal digits or an IV shorter
// than the cipher's block "Key is broken". A CBC body loses its padding; one that is no whole
// number of blocks ending in their padding (damaged, cut, or a wrong password) is "Key is broken".
std::vector<uint8_t> ReadPEMBody(const std::vector<std::string>& lines, size_t begin, std::string_view endLine,
                                 std::string_view password, std::string& comment);

}  // namespace zbx::secure
