#pragma once
// The secure package base's start-up steps (after the data-access framework's): the main
// thread's identity, the process-wide logger, the MODP primes, Curve25519's tables and the prime-
// and binary-field curve classes. No step starts a thread or opens a file.
#include "foundation/startup_step.h"

namespace zbx::secure {

std::span<const StartupStep> SecureBaseStartupSteps();

}  // namespace zbx::secure
