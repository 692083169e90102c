// The application exception hook of application_exception.h.
#include "secure/transport/application_exception.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/exception.h"

namespace zbx::secure {
namespace {

// Guards reading and replacing the hook; the hook itself is called outside it.
std::mutex hookLock;
TApplicationExceptionHook& Hook() {
  static auto* hook = new TApplicationExceptionHook();  // reachable from threads that outlive statics
  return *hook;
}

}  // namespace

TApplicationExceptionHook SetApplicationExceptionHook(TApplicationExceptionHook hook) {
  std::lock_guard<std::mutex> guard(hookLock);
  // exchange answers the hook being replaced.
  return std::exchange(Hook(), std::move(hook));
}

void HandleApplicationException(void* sender, bool showUnhooked) {
  TApplicationExceptionHook hook;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    // Copied under the lock and called after its release, so a hook may install another hook
    // without deadlock, and a replacement made meanwhile does not change the call in progress.
    hook = Hook();
  }
  auto report = [&](const std::exception& error) {
    if (hook)
      hook(sender, error);
    else if (showUnhooked)
      std::fprintf(stderr, "%s\n", error.what());
  };
  try {
    // Rethrows the exception being handled; outside a catch block, a bare throw calls
    // std::terminate.
    throw;
  } catch (const std::exception& error) {
    report(error);
  } catch (...) {
    // Exceptions not derived from std::exception are reported under a fixed message.
    report(Exception("Unknown exception"));
  }
}

}  // namespace zbx::secure
