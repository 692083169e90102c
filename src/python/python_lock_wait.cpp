// The code of python_lock_wait.h: the interpreter lock let go while a call waits for a lock that
// another connection or program holds on a table. Used by the connection and cursor objects and the
// module.
#include "python/python_lock_wait.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/lock_wait.h"
#include "platform/process_fork.h"
#include "python/python_connection.h"
#include "python/python_dbf_link.h"
#include "python/python_helpers.h"

namespace zbx {
namespace {

// The module's threads that are without the interpreter lock: in a pause of a lock wait, or waiting
// for such a pause of another thread to end. The end of the interpreter waits for them to have it
// back; from then on no pause lets go of it.
class TReleasedThreads {
public:
  bool EnterPause() {
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_) return false;
    ++count_;
    return true;
  }
  void EnterWait() {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      --count_;
    }
    changed_.notify_all();
  }
  void End() {
    std::unique_lock<std::mutex> guard(lock_);
    ended_ = true;
    changed_.wait(guard, [&] { return count_ == 0; });
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
  bool ended_ = false;
};

// Made anew in the child of a fork, which has none of its parent's threads (the old one is left: a
// thread of the parent may have held its lock); never freed.
TReleasedThreads* releasedThreads = new TReleasedThreads();

void ForgetReleasedThreads() { releasedThreads = new TReleasedThreads(); }

// The connection the thread's call uses (TConnectionUse), the database connection of no Python object
// a try uses (TDetachedUse), and the connection whose pause the thread is in.
thread_local TPythonConnection* usedConnection = nullptr;
thread_local TCRConnection* detachedDatabase = nullptr;
thread_local TPythonConnection* pausedConnection = nullptr;
thread_local PyThreadState* pausedState = nullptr;

void BeginPause() {
  if (pausedState || !HoldsInterpreterLock()) return;
  TPythonConnection* connection = detachedDatabase ? nullptr : usedConnection;
  if (connection && (connection->OpenedInAnotherProcess() || connection->CalledFromAnotherThread())) return;
  TCRConnection* database = connection ? connection->Database() : detachedDatabase;
  // A statement on a database attached for a shared cache holds the cache's mutex, which another
  // connection's statement on it would wait for with the interpreter lock.
  if (!database || AttachesDatabases(*database)) return;
  if (!releasedThreads->EnterPause()) return;
  // No other thread holds the Window: one that did was in a pause of this connection, which only a
  // thread without other threads' calls of it begins, and whose end this thread's use waited for.
  if (connection) {
    connection->Window.lock();
    connection->Paused = true;
  }
  pausedConnection = connection;
  pausedState = PyEval_SaveThread();
}

void EndPause() {
  if (!pausedState) return;
  PyEval_RestoreThread(std::exchange(pausedState, nullptr));
  if (TPythonConnection* connection = std::exchange(pausedConnection, nullptr)) {
    connection->Paused = false;
    connection->Window.unlock();
  }
  releasedThreads->Leave();
}

// Waits, without the interpreter lock, for the pause that another thread holds the connection's
// Window for. The wait counts as a call of the connection, so that a close meanwhile leaves it whole
// until the wait ends (and then frees it).
void WaitOutPause(TPythonConnection* connection) {
  connection->EnterCall();
  releasedThreads->EnterWait();
  Py_BEGIN_ALLOW_THREADS
  connection->Window.lock();
  connection->Window.unlock();
  Py_END_ALLOW_THREADS
  releasedThreads->Leave();
  TPythonConnection::LeaveCall(connection);
}

// The module's exit work: the last tries of the transactions of connections still open and of the
// kept rollbacks, which wait for the tables as statements do (a few seconds in all), then the end of
// the waits: those under way give up at their next pause (their statements fail as at the end of a
// wait), never sleeping with the interpreter lock that the interpreter's end needs.
void RunExitWork(PyObject*) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  TPythonConnection::RollBackAtExit();
  platform::EndLockWaits();
  Py_BEGIN_ALLOW_THREADS
  releasedThreads->End();
  Py_END_ALLOW_THREADS
  PyErr_Restore(type, value, traceback);
}

PyObject* NothingToCall(PyObject*, PyObject*) { Py_RETURN_NONE; }

// Registers the exit work to run after every atexit handler, those registered before the import too
// (a logging handler whose flush commits through a connection), and before the interpreter finalises.
// atexit calls the handlers last registered first, so a handler of the module's own would run before
// those: the work runs instead as atexit frees the registration of a handler that does nothing, the
// one holder of the capsule the work is the destructor of, which it does once it has called every
// handler (at the interpreter's exit; atexit._clear() and _run_exitfuncs() free it too).
bool RegisterExitWork() {
  static PyMethodDef nothing{"zibex_exit_work", NothingToCall, METH_VARARGS, nullptr};
  static char work;
  PyObject* call = PyCFunction_New(&nothing, nullptr);
  PyObject* capsule = call ? PyCapsule_New(&work, "zibex.exit_work", RunExitWork) : nullptr;
  PyObject* atexit = capsule ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* registered = atexit ? PyObject_CallMethod(atexit, "register", "OO", call, capsule) : nullptr;
  Py_XDECREF(atexit);
  Py_XDECREF(capsule);
  Py_XDECREF(call);
  if (!registered) return false;
  Py_DECREF(registered);
  return true;
}

}  // namespace

TConnectionUse::TConnectionUse(PyObject* self, TPythonConnection* (*find)(PyObject*)) : previous_(usedConnection) {
  TPythonConnection* connection = find(self);
  while (connection && connection->Paused && !connection->OpenedInAnotherProcess()) {
    WaitOutPause(connection);
    connection = find(self);
  }
  usedConnection = connection;
}

TConnectionUse::~TConnectionUse() { usedConnection = previous_; }

TDetachedUse::TDetachedUse(TCRConnection& database) : previous_(std::exchange(detachedDatabase, &database)) {}

TDetachedUse::~TDetachedUse() { detachedDatabase = previous_; }

void RunWithoutInterpreterLock(const std::function<void()>& work) {
  if (pausedState || !HoldsInterpreterLock() || !releasedThreads->EnterPause()) {
    work();
    return;
  }
  // No pause of a connection begins meanwhile: BeginPause asks for the interpreter lock.
  TReleasedThreads* released = releasedThreads;
  PyThreadState* state = PyEval_SaveThread();
  try {
    work();
  } catch (...) {
    PyEval_RestoreThread(state);
    released->Leave();
    throw;
  }
  PyEval_RestoreThread(state);
  released->Leave();
}

bool InstallLockWaits() {
  static bool installed = false;
  if (installed) return true;
  if (!RegisterExitWork()) return false;
  platform::SetLockWaitHooks(BeginPause, EndPause);
  platform::AtFork(nullptr, nullptr, ForgetReleasedThreads);
  installed = true;
  return true;
}

}  // namespace zbx
