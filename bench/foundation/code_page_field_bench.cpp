// One text field of a single-byte code page to UTF-8 and back, as the row path converts it:
// through the encoding's 256-entry tables into a caller's buffer, beside the route through a
// UTF-16 string and ICU's converter (what every value took before the tables). Items are fields.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/utf_text.h"

namespace {

// Code page 866 is used both for the table encoding and for ICU's ibm-866 converter.
constexpr uint32_t kCodePage = 866;

// Twenty-byte name fields in 866: Cyrillic words with blanks and digits.
const std::vector<zbx::TBytes>& Fields() {
  // 64 fields cycle through the four words, each padded with blanks to 20 bytes.
  static std::vector<zbx::TBytes> fields = [] {
    const char* words[] = {"\x8C\xAE\xE1\xAA\xA2\xA0", "\x91\xA0\xAD\xAA\xE2-\x8F\xA5\xE2\xA5\xE0\xA1\xE3\xE0\xA3",
                           "\x8D\xAE\xA2\xAE\xE1\xA8\xA1\xA8\xE0\xE1\xAA 12", "Kazan 7"};
    std::vector<zbx::TBytes> out;
    for (int i = 0; i < 64; ++i) {
      std::string f = words[i % 4];
      f.resize(20, ' ');
      out.emplace_back(f.begin(), f.end());
    }
    return out;
  }();
  return fields;
}

const std::vector<std::string>& Texts() {
  static std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    // Each field is decoded once to text, and those texts are the input for the encode benchmarks.
    for (const zbx::TBytes& f : Fields()) out.push_back(zbx::Encoding::GetEncoding(kCodePage)->GetAnsiString(f));
    return out;
  }();
  return texts;
}

// ucnv_close is the deleter, so the converter is closed when the unique_ptr goes out of scope.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::unique_ptr<UConverter, ConverterCloser> OpenIcu() {
  UErrorCode err = U_ZERO_ERROR;
  return std::unique_ptr<UConverter, ConverterCloser>(ucnv_open("ibm-866", &err));
}

void BM_FieldDecode_Table(benchmark::State& state) {
  // The encoding is looked up once, outside the loop; the lookup-per-value benchmark below shows
  // the difference.
  const zbx::Encoding* encoding = zbx::Encoding::GetEncoding(kCodePage);  // once per table
  // The buffer is sized by GetMaxUtf8Count for a 20-byte field.
  char out[zbx::Encoding::GetMaxUtf8Count(20)];
  size_t i = 0;
  for (auto _ : state) {
    // i++ & 63 walks the 64 fields in a cycle without a division.
    const zbx::TBytes& f = Fields()[i++ & 63];
    benchmark::DoNotOptimize(encoding->DecodeToUtf8(f, out));
    // ClobberMemory forces the writes to out to be treated as visible, so the decode is not
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FieldDecode_IcuUtf16(benchmark::State& state) {
  auto conv = OpenIcu();
  size_t i = 0;
  for (auto _ : state) {
    const zbx::TBytes& f = Fields()[i++ & 63];
    // A single-byte code page gives one UTF-16 unit per input byte, so f.size() + 1 units suffice.
    std::u16string wide(f.size() + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    // ucnv_toUChars returns the number of units written, and the string is cut to that length.
    wide.resize(static_cast<size_t>(ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()),
                                                  reinterpret_cast<const char*>(f.data()),
                                                  static_cast<int32_t>(f.size()), &err)));
    // The UTF-16 text then goes to UTF-8, completing the two-step route.
    benchmark::DoNotOptimize(zbx::ConvertToAnsiString(wide));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FieldEncode_Table(benchmark::State& state) {
  const zbx::Encoding* encoding = zbx::Encoding::GetEncoding(kCodePage);
  uint8_t out[64];
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = Texts()[i++ & 63];
    benchmark::DoNotOptimize(encoding->EncodeFromUtf8(t, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FieldEncode_IcuUtf16(benchmark::State& state) {
  auto conv = OpenIcu();
  size_t i = 0;
  for (auto _ : state) {
    std::u16string wide = zbx::ConvertToUnicodeString(Texts()[i++ & 63]);
    // The output buffer is sized at one byte per UTF-16 unit plus one, as in the single-byte case.
    std::string out(wide.size() + 1, '\0');
    UErrorCode err = U_ZERO_ERROR;
    out.resize(static_cast<size_t>(ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                                   wide.data(), static_cast<int32_t>(wide.size()), &err)));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// What a lookup per value would add: GetEncoding takes a lock.
void BM_FieldDecode_TableWithLookupPerValue(benchmark::State& state) {
  char out[zbx::Encoding::GetMaxUtf8Count(20)];
  size_t i = 0;
  for (auto _ : state) {
    const zbx::TBytes& f = Fields()[i++ & 63];
    benchmark::DoNotOptimize(zbx::Encoding::GetEncoding(kCodePage)->DecodeToUtf8(f, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The registrations sit outside the anonymous namespace but in the same file, so they can name its
// functions.
BENCHMARK(BM_FieldDecode_Table);
BENCHMARK(BM_FieldDecode_IcuUtf16);
BENCHMARK(BM_FieldDecode_TableWithLookupPerValue);
BENCHMARK(BM_FieldEncode_Table);
BENCHMARK(BM_FieldEncode_IcuUtf16);
