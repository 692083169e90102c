// Conversion between byte arrays in one code page and the two string forms: 8-bit strings (UTF-8) and UTF-16
// strings. Used across the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zbx {
namespace platform {
class SingleByteCodePage;
}

using TBytes = std::vector<uint8_t>;

// Conversion between byte arrays in one code page and the two string forms:
// 8-bit strings (UTF-8) and UTF-16 strings. Byte indexes are 0-based, character
// indexes 1-based. The objects are process-wide (GetEncoding and the class
// functions below); callers never free them.
//
// Ranges are checked: a range outside its string or array raises
// EEncodingError ("invalid destination index [%d]", "invalid count [%d]",
// "character index out of bounds [%d]"), a destination without room
// "Invalid buffer length" (plain Exception) or, for code-page conversions, the
// system's insufficient-buffer error.
class Encoding {
public:
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  virtual ~Encoding() = default;

  bool IsSingleByte() const { return isSingleByte_; }

  // The 8-bit forms go through UTF-16 unless an encoding overrides them:
  // GetAnsiBytes(s) is GetBytes of the UTF-16 form of s (character indexes in
  // UTF-16 units), GetAnsiString the UTF-8 form of GetWideString.
  virtual TBytes GetAnsiBytes(std::string_view s) const;
  virtual int32_t GetAnsiBytesTo(std::string_view chars, int32_t charIndex, int32_t charCount,
                                 std::span<uint8_t> bytes, int32_t byteIndex) const;
  virtual TBytes GetBytes(std::u16string_view s) const = 0;
  virtual int32_t GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                             std::span<uint8_t> bytes, int32_t byteIndex) const = 0;
  virtual std::string GetAnsiString(std::span<const uint8_t> bytes) const;
  virtual std::string GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const;
  // The whole array: GetWideStringRange(bytes, 0, size).
  std::u16string GetWideString(std::span<const uint8_t> bytes) const;
  virtual std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t index,
                                            int32_t count) const = 0;
  virtual int64_t GetMaxByteCount(int64_t charCount) const { return charCount; }
  virtual int64_t GetMaxCharCount(int64_t byteCount) const { return byteCount; }

  // Row-path conversions into a caller's buffer. ASCII-based single-byte code pages convert
  // through their 256-entry tables with no UTF-16 or heap string, UTF-8 copies, multi-byte
  // pages go through ICU and the rest through UTF-16. Bytes of this encoding as UTF-8 into `out`, which holds at least
  // GetMaxUtf8Count(bytes.size()) bytes; answers the count written.
  virtual size_t DecodeToUtf8(std::span<const uint8_t> bytes, char* out) const;
  // DecodeToUtf8 that also tells whether a byte sequence that is no text of this encoding became
  // U+FFFD. Single-byte pages decode every byte; UTF-8 copies its bytes, ill-formed ones too, and
  // tells whether they were ill-formed.
  virtual size_t DecodeToUtf8(std::span<const uint8_t> bytes, char* out, bool& replaced) const;
  // UTF-8 text as bytes of this encoding into `out`, cut after out.size() bytes; answers the count written.
  virtual size_t EncodeFromUtf8(std::string_view text, std::span<uint8_t> out) const;
  static constexpr size_t GetMaxUtf8Count(size_t byteCount) { return 3 * byteCount; }
  // Whether this encoding holds UTF-8 text as it is: its bytes decode to the same text, no
  // character becoming "?" or a best-fit look-alike (ill-formed input is not held). UTF-8
  // holds any text.
  virtual bool HoldsText(std::string_view text) const;
  // The tables of an ASCII-based single-byte code page, else nullptr (a column plan may call them directly).
  const platform::SingleByteCodePage* GetSingleByteTable() const { return table_; }

  std::string ToAnsiString(std::span<const uint8_t> bytes) const { return GetAnsiString(bytes); }
  std::string ToAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
    return GetAnsiStringRange(bytes, index, count);
  }

  // The library's default encoding is UTF-8, not the ANSI code page.
  static Encoding* GetDefault();
  static Encoding* GetUTF8();
  static Encoding* GetASCII();
  static Encoding* GetANSI();
  static Encoding* GetUnicode();
  // UTF-16 big-endian: the object GetEncoding(1201) answers.
  static Encoding* GetBigEndianUnicode();
  // 1200, 1201, 20127, 65001: the singletons; the system ANSI code page: the
  // ANSI encoding; any other: one cached CodePageEncoding per code page. An
  // unknown code page raises the platform's invalid-parameter error (EINVAL).
  static Encoding* GetEncoding(uint32_t codePage);

  // Same object: a copy of the range; otherwise decoded by source, encoded by target.
  static TBytes ConvertRange(const Encoding* source, const Encoding* target, std::span<const uint8_t> bytes,
                             int32_t index, int32_t count);
  static TBytes Convert(const Encoding* source, const Encoding* target, std::span<const uint8_t> bytes);

