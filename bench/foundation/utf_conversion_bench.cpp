// UTF-8 <-> UTF-16 throughput of the library's conversions beside ICU's own
// u_strFromUTF8 / u_strToUTF8 on the same text. Bytes processed are UTF-8 bytes.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/utf8_validation.h"
#include "foundation/utf_text.h"
#include "platform/cpu_features.h"

namespace {

// The values 0 and 1 index the texts arrays and are the benchmark arguments, read back through
// state.range(0).
enum TextKind { kAscii, kMixed };

// About 1 MB of UTF-8: plain ASCII, or Latin, Cyrillic, CJK and emoji mixed with ASCII.
const std::string& Utf8Text(TextKind kind) {
  static std::string texts[2];
  std::string& t = texts[kind];
  // Whole pieces are appended until the text reaches 1 MiB (1,048,576 bytes), so it ends on a
  // complete piece slightly past that size.
  if (t.empty()) {
    const char* piece = kind == kAscii ? "The quick brown fox jumps over the lazy dog. 0123456789\n"
                                       : "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                         "\xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80 plain ascii text, "
                                         "caf\xC3\xA9 \xE2\x82\xAC" "12.50\n";
    while (t.size() < (1u << 20)) t += piece;
  }
  return t;
}

const std::u16string& Utf16Text(TextKind kind) {
  static std::u16string texts[2];
  // Built from the UTF-8 text with the library's own conversion, so both directions of conversion
  // work on the same content.
  if (texts[kind].empty()) texts[kind] = zbx::ConvertToUnicodeString(Utf8Text(kind));
  return texts[kind];
}

// Bytes processed is always the UTF-8 size, even for benchmarks that start from UTF-16, so rates
// in both directions compare directly.
void SetLabel(benchmark::State& state, TextKind kind) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Utf8Text(kind).size()));
  state.SetLabel(kind == kAscii ? "ascii" : "mixed");
}

void BM_Utf8ToUtf16_Encoding(benchmark::State& state) {
  auto kind = static_cast<TextKind>(state.range(0));
  const std::string& s = Utf8Text(kind);
  // A view over the string with no copy, in the form that GetWideString takes.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  zbx::Encoding* utf8 = zbx::Encoding::GetUTF8();
  for (auto _ : state) benchmark::DoNotOptimize(utf8->GetWideString(bytes));
  SetLabel(state, kind);
}

void BM_Utf8ToUtf16_ConvertToUnicodeString(benchmark::State& state) {
  auto kind = static_cast<TextKind>(state.range(0));
  const std::string& s = Utf8Text(kind);
  for (auto _ : state) benchmark::DoNotOptimize(zbx::ConvertToUnicodeString(s));
  SetLabel(state, kind);
}

void BM_Utf8ToUtf16_IcuFromUTF8(benchmark::State& state) {
  auto kind = static_cast<TextKind>(state.range(0));
  const std::string& s = Utf8Text(kind);
  for (auto _ : state) {
    // UTF-8 never yields more UTF-16 units than it has bytes (a 4-byte character becomes 2 units),
    // so s.size() + 1 units always suffice. The allocation stays inside the timed loop, as the
    // library's functions return new strings. Invalid input becomes U+FFFD.
    std::u16string out(s.size() + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  SetLabel(state, kind);
}

void BM_Utf16ToUtf8_Encoding(benchmark::State& state) {
  auto kind = static_cast<TextKind>(state.range(0));
  const std::u16string& w = Utf16Text(kind);
  zbx::Encoding* utf8 = zbx::Encoding::GetUTF8();
  for (auto _ : state) benchmark::DoNotOptimize(utf8->GetBytes(w));
  SetLabel(state, kind);
}

void BM_Utf16ToUtf8_ConvertToAnsiString(benchmark::State& state) {
  auto kind = static_cast<TextKind>(state.range(0));
  const std::u16string& w = Utf16Text(kind);
  for (auto _ : state) benchmark::DoNotOptimize(zbx::ConvertToAnsiString(w));
  SetLabel(state, kind);
}

void BM_Utf16ToUtf8_IcuToUTF8(benchmark::State& state) {
  auto kind = static_cast<TextKind>(state.range(0));
  const std::u16string& w = Utf16Text(kind);
  for (auto _ : state) {
    // One UTF-16 unit gives at most 3 UTF-8 bytes, and a surrogate pair (2 units) gives 4, so
    // w.size() * 3 + 1 bytes always suffice.
    std::string out(w.size() * 3 + 1, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, reinterpret_cast<const UChar*>(w.data()),
                static_cast<int32_t>(w.size()), &err);
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  SetLabel(state, kind);
}

}  // namespace

// The UTF-8 validity test on field-sized texts (a 40-byte field's text, one after another through
// the megabyte), by each kernel: Arg(0) the portable one, Arg(1) AVX2 where the processor has it.
template <TextKind kind>
void BM_IsWellFormedUtf8_Fields(benchmark::State& state) {
  // Arg(1) selects the AVX2 kernel. On a processor without AVX2, that case is skipped with an
  // error rather than measured.
  const bool avx2 = state.range(0) == 1;
  if (avx2 && !zbx::platform::DetectCpuFeatures().avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  const std::string& text = Utf8Text(kind);
  constexpr size_t kField = 40;
  for (auto _ : state) {
    bool all = true;
    // The loop stops once fewer than 40 bytes remain, so a tail of up to 39 bytes is never
    // checked. Bytes processed still counts the whole text.
    for (size_t at = 0; at + kField <= text.size(); at += kField) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
      // A field may cut a character: only the ASCII text's answers are all true.
      all &= avx2 ? zbx::IsWellFormedUtf8Avx2(bytes, kField) : zbx::IsWellFormedUtf8Portable(bytes, kField);
    }
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK_TEMPLATE(BM_IsWellFormedUtf8_Fields, kAscii)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_IsWellFormedUtf8_Fields, kMixed)->Arg(0)->Arg(1);

// Each conversion benchmark runs once for the ASCII text (argument 0) and once for the mixed text
// (argument 1).
BENCHMARK(BM_Utf8ToUtf16_Encoding)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(BM_Utf8ToUtf16_ConvertToUnicodeString)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(BM_Utf8ToUtf16_IcuFromUTF8)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(BM_Utf16ToUtf8_Encoding)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(BM_Utf16ToUtf8_ConvertToAnsiString)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(BM_Utf16ToUtf8_IcuToUTF8)->Arg(kAscii)->Arg(kMixed);
