// The code of code_page.h: an ASCII-based single-byte code page as 256-entry tables, built once per code page and
// kept for the process. Used by the foundation.
#include "platform/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/exception.h"

namespace zbx::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Code pages whose ICU name is not found by the generic "windows-N" / "cpN" / "ibm-N" search.
const char* SpecialName(uint32_t cp) {
  switch (cp) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "US-ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 28591 && cp <= 28606) {
    static const char* const iso[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
                                      "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8",
                                      "ISO-8859-9", "ISO-8859-10", nullptr, "ISO-8859-11",
                                      "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
    return iso[cp - 28591];
  }
  return nullptr;
}

UConverter* OpenConverter(uint32_t cp) {
  std::string candidates[4];
  int n = 0;
  if (const char* s = SpecialName(cp)) candidates[n++] = s;
  candidates[n++] = "windows-" + std::to_string(cp);
  candidates[n++] = "cp" + std::to_string(cp);
  candidates[n++] = "ibm-" + std::to_string(cp);
  for (int i = 0; i < n; ++i) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(candidates[i].c_str(), &err);
    if (conv && U_SUCCESS(err)) {
      ucnv_setFallback(conv, true);
      if (cp != kCodePageUtf16LE && cp != kCodePageUtf16BE && cp != 12000 && cp != 12001) {
        UErrorCode subErr = U_ZERO_ERROR;
        ucnv_setSubstChars(conv, "?", 1, &subErr);
      }
      return conv;
    }
    if (conv) ucnv_close(conv);
  }
  return nullptr;
}

// Single bytes Windows' table of a multi-byte code page decodes (and encodes) where ICU's table
// has no character.
struct ByteOverride {
  uint32_t codePage;
  uint8_t byte;
  char16_t ch;
};
constexpr ByteOverride kWindowsMultiByteExtras[] = {
    {932, 0x80, 0x0080}, {932, 0xA0, 0xF8F0}, {932, 0xFD, 0xF8F1}, {932, 0xFE, 0xF8F2}, {932, 0xFF, 0xF8F3},
};

// An ICU converter with what the conversions need to know of it.
struct ConverterState {
  ConverterPtr conv;
  uint32_t codePage = 0;
  // IBM's tables rotate the control bytes 0x1A, 0x1C and 0x7F (0x1A decodes to U+001C, 0x1C to
  // U+007F, 0x7F to U+001A); Windows keeps them ASCII, and so do the conversions.
  bool rotatedControls = false;
  // The last decoding met a sequence that is no text of the code page (written as U+FFFD).
  bool replaced = false;
};

// A sequence ICU cannot decode: the Windows character of a single byte, else U+FFFD, noted.
void ToUnicodeCallback(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  auto* state = static_cast<ConverterState*>(const_cast<void*>(context));
  UChar ch = 0xFFFD;
  for (const ByteOverride& o : kWindowsMultiByteExtras)
    if (o.codePage == state->codePage && length == 1 && static_cast<uint8_t>(units[0]) == o.byte) ch = o.ch;
  if (ch == 0xFFFD) state->replaced = true;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &ch, 1, 0, err);
}

// A character ICU cannot encode: the Windows byte of it, else the substitution "?".
void FromUnicodeCallback(const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
                         UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err) {
  const auto* state = static_cast<const ConverterState*>(context);
  if (reason == UCNV_UNASSIGNED) {
    for (const ByteOverride& o : kWindowsMultiByteExtras) {
      if (o.codePage != state->codePage || o.ch != codePoint) continue;
      *err = U_ZERO_ERROR;
      const char byte = static_cast<char>(o.byte);
      ucnv_cbFromUWriteBytes(args, &byte, 1, 0, err);
      return;
    }
  }
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, codePoint, reason, err);
}

// One byte through ICU without fallbacks: its character, or 0xFFFF when the table has none.
char16_t DecodeByte(UConverter* conv, uint8_t byte) {
  UChar out[4];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(conv);
  const char in = static_cast<char>(byte);
  int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &err);
  if (U_FAILURE(err) || n != 1 || U16_IS_SURROGATE(out[0])) return 0xFFFF;
  return out[0];
}

