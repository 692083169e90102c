// The interpreter lock let go while a call waits for a lock that another connection or program holds
// on a table, so that the process's other threads run meanwhile (the holder's among them). Used by the
// connection and cursor objects and the module.
#pragma once
#include "python/python_api.h"

#include <functional>

namespace zbx {

class TCRConnection;
class TPythonConnection;

// One Python call's use of a connection (a method or getter of the connection or of one of its
// cursors, the freeing of a cursor): the connection's lock waits on this thread let go of the
// interpreter lock for each pause (platform::PauseForLock), where no other thread has a call of the
// connection under way (TPythonConnection::EnterCall: stopped in the caller's Python code, that call
// would go on in the middle of this one's work). Meanwhile the connection is Paused (its Window held),
// and every other thread's use of the connection waits for the Window at its start, without the
// interpreter lock, the wait counting as a call of the connection (so that a close meanwhile leaves
// it whole). A connection opened in another process is never waited for and never lets go.
//
// A pause may let go only where the thread holds no lock that a thread with the interpreter lock could
// wait for: the connection's own locks are safe (every other use of it waits for the Window first),
// a lock shared between connections is not. So connect() holds no use (a pool's lock is held around a
// new connection's connect), and a connection with a database attached never lets go (a statement on
// one attached for a shared cache holds the cache's mutex).
class TConnectionUse {
public:
  // `find` gives the connection of `self` (null: none, nothing to wait for); it is asked again after
  // each wait, which may have closed it.
  TConnectionUse(PyObject* self, TPythonConnection* (*find)(PyObject*));
  ~TConnectionUse();
  TConnectionUse(const TConnectionUse&) = delete;
  TConnectionUse& operator=(const TConnectionUse&) = delete;

private:
  TPythonConnection* previous_;
};

// A try of this thread on a database connection that no Python object holds (the kept rollback of a
// closed connection): its lock waits let go of the interpreter lock for each pause, as a call's do, where
// the database has none attached, and it holds the lock otherwise. So its writes, as a statement's, never
// meet another thread's: in cmUnsafe, which denies nothing to other writers, nothing else keeps two
// connections of the process from writing one table at once (the second one's open would take the
// first one's unfinished mark for a crashed writer's and rebuild the tags under it).
class TDetachedUse {
public:
  explicit TDetachedUse(TCRConnection& database);
  ~TDetachedUse();
  TDetachedUse(const TDetachedUse&) = delete;
  TDetachedUse& operator=(const TDetachedUse&) = delete;

private:
  TCRConnection* previous_;
};

// Runs `work` without the interpreter lock, counted among the threads without it that the end of the
// interpreter waits for; with the lock where the waits have ended already (or the thread does not hold
// it). `work` touches no Python object, and its lock waits pause with no hook of a connection. Used
// for waits on other threads that may need the lock to end (the exit's wait for the tries of kept
// rollbacks under way).
void RunWithoutInterpreterLock(const std::function<void()>& work);

// Once per process, at the module's first import: the lock-wait hooks, the module's exit work after every
// atexit handler (whenever it was registered) and before the interpreter finalises: the last tries of
// the rollbacks (TPythonConnection::RollBackAtExit), then the end of the waits (every wait gives up at
// its next pause, no wait lets go of the interpreter lock after that, and those under way have it back,
// so that CPython never ends such a thread in the middle of the library's work, and no thread sleeps
// with the lock the end needs), and the fork handler (a child has none of its parent's waits). False
// with the Python error set.
bool InstallLockWaits();

}  // namespace zbx
