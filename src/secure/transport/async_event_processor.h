#pragma once
// The process-wide asynchronous event processor: a queue of bound methods that a worker thread of
// its own calls one at a time, in queue order, away from the thread that posted them. The TLS
// client posts its notifications here and asynchronous events (async_event.h) are delivered
// through it. It always runs its own worker thread: a Python host serves no message loop and its
// main thread calls CheckSynchronize only while it waits inside the transport.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/thread_start.h"
#include "secure/base/method.h"

namespace zbx::secure {

class TScAsyncEventProcessor {
public:
  TScAsyncEventProcessor();
  TScAsyncEventProcessor(const TScAsyncEventProcessor&) = delete;
  TScAsyncEventProcessor& operator=(const TScAsyncEventProcessor&) = delete;
  // Stops the worker thread (after its running call) and drops what is still queued.
  ~TScAsyncEventProcessor();

  // Queues the method unless the same method is queued already; a method without code is ignored.
  void Post(const TMethod& method);
  // Drops the first queued copy and waits for a running call of the method, unless the caller is
  // that call.
  void Remove(const TMethod& method);

  int32_t QueueCount() const;
  int32_t QueueCapacity() const;
  // Stops the worker from a method it runs: the worker ends after that call and frees the
  // processor itself.
  void TerminateFromWorker();
  // The worker's thread identifier.
  std::thread::id WorkerThreadId() const { return workerId_.load(); }

private:
  // Calls the first queued method, if any.
  void ProcessOne();
  void WorkerBody();

  mutable std::recursive_mutex lock_;
  std::unique_ptr<platform::TEvent> idleEvent_;
  std::unique_ptr<platform::TEvent> pendingEvent_;
  std::vector<TMethod> queue_;  // its size is the capacity: 32 at creation, doubled when full
  int32_t count_ = 0;
  TMethod current_;
  std::thread::id currentThread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> freeOnExit_{false};
  std::atomic<std::thread::id> workerId_{};
  platform::TThreadHandle worker_{};
};

// Creates the processor once; later calls do nothing.
void StartAsyncEventProcessor();
// Exception "Async event processor must be started" before StartAsyncEventProcessor.
void PostAsyncMethod(const TMethod& method);
// Does nothing while no processor exists.
void RemoveAsyncMethod(const TMethod& method);
// The processor, nil while none runs.
TScAsyncEventProcessor* AsyncEventProcessor();

// Stops the worker thread and frees the processor (the Python module's exit hook; a later start
// creates a new one).
void StopAsyncEventProcessor();

// Start-up step: the start lock and the list of events waiting for asynchronous delivery; the
// finalisation stops the processor's thread before freeing them.
void InitAsyncEventProcessor();
void FiniAsyncEventProcessor();

}  // namespace zbx::secure

namespace zbx::secure {

class TScAsyncEvent;
// The list of events waiting for asynchronous delivery (async_event.cpp): an event is added when
// queued and taken out by whichever comes first, its delivery or its destruction. Remove answers
// whether the event was still listed.
void AddWaitingAsyncEvent(TScAsyncEvent* event);
bool RemoveWaitingAsyncEvent(TScAsyncEvent* event);

}  // namespace zbx::secure
