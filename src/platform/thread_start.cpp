// The code of thread_start.h: threads started with a chosen stack size (the transports' receive and connect threads
// ask for 4 MiB). Used by the secure package.
#include "platform/thread_start.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/exception.h"

namespace zbx::platform {
namespace {

// Counts threads StartThread created that were not yet joined or detached. It is atomic because
// any thread may start, join or detach.
std::atomic<size_t> openHandles{0};

void* RunBody(void* arg) {
  // Takes ownership of the heap copy StartThread made and deletes it when the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

[[noreturn]] void RaiseThreadError(int code) {
  char text[256];
  EOSError::Raise(code, strerror_r(code, text, sizeof text));
}

}  // namespace

TThreadHandle StartThread(std::function<void()> body, size_t stackSize) {
  pthread_attr_t attr;
  // pthread calls answer an error code rather than setting errno.
  if (int rc = pthread_attr_init(&attr)) RaiseThreadError(rc);
  if (stackSize) {
    if (int rc = pthread_attr_setstacksize(&attr, stackSize)) {
      pthread_attr_destroy(&attr);
      RaiseThreadError(rc);
    }
  }
  // pthread_create passes a single pointer, so the body goes to the heap. RunBody frees it, or
  // this function does when no thread was created.
  auto* heapBody = new std::function<void()>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, RunBody, heapBody);
  pthread_attr_destroy(&attr);
  if (rc) {
    delete heapBody;
    RaiseThreadError(rc);
  }
  // Counted only after the thread exists.
  ++openHandles;
  return thread;
}

void JoinThread(TThreadHandle thread) {
  // A failed join or detach leaves the count unchanged.
  if (pthread_join(thread, nullptr) == 0) --openHandles;
}

void DetachThread(TThreadHandle thread) {
  if (pthread_detach(thread) == 0) --openHandles;
}

size_t OpenThreadHandles() { return openHandles.load(); }

// pthread_t is opaque, so pthread_equal compares it.
bool IsCurrentThread(TThreadHandle thread) { return pthread_equal(thread, pthread_self()) != 0; }

}  // namespace zbx::platform
