// The pauses of a wait for a lock that another open, connection or program holds. Used by the file
// layer and the SQL engine; the Python binding lets its other threads run during them.
#pragma once
#include <chrono>

namespace zbx::platform {

// Called on the waiting thread right before and right after each pause (null: nothing). `begin` may
// let go of what the thread holds that others need in the meantime (the Python interpreter lock);
// `end` takes it back. A pause begun is always ended, on the same thread.
void SetLockWaitHooks(void (*begin)(), void (*end)());

// Sleeps for `duration` as one pause of a wait for a lock, between the hooks, and answers true; false
// at once (no pause, no hook) after EndLockWaits: the wait is to give up.
bool PauseForLock(std::chrono::microseconds duration);

// From now on every wait for a lock gives up at its next pause (the holder keeps its lock; the waiting
// open or statement fails as it fails at the end of its wait). Called as the process ends (the Python
// binding: before the interpreter finalises), so that no thread keeps it waiting.
void EndLockWaits();
// The same from `when` on: every wait that pauses at or after `when` gives up (the Python binding's
// exit bounds its last tries so, whatever their count).
void EndLockWaitsAt(std::chrono::steady_clock::time_point when);

}  // namespace zbx::platform
