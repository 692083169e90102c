// Code-page conversion of table text, in MB/s of code-page bytes: the encodings' row-path
// conversions (256-entry tables for 1252 and 866, ICU for the multi-byte 932) to and from
// UTF-8, beside ICU's own ucnv_toUChars / ucnv_fromUChars (to and from UTF-16) over the
// same bytes, and ICU's roads between the code page and UTF-8 (through UTF-16).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/utf_text.h"

namespace {

// About 1 MB of text of each code page's language, as UTF-8.
const std::string& SampleText(uint32_t codePage) {
  // One cache per code page, kept for the whole process; operator[] inserts an empty string for a
  // code page not seen before, and the empty check below then fills it.
  static std::map<uint32_t, std::string> texts;
  std::string& t = texts[codePage];
  // The text is built only once, because an empty entry means it has not been made yet. The piece
  // is repeated until the text reaches 1 << 20 = 1,048,576 bytes, so the final size is the first
  // multiple of the piece's length at or above that. For example, a 40-byte piece gives 26,215
  // copies and 1,048,600 bytes.
  if (t.empty()) {
    // Every code page other than 866 and 932 falls through to the last piece, so 1252 and any
    // other number share it.
    const char* piece =
        codePage == 866    ? "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0, \xD1\x83\xD0\xBB. "
                             "\xD0\xA2\xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xBA\xD0\xB0\xD1\x8F 12  "
        : codePage == 932  ? "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD \xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6 12-3  "
                             : "M\xC3\xBCller Stra\xC3\x9F" "e 7, K\xC3\xB6ln  caf\xC3\xA9 ";
    while (t.size() < (1u << 20)) t += piece;
  }
  // The returned reference stays valid because std::map does not move its nodes when later code
  // pages are inserted.
  return t;
}

// These are the code-page bytes the decode benchmarks read: the sample text encoded once by the
// encoding's own GetAnsiBytes and cached per code page like the text. The encode benchmarks pass
// its size to Finish, so every benchmark of one code page reports MB/s over the same byte count.
const zbx::TBytes& SampleBytes(uint32_t codePage) {
  static std::map<uint32_t, zbx::TBytes> bytes;
  zbx::TBytes& b = bytes[codePage];
  if (b.empty()) b = zbx::Encoding::GetEncoding(codePage)->GetAnsiBytes(SampleText(codePage));
  return b;
}

// This deleter lets std::unique_ptr close each converter opened here with ucnv_close when its
// benchmark returns.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Opens ICU's converter by the name "windows-" followed by the number, for example windows-866.
std::unique_ptr<UConverter, ConverterCloser> OpenIcu(uint32_t codePage) {
  UErrorCode err = U_ZERO_ERROR;
  return std::unique_ptr<UConverter, ConverterCloser>(ucnv_open(("windows-" + std::to_string(codePage)).c_str(), &err));
}

// The label names the path: the encoding's tables, the encoding through ICU, or ICU alone.
void Finish(benchmark::State& state, size_t bytes, bool icuAlone) {
  // Bytes per iteration times the iteration count gives the library its MB/s figure. Every caller
  // passes the code-page byte count rather than the UTF-8 or UTF-16 length, so decode and encode
  // rates sit on one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  // The label is "tables" when GetSingleByteTable returns non-null, and "encoding through ICU"
  // otherwise.
  const bool table = zbx::Encoding::GetEncoding(static_cast<uint32_t>(state.range(0)))->GetSingleByteTable();
  state.SetLabel(icuAlone ? "ICU alone" : table ? "tables" : "encoding through ICU");
}

void BM_Decode_Encoding(benchmark::State& state) {
  const auto cp = static_cast<uint32_t>(state.range(0));
  const zbx::Encoding* encoding = zbx::Encoding::GetEncoding(cp);
  const zbx::TBytes& in = SampleBytes(cp);
  // The buffer is sized by GetMaxUtf8Count for the input length and allocated once outside the
  // loop, so the timing covers conversion only.
  std::string out(zbx::Encoding::GetMaxUtf8Count(in.size()), '\0');
  for (auto _ : state) benchmark::DoNotOptimize(encoding->DecodeToUtf8(in, out.data()));
  Finish(state, in.size(), false);
}

void BM_Decode_IcuToUChars(benchmark::State& state) {
  const auto cp = static_cast<uint32_t>(state.range(0));
  auto conv = OpenIcu(cp);
  const zbx::TBytes& in = SampleBytes(cp);
  // Holds one UTF-16 unit per input byte plus one for the terminator. This is enough because each
  // of these code pages yields at most one UTF-16 unit per byte.
  std::u16string out(in.size() + 1, u'\0');
  for (auto _ : state) {
    // The error code is reset on every pass because ICU functions return at once when handed a
    // failure code; without the reset, one failure would turn every later pass into a no-op.
    UErrorCode err = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_toUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                           reinterpret_cast<const char*>(in.data()), static_cast<int32_t>(in.size()),
                                           &err));
  }
  Finish(state, in.size(), true);
}

