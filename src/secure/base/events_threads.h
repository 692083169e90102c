#pragma once
// Events and main-thread calls of the secure package's transports: CreateEventObject,
// IsMainThread and RunInMainThread (a worker's call waits until the main thread runs
// platform::CheckSynchronize).
#include <functional>
#include <memory>

#include "platform/event.h"
#include "secure/base/method.h"

namespace zbx::secure {

// A manual-reset event in the given state; the caller owns it. Without memory raises Exception
// "Cannot create event:\r\n%s.\r\nError Code: %d" with the system's text and code.
std::unique_ptr<platform::TEvent> CreateEventObject(bool initialState);

bool IsMainThread();

// Runs the method on the main thread and waits for it (at once when called there). An exception
// the method raises is cloned (CloneException) and raised on the calling thread. Must not be
// called from a worker the main thread is waiting for.
void RunInMainThread(const TMethod& method);
// The same, giving up once `abandoned` answers true before the main thread took the call, which
// then never runs (platform::SynchronizeUnless). Answers whether the method ran.
bool RunInMainThread(const TMethod& method, const std::function<bool()>& abandoned);

}  // namespace zbx::secure