// The control characters of a rotating table as Windows has them (after decoding), or as the
// table needs them (before encoding).
constexpr char16_t UnrotateControl(char16_t c) { return c == 0x1C ? 0x1A : c == 0x7F ? 0x1C : c == 0x1A ? 0x7F : c; }
constexpr char16_t RotateControl(char16_t c) { return c == 0x1A ? 0x1C : c == 0x1C ? 0x7F : c == 0x7F ? 0x1A : c; }

// One converter per code page and thread: ICU converters keep state and are not thread-safe.
ConverterState& Converter(uint32_t cp) {
  thread_local std::unordered_map<uint32_t, std::unique_ptr<ConverterState>> cache;
  auto it = cache.find(cp);
  if (it != cache.end()) {
    ucnv_reset(it->second->conv.get());
    it->second->replaced = false;
    return *it->second;
  }
  UConverter* conv = OpenConverter(cp);
  if (!conv) EOSError::Raise(kErrorInvalidParameter);
  auto state = std::make_unique<ConverterState>();
  state->conv.reset(conv);
  state->codePage = cp;
  state->rotatedControls = DecodeByte(conv, 0x1A) == 0x1C && DecodeByte(conv, 0x1C) == 0x7F &&
                           DecodeByte(conv, 0x7F) == 0x1A;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, ToUnicodeCallback, state.get(), nullptr, nullptr, &err);
  ucnv_setFromUCallBack(conv, FromUnicodeCallback, state.get(), nullptr, nullptr, &err);
  ucnv_reset(conv);
  return *cache.emplace(cp, std::move(state)).first->second;
}

struct SetCloser {
  void operator()(USet* s) const { uset_close(s); }
};

// Characters where ICU's table of a single-byte code page differs from the Windows table of that
// number.
constexpr ByteOverride kWindowsOverrides[] = {
    {852, 0xAA, 0x00AC},   // NOT SIGN
    {1255, 0xCA, 0x05BA},  // HEBREW POINT HOLAM HASER FOR VAV
    // MICRO SIGN, where ICU has GREEK SMALL LETTER MU (which still encodes to the byte)
    {437, 0xE6, 0x00B5},
    {860, 0xE6, 0x00B5},
    {861, 0xE6, 0x00B5},
    {863, 0xE6, 0x00B5},
    {865, 0xE6, 0x00B5},
};

constexpr char16_t kUndefinedByteBase = 0xF700;

