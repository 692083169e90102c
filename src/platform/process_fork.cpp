// The code of process_fork.h: which process of a line of fork() calls this is, and the handlers the
// child of each fork runs. Used by the file layer, the connection pools and the Python binding.
#include "platform/process_fork.h"

#include <pthread.h>

#include <atomic>
#include <system_error>

namespace zbx::platform {
namespace {

std::atomic<uint64_t> generation{0};

void CountFork() { generation.fetch_add(1, std::memory_order_relaxed); }

void Register(void (*prepare)(), void (*parent)(), void (*child)()) {
  if (const int err = ::pthread_atfork(prepare, parent, child); err != 0)
    throw std::system_error(err, std::generic_category(), "pthread_atfork");
}

// The count of forks is registered before any other handler, so that every child handler sees it.
void CountForks() {
  static const bool registered = (Register(nullptr, nullptr, CountFork), true);
  (void)registered;
}

}  // namespace

uint64_t ForkGeneration() {
  CountForks();
  return generation.load(std::memory_order_relaxed);
}

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  CountForks();
  Register(prepare, parent, child);
}

}  // namespace zbx::platform
