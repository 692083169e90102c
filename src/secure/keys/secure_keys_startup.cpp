// The keys module's start-up step list.
#include "secure/keys/secure_keys_startup.h"

#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

constexpr StartupStep kSteps[] = {
    {InitASN1DescriptionCache, FiniASN1DescriptionCache},
};

}  // namespace

std::span<const StartupStep> SecureKeysStartupSteps() { return kSteps; }

}  // namespace zbx::secure
