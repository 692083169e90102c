#pragma once
// The keys module's start-up steps (after the secure package base's): the description cache
// lock and the object-identifier catalogue.
#include "foundation/startup_step.h"

namespace zbx::secure {

std::span<const StartupStep> SecureKeysStartupSteps();

}  // namespace zbx::secure
