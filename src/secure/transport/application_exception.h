#pragma once
// The process-wide hook for exceptions that user code raises where no caller can receive them: in
// a timer's OnTimer and in methods the asynchronous event processor calls. Tests and hosts install
// a hook; without one, the processor writes the message to standard error once.
#include <exception>
#include <functional>

namespace zbx::secure {

// Sender is the timer for OnTimer failures and nil for queued methods.
using TApplicationExceptionHook = std::function<void(void* sender, const std::exception& error)>;

// Installs the hook (an empty one removes it) and answers the previous one.
TApplicationExceptionHook SetApplicationExceptionHook(TApplicationExceptionHook hook);

// Hands the exception being handled (call it inside a catch block) to the hook; without a hook,
// writes its message to standard error when `showUnhooked` is set.
void HandleApplicationException(void* sender, bool showUnhooked);

}  // namespace zbx::secure
