/*
 * Runs a Python script as an algorithm. A builder shared by the whole process starts the
 * interpreter; the first group takes the main interpreter and later groups get a sub-interpreter
 * of their own. Constructing a PythonAlgo executes the script and makes its instance, after which
 * prepare calls the script's open and finish calls close, with run before it in non-traversal
 * mode. In between, an Engine wraps the object returned by the script's engine method and drives
 * its start, step and stop; stop's value travels in a Result to merge, which passes it to
 * accumulate. Script methods are called with the interpreter lock held, and a Python error is
 * printed before it becomes a C++ exception.
 */
#include "algo/script/python_algo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "algo/script/galvorin_module.h"
#include "algo/script/python_gil.h"
#include "base/options.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/reference/locus.h"

namespace galvorin {

// One walker's side of the script. It keeps its own Python thread state for its whole life and
// holds the interpreter lock only inside its methods, so the walkers of a group take turns in
// Python. It must be destroyed before its PythonAlgo, whose destructor may end the interpreter
// this thread state belongs to.
class PythonAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, PythonAlgo* algo);
  ~Engine() override;
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

 private:
  PythonAlgo* script_;
  PyThreadState* state_ = nullptr;
  PyObject* object_ = nullptr;
  // This engine's own context, made with the script's context as parent, so position and read
  // batches are kept per engine.
  PyObject* pyContext_ = nullptr;
};

// A shard's value. Dropped under the lock: merge clears it while it holds the lock,
// and a result destroyed unmerged takes the lock itself.
class PythonAlgo::Result : public Algo::Result {
 public:
  // Takes over the caller's reference to value. The interpreter is kept beside it because the
  // destructor has no engine thread state to borrow and must make a temporary one.
  Result(PyInterpreterState* interp, PyObject* value) : interp_(interp), value_(value) {}
  ~Result() override {
    if (!value_) return;
    GilTempThread locked(interp_);
    Py_CLEAR(value_);
  }
  // Borrowed: the reference stays with the Result until clear or the destructor drops it.
  PyObject* value() const { return value_; }
  void clear() { Py_CLEAR(value_); }

 private:
  PyInterpreterState* interp_;
  PyObject* value_;
};

namespace {

// The process's interpreter: started by the first group that needs it, finalised at
// exit once every group has ended its own interpreter.
class PythonAlgoBuilder : public AlgoBuilder {
 public:
  PythonAlgoBuilder() : AlgoBuilder("Python") { registerAlgoBuilder("Python", this); }
  ~PythonAlgoBuilder() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a group still counted in live_, its interpreter and objects may be in use, so
    // finalising is skipped.
    if (!mainState_ || live_ != 0) return;
    // Finalising needs the lock and the main thread state, which start() parked here.
    PyEval_RestoreThread(mainState_);
    Py_FinalizeEx();
    mainState_ = nullptr;
  }
  Algo* create(RunContext* context, int argc, char** argv) override {
    Algo* a = new PythonAlgo(context, argc, argv);
    a->setGroup(group_);
    return a;
  }

  // Starts the interpreter on first use and hands out the main interpreter once.
  // Returns the interpreter a new group should use, null for "make a sub-interpreter".
  PyInterpreterState* enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mainState_) start();
    // Counted only after start() has succeeded, since start() throws on failure.
    ++live_;
    if (mainTaken_) return nullptr;
    // Never reset, so the main interpreter is not reused even after its group ends. With three
    // groups, the first gets the main interpreter and the second and third get null.
    mainTaken_ = true;
    return PyInterpreterState_Main();
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_;
  }

 private:
  // Called with mutex_ held. On failure mainState_ stays null, so a later enter() tries again.
  void start() {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // The driver owns signals and its command line.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    // The standard library is found from the program path; the driver's own path makes
    // the search fall back to the library's built-in prefix rather than to whichever
    // "python3" comes first on PATH.
    char exe[PATH_MAX];
    // readlink does not terminate its result, hence the byte kept free for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = 0;
      PyConfig_SetBytesString(&config, &config.program_name, exe);
    }
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
      throw std::runtime_error(std::string("Python: cannot start the interpreter: ") +
                               (status.err_msg ? status.err_msg : "unknown error"));
    // Gives up the lock that initialisation leaves held; otherwise the next thread to ask for it,
    // this one included, would block forever.
    mainState_ = PyEval_SaveThread();
  }

  // Guards the three fields below.
  std::mutex mutex_;
  PyThreadState* mainState_ = nullptr;
  bool mainTaken_ = false;
  int live_ = 0;
};

