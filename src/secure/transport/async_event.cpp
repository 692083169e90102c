// Delivery of asynchronous events (async_event.h).
#include "secure/transport/async_event.h"

#include <memory>

#include "foundation/errors.h"
#include "secure/base/events_threads.h"
#include "secure/transport/async_event_processor.h"

namespace zbx::secure {

TScAsyncEvent::~TScAsyncEvent() {
  // Destroyed before its queued call ran: the call is dropped (or, running on another thread,
  // waited for).
  if (RemoveWaitingAsyncEvent(this)) RemoveAsyncMethod(QueuedMethod());
}

void TScAsyncEvent::RunExecute(void* event) { static_cast<TScAsyncEvent*>(event)->Execute(); }

void TScAsyncEvent::RunQueued(void* event) {
  auto* self = static_cast<TScAsyncEvent*>(event);
  struct FreeAfter {
    TScAsyncEvent* event;
    // Frees the event unless its owner destroyed it meanwhile.
    ~FreeAfter() {
      if (RemoveWaitingAsyncEvent(event)) delete event;
    }
  } freeAfter{self};
  self->Execute();
}

void TScAsyncEvent::Notify(TScEventCallMode mode) {
  mode_ = mode;
  switch (mode) {
    case ecSynchronous: {
      std::unique_ptr<TScAsyncEvent> owned(this);
      RunInMainThread(TMethod{&TScAsyncEvent::RunExecute, this});
      return;
    }
    case ecDirectly: {
      std::unique_ptr<TScAsyncEvent> owned(this);
      Execute();
      return;
    }
    case ecAsynchronous:
      AddWaitingAsyncEvent(this);
      try {
        PostAsyncMethod(QueuedMethod());
      } catch (...) {
        RemoveWaitingAsyncEvent(this);
        delete this;
        throw;
      }
      return;
  }
  delete this;
  AssertionFailed("ScThread", "mode", __FILE__, __LINE__);
}

}  // namespace zbx::secure