// The tables of an ASCII-based single-byte ICU converter, or nullptr.
std::unique_ptr<SingleByteCodePage> BuildFromConverter(uint32_t cp, UConverter* conv) {
  if (ucnv_getMaxCharSize(conv) != 1) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFallback(conv, false);

  std::array<char16_t, 256> wide;
  for (int b = 0; b < 256; ++b) wide[b] = DecodeByte(conv, static_cast<uint8_t>(b));
  // IBM's tables of the DOS code pages rotate three control bytes; Windows keeps them ASCII.
  if (wide[0x1A] == 0x1C && wide[0x1C] == 0x7F && wide[0x7F] == 0x1A) {
    wide[0x1A] = 0x1A;
    wide[0x1C] = 0x1C;
    wide[0x7F] = 0x7F;
  }
  for (char16_t b = 0; b < 0x80; ++b)
    if (wide[b] != b) return nullptr;
  for (const ByteOverride& o : kWindowsOverrides)
    if (o.codePage == cp) wide[o.byte] = o.ch;
  std::unordered_set<char16_t> seen;
  for (int b = 0; b < 256; ++b)
    if (wide[b] == 0xFFFF || !seen.insert(wide[b]).second) wide[b] = static_cast<char16_t>(kUndefinedByteBase + b);

  // Best-fit encodings: characters ICU maps to a byte (fallbacks included) that no byte decodes to.
  std::vector<SingleByteCodePage::BestFit> bestFit;
  std::unique_ptr<USet, SetCloser> set(uset_openEmpty());
  err = U_ZERO_ERROR;
  ucnv_getUnicodeSet(conv, set.get(), UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
  ucnv_setFallback(conv, true);
  if (U_SUCCESS(err)) {
    for (int32_t r = 0, ranges = uset_getItemCount(set.get()); r < ranges; ++r) {
      UChar32 first = 0, last = 0;
      UErrorCode itemErr = U_ZERO_ERROR;
      if (uset_getItem(set.get(), r, &first, &last, nullptr, 0, &itemErr) != 0) continue;  // a string item
      for (UChar32 c = first; c <= last && c < 0x10000; ++c) {
        const auto ch = static_cast<char16_t>(c);
        if (U16_IS_SURROGATE(ch) || seen.count(ch)) continue;
        char out[4];
        UErrorCode convErr = U_ZERO_ERROR;
        ucnv_reset(conv);
        if (ucnv_fromUChars(conv, out, 4, &ch, 1, &convErr) == 1 && U_SUCCESS(convErr))
          bestFit.push_back({ch, static_cast<uint8_t>(out[0])});
      }
    }
  }
  return std::make_unique<SingleByteCodePage>(cp, wide, bestFit);
}

// Code pages ICU lacks: bytes 0x80-0xAF replace those of code page 437, from the public charts.
struct OwnCodePage {
  uint32_t codePage;
  char16_t high[48];  // bytes 0x80-0xAF
};
constexpr OwnCodePage kOwnCodePages[] = {
    // Mazovia (Polish DOS)
    {620,
     {0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x0105, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
      0x00EE, 0x0107, 0x00C4, 0x0104, 0x0118, 0x0119, 0x0142, 0x00F4, 0x00F6, 0x0106, 0x00FB, 0x00F9,
      0x015A, 0x00D6, 0x00DC, 0x00A2, 0x0141, 0x00A5, 0x015B, 0x0192, 0x0179, 0x017B, 0x00F3, 0x00D3,
      0x0144, 0x0143, 0x017A, 0x017C, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB}},
    // Kamenicky (Czech and Slovak DOS)
    {895,
     {0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D, 0x011B, 0x011A, 0x0139, 0x00CD,
      0x013E, 0x013A, 0x00C4, 0x00C1, 0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,
      0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
      0x0148, 0x0147, 0x016E, 0x00D4, 0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB}},
};

const OwnCodePage* FindOwnCodePage(uint32_t cp) {
  for (const OwnCodePage& own : kOwnCodePages)
    if (own.codePage == cp) return &own;
  return nullptr;
}

std::unique_ptr<SingleByteCodePage> BuildOwn(const OwnCodePage& own) {
  ConverterPtr conv(OpenConverter(437));
  std::unique_ptr<SingleByteCodePage> base = BuildFromConverter(437, conv.get());
  std::array<char16_t, 256> wide;
  for (int b = 0; b < 256; ++b) wide[b] = base->ToWide(static_cast<uint8_t>(b));
  std::copy(std::begin(own.high), std::end(own.high), wide.begin() + 0x80);
  return std::make_unique<SingleByteCodePage>(own.codePage, wide);
}

// Built tables, kept for the process; each thread remembers its answers so that a lookup takes
// the lock only the first time a thread asks for a code page.
const SingleByteCodePage* LookupSingleByte(uint32_t cp) {
  thread_local std::unordered_map<uint32_t, const SingleByteCodePage*> known;
  if (auto it = known.find(cp); it != known.end()) return it->second;
  static std::mutex lock;
  static std::unordered_map<uint32_t, std::unique_ptr<SingleByteCodePage>> built;  // null: no table
  const SingleByteCodePage* result;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = built.find(cp);
    if (it == built.end()) {
      std::unique_ptr<SingleByteCodePage> table;
      if (const OwnCodePage* own = FindOwnCodePage(cp)) {
        table = BuildOwn(*own);
      } else {
        ConverterPtr conv(OpenConverter(cp));
        if (!conv) EOSError::Raise(kErrorInvalidParameter);
        table = BuildFromConverter(cp, conv.get());
      }
      it = built.emplace(cp, std::move(table)).first;
    }
    result = it->second.get();
  }
  known.emplace(cp, result);
  return result;
}

// A thread's conversion buffer keeps its room for the next conversion, unless a large text (a
// memo) grew it: that room goes back rather than stay held by the thread.
template <class Buffer>
void ReleaseIfLarge(Buffer& buffer) {
  constexpr size_t kKeptBytes = 64 * 1024;
  if (buffer.capacity() * sizeof(typename Buffer::value_type) > kKeptBytes) Buffer().swap(buffer);
}

}  // namespace