PythonAlgoBuilder pythonAlgoBuilder;

const OptionDescriptor kNoOptions[] = {{nullptr, 0, 0, nullptr}};

// Needs the lock. A script may have replaced or removed its streams, so a missing stream or a
// failing flush is ignored and leaves no error pending.
void flushPythonStreams() {
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) continue;
    PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
    if (r) Py_DECREF(r);
    else PyErr_Clear();
  }
}

// Prints the pending error the way python3 does when a script ends with it: the
// traceback, or for SystemExit only its text when it has one. The first error ends
// the run, so only it is printed, and a walker failing meanwhile waits until it is
// printed whole before it fails too (printing gives up the lock while it writes). The
// mutex is only ever waited for with the lock given up.
void reportPythonError() {
  if (!PyErr_Occurred()) return;
  static std::mutex printing;
  static bool reported = false;
  {
    // The pending error belongs to this thread state, so it survives giving up the lock. The lock
    // is taken back at the end of this block with the mutex already held, which cannot deadlock
    // because waiters for the mutex do not hold the lock.
    GilRelease unlocked;
    printing.lock();
  }
  std::lock_guard<std::mutex> held(printing, std::adopt_lock);
  if (reported) {
    PyErr_Clear();
    return;
  }
  reported = true;
  // Handled by hand because PyErr_PrintEx would exit the process on SystemExit. sys.exit("bad
  // input") prints its text, while sys.exit(3) and sys.exit() print nothing.
  if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* code = value ? PyObject_GetAttrString(value, "code") : nullptr;
    if (!code) PyErr_Clear();
    if (code && code != Py_None && !PyLong_Check(code)) {
      PyObject* text = PyObject_Str(code);
      if (text) {
        PySys_FormatStderr("%U\n", text);
        Py_DECREF(text);
      } else {
        PyErr_Clear();
      }
    }
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  } else {
    PyErr_PrintEx(0);
  }
  flushPythonStreams();
}

// sys.argv and sys.path[0] as python3 sets them for `python3 script.py`.
bool setScriptSys(const std::string& path) {
  PyObject* argv = Py_BuildValue("[s]", path.c_str());
  if (!argv || PySys_SetObject("argv", argv) < 0) {
    Py_XDECREF(argv);
    return false;
  }
  Py_DECREF(argv);
  const size_t slash = path.rfind('/');
  // "dir/job.py" gives "dir", "/job.py" keeps the root "/", and a bare "job.py" gives an empty
  // string, replaced below by the working directory.
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
  if (!dir.empty()) {
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real)) dir = real;
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) dir = cwd;
  }
  PyObject* sysPath = PySys_GetObject("path");  // borrowed
  PyObject* entry = PyUnicode_DecodeFSDefault(dir.c_str());
  // PyList_Insert takes its own reference, so entry is released whether or not it succeeds.
  const bool ok = sysPath && entry && PyList_Insert(sysPath, 0, entry) == 0;
  Py_XDECREF(entry);
  return ok;
}

const char* methodForMode(int mode) { return mode == kModeNonTraversal ? "run" : "engine"; }

}  // namespace

