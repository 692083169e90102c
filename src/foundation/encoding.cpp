// The code of encoding.h: conversion between byte arrays in one code page and the two string forms: 8-bit strings
// (UTF-8) and UTF-16 strings. Used across the library.
#include "foundation/encoding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "platform/code_page.h"
#include "platform/exception.h"

namespace zbx {
namespace {

// This is a view over the same bytes as characters; no copy is made.
std::string_view AsChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TBytes ToBytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

[[noreturn]] void RaiseEncoding(const char* text, int64_t arg) {
  throw EEncodingError(std::string(text) + " [" + std::to_string(arg) + "]");
}

[[noreturn]] void RaiseInvalidBufferLength() { throw Exception("Invalid buffer length"); }

// A source range of a byte array: start index, then count.
void CheckByteRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  int64_t size = static_cast<int64_t>(bytes.size());
  if (index < 0 || index > size) RaiseEncoding("invalid destination index", index);
  // Comparing count with size minus index keeps the check free of overflow for any int32 inputs.
  if (count < 0 || count > size - index) RaiseEncoding("invalid count", count);
}

// The range a decode of ANSIEncoding reads: the start is checked even for an empty range.
std::span<const uint8_t> AnsiRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  // The start is checked even for an empty range. A negative count then fails in CheckByteRange
  // with "invalid count".
  if (index < 0 || index > static_cast<int64_t>(bytes.size())) RaiseEncoding("invalid destination index", index);
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  return bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count));
}

// The range a decode of CodePageEncoding reads: nothing for a count below 1.
std::span<const uint8_t> CodePageRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  // A count of 0 or below reads nothing and skips every check, including the index check.
  if (count <= 0) return {};
  CheckByteRange(bytes, index, count);
  return bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count));
}

// Characters charIndex..charIndex+charCount-1 (1-based) of a string of charsLength
// units into a destination of destSize bytes at byteIndex, in this order.
void CheckCharsToBytes(int64_t charsLength, int32_t charIndex, int32_t charCount, size_t destSize,
                       int32_t byteIndex) {
  // The order of the checks decides which error is raised. On a one-unit string, charIndex 0 with
  // count 1 passes the count test (0+1-1 ≤ 1) and then fails on the index. The room in the
  // destination is not checked here; each caller does that.
  if (destSize == 0 && charCount > 0) throw EEncodingError("invalid destination array");
  if (byteIndex < 0 || static_cast<uint64_t>(byteIndex) > destSize)
    RaiseEncoding("invalid destination index", byteIndex);
  if (charCount < 0 || static_cast<int64_t>(charIndex) + charCount - 1 > charsLength)
    RaiseEncoding("invalid count", charCount);
  if (charIndex < 1) RaiseEncoding("character index out of bounds", charIndex);
}

