// Processor feature detection with an override (see cpu_features.h).
#include "platform/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zbx::platform {
namespace {

// Bits of the packed feature set.
constexpr unsigned kAesNi = 1, kPclmul = 2, kSha = 4, kAvx2 = 8, kBmi2 = 16, kAvx512Ifma = 32, kAvx512 = 64,
                   kOverridden = 0x100;

// Packs the seven flags into one word so that an override fits in a single atomic store; Unpack
// reverses it bit for bit.
unsigned Pack(const CpuFeatures& f) {
  return (f.aesni ? kAesNi : 0) | (f.pclmul ? kPclmul : 0) | (f.sha ? kSha : 0) | (f.avx2 ? kAvx2 : 0) |
         (f.bmi2 ? kBmi2 : 0) | (f.avx512ifma ? kAvx512Ifma : 0) | (f.avx512 ? kAvx512 : 0);
}
CpuFeatures Unpack(unsigned bits) {
  return CpuFeatures{(bits & kAesNi) != 0, (bits & kPclmul) != 0, (bits & kSha) != 0, (bits & kAvx2) != 0,
                     (bits & kBmi2) != 0, (bits & kAvx512Ifma) != 0, (bits & kAvx512) != 0};
}

// Zero means no override. kOverridden marks a stored set, so an override of no features (just
// 0x100) still differs from having none.
std::atomic<unsigned> overrideBits{0};

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("xsave"))) unsigned long long ReadXcr0() { return _xgetbv(0); }
#endif

// CPUID runs once, on the first call, and later calls reuse the packed result.
unsigned Detected() {
  static const unsigned detected = Pack(DetectCpuFeatures());
  return detected;
}

bool PortableByEnvironment() {
  static const bool portable = [] {
    // Portable mode is on when the variable is set and is neither empty nor "0", so "1" or "yes"
    // both turn it on. It is read once per process, so later changes to the variable are not seen.
    const char* v = std::getenv("ZBX_CPU_PORTABLE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return portable;
}

}  // namespace

CpuFeatures DetectCpuFeatures() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // When leaf 1 is unavailable, every feature is reported off.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool sse41 = (c & bit_SSE4_1) != 0, ssse3 = (c & bit_SSSE3) != 0;
  f.aesni = (c & bit_AES) != 0 && sse41;
  f.pclmul = (c & bit_PCLMUL) != 0 && ssse3;
  // AVX2 also needs the operating system to save the YMM registers.
  // AVX-512 needs the opmask and ZMM state saved as well.
  bool osYmm = false, osZmm = false;
  if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
    const unsigned long long xcr0 = ReadXcr0();
    // XCR0 bits 1 and 2 (0x6) are SSE and AVX state; 0xE6 adds bits 5-7 for opmask and ZMM state.
    osYmm = (xcr0 & 6) == 6;
    osZmm = (xcr0 & 0xE6) == 0xE6;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    f.sha = (b & bit_SHA) != 0 && sse41;
    f.avx2 = (b & bit_AVX2) != 0 && osYmm;
    f.bmi2 = (b & bit_BMI2) != 0;
    f.avx512ifma = (b & bit_AVX512F) != 0 && (b & bit_AVX512IFMA) != 0 && (b & bit_AVX512VL) != 0 && osZmm;
    f.avx512 = (b & bit_AVX512F) != 0 && osZmm && f.avx2;
  }
#endif
  return f;
}

CpuFeatures CurrentCpuFeatures() {
  unsigned bits = overrideBits.load(std::memory_order_relaxed);
  // An override can only remove features because it is masked with what was detected, so asking
  // for AVX2 on a machine without it still gives false. An override is checked first, so it also
  // wins over ZBX_CPU_PORTABLE.
  if ((bits & kOverridden) != 0) return Unpack(bits & Detected());
  // Portable mode reports every feature off.
  return PortableByEnvironment() ? CpuFeatures{} : Unpack(Detected());
}

void SetCpuFeatureOverride(const CpuFeatures& features) {
  overrideBits.store(Pack(features) | kOverridden, std::memory_order_relaxed);
}

void ClearCpuFeatureOverride() { overrideBits.store(0, std::memory_order_relaxed); }

}  // namespace zbx::platform
