#pragma once
// Threads started with a chosen stack size (the transports' receive and connect threads ask for
// 4 MiB). The caller joins or detaches the handle it gets.
#include <cstddef>
#include <functional>
#include <pthread.h>

namespace zbx::platform {

using TThreadHandle = pthread_t;

// Starts `body` on a new thread with `stackSize` bytes of stack (0: the system's default). A
// failure raises EOSError with the system's code and text; the body then never runs.
TThreadHandle StartThread(std::function<void()> body, size_t stackSize);
void JoinThread(TThreadHandle thread);
void DetachThread(TThreadHandle thread);
bool IsCurrentThread(TThreadHandle thread);
// Threads StartThread started that were neither joined nor detached yet: a finished one keeps its
// stack until then (and a thread checker reports it at exit).
size_t OpenThreadHandles();

}  // namespace zbx::platform
