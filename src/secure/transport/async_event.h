#pragma once
// TScAsyncEvent: an event object delivered in one of three modes and freed after delivery.
// ecDirectly runs Execute at once; ecSynchronous runs it on the main thread (RunInMainThread:
// from a worker it waits until the main thread calls CheckSynchronize); ecAsynchronous queues it
// on the asynchronous event processor's worker thread. Events live on the heap: Notify takes
// ownership, and deleting an event still waiting for asynchronous delivery cancels it.
#include "secure/base/method.h"
#include "secure/base/shared_types.h"

namespace zbx::secure {

class TScAsyncEvent {
public:
  TScAsyncEvent() = default;
  TScAsyncEvent(const TScAsyncEvent&) = delete;
  TScAsyncEvent& operator=(const TScAsyncEvent&) = delete;
  virtual ~TScAsyncEvent();

  // Delivers the event and frees it (ecAsynchronous: after the queued call). An exception of a
  // direct or synchronous Execute reaches the caller after the event is freed. An assertion of
  // "ScThread" for a mode outside the three.
  void Notify(TScEventCallMode mode);

  TScEventCallMode Mode() const { return mode_; }

protected:
  virtual void Execute() = 0;

private:
  static void RunQueued(void* event);
  static void RunExecute(void* event);
  TMethod QueuedMethod() { return TMethod{&TScAsyncEvent::RunQueued, this}; }

  TScEventCallMode mode_ = ecDirectly;
};

}  // namespace zbx::secure
