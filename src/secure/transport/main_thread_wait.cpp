// The code of main_thread_wait.h.
#include "secure/transport/main_thread_wait.h"

#include <algorithm>

#include "platform/main_thread.h"
#include "platform/ticks.h"

namespace zbx::secure {
namespace {

// How long a main-thread wait sleeps before it looks at its queue again.
constexpr int64_t kSlice = 10;

}  // namespace

bool WaitForEventServingMainThread(platform::TEvent& event, int64_t timeoutMs) {
  if (!platform::IsMainThread()) return event.WaitFor(timeoutMs);
  uint64_t start = platform::GetTickCount64();
  for (;;) {
    platform::CheckSynchronize();
    int64_t left = timeoutMs < 0 ? kSlice : timeoutMs - static_cast<int64_t>(platform::GetTickCount64() - start);
    if (event.WaitFor(std::clamp<int64_t>(left, 0, kSlice))) return true;
    if (timeoutMs >= 0 && platform::GetTickCount64() - start >= static_cast<uint64_t>(timeoutMs)) {
      platform::CheckSynchronize();
      return false;
    }
  }
}

}  // namespace zbx::secure