PythonAlgo::PythonAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionSet options(kNoOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
            "         --algo %s script.py [class [args]]\n",
            name_.c_str(), name_.c_str());
    fprintf(stderr, "Scripts are Python 3; Python 2 scripts need porting.\n");
    options.printHelp(stderr, "Options for %s:\n", name_.c_str());
    // Help mode ends before any interpreter is entered, and the destructor then has nothing to
    // undo.
    return;
  }
  int index = 0;
  // The option table is empty, so any option placed before the script is an error.
  if (options.parse(argc, argv, &index) != -1) throw std::invalid_argument(name_ + ": unknown option");
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing script file");
  scriptPath_ = argv[optind];
  // For "script.py Depth 20" the class is Depth and classArgs_ holds "20"; without a second word
  // className_ keeps its default.
  if (optind + 1 < argc) className_ = argv[optind + 1];
  for (int i = optind + 2; i < argc; ++i) classArgs_.emplace_back(argv[i]);
  declareInput(scriptPath_);

  PyInterpreterState* main = pythonAlgoBuilder.enter();
  bool loaded = false;
  {
    // Creating a sub-interpreter needs a current thread state and the lock, so a temporary state
    // of the main interpreter is used in both cases.
    PyThreadState* temp = PyThreadState_New(main ? main : PyInterpreterState_Main());
    PyEval_RestoreThread(temp);
    if (main) {
      interp_ = main;
    } else {
      // Leaves the new interpreter's state current, so load() runs inside it. The state is kept
      // because Py_EndInterpreter needs it later.
      ownState_ = Py_NewInterpreter();
      if (ownState_) interp_ = ownState_->interp;
      else reportPythonError();
    }
    if (interp_) loaded = load();
    // Makes temp current again, as PyThreadState_DeleteCurrent deletes the current state and gives
    // up the lock with it.
    if (ownState_) PyThreadState_Swap(temp);
    PyThreadState_Clear(temp);
    PyThreadState_DeleteCurrent();
  }
  if (!loaded) throw std::runtime_error(name_ + ": Error loading script file");
}

// Runs with the lock held and a thread state of this group's interpreter current. The module is
// created first so that the script's own "import galvorin" finds it in sys.modules. Failures are
// printed here and reported as false.
bool PythonAlgo::load() {
  module_ = createGalvorinModule();
  if (!module_) {
    reportPythonError();
    return false;
  }
  FILE* fp = fopen(scriptPath_.c_str(), "r");
  if (!fp) {
    fprintf(stderr, "%s: Failed to open script file %s, %s\n", name_.c_str(), maskCredentials(scriptPath_).c_str(),
            strerror(errno));
    return false;
  }
  PyObject* mainModule = PyImport_AddModule("__main__");  // borrowed
  PyObject* globals = mainModule ? PyModule_GetDict(mainModule) : nullptr;
  PyObject* file = PyUnicode_DecodeFSDefault(scriptPath_.c_str());
  bool ok = globals && file && PyDict_SetItemString(globals, "__file__", file) == 0 && setScriptSys(scriptPath_);
  Py_XDECREF(file);
  if (ok) {
    // The script itself, as __main__; Python does not close the file.
    PyObject* r = PyRun_FileExFlags(fp, scriptPath_.c_str(), Py_file_input, globals, globals, 0, nullptr);
    ok = r != nullptr;
    Py_XDECREF(r);
  }
  fclose(fp);
  if (!ok) {
    reportPythonError();
    return false;
  }
  // Looked up after the script has run, since running it is what defines the name. Any callable
  // will do, a factory function as well as a class.
  PyObject* cls = PyObject_GetAttrString(mainModule, className_.c_str());
  if (!cls) {
    reportPythonError();
    return false;
  }
  if (!PyCallable_Check(cls)) {
    Py_DECREF(cls);
    fprintf(stderr, "%s: %s is not callable\n", name_.c_str(), className_.c_str());
    return false;
  }
  scriptContext_ = newScriptContext(module_, nullptr, context_);
  PyObject* args = scriptContext_ ? PyTuple_New(static_cast<Py_ssize_t>(classArgs_.size() + 1)) : nullptr;
  if (args) {
    // PyTuple_SET_ITEM steals a reference; the extra one keeps scriptContext_ owned by this
    // object.
    Py_INCREF(scriptContext_);
    PyTuple_SET_ITEM(args, 0, scriptContext_);
    for (size_t i = 0; i < classArgs_.size(); ++i) {
      PyObject* a = PyUnicode_DecodeUTF8(classArgs_[i].data(), static_cast<Py_ssize_t>(classArgs_[i].size()), "strict");
      if (!a) {
        // Text that is not valid UTF-8 drops the half-filled tuple; instance_ then stays null and
        // the decoding error is reported below.
        Py_CLEAR(args);
        break;
      }
      PyTuple_SET_ITEM(args, static_cast<Py_ssize_t>(i + 1), a);
    }
  }
  // Arguments arrive as strings after the context: classArgs_ of "20" and "x" makes the call
  // cls(context, "20", "x").
  if (args) instance_ = PyObject_CallObject(cls, args);
  Py_XDECREF(args);
  Py_DECREF(cls);
  if (!instance_) {
    reportPythonError();
    return false;
  }
  // The methods the instance has decide the modes: engine stands for both traversal modes, run for
  // non-traversal. prepare refuses a mode whose bit is not set.
  if (PyObject_HasAttrString(instance_, "engine")) {
    addSupportedMode(kModeTraversal);
    addSupportedMode(kModeShardedTraversal);
  } else {
    modes_ &= ~((1u << kModeTraversal) | (1u << kModeShardedTraversal));
  }
  if (PyObject_HasAttrString(instance_, "run")) addSupportedMode(kModeNonTraversal);
  return true;
}

