// The asynchronous event processor of async_event_processor.h and the process-wide state behind it.
#include "secure/transport/async_event_processor.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "foundation/errors.h"
#include "secure/transport/application_exception.h"

namespace zbx::secure {
namespace {

// The worker thread's stack: 4 MiB.
constexpr size_t kWorkerStackSize = 4194304;
// The queue's starting slots; Post doubles them when full.
constexpr int32_t kInitialQueueCapacity = 32;

// Created by the start-up step, freed by its finalisation.
struct ProcessorState {
  std::mutex startLock;
  std::mutex waitingLock;
  // Events queued for asynchronous delivery whose call has neither run nor been cancelled;
  // whichever of the event's destructor or RunQueued erases an event first is the one that acts on
  // it.
  std::unordered_set<TScAsyncEvent*> waiting;
};

// Both null before InitAsyncEventProcessor and after finalisation; the functions below check them,
// so calls outside that span do nothing or report the missing processor.
std::atomic<ProcessorState*> state{nullptr};
std::atomic<TScAsyncEventProcessor*> processor{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------
// The processor

TScAsyncEventProcessor::TScAsyncEventProcessor()
    : idleEvent_(std::make_unique<platform::TEvent>(false)),
      pendingEvent_(std::make_unique<platform::TEvent>(false)),
      queue_(kInitialQueueCapacity) {
  // The worker starts in the constructor and loops until terminated_ is set.
  worker_ = platform::StartThread([this] { WorkerBody(); }, kWorkerStackSize);
}

TScAsyncEventProcessor::~TScAsyncEventProcessor() {
  if (freeOnExit_.load()) return;  // the worker frees it as it ends
  // terminated_ is set before the signal, so the woken worker leaves without running another
  // method; the join also waits out a method already running.
  terminated_.store(true);
  pendingEvent_->SetEvent();
  platform::JoinThread(worker_);
}

void TScAsyncEventProcessor::WorkerBody() {
  workerId_.store(std::this_thread::get_id());
  while (!terminated_.load()) {
    // pendingEvent_ stays set while the queue has entries, so each wake runs one method, until
    // ProcessOne finds the queue empty and resets it.
    pendingEvent_->WaitFor(-1);
    if (!terminated_.load()) ProcessOne();
  }
  // After TerminateFromWorker, the processor frees itself once the method that stopped it has
  // returned.
  if (freeOnExit_.load()) delete this;
}

void TScAsyncEventProcessor::TerminateFromWorker() {
  terminated_.store(true);
  freeOnExit_.store(true);
  // Detached so that no thread joins a worker that deletes its own processor.
  platform::DetachThread(worker_);
}

void TScAsyncEventProcessor::Post(const TMethod& method) {
  if (!method.Assigned()) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A method equal (by SameMethod) to one still queued is dropped, so an event posted twice runs
  // once; the running method is not compared.
  for (int32_t i = 0; i < count_; ++i)
    if (SameMethod(queue_[i], method)) return;
  // Doubles when full: the 33rd post grows 32 slots to 64.
  if (count_ == static_cast<int32_t>(queue_.size())) queue_.resize(queue_.size() * 2);
  queue_[count_++] = method;
  pendingEvent_->SetEvent();
}

void TScAsyncEventProcessor::ProcessOne() {
  TMethod method;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (count_ == 0) {
      // Reset under the lock, so a Post cannot set the event between the empty check and this
      // reset and be lost.
      pendingEvent_->ResetEvent();
      return;
    }
    method = queue_[0];
    // First in, first out: the remaining entries shift down by one.
    std::move(queue_.begin() + 1, queue_.begin() + count_, queue_.begin());
    queue_[--count_] = TMethod{};
    // Recorded so that Remove can find and wait for a method while it runs.
    current_ = method;
    currentThread_ = std::this_thread::get_id();
    idleEvent_->ResetEvent();
  }
  try {
    // Runs outside the lock, so the method may post or remove methods itself.
    method();
  } catch (const EAbort&) {
    // the silent abort
  } catch (...) {
    // Any other failure goes to the application hook, or to standard error without one.
    HandleApplicationException(nullptr, true);
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  current_ = TMethod{};
  currentThread_ = std::thread::id();
  idleEvent_->SetEvent();
}

void TScAsyncEventProcessor::Remove(const TMethod& method) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto end = queue_.begin() + count_;
    auto found = std::find_if(queue_.begin(), end, [&](const TMethod& m) { return SameMethod(m, method); });
    if (found != end) {
      std::move(found + 1, end, found);
      queue_[--count_] = TMethod{};
    }
    // No wait when the method is not running, or when Remove is called from inside it on the
    // worker, which would wait on itself forever.
    if (!SameMethod(current_, method) || currentThread_ == std::this_thread::get_id()) return;
  }
  // Waits with the lock released, so that the running method may post or remove methods.
  if (!idleEvent_->WaitFor(-1)) throw Exception("Timeout expired");
}

int32_t TScAsyncEventProcessor::QueueCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return count_;
}

int32_t TScAsyncEventProcessor::QueueCapacity() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int32_t>(queue_.size());
}

// ---------------------------------------------------------------------------------------
// Process-wide functions

void StartAsyncEventProcessor() {
  // Fast path without the lock; the check is repeated under startLock so that two starters make
  // one processor.
  if (processor.load()) return;
  ProcessorState* current = state.load();
  if (!current) return;  // before start-up: posting then reports the missing processor
  std::lock_guard<std::mutex> guard(current->startLock);
  if (!processor.load()) processor.store(new TScAsyncEventProcessor());
}

void PostAsyncMethod(const TMethod& method) {
  TScAsyncEventProcessor* current = processor.load();
  // Raised before the processor is started and after it is stopped.
  if (!current) throw Exception("Async event processor must be started");
  current->Post(method);
}

void RemoveAsyncMethod(const TMethod& method) {
  if (TScAsyncEventProcessor* current = processor.load()) current->Remove(method);
}

TScAsyncEventProcessor* AsyncEventProcessor() { return processor.load(); }

void StopAsyncEventProcessor() {
  ProcessorState* current = state.load();
  if (!current) return;
  TScAsyncEventProcessor* stopped;
  {
    std::lock_guard<std::mutex> guard(current->startLock);
    stopped = processor.exchange(nullptr);
  }
  if (stopped && stopped->WorkerThreadId() == std::this_thread::get_id())
    stopped->TerminateFromWorker();  // a queued method stops it: the worker still needs it
  else
    delete stopped;
}

void AddWaitingAsyncEvent(TScAsyncEvent* event) {
  ProcessorState* current = state.load();
  if (!current) return;
  std::lock_guard<std::mutex> guard(current->waitingLock);
  current->waiting.insert(event);
}

bool RemoveWaitingAsyncEvent(TScAsyncEvent* event) {
  ProcessorState* current = state.load();
  if (!current) return false;
  std::lock_guard<std::mutex> guard(current->waitingLock);
  return current->waiting.erase(event) != 0;
}

void InitAsyncEventProcessor() {
  // Not locked; meant for a single start-up call.
  if (!state.load()) state.store(new ProcessorState());
}

void FiniAsyncEventProcessor() {
  StopAsyncEventProcessor();  // its thread ends before the state goes
  // exchange empties the pointer before the delete, so later calls see no state.
  delete state.exchange(nullptr);
}

}  // namespace zbx::secure
