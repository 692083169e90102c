#pragma once
// The main thread and calls handed to it: the thread that ran the library's start-up (in the
// module, the Python thread that imported it) drains the queue with CheckSynchronize. The
// secure package's RunInMainThread and IsMainThread stand on it.
#include <cstdint>
#include <functional>

#include "platform/event.h"

namespace zbx::platform {

// Makes the calling thread the main thread (library start-up).
void SetMainThread();
// Forgets the main thread (library unload); IsMainThread then answers false everywhere.
void ClearMainThread();
bool IsMainThread();

// On the main thread runs `method` at once. On another thread queues it and waits until the main
// thread has run it in CheckSynchronize; an exception the method raised is raised again here.
void Synchronize(const std::function<void()>& method);

// Waits like event.WaitFor. On the main thread it also runs the calls queued for it meanwhile
// (CheckSynchronize), so that a worker's Synchronize is served while the main thread waits in the
// transport.
bool WaitForEventServingCalls(TEvent& event, int64_t timeoutMs);

// On the main thread runs the queued methods in order and answers whether there were any;
// elsewhere does nothing and answers false.
bool CheckSynchronize();

}  // namespace zbx::platform