SingleByteCodePage::SingleByteCodePage(uint32_t codePage, const std::array<char16_t, 256>& toWide,
                                       std::span<const BestFit> bestFit)
    : codePage_(codePage), toWide_(toWide) {
  for (int b = 0; b < 256; ++b) {
    uint8_t seq[4] = {};
    int32_t length = 0;
    U8_APPEND_UNSAFE(seq, length, toWide_[b]);
    utf8_[b] = seq[0] | (seq[1] << 8) | (static_cast<uint32_t>(seq[2]) << 16) | (static_cast<uint32_t>(length) << 24);
  }
  // One page per high byte in use.
  std::array<int, 256> pageOf;
  pageOf.fill(-1);
  int pageCount = 0;
  auto notePage = [&](char16_t c) {
    if (pageOf[c >> 8] < 0) pageOf[c >> 8] = pageCount++;
  };
  for (char16_t c : toWide_) notePage(c);
  for (const BestFit& f : bestFit) notePage(f.ch);
  pageStore_ = std::make_unique<std::array<uint8_t, 256>[]>(static_cast<size_t>(pageCount));
  emptyPage_.fill('?');
  for (int p = 0; p < pageCount; ++p) pageStore_[p].fill('?');
  for (int hi = 0; hi < 256; ++hi)
    pages_[hi] = pageOf[hi] < 0 ? emptyPage_.data() : pageStore_[pageOf[hi]].data();
  auto set = [&](char16_t c, uint8_t b) { pageStore_[pageOf[c >> 8]][c & 0xFF] = b; };
  for (const BestFit& f : bestFit) set(f.ch, f.byte);
  for (int b = 0; b < 256; ++b) set(toWide_[b], static_cast<uint8_t>(b));  // round trips win
}

size_t SingleByteCodePage::FromUtf8(std::string_view text, uint8_t* out, size_t room) const {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t i = 0;
  size_t o = 0;
  while (i < n && o < room) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      uint64_t word;
      if (i + 8 <= n && o + 8 <= room && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) {
        std::memcpy(out + o, &word, 8);
        i += 8;
        o += 8;
      } else {
        out[o++] = b;
        ++i;
      }
    } else if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      // Two-byte sequences (U+0080-U+07FF) straight into the first eight pages.
      out[o++] = pages_[(b >> 2) & 0x07][((b & 0x03) << 6) | (s[i + 1] & 0x3F)];
      i += 2;
    } else {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      out[o++] = c < 0 ? static_cast<uint8_t>('?') : FromCodePoint(static_cast<uint32_t>(c));
    }
  }
  return o;
}

size_t SingleByteCodePage::FromWide(std::u16string_view text, uint8_t* out, size_t room) const {
  size_t i = 0, o = 0;
  while (i < text.size() && o < room) {
    char16_t c = text[i++];
    if (!U16_IS_SURROGATE(c)) {
      out[o++] = FromCodePoint(c);
      continue;
    }
    if (U16_IS_LEAD(c) && i < text.size() && U16_IS_TRAIL(text[i])) ++i;  // a pair is one character
    out[o++] = '?';
  }
  return o;
}

const SingleByteCodePage* GetSingleByteCodePage(uint32_t codePage) {
  switch (codePage) {
    case kCodePageUtf8:
    case kCodePageUtf16LE:
    case kCodePageUtf16BE: return nullptr;
    default: return LookupSingleByte(codePage);
  }
}

uint32_t GetSystemAnsiCodePage() { return kSystemAnsiCodePage; }
uint32_t GetSystemOemCodePage() { return kSystemOemCodePage; }

bool IsValidCodePage(uint32_t codePage) {
  if (FindOwnCodePage(codePage)) return true;
  ConverterPtr conv(OpenConverter(codePage));
  return conv != nullptr;
}

int GetCodePageMaxCharSize(uint32_t codePage) {
  if (GetSingleByteCodePage(codePage)) return 1;
  return ucnv_getMaxCharSize(Converter(codePage).conv.get());
}

std::u16string MultiByteToWide(uint32_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (const SingleByteCodePage* table = GetSingleByteCodePage(codePage)) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = table->ToWide(static_cast<uint8_t>(bytes[i]));
    return out;
  }
  ConverterState& state = Converter(codePage);
  UConverter* conv = state.conv.get();
  std::u16string out(bytes.size() + 1, u'\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, u'\0');
      ucnv_reset(conv);
      continue;
    }
    if (U_FAILURE(err)) EOSError::Raise(kErrorNoUnicodeTranslation);
    out.resize(static_cast<size_t>(n));
    if (state.rotatedControls) std::transform(out.begin(), out.end(), out.begin(), UnrotateControl);
    return out;
  }
}

