// PEM armour of certificates and revocation lists.
#include "secure/keys/pem_armour.h"

#include <algorithm>
#include <string>

#include "foundation/base64.h"
#include "secure/base/sc_error.h"
#include "secure/keys/storage_item.h"

namespace zbx::secure {
namespace {

constexpr uint8_t kSequenceTag = 0x30;
// Bytes read at once for the content of a DER element (a hostile length allocates no more).
constexpr std::streamsize kDerPiece = 65536;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 127; }

// After a SEQUENCE tag and a long-form length byte (1 to 4 length octets follow; ASCII text never
// has such a byte there): the rest of the element, appended to `der`. A stream that ends early
// leaves it short (the parser refuses it).
void ReadDerElement(std::streambuf& source, std::string& der) {
  const int octets = static_cast<unsigned char>(der[1]) & 0x7F;
  uint64_t length = 0;
  for (int i = 0; i < octets; ++i) {
    const int c = source.sbumpc();
    if (c == std::char_traits<char>::eof()) return;
    der.push_back(static_cast<char>(c));
    length = (length << 8) | static_cast<unsigned char>(c);
  }
  while (length > 0) {
    const auto piece = static_cast<std::streamsize>(std::min<uint64_t>(length, kDerPiece));
    const size_t at = der.size();
    der.resize(at + static_cast<size_t>(piece));
    const std::streamsize got = source.sgetn(der.data() + at, piece);
    der.resize(at + static_cast<size_t>(std::max<std::streamsize>(got, 0)));
    if (got < piece) return;
    length -= static_cast<uint64_t>(got);
  }
}

}  // namespace

std::vector<uint8_t> ReadPemOrDer(std::istream& stream, std::initializer_list<std::string_view> labels) {
  stream.clear();
  std::streambuf* source = stream.rdbuf();
  if (source == nullptr) return {};
  constexpr int kEof = std::char_traits<char>::eof();
  std::string text;
  // DER: one element, read by its length; the stream stays behind it.
  for (int i = 0; i < 2; ++i) {
    const int c = source->sbumpc();
    if (c == kEof) return {text.begin(), text.end()};
    text.push_back(static_cast<char>(c));
    if (i == 0 && c != kSequenceTag) break;
  }
  if (text.size() == 2) {
    const auto second = static_cast<unsigned char>(text[1]);
    if (second >= 0x81 && second <= 0x84) {
      ReadDerElement(*source, text);
      return {text.begin(), text.end()};
    }
  }
  // Text: up to the end line of the first block of one of the labels, read byte by byte so that
  // nothing behind it is taken from the stream; without a block, everything is the DER.
  std::vector<std::string> beginLines, endLines;
  for (std::string_view label : labels) {
    beginLines.push_back("-----BEGIN " + std::string(label) + "-----");
    endLines.push_back("-----END " + std::string(label) + "-----");
  }
  const std::string* endLine = nullptr;
  size_t bodyStart = 0;
  for (int c; (c = source->sbumpc()) != kEof;) {
    text.push_back(static_cast<char>(c));
    if (c != '-') continue;
    if (endLine == nullptr) {
      for (size_t i = 0; i < beginLines.size(); ++i) {
        if (!text.ends_with(beginLines[i])) continue;
        endLine = &endLines[i];
        bodyStart = text.size();
        break;
      }
    } else if (text.size() >= bodyStart + endLine->size() && text.ends_with(*endLine)) {
      size_t first = bodyStart;
      size_t last = text.size() - endLine->size();
      while (first < last && IsBlankOrControl(text[first])) ++first;
      while (last > first && IsBlankOrControl(text[last - 1])) --last;
      return TBase64::Decode({reinterpret_cast<const uint8_t*>(text.data()) + first, last - first});
    }
  }
  if (endLine != nullptr) throw EScError(seUnexpectedEndStorageContent);
  return {text.begin(), text.end()};
}
void WritePemBlock(std::ostream& stream, std::string_view label, const std::vector<uint8_t>& der,
                   TScStorageItem& writer) {
  stream << "-----BEGIN " << label << "-----\n";
  writer.WriteLines(stream, TBase64::Encode(der), 64, false);
  stream << "-----END " << label << "-----\n";
}

}  // namespace zbx::secure
