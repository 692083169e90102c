#pragma once
// The processor features the hashes, ciphers, curves and big-number kernels pick their hardware
// paths by (AES-NI, PCLMULQDQ, the SHA extensions, AVX2, BMI2, AVX-512 IFMA, AVX-512). Tests and the
// benchmark switch them off to run the portable paths; ZBX_CPU_PORTABLE=1 in the environment does
// so for a whole process.
namespace zbx::platform {

struct CpuFeatures {
  bool aesni = false;
  bool pclmul = false;
  bool sha = false;
  bool avx2 = false;
  bool bmi2 = false;
  bool avx512ifma = false;  // with AVX-512 F and VL, and the ZMM state saved by the system
  bool avx512 = false;      // AVX-512 F, with the ZMM state saved by the system
};

// What the processor offers (cpuid), whatever the override says.
CpuFeatures DetectCpuFeatures();
// The features in force: the override when one is set, else the detected ones (none when
// ZBX_CPU_PORTABLE is set to a non-empty value other than "0").
CpuFeatures CurrentCpuFeatures();
// Replaces the features in force until cleared; a feature the processor lacks stays off.
void SetCpuFeatureOverride(const CpuFeatures& features);
void ClearCpuFeatureOverride();

}  // namespace zbx::platform
