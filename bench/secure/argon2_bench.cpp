// Argon2id with the parameters puttygen writes by default (8 MiB, one lane, 80 bytes), ours
// beside Debian's libargon2 on the same inputs; and bcrypt_pbkdf of 48 bytes at 16 rounds, as an
// "openssh-key-v1" container written with a password derives.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "secure/keys/argon2.h"
#include "secure/keys/key_derivation_processor.h"

namespace {

using namespace zbx::secure;

constexpr uint32_t kMemory = 8192, kLanes = 1, kLength = 80;
const std::vector<uint8_t> kPassword = {'p', 'a', 's', 's', ' ', 'p', 'h', 'r', 'a', 's', 'e'};
const std::vector<uint8_t> kSalt(16, 0x5A);

// puttygen picks its passes by time; 8 is in the range it writes on current machines.
void BM_Argon2id_Ours(benchmark::State& state) {
  const int passes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TArgon2id argon(kLength);
    argon.Iterations = passes;
    argon.MemorySize = kMemory;
    argon.DegreeOfParallelism = kLanes;
    argon.Salt = kSalt;
    std::vector<uint8_t> out;
    argon.GetBytes(out, kPassword);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Argon2id_Ours)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Argon2id_Libargon2(benchmark::State& state) {
  const uint32_t passes = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> out(kLength);
  for (auto _ : state) {
    if (argon2id_hash_raw(passes, kMemory, kLanes, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                          out.data(), out.size()) != ARGON2_OK)
      state.SkipWithError("argon2id_hash_raw failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Argon2id_Libargon2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_BcryptPbkdf_48x16(benchmark::State& state) {
  for (auto _ : state) {
    zbx::TBytes key;
    TScKeyDerivationProcessor::DeriveKeyBcrypt(key, "pass phrase", kSalt, 16, 48);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_BcryptPbkdf_48x16)->Unit(benchmark::kMillisecond);

}  // namespace
