// The constant-time check, run under Valgrind's memcheck by the optimized tree's long tests: each
// case marks its secret bytes undefined, runs the operation and marks the result defined, so
// that memcheck reports any branch or memory address that depends on a secret.
// Usage: secure_ct_check all | <case name>
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "access/crypto_bytes.h"
#include "startup/library_startup.h"

namespace {

constexpr int kSecretSize = 64;

struct Secrets {
  uint8_t a[kSecretSize];
  uint8_t b[kSecretSize];
  Secrets() {
    for (int i = 0; i < kSecretSize; ++i) {
      a[i] = static_cast<uint8_t>(i * 37 + 11);
      b[i] = a[i];
    }
    b[kSecretSize / 2] ^= 1;
    VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
    VALGRIND_MAKE_MEM_UNDEFINED(b, sizeof b);
  }
};

volatile uint64_t resultSink;

// Marks the result defined and keeps it, so that the operation is not dropped.
template <class T>
void Publish(T& result) {
  VALGRIND_MAKE_MEM_DEFINED(&result, sizeof result);
  resultSink = static_cast<uint64_t>(result);
}

void ConstantTimeDiffCase() {
  Secrets s;
  uint32_t diff = zbx::ConstantTimeDiff(s.a, s.b, kSecretSize);
  Publish(diff);
}

// The fault the check exists for: a comparison that stops at the first difference.
[[gnu::noinline]] int EarlyExitCompare(const volatile uint8_t* a, const volatile uint8_t* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}

void EarlyExitCompareCase() {
  Secrets s;
  int diff = EarlyExitCompare(s.a, s.b, kSecretSize);
  Publish(diff);
}

struct Case {
  std::string_view name;
  void (*run)();
  bool inAll;  // the self-test case is only run by name
};

constexpr Case kCases[] = {
    {"constant-time-diff", ConstantTimeDiffCase, true},
    {"early-exit-compare", EarlyExitCompareCase, false},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: secure_ct_check all | <case>\n");
    return 2;
  }
  std::string_view wanted = argv[1];
  zbx::StartLibrary();
  bool found = false;
  for (const Case& c : kCases) {
    if (wanted == c.name || (wanted == "all" && c.inAll)) {
      c.run();
      found = true;
    }
  }
  zbx::StopLibrary();
  if (!found) {
    std::fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
  }
  return 0;
}
