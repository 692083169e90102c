// TScLogger and the process-wide instance.
#include "secure/base/logger.h"

#include <memory>

namespace zbx::secure {
namespace {
std::unique_ptr<TScLogger> processLogger;
}

// A copy runs (TGuardedEvent): a handler that replaces itself must not free the closure it runs in.
void TScLogger::Call(const TGuardedEvent<LogEvent>& handler, std::string_view text) {
  std::lock_guard<TCriticalSection> guard(lock_);
  handler(this, text);
}

void TScLogger::Error(std::string_view text) { Call(onError_, text); }
void TScLogger::Warning(std::string_view text) { Call(onWarning_, text); }
void TScLogger::Info(std::string_view text) { Call(onInfo_, text); }

void TScLogger::Detail(std::string_view title, std::string_view text) {
  std::lock_guard<TCriticalSection> guard(lock_);
  onDetail_(this, title, text);
}

void TScLogger::SetOnError(LogEvent handler) { onError_ = std::move(handler); }
void TScLogger::SetOnWarning(LogEvent handler) { onWarning_ = std::move(handler); }
void TScLogger::SetOnInfo(LogEvent handler) { onInfo_ = std::move(handler); }
void TScLogger::SetOnDetail(DetailEvent handler) { onDetail_ = std::move(handler); }

TScLogger* GetScLogger() { return processLogger.get(); }
void InitScLogger() { processLogger = std::make_unique<TScLogger>(); }
void FiniScLogger() { processLogger.reset(); }

}  // namespace zbx::secure
