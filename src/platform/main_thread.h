#pragma once
// The main thread and calls handed to it: the thread that ran the library's start-up (in the
// module, the Python thread that imported it) drains the queue with CheckSynchronize. The
// secure package's RunInMainThread and IsMainThread stand on it.
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/event.h"

namespace zbx::platform {

// Makes the calling thread the main thread (library start-up).
void SetMainThread();
// Forgets the main thread (library unload); IsMainThread then answers false everywhere.
void ClearMainThread();
bool IsMainThread();

// On the main thread runs `method` at once. On another thread queues it and waits until the main
// thread has run it in CheckSynchronize; an exception the method raised is raised again here.
void Synchronize(const std::function<void()>& method);

// The same, but the wait gives up once `abandoned` answers true before the main thread has taken
// the call, which then never runs; a call taken is waited for. Answers whether the call ran.
// `abandoned` is asked when the call is queued and after each WakeSynchronizeWaiters, under the
// queue's lock: it must take no lock.
bool SynchronizeUnless(const std::function<void()>& method, const std::function<bool()>& abandoned);

// Makes the waits of SynchronizeUnless ask `abandoned` again (after the state it reads changed).
void WakeSynchronizeWaiters();

// On the main thread: whether it is running (at any depth) a call that `worker` queued and waits
// for, so that waiting for `worker` now would never end. False on any other thread.
bool RunsCallOf(std::thread::id worker);

// Waits like event.WaitFor. On the main thread it also runs the calls queued for it meanwhile
// (CheckSynchronize), so that a worker's Synchronize is served while the main thread waits in the
// transport.
bool WaitForEventServingCalls(TEvent& event, int64_t timeoutMs);

// On the main thread runs the queued methods in order and answers whether there were any;
// elsewhere does nothing and answers false.
bool CheckSynchronize();

}  // namespace zbx::platform
