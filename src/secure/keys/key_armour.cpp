// Key-file armour: lines, armoured bodies and the legacy PEM encryption.
#include "secure/keys/key_armour.h"

#include <memory>

#include "foundation/base64.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key_der_import.h"
#include "secure/keys/key_derivation_processor.h"

namespace zbx::secure {
namespace {

// Every structural failure in this file raises seBrokenKey, and because the function never
// returns, ReadArmouredBody can end with it.
[[noreturn]] void Broken() { throw EScError(seBrokenKey); }

// Lowers only ASCII A to Z. Every other byte passes through unchanged, so the comparison does not
// depend on the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the prefix byte by byte, ignoring ASCII case. A text shorter than the prefix never
// matches.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

// Links a DEK-Info cipher name to its algorithm. ReadPEMBody compares the names exactly, so
// "aes-128-cbc" does not match.
struct TDEKCipher {
  std::string_view name;
  TScSymmetricAlgorithm algorithm;
};

constexpr TDEKCipher kDEKCiphers[] = {
    {"DES-EDE3-CBC", saTripleDES_cbc}, {"AES-128-CBC", saAES128_cbc}, {"AES-192-CBC", saAES192_cbc},
    {"AES-256-CBC", saAES256_cbc},     {"AES-128-CTR", saAES128_ctr}, {"AES-192-CTR", saAES192_ctr},
    {"AES-256-CTR", saAES256_ctr},
};

// Returns -1 for anything that is not a hex digit, and ReadPEMBody treats that as a broken key.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compared exactly, including case and spacing, with the start of the line after the begin line.
constexpr std::string_view kProcType = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kDEKInfo = "DEK-Info: ";

}  // namespace

// For example, "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", an empty line and "b".
std::vector<std::string> SplitKeyLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Skipping the LF after a CR makes CR LF one break rather than a break followed by an empty
    // line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last break becomes the final line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string_view TrimKeyText(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

std::vector<uint8_t> ReadArmouredBody(const std::vector<std::string>& lines, size_t begin, std::string_view endLine,
                                      std::string& comment) {
  std::string body;
  for (size_t i = begin + 1; i < lines.size(); ++i) {
    // The end line is tested before the ':' check, so an end line holding a colon is never taken
    // for a header.
    if (StartsWithIgnoringCase(TrimKeyText(lines[i]), endLine)) {
      return TBase64::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    }
    // Lines without ':' are Base64 body, trimmed so that indentation and trailing blanks drop out.
    if (lines[i].find(':') == std::string::npos) {
      body += TrimKeyText(lines[i]);
      continue;
    }
    std::string header = lines[i];
    // The backslash is removed and the next line is appended untrimmed. Joining stops at the last
    // line.
    while (!header.empty() && header.back() == '\\' && i + 1 < lines.size()) {
      header.pop_back();
      header += lines[++i];
    }
    // 8 is the length of "Comment:". A later Comment header replaces an earlier one, and all other
    // headers are dropped.
    if (StartsWithIgnoringCase(header, "Comment:")) comment = TrimKeyText(std::string_view(header).substr(8));
  }
  Broken();
}

std::vector<uint8_t> ReadPEMBody(const std::vector<std::string>& lines, size_t begin, std::string_view endLine,
                                 std::string_view password, std::string& comment) {
  // Decryption needs the begin line, Proc-Type, DEK-Info and at least one more line. Anything
  // shorter, or a mismatching Proc-Type line, is read as a plain armoured body.
  if (lines.size() - begin < 4 || std::string_view(lines[begin + 1]).substr(0, kProcType.size()) != kProcType)
    return ReadArmouredBody(lines, begin, endLine, comment);

  std::string_view name;
  std::vector<uint8_t> iv;
  const std::string_view dekInfo = lines[begin + 2];
  // Without the DEK-Info prefix the name stays empty, no table row matches, and the cipher is
  // reported as not supported.
  if (dekInfo.substr(0, kDEKInfo.size()) == kDEKInfo) {
    const size_t comma = dekInfo.find(',');
    if (comma == std::string_view::npos) Broken();
    // For example, "DEK-Info: AES-128-CBC,00FF..." gives the name "AES-128-CBC" and the hex text
    // "00FF...".
    name = dekInfo.substr(kDEKInfo.size(), comma - kDEKInfo.size());
    const std::string_view hex = TrimKeyText(dekInfo.substr(comma + 1));
    // Hex digits are read in pairs, so 32 digits give 16 bytes and an odd trailing digit is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
      if (high < 0 || low < 0) Broken();
      iv.push_back(static_cast<uint8_t>(high * 16 + low));
    }
  }
  const TDEKCipher* cipherRow = nullptr;
  for (const TDEKCipher& row : kDEKCiphers)
    if (row.name == name) cipherRow = &row;
  if (cipherRow == nullptr) throw EScError(seCipherNotSupported);
  // An IV shorter than the block would be read past; the cipher takes the first block of a
  // longer one.
  const int32_t blockSize = CipherFactory::GetBlockSize(cipherRow->algorithm);
  if (static_cast<int32_t>(iv.size()) < blockSize) Broken();

  TBytes key;
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  try {
    // The key is derived from the password with MD5 and the IV bytes, with a count of 1, and is
    // sized for the chosen cipher.
    TScKeyDerivationProcessor::DeriveKeyPBKDF1(key, shMD5, password, iv,
                                               CipherFactory::GetKeySize(cipherRow->algorithm), 1, false);
    cipher = CipherFactory::CreateCipher(cipherRow->algorithm, key, TBytes(iv.begin(), iv.begin() + blockSize));
  } catch (...) {
    WipeBytes(key);
    WipeBytes(iv);
    throw;
  }
  WipeBytes(key);
  WipeBytes(iv);
  std::vector<uint8_t> data = ReadArmouredBody(lines, begin, endLine, comment);
  // The body is decrypted in place, so data holds the plaintext from here on.
  cipher->Decrypt(data.data(), 0, static_cast<int32_t>(data.size()), data.data(), 0);
  // A CBC body is whole blocks ending in their padding; a damaged or cut body, or a wrong
  // password, shows there.
  if (!RemoveBlockPadding(data, *cipher)) {
    WipeBytes(data);
    Broken();
  }
  return data;
}

}  // namespace zbx::secure
