// ReleaseSecret and its hook: where the constant-time check marks values that become public.
#include "secure/base/secret_release.h"

#include <atomic>

namespace zbx::secure {
namespace {

std::atomic<TSecretReleaseObserver> observer{nullptr};

}  // namespace

void SetSecretReleaseObserver(TSecretReleaseObserver value) { observer.store(value, std::memory_order_release); }

void ReleaseSecret(const void* data, size_t bytes) {
  if (auto o = observer.load(std::memory_order_acquire)) o(data, bytes);
}

}  // namespace zbx::secure