PythonAlgo::~PythonAlgo() {
  if (!interp_) return;
  PyThreadState* temp = PyThreadState_New(interp_);
  PyEval_RestoreThread(temp);
  // The Python objects must go while their interpreter is alive and its lock is held.
  Py_CLEAR(instance_);
  Py_CLEAR(scriptContext_);
  Py_CLEAR(module_);
  flushPythonStreams();
  PyThreadState_Clear(temp);
  if (ownState_) {
    // Py_EndInterpreter wants its own state current and no other state alive.
    PyThreadState_Swap(ownState_);
    PyThreadState_Delete(temp);
    Py_EndInterpreter(ownState_);
    // The lock is still held, now with no thread state: give it back through a state
    // of the main interpreter.
    PyThreadState* back = PyThreadState_New(PyInterpreterState_Main());
    PyThreadState_Swap(back);
    PyThreadState_Clear(back);
    PyThreadState_DeleteCurrent();
  } else {
    PyThreadState_DeleteCurrent();
  }
  pythonAlgoBuilder.leave();
}

// Calls target.method with the tuple args, or with no arguments when args is null. The lock must
// be held. The caller owns the returned reference and still owns args, so it must release args on
// the exception path too. The Python error has been consumed by the time the exception leaves.
PyObject* PythonAlgo::call(PyObject* target, const char* method, const char* timer, PyObject* args) {
  ScopedTimer t(timer ? getTimerStats(timer) : nullptr);
  PyObject* fn = PyObject_GetAttrString(target, method);
  PyObject* r = !fn ? nullptr : args ? PyObject_Call(fn, args, nullptr) : PyObject_CallNoArgs(fn);
  Py_XDECREF(fn);
  if (!r) {
    reportPythonError();
    throw std::runtime_error(name_ + ": python execution error");
  }
  return r;
}

void PythonAlgo::prepare() {
  const int mode = context_->mode;
  if (!(modes_ & (1u << (mode & 31)))) {
    // Checked before names is indexed, as the array has no entry for a mode beyond non-traversal.
    if (mode > kModeNonTraversal) throw std::runtime_error(className_ + " unknown mode " + std::to_string(mode));
    const char* names[] = {"traversal", "sharded traversal", "non-traversal"};
    throw std::runtime_error(className_ + " does not support " + names[mode] + " mode, " + className_ + "." +
                             methodForMode(mode) + "() method is not defined");
  }
  Algo::prepare();
  GilTempThread locked(interp_);
  Py_DECREF(call(instance_, "open", "algo.open", nullptr));
}

void PythonAlgo::finish() {
  GilTempThread locked(interp_);
  // If run fails, the exception leaves here and close is not called.
  if (context_->mode == kModeNonTraversal) Py_DECREF(call(instance_, "run", "algo.run", nullptr));
  Py_DECREF(call(instance_, "close", "algo.close", nullptr));
  flushPythonStreams();
}

void PythonAlgo::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  if (!result) return;
  // Declared before the lock, so destroyed after it is given up; a value still held at that point
  // is dropped by the destructor under a lock of its own.
  std::unique_ptr<Result> owned(static_cast<Result*>(result));
  GilTempThread locked(interp_);
  PyObject* args = PyTuple_Pack(1, owned->value());
  if (!args) {
    reportPythonError();
    throw std::runtime_error(name_ + ": python execution error");
  }
  PyObject* r = nullptr;
  try {
    r = call(instance_, "accumulate", "algo.accumulate", args);
  } catch (...) {
    Py_DECREF(args);
    // Drops the value under the lock already held, so the destructor need not take it again.
    owned->clear();
    throw;
  }
  Py_DECREF(args);
  Py_DECREF(r);
  owned->clear();
}

