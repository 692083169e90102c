// Which process of a line of fork() calls this is, and the handlers the child of each fork runs.
// Used by the file layer, the connection pools and the Python binding.
#pragma once
#include <cstdint>

namespace zbx::platform {

// A number that tells this process from every process it was forked from: the same in every thread,
// one more in the child of each fork() than in its parent. An object that notes it when it is made
// tells, by comparing it later, whether the process using it is the one that made it.
uint64_t ForkGeneration();

// Registers handlers that fork() runs (pthread_atfork): `prepare` in the parent before the fork (in
// the reverse order of registration), `parent` in the parent and `child` in the child after it (in
// the order of registration); each may be null. A child handler sees ForkGeneration counting the fork
// already. It runs in the one thread the child has: it may not wait for a lock that another thread of
// the parent could have held at the fork, nor for a thread, which the child does not have.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace zbx::platform