size_t MultiByteToUtf8(uint32_t codePage, std::string_view bytes, char* out, size_t room, bool* replaced) {
  // Through a reused UTF-16 buffer: faster than ICU's pivoting conversion for multi-byte pages.
  if (replaced) *replaced = false;
  if (bytes.empty()) return 0;
  ConverterState& state = Converter(codePage);
  UConverter* source = state.conv.get();
  thread_local std::u16string wide;
  if (wide.size() < bytes.size() + 1) wide.resize(bytes.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(source, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    wide.resize(static_cast<size_t>(n) + 1);
    err = U_ZERO_ERROR;
    ucnv_reset(source);
    n = ucnv_toUChars(source, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (state.rotatedControls && U_SUCCESS(err))
    std::transform(wide.data(), wide.data() + n, wide.data(), UnrotateControl);
  int32_t written = 0;
  if (U_SUCCESS(err))
    u_strToUTF8WithSub(out, static_cast<int32_t>(room), &written, wide.data(), n, 0xFFFD, nullptr, &err);
  ReleaseIfLarge(wide);
  if (U_FAILURE(err)) EOSError::Raise(kErrorNoUnicodeTranslation);
  if (replaced) *replaced = state.replaced;
  return static_cast<size_t>(written);
}

size_t Utf8ToMultiByte(uint32_t codePage, std::string_view text, char* out, size_t room) {
  // One ICU pass from the UTF-8 converter through ICU's pivot, cut when the room is full. ICU ends
  // the text with a NUL where room is left: the pass writes into a buffer of its own, so that the
  // caller's bytes past the text (the blanks that pad a field or a key) stay as they are.
  if (text.empty() || room == 0) return 0;
  ConverterState& targetState = Converter(codePage);
  UConverter* target = targetState.conv.get();
  UConverter* source = Converter(kCodePageUtf8).conv.get();
  thread_local std::string rotated;
  if (targetState.rotatedControls && text.find_first_of("\x1A\x1C\x7F") != std::string_view::npos) {
    // ASCII bytes stand for themselves in UTF-8: the controls are rotated byte by byte.
    rotated.assign(text);
    std::transform(rotated.begin(), rotated.end(), rotated.begin(),
                   [](char c) { return static_cast<char>(RotateControl(static_cast<unsigned char>(c))); });
    text = rotated;
  }
  thread_local std::string buffer;
  if (buffer.size() < room) buffer.resize(room);
  char* t = buffer.data();
  const char* s = text.data();
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_convertEx(target, source, &t, buffer.data() + room, &s, text.data() + text.size(), pivot, &pivotSource,
                 &pivotTarget, pivot + std::size(pivot), true, true, &err);
  if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) EOSError::Raise(kErrorNoUnicodeTranslation);
  const size_t n = static_cast<size_t>(t - buffer.data());
  std::memcpy(out, buffer.data(), n);
  ReleaseIfLarge(buffer);
  ReleaseIfLarge(rotated);
  return n;
}

std::string WideToMultiByte(uint32_t codePage, std::u16string_view text) {
  if (text.empty()) return {};
  if (codePage == kCodePageUtf8) {
    // Unpaired surrogates produce nothing. Written into a buffer sized for the worst case.
    std::string out(text.size() * 3, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      UChar32 c = text[i];
      if (c < 0x80) {
        o[length++] = static_cast<uint8_t>(c);
        continue;
      }
      if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
        c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
        ++i;
      } else if (U16_IS_SURROGATE(c)) {
        continue;
      }
      U8_APPEND_UNSAFE(o, length, c);
    }
    out.resize(length);
    return out;
  }
  if (const SingleByteCodePage* table = GetSingleByteCodePage(codePage)) {
    std::string out(text.size(), '\0');
    out.resize(table->FromWide(text, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    return out;
  }
  ConverterState& state = Converter(codePage);
  UConverter* conv = state.conv.get();
  std::u16string rotated;
  if (state.rotatedControls && text.find_first_of(u"\x1A\x1C\x7F") != std::u16string_view::npos) {
    rotated.assign(text);
    std::transform(rotated.begin(), rotated.end(), rotated.begin(), RotateControl);
    text = rotated;
  }
  std::string out(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(conv)) + 1, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) EOSError::Raise(kErrorNoUnicodeTranslation);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace zbx::platform