// Copy(s, index, count) on a 1-based string: clamped to the string.
template <class View>
View CopyClamped(View s, int32_t index, int32_t count) {
  // An index below 1 counts as 1. substr then clamps a count that runs past the end, so "abc" read
  // from index 2 with count 10 gives "bc".
  int64_t start = index < 1 ? 0 : static_cast<int64_t>(index) - 1;
  if (count <= 0 || start >= static_cast<int64_t>(s.size())) return View();
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

// Through the 256-entry tables of a single-byte code page.
std::string DecodeWithTable(const platform::SingleByteCodePage* table, std::span<const uint8_t> bytes) {
  // The buffer gets the largest possible UTF-8 size, then shrinks to the size that ToUtf8 reports.
  std::string out(Encoding::GetMaxUtf8Count(bytes.size()), '\0');
  out.resize(table->ToUtf8(bytes.data(), bytes.size(), out.data()));
  return out;
}

TBytes EncodeWithTable(const platform::SingleByteCodePage* table, std::string_view text) {
  // One byte per UTF-8 byte is always enough. A single-byte page writes one byte per character,
  // and each character takes at least one UTF-8 byte.
  TBytes out(text.size());
  out.resize(table->FromUtf8(text, out.data(), out.size()));
  return out;
}

// Copies as much of data as fits in room and returns the number of bytes copied.
size_t CopyCut(std::string_view data, char* out, size_t room) {
  size_t n = std::min(room, data.size());
  if (n > 0) std::memcpy(out, data.data(), n);
  return n;
}

// There is no bound check here. The caller must already know that data fits from byteIndex onward.
int32_t CopyToRoom(std::string_view data, std::span<uint8_t> bytes, int32_t byteIndex) {
  if (!data.empty()) std::memcpy(bytes.data() + byteIndex, data.data(), data.size());
  return static_cast<int32_t>(data.size());
}

// Process-wide objects.
ASCIIEncoding* gAscii = nullptr;
// These objects are created by InitEncodings and deleted by FiniEncodings. The accessors below
// return them without locking.
UnicodeEncoding* gUnicode = nullptr;
BigEndianUnicodeEncoding* gBigEndianUnicode = nullptr;
UTF8Encoding* gUtf8 = nullptr;
// This may point to one of the four objects above when the system ANSI page is one of their pages.
// gAnsiOwned tells FiniEncodings whether it may delete it.
Encoding* gAnsi = nullptr;
bool gAnsiOwned = false;
// Holds one CodePageEncoding per code page requested so far. It is read and grown only under
// gCacheLock.
std::vector<std::unique_ptr<CodePageEncoding>>* gCache = nullptr;
std::mutex gCacheLock;

// Every accessor calls this check, so a use before InitEncodings fails the assertion instead of
// returning null.
void CheckStarted() { ZBX_ASSERT(gUtf8 != nullptr, "Encoding"); }

}  // namespace

// ---- Encoding class functions -----------------------------------------------

Encoding* Encoding::GetDefault() { return GetUTF8(); }

Encoding* Encoding::GetUTF8() {
  CheckStarted();
  return gUtf8;
}

Encoding* Encoding::GetASCII() {
  CheckStarted();
  return gAscii;
}

Encoding* Encoding::GetANSI() {
  CheckStarted();
  return gAnsi;
}

Encoding* Encoding::GetUnicode() {
  CheckStarted();
  return gUnicode;
}

Encoding* Encoding::GetBigEndianUnicode() {
  CheckStarted();
  return gBigEndianUnicode;
}

// The lookup tries the fixed pages first, then the system ANSI page, then the cache. A new page is
// created once and kept until FiniEncodings. Pointers stay valid while the vector grows, because
// only the owning pointers move.
Encoding* Encoding::GetEncoding(uint32_t codePage) {
  CheckStarted();
  switch (codePage) {
    case platform::kCodePageUtf16LE: return gUnicode;
    case platform::kCodePageUtf16BE: return gBigEndianUnicode;
    case platform::kCodePageAscii: return gAscii;
    case platform::kCodePageUtf8: return gUtf8;
    default: break;
  }
  if (codePage == platform::GetSystemAnsiCodePage()) return gAnsi;
  std::lock_guard<std::mutex> lock(gCacheLock);
  for (const auto& e : *gCache)
    if (e->GetCodePage() == codePage) return e.get();
  gCache->push_back(std::make_unique<CodePageEncoding>(codePage));
  return gCache->back().get();
}

void Encoding::UseCodePage(uint32_t codePage) {
  // A page with a platform table counts as single-byte. A page without one counts as single-byte
  // only when its largest character takes 1 byte.
  table_ = platform::GetSingleByteCodePage(codePage);
  isSingleByte_ = table_ != nullptr || platform::GetCodePageMaxCharSize(codePage) == 1;
}

TBytes Encoding::GetAnsiBytes(std::string_view s) const {
  // With a table, UTF-8 is encoded directly. Otherwise the text goes through UTF-16 and the
  // virtual GetBytes.
  if (table_) return EncodeWithTable(table_, s);
  return GetBytes(ConvertToUnicodeString(s));
}

