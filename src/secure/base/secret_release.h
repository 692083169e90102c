#pragma once
// Secret-dependent values that an operation makes public (a signature's r and s, a product's
// coordinates, the verdict on a drawn scalar) pass through ReleaseSecret before any branch reads
// them. It does nothing unless an observer is installed: the constant-time check installs one
// that marks the bytes as defined for its memory checker.
#include <cstddef>

namespace zbx::secure {

using TSecretReleaseObserver = void (*)(const void* data, size_t bytes);
void SetSecretReleaseObserver(TSecretReleaseObserver observer);
void ReleaseSecret(const void* data, size_t bytes);

}  // namespace zbx::secure
