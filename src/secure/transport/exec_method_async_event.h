#pragma once
// The asynchronous event through which a pipe delivers a reader or writer continuation in the
// ecAsynchronous and ecSynchronous modes: it calls one bound method.
#include "secure/base/method.h"
#include "secure/transport/async_event.h"

namespace zbx::secure {

class TScPipe;

class TScExecMethodAsyncEvent : public TScAsyncEvent {
public:
  TScExecMethodAsyncEvent(TScPipe* pipe, const TMethod& method) : pipe_(pipe), method_(method) {}

  TScPipe* Pipe() const { return pipe_; }

protected:
  // Calls the method when it has code.
  void Execute() override {
    if (method_.Assigned()) method_();
  }

private:
  TScPipe* pipe_;
  TMethod method_;
};

}  // namespace zbx::secure