int32_t Encoding::GetAnsiBytesTo(std::string_view chars, int32_t charIndex, int32_t charCount,
                                 std::span<uint8_t> bytes, int32_t byteIndex) const {
  return GetBytesTo(ConvertToUnicodeString(chars), charIndex, charCount, bytes, byteIndex);
}

std::string Encoding::GetAnsiString(std::span<const uint8_t> bytes) const {
  if (table_) return DecodeWithTable(table_, bytes);
  return ConvertToAnsiString(GetWideString(bytes));
}

size_t Encoding::DecodeToUtf8(std::span<const uint8_t> bytes, char* out) const {
  if (table_) return table_->ToUtf8(bytes.data(), bytes.size(), out);
  // The room given to CopyCut is the text length itself, so the whole text is copied. The caller's
  // buffer must be large enough.
  std::string text = GetAnsiString(bytes);
  return CopyCut(text, out, text.size());  // at most 3 bytes per byte: the room holds it
}

size_t Encoding::DecodeToUtf8(std::span<const uint8_t> bytes, char* out, bool& replaced) const {
  // This base path never reports a replacement.
  replaced = false;
  return DecodeToUtf8(bytes, out);
}

size_t Encoding::EncodeFromUtf8(std::string_view text, std::span<uint8_t> out) const {
  // The output is cut to the size of out, and the return value is the number of bytes written.
  if (table_) return table_->FromUtf8(text, out.data(), out.size());
  TBytes bytes = GetAnsiBytes(text);
  return CopyCut(AsChars(bytes), reinterpret_cast<char*>(out.data()), out.size());
}

bool Encoding::HoldsText(std::string_view text) const {
  if (table_) {
    // ASCII is the page's own; every other character needs a byte of its own that decodes back
    // to it (a pair of surrogates is beyond every single-byte page).
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) return true;
    for (const char16_t unit : ConvertToUnicodeString(text)) {
      if (unit >= 0xD800 && unit <= 0xDFFF) return false;
      // A character passes only if its byte decodes back to the same character. A character that
      // the page maps to some other character fails.
      if (table_->ToWide(table_->FromCodePoint(unit)) != unit) return false;
    }
    return true;
  }
  // Without a table, the text is encoded and decoded again; it is held only if the round trip
  // returns the same text.
  const TBytes bytes = GetAnsiBytes(text);
  return GetAnsiString(bytes) == text;
}

std::string Encoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  return ConvertToAnsiString(GetWideStringRange(bytes, index, count));
}

std::u16string Encoding::GetWideString(std::span<const uint8_t> bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

TBytes Encoding::ConvertRange(const Encoding* source, const Encoding* target, std::span<const uint8_t> bytes,
                              int32_t index, int32_t count) {
  // Identical objects copy the checked range unchanged. Any other pair decodes to UTF-16 and
  // encodes again, even if both objects serve the same page.
  if (source == target) {
    CheckByteRange(bytes, index, count);
    return TBytes(bytes.begin() + index, bytes.begin() + index + count);
  }
  return target->GetBytes(source->GetWideStringRange(bytes, index, count));
}

TBytes Encoding::Convert(const Encoding* source, const Encoding* target, std::span<const uint8_t> bytes) {
  return ConvertRange(source, target, bytes, 0, static_cast<int32_t>(bytes.size()));
}

// ---- UnicodeEncoding --------------------------------------------------------

TBytes UnicodeEncoding::GetBytes(std::u16string_view s) const {
  // Each UTF-16 unit takes exactly 2 bytes.
  TBytes result(2 * s.size());
  GetBytesTo(s, 1, static_cast<int32_t>(s.size()), result, 0);
  return result;
}

int32_t UnicodeEncoding::GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                    std::span<uint8_t> bytes, int32_t byteIndex) const {
  // A zero count returns before any check, so any indices are accepted with it.
  if (charCount == 0) return 0;
  CheckCharsToBytes(static_cast<int64_t>(chars.size()), charIndex, charCount, bytes.size(), byteIndex);
  size_t byteCount = 2 * static_cast<size_t>(charCount);
  // CheckCharsToBytes has already made sure that byteIndex is at most the size, so this
  // subtraction cannot wrap.
  if (byteCount > bytes.size() - static_cast<size_t>(byteIndex)) RaiseInvalidBufferLength();
  uint8_t* out = bytes.data() + byteIndex;
  for (size_t i = 0; i < static_cast<size_t>(charCount); ++i) {
    char16_t c = chars[static_cast<size_t>(charIndex) - 1 + i];
    // Little-endian: the low byte comes first, so 0x0041 is written as 41 00.
    out[2 * i] = static_cast<uint8_t>(c & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
  return static_cast<int32_t>(byteCount);
}

std::u16string UnicodeEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t index,
                                                   int32_t count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  // An odd count loses its last byte: a count of 5 gives 2 units.
  std::u16string result(static_cast<size_t>(count) / 2, u'\0');
  const uint8_t* in = bytes.data() + index;
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  return result;
}

// ---- BigEndianUnicodeEncoding -----------------------------------------------

int32_t BigEndianUnicodeEncoding::GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                             std::span<uint8_t> bytes, int32_t byteIndex) const {
  int32_t written = UnicodeEncoding::GetBytesTo(chars, charIndex, charCount, bytes, byteIndex);
  // The bytes are written little-endian and then swapped in place; the swap covers exactly the
  // bytes written.
  SwapUtf16Bytes(bytes.data() + byteIndex, written);
  return written;
}