// ICU's road to UTF-8: its UTF-16 output converted again.
void BM_Decode_IcuToUtf8(benchmark::State& state) {
  const auto cp = static_cast<uint32_t>(state.range(0));
  auto conv = OpenIcu(cp);
  const zbx::TBytes& in = SampleBytes(cp);
  std::u16string wide(in.size() + 1, u'\0');
  std::string out(zbx::Encoding::GetMaxUtf8Count(in.size()), '\0');
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    // n, the UTF-16 length, bounds the second step so that only the units just converted are
    // turned into UTF-8.
    int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()),
                              reinterpret_cast<const char*>(in.data()), static_cast<int32_t>(in.size()), &err);
    int32_t written = 0;
    // The same err is passed on, so if the first step failed, u_strToUTF8 returns without
    // converting.
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, wide.data(), n, &err);
    benchmark::DoNotOptimize(written);
  }
  Finish(state, in.size(), true);
}

void BM_Encode_Encoding(benchmark::State& state) {
  const auto cp = static_cast<uint32_t>(state.range(0));
  const zbx::Encoding* encoding = zbx::Encoding::GetEncoding(cp);
  const std::string& text = SampleText(cp);
  // Sized at the UTF-8 length, which is never less than the encoded length here, because no
  // character takes more code-page bytes than UTF-8 bytes.
  zbx::TBytes out(text.size());
  for (auto _ : state) benchmark::DoNotOptimize(encoding->EncodeFromUtf8(text, out));
  // Rated over the code-page byte count, not the UTF-8 input length, to match the decode
  // benchmarks.
  Finish(state, SampleBytes(cp).size(), false);
}

void BM_Encode_IcuFromUChars(benchmark::State& state) {
  const auto cp = static_cast<uint32_t>(state.range(0));
  auto conv = OpenIcu(cp);
  // The UTF-16 form is made once before timing, so the loop measures only ucnv_fromUChars.
  const std::u16string wide = zbx::ConvertToUnicodeString(SampleText(cp));
  // Two bytes per UTF-16 unit plus a terminator, which is the most a double-byte code page needs
  // for a character of the Basic Multilingual Plane.
  std::string out(2 * wide.size() + 1, '\0');
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), wide.data(),
                                             static_cast<int32_t>(wide.size()), &err));
  }
  Finish(state, SampleBytes(cp).size(), true);
}

// ICU's road from UTF-8: the text converted to UTF-16 first.
void BM_Encode_IcuFromUtf8(benchmark::State& state) {
  const auto cp = static_cast<uint32_t>(state.range(0));
  auto conv = OpenIcu(cp);
  const std::string& text = SampleText(cp);
  // UTF-8 never yields more UTF-16 units than it has bytes, so the text's length plus one for the
  // terminator is enough.
  std::u16string wide(text.size() + 1, u'\0');
  std::string out(2 * text.size() + 1, '\0');
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    // n receives the UTF-16 length and limits ucnv_fromUChars to the units just converted; both
    // steps are inside the timed loop.
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &n, text.data(), static_cast<int32_t>(text.size()),
                  &err);
    benchmark::DoNotOptimize(
        ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), wide.data(), n, &err));
  }
  Finish(state, SampleBytes(cp).size(), true);
}

}  // namespace

// Each benchmark runs once per code page. state.range(0) carries the number, and Finish reads it
// again to choose the label.
BENCHMARK(BM_Decode_Encoding)->Arg(1252)->Arg(866)->Arg(932);
BENCHMARK(BM_Decode_IcuToUChars)->Arg(1252)->Arg(866)->Arg(932);
BENCHMARK(BM_Decode_IcuToUtf8)->Arg(1252)->Arg(866)->Arg(932);
BENCHMARK(BM_Encode_Encoding)->Arg(1252)->Arg(866)->Arg(932);
BENCHMARK(BM_Encode_IcuFromUChars)->Arg(1252)->Arg(866)->Arg(932);
BENCHMARK(BM_Encode_IcuFromUtf8)->Arg(1252)->Arg(866)->Arg(932);
