#pragma once
// Event waits of the transport that also serve the main thread's queue: on the main thread the
// wait wakes in short slices and runs the calls other threads queued for it, so that a worker
// waiting in RunInMainThread never stalls behind a main thread blocked in the transport.
#include <cstdint>

#include "platform/event.h"

namespace zbx::secure {

// Waits until the event is set (True) or timeoutMs passed (False); a negative time waits without
// limit.
bool WaitForEventServingMainThread(platform::TEvent& event, int64_t timeoutMs);

}  // namespace zbx::secure
