#pragma once
// TScLogger: four log operations, each calling its handler under the logger's lock (one call at a
// time). The handlers are guarded events: set from any thread, also from within a call, without
// waiting for it. One logger is process-wide (GetScLogger); nothing in the library logs to it, a
// caller may set handlers.
#include <functional>
#include <string>
#include <string_view>

#include "secure/base/guarded_event.h"
#include "secure/base/system_routines.h"

namespace zbx::secure {

class TScLogger {
public:
  using LogEvent = std::function<void(TScLogger* sender, std::string_view text)>;
  using DetailEvent = std::function<void(TScLogger* sender, std::string_view title, std::string_view text)>;

  virtual ~TScLogger() = default;

  virtual void Error(std::string_view text);
  virtual void Warning(std::string_view text);
  virtual void Info(std::string_view text);
  virtual void Detail(std::string_view title, std::string_view text);

  void SetOnError(LogEvent handler);
  void SetOnWarning(LogEvent handler);
  void SetOnInfo(LogEvent handler);
  void SetOnDetail(DetailEvent handler);

private:
  void Call(const TGuardedEvent<LogEvent>& handler, std::string_view text);

  TCriticalSection lock_;  // held while a handler runs
  TGuardedEvent<LogEvent> onError_, onWarning_, onInfo_;
  TGuardedEvent<DetailEvent> onDetail_;
};

// The process-wide logger; none before start-up and after unload.
TScLogger* GetScLogger();
void InitScLogger();
void FiniScLogger();

}  // namespace zbx::secure
