// The entry points of the fuzz program: the target is chosen by the name the program was started
// as (a link named <name>_fuzz), and its own entry points, renamed after it, are called.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ZBX_FUZZ_TARGET(name)                                \
  extern "C" int name##_run(const uint8_t*, size_t);         \
  extern "C" __attribute__((weak)) int name##_init(int*, char***);
#include "fuzz_targets.inc"
#undef ZBX_FUZZ_TARGET

namespace {

struct TFuzzTarget {
  const char* Name;
  int (*Run)(const uint8_t*, size_t);
  int (*Init)(int*, char***);  // null when the target has no initialization
};

#define ZBX_FUZZ_TARGET(name) {#name, name##_run, name##_init},
const TFuzzTarget targets[] = {
#include "fuzz_targets.inc"
};
#undef ZBX_FUZZ_TARGET

const TFuzzTarget* chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* program = (*argv)[0];
  const char* slash = std::strrchr(program, '/');
  const char* name = slash ? slash + 1 : program;
  for (const TFuzzTarget& target : targets)
    if (std::strcmp(target.Name, name) == 0) chosen = &target;
  if (!chosen) {
    std::fprintf(stderr, "%s: not a fuzz target; run one of the links beside it:\n", name);
    for (const TFuzzTarget& target : targets) std::fprintf(stderr, "  %s\n", target.Name);
    std::exit(2);
  }
  return chosen->Init ? chosen->Init(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return chosen->Run(data, size); }
