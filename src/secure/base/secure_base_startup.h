#pragma once
// The secure package base's start-up steps (after the data-access framework's): the main
// thread's identity, the process-wide logger and the MODP primes. No step starts a thread or
// opens a file.
#include "foundation/startup_step.h"

namespace zbx::secure {

std::span<const StartupStep> SecureBaseStartupSteps();

}  // namespace zbx::secure
