// TScLogger and the process-wide instance.
#include "secure/base/logger.h"

#include <memory>

namespace zbx::secure {
namespace {
std::unique_ptr<TScLogger> processLogger;
}

// A copy runs: a handler that replaces itself (the lock is re-entrant) must not free the closure
// it runs in.
void TScLogger::Call(const LogEvent& handler, std::string_view text) {
  std::lock_guard<TCriticalSection> guard(lock_);
  if (const LogEvent running = handler) running(this, text);
}

void TScLogger::Error(std::string_view text) { Call(onError_, text); }
void TScLogger::Warning(std::string_view text) { Call(onWarning_, text); }
void TScLogger::Info(std::string_view text) { Call(onInfo_, text); }

void TScLogger::Detail(std::string_view title, std::string_view text) {
  std::lock_guard<TCriticalSection> guard(lock_);
  if (const DetailEvent running = onDetail_) running(this, title, text);
}

void TScLogger::SetOnError(LogEvent handler) {
  std::lock_guard<TCriticalSection> guard(lock_);
  onError_ = std::move(handler);
}
void TScLogger::SetOnWarning(LogEvent handler) {
  std::lock_guard<TCriticalSection> guard(lock_);
  onWarning_ = std::move(handler);
}
void TScLogger::SetOnInfo(LogEvent handler) {
  std::lock_guard<TCriticalSection> guard(lock_);
  onInfo_ = std::move(handler);
}
void TScLogger::SetOnDetail(DetailEvent handler) {
  std::lock_guard<TCriticalSection> guard(lock_);
  onDetail_ = std::move(handler);
}

TScLogger* GetScLogger() { return processLogger.get(); }
void InitScLogger() { processLogger = std::make_unique<TScLogger>(); }
void FiniScLogger() { processLogger.reset(); }

}  // namespace zbx::secure
