#pragma once
// The keys module's start-up steps (after the secure package base's): the description cache
// lock, the object-identifier catalogue and the ECDSA signature encoding and
// the key class of the storage lists.
#include "foundation/startup_step.h"

namespace zbx::secure {

std::span<const StartupStep> SecureKeysStartupSteps();

}  // namespace zbx::secure