std::u16string BigEndianUnicodeEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t index,
                                                            int32_t count) const {
  std::u16string result = UnicodeEncoding::GetWideStringRange(bytes, index, count);
  // The units are swapped after a little-endian read, so each pair is read high byte first.
  SwapUtf16Bytes(result.data(), static_cast<int32_t>(result.size() * 2));
  return result;
}

// ---- UTF8Encoding -----------------------------------------------------------

TBytes UTF8Encoding::GetAnsiBytes(std::string_view s) const { return ToBytes(s); }

int32_t UTF8Encoding::GetAnsiBytesTo(std::string_view chars, int32_t charIndex, int32_t charCount,
                                     std::span<uint8_t> bytes, int32_t byteIndex) const {
  // For UTF-8, charIndex and charCount count bytes of the 8-bit string, and those bytes are copied
  // unchanged.
  if (charCount == 0) return 0;
  CheckCharsToBytes(static_cast<int64_t>(chars.size()), charIndex, charCount, bytes.size(), byteIndex);
  if (static_cast<size_t>(charCount) > bytes.size() - static_cast<size_t>(byteIndex)) RaiseInvalidBufferLength();
  return CopyToRoom(chars.substr(static_cast<size_t>(charIndex) - 1, static_cast<size_t>(charCount)), bytes,
                    byteIndex);
}

TBytes UTF8Encoding::GetBytes(std::u16string_view s) const { return ToBytes(ConvertToAnsiString(s)); }

int32_t UTF8Encoding::GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                 std::span<uint8_t> bytes, int32_t byteIndex) const {
  // Unlike the UTF-16 form, the character range is clamped and not checked. Only the room for the
  // encoded bytes raises an error, as does a negative byteIndex.
  std::string encoded = ConvertToAnsiString(CopyClamped(chars, charIndex, charCount));
  if (byteIndex < 0 || static_cast<uint64_t>(byteIndex) + encoded.size() > bytes.size()) RaiseInvalidBufferLength();
  return CopyToRoom(encoded, bytes, byteIndex);
}

std::string UTF8Encoding::GetAnsiString(std::span<const uint8_t> bytes) const {
  return GetAnsiStringRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::string UTF8Encoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  // The bytes are copied as they are, without any check that they form valid UTF-8.
  return std::string(AsChars(bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count))));
}

size_t UTF8Encoding::DecodeToUtf8(std::span<const uint8_t> bytes, char* out) const {
  return CopyCut(AsChars(bytes), out, bytes.size());
}

