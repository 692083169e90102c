// The data-access framework's start-up steps, in order. Used by start-up.
#pragma once

#include "foundation/startup_step.h"

namespace zbx {

// The data-access framework's start-up steps, in order.
std::span<const StartupStep> AccessStartupSteps();

}  // namespace zbx
