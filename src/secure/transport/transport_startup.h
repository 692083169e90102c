#pragma once
// The secure transport's start-up steps (after the secure package base's): the socket library
// lock and closing flag, the finite-field Diffie-Hellman groups, SocketException's place in
// CloneException, and the pipes' memory pool. No step opens a socket or starts a thread.
#include "foundation/startup_step.h"

namespace zbx::secure {

std::span<const StartupStep> SecureTransportStartupSteps();

}  // namespace zbx::secure
