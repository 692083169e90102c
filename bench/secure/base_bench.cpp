// The secure package base's routines beside OpenSSL's: the constant-time difference, hexadecimal
// text, and wildcard masks on long names.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "access/crypto_bytes.h"
#include "secure/base/mask.h"
#include "secure/base/text_routines.h"

namespace {

// Fills n bytes with i*131+7 kept to its low eight bits, so neighbouring bytes differ: i=0 gives
// 7, i=1 gives 138, i=2 gives 269, stored as 13. Because 131 is odd, every run of 256 bytes holds
// each value exactly once.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

void BM_ConstantTimeDiff(benchmark::State& state) {
  auto a = Pattern(static_cast<size_t>(state.range(0)));
  // b is an exact copy, so the comparison finds no difference and has to walk every byte. The
  // OpenSSL row below is measured on equal buffers in the same way.
  auto b = a;
  for (auto _ : state) benchmark::DoNotOptimize(zbx::ConstantTimeDiff(a.data(), b.data(), static_cast<int32_t>(a.size())));
  // Throughput is bytes per run times runs, so at Arg 4096 each iteration counts 4096 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConstantTimeDiff)->Arg(32)->Arg(4096);

void BM_OpenSSL_CRYPTO_memcmp(benchmark::State& state) {
  auto a = Pattern(static_cast<size_t>(state.range(0)));
  auto b = a;
  for (auto _ : state) benchmark::DoNotOptimize(CRYPTO_memcmp(a.data(), b.data(), a.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_CRYPTO_memcmp)->Arg(32)->Arg(4096);

void BM_BytesToHex(benchmark::State& state) {
  auto a = Pattern(4096);
  for (auto _ : state) benchmark::DoNotOptimize(zbx::secure::BytesToHex(a));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_BytesToHex);

void BM_OpenSSL_buf2hexstr(benchmark::State& state) {
  auto a = Pattern(4096);
  for (auto _ : state) {
    char* text = OPENSSL_buf2hexstr(a.data(), static_cast<long>(a.size()));
    benchmark::DoNotOptimize(text);
    // The string OPENSSL_buf2hexstr returns is allocated on the heap. Freeing it inside the loop
    // keeps memory flat, and it puts the allocation into the timed work, as it is for BytesToHex.
    OPENSSL_free(text);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_OpenSSL_buf2hexstr);

void BM_HexToBytes(benchmark::State& state) {
  // The text is built once, outside the timed loop, from the same 4096-byte pattern, so only
  // decoding is timed. The rate counts decoded bytes, not characters.
  std::string text = zbx::secure::BytesToHex(Pattern(4096));
  for (auto _ : state) benchmark::DoNotOptimize(zbx::secure::HexToBytes(text));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_HexToBytes);

// A host-name mask and a thirty-star mask against a long text that almost matches.
void BM_MatchesMask(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  std::string stars;
  // Twenty-nine "*a" pieces and a final "*b" give thirty stars.
  for (int i = 0; i < 29; ++i) stars += "*a";
  stars += "*b";
  zbx::secure::TScMask host("*.example.com");
  zbx::secure::TScMask many(stars);
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Matches("www.mail.example.com"));
    // The text is all 'a' and holds no 'b', so the thirty-star mask can never match.
    benchmark::DoNotOptimize(many.Matches(text));
  }
}
BENCHMARK(BM_MatchesMask)->Arg(256)->Arg(10000);

}  // namespace