Algo::Engine* PythonAlgo::createEngine(RunContext* walkerContext, int algoIndex) {
  return new Engine(walkerContext, this);
}

PythonAlgo::Engine::Engine(RunContext* walkerContext, PythonAlgo* algo)
    : Algo::Engine(walkerContext, algo), script_(algo) {
  state_ = PyThreadState_New(algo->interpreter());
  PyEval_RestoreThread(state_);
  pyContext_ = newScriptContext(algo->module(), algo->scriptContext(), walkerContext);
  PyObject* args = pyContext_ ? PyTuple_Pack(1, pyContext_) : nullptr;
  if (args) {
    try {
      // The exception is held back here so that the context and thread state below can be cleaned
      // up before a new one is thrown.
      object_ = algo->call(algo->instance(), "engine", nullptr, args);
    } catch (const std::exception&) {
      object_ = nullptr;
    }
    Py_DECREF(args);
  } else {
    reportPythonError();
  }
  if (!object_) {
    // A failed engine leaves no thread state behind: the interpreter can only end
    // with its last one.
    Py_CLEAR(pyContext_);
    PyThreadState_Clear(state_);
    PyThreadState_DeleteCurrent();
    state_ = nullptr;
    throw std::runtime_error(algo->name() + ": python execution error");
  }
  // Gives up the lock but keeps state_ for the later turns.
  PyEval_SaveThread();
}

PythonAlgo::Engine::~Engine() {
  if (!state_) return;
  PyEval_RestoreThread(state_);
  Py_CLEAR(object_);
  Py_CLEAR(pyContext_);
  PyThreadState_Clear(state_);
  PyThreadState_DeleteCurrent();
}

void PythonAlgo::Engine::beginShard() {
  Algo::Engine::beginShard();
  GilTurn locked(state_);
  Py_DECREF(script_->call(object_, "start", "engine.start", nullptr));
  uint32_t left = 0, right = 0;
  // Read after the script's start, so an extension set there already counts for this shard.
  contextExtension(pyContext_, left, right);
  // Clamped at zero because positions are unsigned: start 1000 with left 150 becomes 850, start
  // 100 becomes 0.
  start = start > left ? start - left : 0;
  // Added in 64 bits so that the sum cannot wrap before it is limited. End 1000 with right 50
  // gives 1050, cut to 1020 on a contig of length 1020.
  const uint64_t widened = static_cast<uint64_t>(end) + right;
  const uint64_t limit = context_->contig ? context_->contig->length : widened;
  end = static_cast<Locus>(std::min(widened, limit));
  setContextPosition(pyContext_, start);
}

void PythonAlgo::Engine::process(Locus from, Locus to) {
  GilTurn locked(state_);
  // The default outcome of a step is that everything up to `to` is done. The position is read back
  // into start afterwards, so for a step from 1000 to 1100 start becomes 1100, or 1050 if the
  // context's position was moved there meanwhile.
  setContextPosition(pyContext_, to);
  PyObject* args = Py_BuildValue("(II)", from, to);
  if (!args) {
    reportPythonError();
    throw std::runtime_error(script_->name() + ": python execution error");
  }
  PyObject* r = nullptr;
  try {
    r = script_->call(object_, "step", "engine.step", args);
  } catch (...) {
    Py_DECREF(args);
    // Reads are purged on failure as well, so none outlives the step that fetched it.
    releaseContextBatches(pyContext_);
    throw;
  }
  Py_DECREF(args);
  Py_DECREF(r);
  start = contextPosition(pyContext_);
  releaseContextBatches(pyContext_);
}

Algo::Result* PythonAlgo::Engine::endShard() {
  GilTurn locked(state_);
  PyObject* value = script_->call(object_, "stop", "engine.stop", nullptr);
  // The Result takes over the reference. A stop that returns nothing gives None, which is a real
  // object, so accumulate is still called with it.
  return new Result(script_->interpreter(), value);
}

}  // namespace galvorin