protected:
  Encoding() = default;
  // Takes the size class and, for single-byte pages, the tables of a code page.
  void UseCodePage(uint32_t codePage);
  bool isSingleByte_ = false;
  const platform::SingleByteCodePage* table_ = nullptr;
};

// UTF-16 little-endian (1200).
class UnicodeEncoding : public Encoding {
public:
  UnicodeEncoding() = default;
  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                     int32_t byteIndex) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  int64_t GetMaxByteCount(int64_t charCount) const override { return 2 * charCount; }
  int64_t GetMaxCharCount(int64_t byteCount) const override { return byteCount / 2; }
};

// UTF-16 big-endian (1201).
class BigEndianUnicodeEncoding : public UnicodeEncoding {
public:
  BigEndianUnicodeEncoding() = default;
  int32_t GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                     int32_t byteIndex) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
};

// UTF-8 (65001). 8-bit strings pass through unchanged; ill-formed input decodes
// to U+FFFD; unpaired surrogates encode to nothing.
class UTF8Encoding : public Encoding {
public:
  UTF8Encoding() = default;
  TBytes GetAnsiBytes(std::string_view s) const override;
  int32_t GetAnsiBytesTo(std::string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                         int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                     int32_t byteIndex) const override;
  std::string GetAnsiString(std::span<const uint8_t> bytes) const override;
  std::string GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  size_t DecodeToUtf8(std::span<const uint8_t> bytes, char* out) const override;
  size_t DecodeToUtf8(std::span<const uint8_t> bytes, char* out, bool& replaced) const override;
  size_t EncodeFromUtf8(std::string_view text, std::span<uint8_t> out) const override;
  bool HoldsText(std::string_view) const override { return true; }
  int64_t GetMaxByteCount(int64_t charCount) const override { return 3 * charCount; }
};

// The system ANSI code page, through its tables. Characters it cannot represent become its
// default character.
class ANSIEncoding : public Encoding {
public:
  ANSIEncoding();
  TBytes GetAnsiBytes(std::string_view s) const override;
  int32_t GetAnsiBytesTo(std::string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                         int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                     int32_t byteIndex) const override;
  std::string GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;

private:
  uint32_t codePage_;
};

// 20127; converts with the system ANSI code page like ANSIEncoding.
class ASCIIEncoding : public ANSIEncoding {
public:
  ASCIIEncoding();
};

// Any other code page; ASCII-based single-byte pages convert through their tables.
class CodePageEncoding : public Encoding {
public:
  // Raises the platform error for a code page the system does not know.
  explicit CodePageEncoding(uint32_t codePage);
  uint32_t GetCodePage() const { return codePage_; }

  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                     int32_t byteIndex) const override;
  std::string GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  // Multi-byte pages convert through ICU straight into the caller's buffer.
  size_t DecodeToUtf8(std::span<const uint8_t> bytes, char* out) const override;
  size_t DecodeToUtf8(std::span<const uint8_t> bytes, char* out, bool& replaced) const override;
  size_t EncodeFromUtf8(std::string_view text, std::span<uint8_t> out) const override;

private:
  uint32_t codePage_;
};

// Creates the singletons and the per-code-page cache; FiniEncodings frees them.
void InitEncodings();
void FiniEncodings();

}  // namespace zbx
