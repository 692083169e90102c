// CreateEventObject and the main-thread calls over the platform's event and call queue.
#include "secure/base/events_threads.h"

#include <new>

#include "platform/exception.h"
#include "platform/main_thread.h"
#include "secure/base/clone_exception.h"
#include "foundation/format_text.h"

namespace zbx::secure {

std::unique_ptr<platform::TEvent> CreateEventObject(bool initialState) {
  try {
    return std::make_unique<platform::TEvent>(initialState);
  } catch (const std::bad_alloc&) {
    throw Exception(FormatText("Cannot create event:\r\n%s.\r\nError Code: %d",
                               {SystemErrorText(kErrorNotEnoughMemory), int64_t{kErrorNotEnoughMemory}}));
  }
}

bool IsMainThread() { return platform::IsMainThread(); }

namespace {

// Runs the method, keeping a clone of what it raises (a plain std::exception as an Exception): the
// failure goes to the waiting thread alone, nothing of it stays shared with the main thread.
std::exception_ptr RunKeepingFailure(const TMethod& method) {
  try {
    method();
  } catch (const Exception& e) {
    return CloneException(&e);
  } catch (const std::exception& e) {
    return std::make_exception_ptr(Exception(e.what()));
  }
  return nullptr;
}

}  // namespace

void RunInMainThread(const TMethod& method) {
  if (!method.Assigned()) return;
  if (platform::IsMainThread()) {
    method();
    return;
  }
  std::exception_ptr failure;
  platform::Synchronize([&] { failure = RunKeepingFailure(method); });
  if (failure) std::rethrow_exception(failure);
}

bool RunInMainThread(const TMethod& method, const std::function<bool()>& abandoned) {
  if (!method.Assigned()) return true;
  if (platform::IsMainThread()) {
    method();
    return true;
  }
  std::exception_ptr failure;
  if (!platform::SynchronizeUnless([&] { failure = RunKeepingFailure(method); }, abandoned)) return false;
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace zbx::secure