size_t UTF8Encoding::DecodeToUtf8(std::span<const uint8_t> bytes, char* out, bool& replaced) const {
  // Ill-formed input is only reported; the bytes are still copied unchanged.
  replaced = !IsWellFormedUtf8(AsChars(bytes));
  return DecodeToUtf8(bytes, out);
}

size_t UTF8Encoding::EncodeFromUtf8(std::string_view text, std::span<uint8_t> out) const {
  return CopyCut(text, reinterpret_cast<char*>(out.data()), out.size());
}

std::u16string UTF8Encoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  if (count == 0) return {};
  CheckByteRange(bytes, index, count);
  return ConvertToUnicodeString(AsChars(bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count))));
}

// ---- ANSIEncoding / ASCIIEncoding -------------------------------------------

ANSIEncoding::ANSIEncoding() : codePage_(platform::GetSystemAnsiCodePage()) { UseCodePage(codePage_); }

// ASCII sets no table, yet counts as single-byte.
ASCIIEncoding::ASCIIEncoding() { isSingleByte_ = true; }

TBytes ANSIEncoding::GetAnsiBytes(std::string_view s) const {
  if (table_) return EncodeWithTable(table_, s);
  return ToBytes(platform::WideToMultiByte(codePage_, ConvertToUnicodeString(s)));
}

int32_t ANSIEncoding::GetAnsiBytesTo(std::string_view chars, int32_t charIndex, int32_t charCount,
                                     std::span<uint8_t> bytes, int32_t byteIndex) const {
  std::u16string wide = ConvertToUnicodeString(chars);
  // Unlike the UTF-8 form, the indices count UTF-16 units of the converted text. The checks run
  // even when the count is 0.
  CheckCharsToBytes(static_cast<int64_t>(wide.size()), charIndex, charCount, bytes.size(), byteIndex);
  if (charCount < 1) return 0;
  std::string encoded = platform::WideToMultiByte(
      codePage_, std::u16string_view(wide).substr(static_cast<size_t>(charIndex) - 1, static_cast<size_t>(charCount)));
  size_t room = bytes.size() - static_cast<size_t>(byteIndex);
  // An encoding that does not fit is cut to the room left, not raised as an error.
  return CopyToRoom(std::string_view(encoded).substr(0, std::min(room, encoded.size())), bytes, byteIndex);
}

// UTF-16 input passes through an 8-bit string on the way.
TBytes ANSIEncoding::GetBytes(std::u16string_view s) const { return GetAnsiBytes(ConvertToAnsiString(s)); }

int32_t ANSIEncoding::GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                 std::span<uint8_t> bytes, int32_t byteIndex) const {
  // charIndex and charCount refer to the units of the UTF-16 text that the 8-bit string converts
  // back into.
  return GetAnsiBytesTo(ConvertToAnsiString(chars), charIndex, charCount, bytes, byteIndex);
}

std::string ANSIEncoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  std::span<const uint8_t> range = AnsiRange(bytes, index, count);
  if (table_) return DecodeWithTable(table_, range);
  // Without a table, decoding goes through UTF-16 on the platform and back to UTF-8.
  return ConvertToAnsiString(platform::MultiByteToWide(codePage_, AsChars(range)));
}

std::u16string ANSIEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  std::span<const uint8_t> range = AnsiRange(bytes, index, count);
  if (range.empty()) return {};
  return platform::MultiByteToWide(codePage_, AsChars(range));
}

// ---- CodePageEncoding -------------------------------------------------------

CodePageEncoding::CodePageEncoding(uint32_t codePage) : codePage_(codePage) { UseCodePage(codePage); }

TBytes CodePageEncoding::GetBytes(std::u16string_view s) const {
  if (s.empty()) return {};
  std::string encoded = platform::WideToMultiByte(codePage_, s);
  // Only a non-empty input that encodes to nothing raises an error.
  if (encoded.empty()) EOSError::Raise(kErrorNoUnicodeTranslation);
  return ToBytes(encoded);
}

