// The one interpreter lock, taken with a given thread state.
//
// Every script call runs between a GilTurn's constructor and destructor, so the lock is
// released on every path out, exceptions included. C++ code never waits for a driver
// lock (cache, merger, pool) while holding the interpreter lock: the module releases it
// (GilRelease) around every piece of work that reads the cache or the reference.
#pragma once

#include <Python.h>

namespace galvorin {

// Takes the interpreter lock with an existing thread state; gives it back at the end.
class GilTurn {
 public:
  explicit GilTurn(PyThreadState* state) { PyEval_RestoreThread(state); }
  ~GilTurn() { PyEval_SaveThread(); }
  GilTurn(const GilTurn&) = delete;
  GilTurn& operator=(const GilTurn&) = delete;
};

// A thread state of `interp` made for one call on the calling thread: the algorithm's
// own calls (prepare on a pool thread, merge on the merger thread, finish, teardown)
// come from different threads, and a thread state belongs to the thread that made it.
class GilTempThread {
 public:
  explicit GilTempThread(PyInterpreterState* interp) : state_(PyThreadState_New(interp)) {
    PyEval_RestoreThread(state_);
  }
  ~GilTempThread() {
    PyThreadState_Clear(state_);
    PyThreadState_DeleteCurrent();  // releases the lock
  }
  GilTempThread(const GilTempThread&) = delete;
  GilTempThread& operator=(const GilTempThread&) = delete;

 private:
  PyThreadState* state_;
};

// Lets other walkers run their scripts while this one works on driver data; the
// caller touches no Python object until it is destroyed.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace galvorin
