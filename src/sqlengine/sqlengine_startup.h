// The SQL engine's start-up steps, in order. Used by start-up.
#pragma once

#include "foundation/startup_step.h"

namespace zbx {

// The SQL engine's start-up steps, in order.
std::span<const StartupStep> SqlEngineStartupSteps();

}  // namespace zbx
