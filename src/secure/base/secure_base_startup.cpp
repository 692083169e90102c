// The secure package base's start-up step list.
#include "secure/base/secure_base_startup.h"

#include "platform/main_thread.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/ec_cryptography_f2m.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/logger.h"
#include "secure/base/modp_groups.h"

namespace zbx::secure {
namespace {

// Each step pairs a start function with its finishing one; the main thread and the logger come
// before the primes, tables and curve classes.
constexpr StartupStep kSteps[] = {
    {platform::SetMainThread, platform::ClearMainThread},
    {InitScLogger, FiniScLogger},
    {InitModpPrimes, FiniModpPrimes},
    {InitCurve25519, FiniCurve25519},
    {InitPrimeFieldCurves, FiniPrimeFieldCurves},
    {InitBinaryFieldCurves, FiniBinaryFieldCurves},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const StartupStep> SecureBaseStartupSteps() { return kSteps; }

}  // namespace zbx::secure