int32_t CodePageEncoding::GetBytesTo(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                     std::span<uint8_t> bytes, int32_t byteIndex) const {
  if (charCount < 1) return 0;
  CheckCharsToBytes(static_cast<int64_t>(chars.size()), charIndex, charCount, bytes.size(), byteIndex);
  std::string encoded = platform::WideToMultiByte(
      codePage_, chars.substr(static_cast<size_t>(charIndex) - 1, static_cast<size_t>(charCount)));
  if (encoded.empty()) EOSError::Raise(kErrorNoUnicodeTranslation);
  // Unlike ANSIEncoding, output that does not fit raises an error instead of being cut.
  if (encoded.size() > bytes.size() - static_cast<size_t>(byteIndex))
    EOSError::Raise(kErrorInsufficientBuffer);
  return CopyToRoom(encoded, bytes, byteIndex);
}

std::string CodePageEncoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index,
                                                 int32_t count) const {
  std::span<const uint8_t> range = CodePageRange(bytes, index, count);
  if (table_) return DecodeWithTable(table_, range);
  return ConvertToAnsiString(platform::MultiByteToWide(codePage_, AsChars(range)));
}

std::u16string CodePageEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t index,
                                                    int32_t count) const {
  std::span<const uint8_t> range = CodePageRange(bytes, index, count);
  if (range.empty()) return {};
  return platform::MultiByteToWide(codePage_, AsChars(range));
}

size_t CodePageEncoding::DecodeToUtf8(std::span<const uint8_t> bytes, char* out) const {
  bool replaced;
  return DecodeToUtf8(bytes, out, replaced);
}

size_t CodePageEncoding::DecodeToUtf8(std::span<const uint8_t> bytes, char* out, bool& replaced) const {
  replaced = false;
  // Table pages use the base path, which never reports replacements.
  if (table_) return Encoding::DecodeToUtf8(bytes, out);
  // The room passed is GetMaxUtf8Count of the input, so out must hold at least that many bytes.
  return platform::MultiByteToUtf8(codePage_, AsChars(bytes), out, GetMaxUtf8Count(bytes.size()), &replaced);
}

size_t CodePageEncoding::EncodeFromUtf8(std::string_view text, std::span<uint8_t> out) const {
  if (table_) return Encoding::EncodeFromUtf8(text, out);
  return platform::Utf8ToMultiByte(codePage_, text, reinterpret_cast<char*>(out.data()), out.size());
}

// ---- start-up ---------------------------------------------------------------

void InitEncodings() {
  gAscii = new ASCIIEncoding();
  gUnicode = new UnicodeEncoding();
  gBigEndianUnicode = new BigEndianUnicodeEncoding();
  gUtf8 = new UTF8Encoding();
  gAnsiOwned = false;
  // When the system ANSI page is one of the fixed pages, the existing object is shared instead of
  // a new one being created.
  switch (platform::GetSystemAnsiCodePage()) {
    case platform::kCodePageUtf16LE: gAnsi = gUnicode; break;
    case platform::kCodePageUtf16BE: gAnsi = gBigEndianUnicode; break;
    case platform::kCodePageAscii: gAnsi = gAscii; break;
    case platform::kCodePageUtf8: gAnsi = gUtf8; break;
    default:
      gAnsi = new ANSIEncoding();
      gAnsiOwned = true;
      break;
  }
  gCache = new std::vector<std::unique_ptr<CodePageEncoding>>();
}

void FiniEncodings() {
  // An alias is left alone here and is freed once below as its own object.
  if (gAnsiOwned) delete gAnsi;
  gAnsi = nullptr;
  gAnsiOwned = false;
  delete gAscii;
  gAscii = nullptr;
  delete gUnicode;
  gUnicode = nullptr;
  delete gBigEndianUnicode;
  gBigEndianUnicode = nullptr;
  delete gUtf8;
  gUtf8 = nullptr;
  if (gCache) {
    // Every pointer that GetEncoding returned for a cached page is invalid after this.
    for (auto& e : *gCache) e.reset();
    delete gCache;
    gCache = nullptr;
  }
}

}  // namespace zbx
