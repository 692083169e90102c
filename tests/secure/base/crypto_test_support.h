#pragma once
// Helpers of the hash and cipher suites: the reference folder and the installed vector packages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/cpu_features.h"
#include "platform/exception.h"
#include "secure/base/sc_error.h"

#include "support/vector_file.h"

namespace zbx::secure::test_crypto {

inline std::string ReferenceFile(const std::string& name) {
  const char* folder = std::getenv("ZBX_SECURE_REFERENCE");
  if (folder == nullptr) throw std::runtime_error("ZBX_SECURE_REFERENCE is not set (ctest runs the reference step)");
  return std::string(folder) + "/" + name;
}
inline std::vector<test::VectorRecord> ReadReference(const std::string& name) {
  return test::ReadVectorFileAt(ReferenceFile(name));
}
// A file of cryptography-vectors.
inline std::vector<test::VectorRecord> ReadCryptographyVectors(const std::string& relative) {
  return test::ReadVectorFileAt(test::VectorPackagePath("ZBX_CRYPTOGRAPHY_VECTORS", relative));
}
// Runs `body` on the portable paths, then with every feature the processor has.
inline void OnBothPaths(const std::function<void(const char* path)>& body) {
  platform::SetCpuFeatureOverride(platform::CpuFeatures{});
  body("portable");
  platform::SetCpuFeatureOverride(platform::DetectCpuFeatures());
  body("hardware");
  platform::ClearCpuFeatureOverride();
}
// OnBothPaths, with a pass in between where the processor has AVX-512: its features without it
// (the AVX2 kernels that AVX-512 displaces).
inline void OnEveryPath(const std::function<void(const char* path)>& body) {
  platform::SetCpuFeatureOverride(platform::CpuFeatures{});
  body("portable");
  platform::CpuFeatures cpu = platform::DetectCpuFeatures();
  if (cpu.avx512) {
    cpu.avx512 = false;
    platform::SetCpuFeatureOverride(cpu);
    body("hardware without AVX-512");
    cpu.avx512 = true;
  }
  platform::SetCpuFeatureOverride(cpu);
  body("hardware");
  platform::ClearCpuFeatureOverride();
}
// The code of the EScError the body raises, or nothing.
inline std::optional<TScErrorCode> ScErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return std::nullopt;
}
// The message of the exception the body raises.
inline std::string ExceptionMessageOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}
inline std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace zbx::secure::test_crypto
