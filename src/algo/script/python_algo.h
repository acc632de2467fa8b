// Python: a user algorithm written in Python 3, run inside the traversal.
//
//   driver ... --algo Python script.py [class [args]]
//
// The script runs as "__main__" of an interpreter of its own (the first group takes the
// main interpreter, which every C extension supports; later groups get sub-interpreters
// made by Py_NewInterpreter, so two groups share no module state). The class is built
// as class(context, arg1, ...) with the arguments as str; then
//
//   prepare          instance.open()
//   createEngine     instance.engine(engine context)      once per walker
//   beginShard       engine.start()    then the window widens by context.extension
//   process(f, t)    engine.step(f, t) then the window start becomes context position
//   endShard         engine.stop()     -> the shard's value
//   merge            instance.accumulate(value)            in genome order
//   finish           instance.run() (--passthru only), instance.close()
//
// Locking: all groups share the one interpreter lock. A walker holds it only for its
// own script calls; the module gives it up while it reads the cache or reference, and
// no C++ path waits for a driver lock while holding it, so walkers and the merger can
// never deadlock on it. Engine calls use the engine's own thread state (made on its
// walker thread); the algorithm's calls come from pool and merger threads and use a
// thread state made for the call.
//
// Errors: a Python exception prints its traceback (a SystemExit only its text, as
// python3 does) and fails the call with "<name>: python execution error".
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "algo/algo.h"

namespace galvorin {

class PythonAlgo : public Algo {
 public:
  class Engine;
  class Result;

  PythonAlgo(RunContext* context, int argc, char** argv);
  ~PythonAlgo() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  std::vector<std::string> scriptArguments() const override { return classArgs_; }

  // Calls target.method(args) with the lock held, timed under `timer` unless it is
  // null; the new reference, or throws std::runtime_error after printing the Python
  // error. `args` may be null.
  PyObject* call(PyObject* target, const char* method, const char* timer, PyObject* args);

  PyInterpreterState* interpreter() const { return interp_; }
  PyObject* module() const { return module_; }
  PyObject* scriptContext() const { return scriptContext_; }
  PyObject* instance() const { return instance_; }

 private:
  // Runs the script and builds the instance; false after printing why.
  bool load();

  std::string scriptPath_;
  std::string className_ = "Algo";
  std::vector<std::string> classArgs_;
  PyInterpreterState* interp_ = nullptr;
  PyThreadState* ownState_ = nullptr;  // Py_NewInterpreter's state; null for the main one
  PyObject* module_ = nullptr;
  PyObject* instance_ = nullptr;
  PyObject* scriptContext_ = nullptr;
};

}  // namespace galvorin
