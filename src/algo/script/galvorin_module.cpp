/*
 * Builds the built-in "galvorin" Python module, through which scripts reach the reference, the
 * read cache and run settings of a RunContext. A Context object wraps one run, and its fetch_reads
 * returns Read objects that are handles into a batch owned by the context, not copies of the data.
 * Once the context drops a batch, the handles into it raise RuntimeError. A context whose run has
 * a contig belongs to one walker and uses that walker's cache and reference; one without a contig
 * works on its own clones, made on demand. Long native work runs with the interpreter lock
 * released, so errors found there are kept and raised afterwards.
 */
#include "algo/script/galvorin_module.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo.h"
#include "algo/script/python_gil.h"
#include "base/temp_file.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

using Batch = std::vector<Read*>;

// Holds strong references to the two heap types, which moduleClear drops. The state starts zeroed,
// so a null type means that creation failed or has not got that far.
struct ModuleState {
  PyTypeObject* contextType;
  PyTypeObject* readType;
};

// What a context owns besides Python references; a C++ object so that its members
// need no manual construction inside the Python object.
struct ContextData {
  // These are the only lasting owners of the batches: Read objects hold weak pointers, so clearing
  // the deque expires every handle at once without having to find the Python objects.
  std::deque<std::shared_ptr<Batch>> batches;
  // The algorithm-level context reads through its own clone and reference copy: its
  // calls run on pool threads while walkers (and other groups) use theirs.
  std::unique_ptr<ReadCache> ownCache;
  std::unique_ptr<FAHandle> ownReference;
  // A script may hand the algorithm-level context to its engines; their walkers then
  // share the clone, which this serialises (taken only with the interpreter lock
  // given up, so it never waits on a thread that waits for that lock).
  std::mutex cacheMutex;
  // An engine-level context reads its walker's cache, which only that walker may touch.
  std::thread::id owner = std::this_thread::get_id();
};

// tp_alloc hands this out zero-filled, so the extension and position start at 0 and readGroups at
// null. The run pointer is borrowed, so the RunContext must outlive the Python object.
struct ContextObject {
  PyObject_HEAD
  RunContext* run;
  uint32_t extLeft;
  uint32_t extRight;
  // The last value given to the script's advance() or to setContextPosition; contextPosition reads
  // it back.
  uint32_t position;
  PyObject* readGroups;  // tuple or null
  ContextData* data;
};

// A handle made of a batch and an index into it. The bases, quals and cigarBlocks fields are null
// until their attribute is first read, and then keep the built Python object for later accesses.
// The strong reference to the context keeps the read group table reachable; the context holds no
// Read objects in return, so no reference cycle arises.
struct ReadObject {
  PyObject_HEAD
  PyObject* context;
  std::weak_ptr<Batch> batch;  // constructed in place by makeRead
  int64_t index;
  PyObject* bases;
  PyObject* quals;
  PyObject* cigarBlocks;
};

// The bits are 0x4 + 0x100 + 0x200 + 0x400. A mask passed by the script replaces this value whole
// rather than adding to it.
constexpr uint32_t kDefaultReadMask = 0x704;  // unmapped, secondary, QC fail, duplicate

// Works because both types are created with PyType_FromModuleAndSpec, which ties them to the
// module. Neither type allows subclassing, so Py_TYPE is exactly such a type. A null result comes
// with a Python exception set.
ModuleState* stateOf(PyObject* object) {
  PyObject* module = PyType_GetModule(Py_TYPE(object));
  return module ? static_cast<ModuleState*>(PyModule_GetState(module)) : nullptr;
}

ContextObject* asContext(PyObject* o) { return reinterpret_cast<ContextObject*>(o); }
ReadObject* asRead(PyObject* o) { return reinterpret_cast<ReadObject*>(o); }

// The read a Read object stands for; null with RuntimeError once its batch is gone.
Read* reachRead(ReadObject* self, std::shared_ptr<Batch>* keep = nullptr) {
  // Locking gives a strong pointer for the length of this call. A caller that goes on to release
  // the interpreter lock must ask for it through keep, or another thread could drop the batch
  // meanwhile.
  std::shared_ptr<Batch> batch = self->batch.lock();
  if (!batch || self->index < 0 || static_cast<size_t>(self->index) >= batch->size()) {
    PyErr_SetString(PyExc_RuntimeError, "The read has been purged");
    return nullptr;
  }
  Read* read = (*batch)[static_cast<size_t>(self->index)];
  if (keep) *keep = std::move(batch);
  return read;
}

// ---- galvorin.Context -------------------------------------------------------------

// False with RuntimeError when an engine's context is used from another walker's thread.
bool onOwnThread(ContextObject* c) {
  // A contig in the run marks an engine-level context. One without a contig passes on any thread,
  // because its cache clone is guarded by cacheMutex instead of by an owner.
  if (!c->run->contig || c->data->owner == std::this_thread::get_id()) return true;
  PyErr_SetString(PyExc_RuntimeError, "This context belongs to another walker");
  return false;
}

// Also runs on a half-built context from newScriptContext, which is why a null readGroups must be
// accepted. Each Read holds a reference to its context, so none can still be alive here.
void contextDealloc(PyObject* self) {
  ContextObject* c = asContext(self);
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(c->readGroups);
  delete c->data;
  c->data = nullptr;
  type->tp_free(self);
  // An instance of a heap type owns a reference to its type. It is given back last, after tp_free
  // has been called through that type.
  Py_DECREF(type);
}

// Returns null when the run has no reference. Callers must hold the interpreter lock: it is what
// stops two threads from both creating the private copy at first use.
FAHandle* contextReference(ContextObject* c) {
  if (!c->run->reference) return nullptr;
  if (c->run->contig) return c->run->reference;  // the walker's own copy
  if (!c->data->ownReference) c->data->ownReference = std::make_unique<FAHandle>(*c->run->reference);
  return c->data->ownReference.get();
}

// Only records the position; no cache is moved here. The native side picks the value up through
// contextPosition.
PyObject* contextAdvance(PyObject* self, PyObject* args) {
  unsigned int pos = 0;
  if (!PyArg_ParseTuple(args, "I", &pos)) return nullptr;
  asContext(self)->position = pos;
  Py_RETURN_NONE;
}

// Parses (contig, start, end[, mask]) or, in an engine, (start, end[, mask]).
bool parseRange(ContextObject* c, PyObject* args, const char* what, bool withMask, const char*& contig,
                unsigned int& start, unsigned int& end, unsigned int& mask) {
  // An engine's context takes its contig from the run, so its scripts pass one argument fewer.
  // When the optional mask is left out, PyArg_ParseTuple leaves the variable alone and the
  // caller's initial value stands. Without withMask the format has no unit for the mask and the
  // trailing pointer is not used.
  if (c->run->contig) {
    contig = c->run->contig->name;
    if (!PyArg_ParseTuple(args, withMask ? "II|I" : "II", &start, &end, &mask)) return false;
  } else if (!PyArg_ParseTuple(args, withMask ? "sII|I" : "sII", &contig, &start, &end, &mask)) {
    return false;
  }
  // Equal bounds are accepted as an empty range. Refusing end < start here is what lets callers
  // compute end - start in unsigned arithmetic without wrapping.
  if (end < start) {
    PyErr_Format(PyExc_ValueError, "%s: end %u is before start %u", what, end, start);
    return false;
  }
  return true;
}

// Returns the sequence as a string, or None when the run has no reference. The thread check comes
// before contextReference, so a foreign thread never gets hold of a walker's reference handle.
PyObject* contextFetchRef(PyObject* self, PyObject* args) {
  ContextObject* c = asContext(self);
  const char* contig = nullptr;
  unsigned int start = 0, end = 0, mask = 0;
  if (!parseRange(c, args, "fetch_ref", false, contig, start, end, mask)) return nullptr;
  if (!onOwnThread(c)) return nullptr;
  FAHandle* reference = contextReference(c);
  if (!reference) Py_RETURN_NONE;
  std::string contigName(contig);
  // One byte more than the range, zero-filled, so the buffer has room for a terminator and is
  // never empty, even for start == end.
  std::vector<char> buffer(static_cast<size_t>(end - start) + 1, 0);
  int n = -1;
  std::string failure;
  {
    // No Python call may be made inside this block. An exception is therefore reduced to its
    // message and raised as RuntimeError once the interpreter lock is held again.
    GilRelease unlocked;
    try {
      n = reference->fetch(contigName.c_str(), start, end, buffer.data());
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    PyErr_SetString(PyExc_RuntimeError, failure.c_str());
    return nullptr;
  }
  if (n < 0) {
    PyErr_Format(PyExc_ValueError, "fetch_ref: cannot fetch %s:%u-%u from the reference", contigName.c_str(),
                 start, end);
    return nullptr;
  }
  // The count returned by fetch, not the width asked for, sets the length of the string.
  return PyUnicode_FromStringAndSize(buffer.data(), n);
}

void releaseBatches(ContextObject* c) {
  if (c->data) c->data->batches.clear();
}

// The allocation is zero-filled raw memory, so the weak pointer needs placement new before use,
// while the cached attributes are already null. The new object takes its own reference to the
// context.
PyObject* makeRead(ModuleState* state, PyObject* context, const std::shared_ptr<Batch>& batch, int64_t index) {
  PyObject* o = state->readType->tp_alloc(state->readType, 0);
  if (!o) return nullptr;
  ReadObject* r = asRead(o);
  new (&r->batch) std::weak_ptr<Batch>(batch);
  Py_INCREF(context);
  r->context = context;
  r->index = index;
  return o;
}

// Returns a list of Read objects, or None when the run has no cache. The reads found form one
// batch shared by all handles in the list. On an algorithm-level context each call expires the
// reads of the calls before it; on an engine's context batches add up until releaseContextBatches
// is called or the context goes.
PyObject* contextFetchReads(PyObject* self, PyObject* args) {
  ContextObject* c = asContext(self);
  const char* contig = nullptr;
  unsigned int start = 0, end = 0, mask = kDefaultReadMask;
  if (!parseRange(c, args, "fetch_reads", true, contig, start, end, mask)) return nullptr;
  if (!onOwnThread(c)) return nullptr;
  if (!c->run->cache) Py_RETURN_NONE;
  ModuleState* state = stateOf(self);
  if (!state) return nullptr;

  auto found = std::make_shared<Batch>();
  std::string contigName(contig), failure;
  bool unknownContig = false;
  if (!c->run->contig) {
    // Repositioning the cache frees the reads handed out before.
    releaseBatches(c);
    FAHandle* reference = contextReference(c);
    // Declared before the mutex guard, so on leaving the block the mutex is released first and the
    // interpreter lock retaken afterwards. In the other order a thread would wait for the
    // interpreter while holding the mutex, which can deadlock.
    GilRelease unlocked;
    std::lock_guard<std::mutex> lock(c->data->cacheMutex);
    try {
      // The clone is made by the first call that needs it. The test sits under the mutex, so
      // threads sharing this context cannot create two.
      if (!c->data->ownCache) c->data->ownCache.reset(c->run->cache->clone(reference));
      ReadCache* cache = c->data->ownCache.get();
      // The clone has to be on the right contig and advanced to the range before getReads is asked
      // for it. An unknown contig is only flagged here, since raising needs the interpreter lock.
      if (!cache->setContig(contigName.c_str())) {
        unknownContig = true;
      } else {
        cache->advance(start, end);
        cache->getReads(start, end, mask, *found);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  } else {
    GilRelease unlocked;
    try {
      // The walker's own cache is read where it stands: there is no setContig or advance, because
      // moving it would disturb the walker's traversal.
      c->run->cache->getReads(start, end, mask, *found);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    PyErr_SetString(PyExc_RuntimeError, failure.c_str());
    return nullptr;
  }
  if (unknownContig) {
    PyErr_Format(PyExc_ValueError, "fetch_reads: unknown contig %s", contigName.c_str());
    return nullptr;
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(found->size()));
  // An empty result returns the empty list and stores no batch, as no handle would refer to it.
  if (!list || found->empty()) return list;
  // The batch needs this owner before the handles are used: they hold only weak pointers and would
  // expire as soon as found goes out of scope.
  c->data->batches.push_back(found);
  for (size_t i = 0; i < found->size(); ++i) {
    PyObject* r = makeRead(state, self, found, static_cast<int64_t>(i));
    if (!r) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), r);
  }
  return list;
}

// Returns a tuple with one depth per position in [start, end). The reads must come from this same
// context and still be reachable. A read listed twice is counted twice.
PyObject* contextCoverage(PyObject* self, PyObject* args) {
  unsigned int start = 0, end = 0;
  PyObject* seq = nullptr;
  if (!PyArg_ParseTuple(args, "IIO", &start, &end, &seq)) return nullptr;
  if (!PySequence_Check(seq)) {
    PyErr_SetString(PyExc_TypeError, "The third argument is not a sequence");
    return nullptr;
  }
  if (end < start) {
    PyErr_Format(PyExc_ValueError, "coverage: end %u is before start %u", end, start);
    return nullptr;
  }
  ContextObject* c = asContext(self);
  if (!onOwnThread(c)) return nullptr;
  ModuleState* state = stateOf(self);
  if (!state) return nullptr;
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) return nullptr;
  std::vector<Read*> reads;
  reads.reserve(static_cast<size_t>(n));
  // The batches stay alive while the lock is released, so no read can go meanwhile.
  std::vector<std::shared_ptr<Batch>> held;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(seq, i);
    if (!item) return nullptr;
    if (!PyObject_TypeCheck(item, state->readType)) {
      Py_DECREF(item);
      PyErr_Format(PyExc_TypeError, "Element %d is not a Read object", static_cast<int>(i));
      return nullptr;
    }
    ReadObject* r = asRead(item);
    std::shared_ptr<Batch> keep;
    Read* read = reachRead(r, &keep);
    // Another context's reads belong to another walker's cache, which may free them
    // while this one counts.
    const bool foreign = read && r->context != self;
    // This may free the Read object, so its context was compared above. The native read stays
    // reachable through keep.
    Py_DECREF(item);
    if (!read) return nullptr;
    if (foreign) {
      PyErr_Format(PyExc_TypeError, "Element %d is a Read object of another context", static_cast<int>(i));
      return nullptr;
    }
    // Only the previous batch is compared, which is enough to hold a list from one fetch_reads
    // call once. A mixed list may hold a batch several times, at no harm beyond the extra pointer.
    if (held.empty() || held.back() != keep) held.push_back(std::move(keep));
    reads.push_back(read);
  }

  const size_t width = end - start;
  // The extra slot takes the -1 of blocks that reach the end of the range, where b - start equals
  // width. The summing loop stops before it.
  std::vector<int64_t> depth(width + 1, 0);
  {
    GilRelease unlocked;
    // Constructed unlocked because an engine's context has no shared clone to guard. Being
    // declared after the GilRelease, it is unlocked before the interpreter lock is retaken.
    std::unique_lock<std::mutex> lock(c->data->cacheMutex, std::defer_lock);
    if (!c->run->contig) lock.lock();  // the shared clone may not move meanwhile
    // Each aligned block adds a +1 at its start and a -1 past its end; one running sum
    // then gives every position's depth.
    for (Read* read : reads) {
      CigarCursor cursor;
      beginCigarWalk(*read, cursor, start, end, cigarkind::SNP);
      while (nextCigarEvent(*read, cursor)) {
        // Clipping keeps both indexes inside the array. For the range 100-105, blocks 98-103 and
        // 101-110 become 100-103 and 101-105. They add +1 at slots 0 and 1 and -1 at slots 3 and
        // 5, and the running sum gives 1, 2, 2, 1, 1.
        const Locus a = std::max<Locus>(cursor.refStart, start);
        const Locus b = std::min<Locus>(cursor.refEnd, end);
        if (a >= b) continue;
        ++depth[a - start];
        --depth[b - start];
      }
    }
    int64_t running = 0;
    for (size_t i = 0; i < width; ++i) depth[i] = running += depth[i];
  }
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(width));
  if (!tuple) return nullptr;
  for (size_t i = 0; i < width; ++i) {
    PyObject* v = PyLong_FromLongLong(depth[i]);
    if (!v) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), v);
  }
  return tuple;
}

PyObject* contextTempfile(PyObject* self, PyObject* args) {
  ContextObject* c = asContext(self);
  const char* name = nullptr;
  int slen = 0;
  if (!PyArg_ParseTuple(args, "s|i", &name, &slen)) return nullptr;
  std::string base(name);
  const size_t slash = base.rfind('/');
  const std::string last = slash == std::string::npos ? base : base.substr(slash + 1);
  // The suffix is counted from the end of the last path component and must leave at least one
  // character before it. For "out/reads.bam" a length of 4 passes, as the component has 9
  // characters, while 9 is refused. A name ending in a slash has an empty component and fails with
  // any length.
  if (slen < 0 || static_cast<size_t>(slen) >= last.size()) {
    PyErr_Format(PyExc_ValueError, "tempfile: suffix length %d must be below the length of \"%s\"", slen,
                 last.c_str());
    return nullptr;
  }
  const std::string dir = c->run->temp_dir.empty() ? std::string(".") : c->run->temp_dir;
  try {
    return PyUnicode_FromString(Algo::tempfile(dir, base, slen).c_str());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_OSError, e.what());
    return nullptr;
  }
}

PyObject* contextGetExtension(PyObject* self, void*) {
  ContextObject* c = asContext(self);
  return Py_BuildValue("II", c->extLeft, c->extRight);
}

int contextSetExtension(PyObject* self, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "Cannot delete the extension attribute");
    return -1;
  }
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
    PyErr_SetString(PyExc_TypeError, "The extension attribute value must be a tuple of size 2");
    return -1;
  }
  // Both values are checked before either is stored, so a bad second value leaves the old pair
  // whole.
  uint32_t parts[2];
  for (int i = 0; i < 2; ++i) {
    PyObject* item = PyTuple_GET_ITEM(value, i);
    // In Python bool is a subclass of int, so True and False need their own test to be refused.
    if (!PyLong_Check(item) || PyBool_Check(item)) {
      PyErr_SetString(PyExc_TypeError, "The extension attribute values must be integers");
      return -1;
    }
    // A negative or oversized width would wrap into a window of ~4 G bases.
    const unsigned long v = PyLong_AsUnsignedLong(item);
    if (PyErr_Occurred()) return -1;
    if (v > UINT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "The extension attribute values must fit in 32 bits");
      return -1;
    }
    parts[i] = static_cast<uint32_t>(v);
  }
  asContext(self)->extLeft = parts[0];
  asContext(self)->extRight = parts[1];
  return 0;
}

// None on a context outside an engine, or while the shard names no contig.
PyObject* contextGetFragment(PyObject* self, void*) {
  RunContext* run = asContext(self)->run;
  if (!run->contig || !run->shard.contig) Py_RETURN_NONE;
  return Py_BuildValue("sII", run->shard.contig, run->shard.start, run->shard.end);
}

PyObject* contextGetContig(PyObject* self, void*) {
  RunContext* run = asContext(self)->run;
  if (!run->contig) Py_RETURN_NONE;
  return Py_BuildValue("sII", run->contig->name, run->contig->start, run->contig->length);
}

PyObject* contextGetMode(PyObject* self, void*) {
  switch (asContext(self)->run->mode) {
    case kModeTraversal: return PyUnicode_FromString("unsharded");
    case kModeShardedTraversal: return PyUnicode_FromString("sharded");
    case kModeNonTraversal: return PyUnicode_FromString("passthru");
    case kModeHelp: return PyUnicode_FromString("help");
    default: Py_RETURN_NONE;
  }
}

// The same tuple is returned each time, with a new reference for the caller. Its entries are
// read-only views, so scripts can share it without changing each other's data.
PyObject* contextGetReadGroups(PyObject* self, void*) {
  PyObject* t = asContext(self)->readGroups;
  if (!t) Py_RETURN_NONE;
  Py_INCREF(t);
  return t;
}

PyMethodDef contextMethods[] = {
    {"advance", contextAdvance, METH_VARARGS, "Advance the read cache"},
    {"fetch_ref", contextFetchRef, METH_VARARGS, "Fetch the reference sequence"},
    {"fetch_reads", contextFetchReads, METH_VARARGS, "Fetch reads"},
    {"coverage", contextCoverage, METH_VARARGS, "Compute depth coverage"},
    {"tempfile", contextTempfile, METH_VARARGS, "Create tempory file"},
    {nullptr, nullptr, 0, nullptr},
};

// An entry without a setter is read-only to scripts; only extension can be assigned.
PyGetSetDef contextGetSet[] = {
    {"extension", contextGetExtension, contextSetExtension, "Read cache extension", nullptr},
    {"fragment", contextGetFragment, nullptr, "Current fragment", nullptr},
    {"contig", contextGetContig, nullptr, "Current contig", nullptr},
    {"mode", contextGetMode, nullptr, "Job mode", nullptr},
    {"read_groups", contextGetReadGroups, nullptr, "List of all read groups", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot contextSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(contextDealloc)},
    {Py_tp_methods, contextMethods},
    {Py_tp_getset, contextGetSet},
    {Py_tp_doc, const_cast<char*>("Context objects")},
    {0, nullptr},
};

// Scripts cannot call the type to make a context. That matters because the methods use run and
// data without a null check, and only newScriptContext fills them.
PyType_Spec contextSpec = {"galvorin.Context", sizeof(ContextObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, contextSlots};

// ---- galvorin.Read ----------------------------------------------------------------

void readDealloc(PyObject* self) {
  // The weak pointer was constructed by hand in makeRead, so it is destroyed by hand; tp_free only
  // returns the memory. Clearing the context may drop its last reference and delete the context
  // with its batches, so it comes after everything else the object owns.
  ReadObject* r = asRead(self);
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(r->bases);
  Py_CLEAR(r->quals);
  Py_CLEAR(r->cigarBlocks);
  r->batch.~weak_ptr<Batch>();
  Py_CLEAR(r->context);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* readName(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyUnicode_FromString(read->name ? read->name : "");
}

PyObject* readGroup(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  PyObject* table = asContext(asRead(self)->context)->readGroups;
  // The read group's index is used as a position in the tuple that buildReadGroups filled in
  // header order. A read without a group, a context without a table or an index outside it gives
  // None.
  if (!read->readGroup || !table || read->readGroup->index < 0 || read->readGroup->index >= PyTuple_GET_SIZE(table))
    Py_RETURN_NONE;
  PyObject* entry = PyTuple_GET_ITEM(table, read->readGroup->index);
  Py_INCREF(entry);
  return entry;
}

PyObject* readBases(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  // The batch is checked even when the string is already cached, so a purged read fails the same
  // way whichever attributes were used before.
  if (!read) return nullptr;
  ReadObject* r = asRead(self);
  if (read->length <= 0) Py_RETURN_NONE;
  if (!r->bases) {
    const char* bases = read->getBases();
    if (!bases) Py_RETURN_NONE;
    r->bases = PyUnicode_FromStringAndSize(bases, read->length);
    if (!r->bases) return nullptr;
  }
  Py_INCREF(r->bases);
  return r->bases;
}

PyObject* readQuals(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  ReadObject* r = asRead(self);
  if (read->length <= 0) Py_RETURN_NONE;
  if (!r->quals) {
    const uint8_t* quals = read->getQuals();
    if (!quals) Py_RETURN_NONE;
    // The bytearray is a copy, so changes made by a script do not reach the read. They do show in
    // later accesses to quals, which return this same object.
    r->quals = PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(quals), read->length);
    if (!r->quals) return nullptr;
  }
  Py_INCREF(r->quals);
  return r->quals;
}

PyObject* readFlags(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyLong_FromLong(read->flag);
}

PyObject* readCigar(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyUnicode_FromString(read->cigarString().c_str());
}

// (op, ref start, ref end, read start, read end) for every element but hard clips.
PyObject* readCigarBlocks(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  ReadObject* r = asRead(self);
  if (!r->cigarBlocks) {
    static const char kOps[] = "MIDNSHP=XB";
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    // Both running positions start at the read's aligned start and at offset 0. With position 100,
    // 5S10M2D3M gives (S,100,100,0,5), (M,100,110,5,15), (D,110,112,15,15) and (M,112,115,15,18).
    // An operation that consumes neither side gives an entry with two empty spans.
    uint32_t ref = read->pos, off = 0;
    for (int32_t i = 0; i < read->nCigar; ++i) {
      // BAM packs the operation into the low 4 bits and the length into the upper 28, so 0xA0 is
      // operation 0 with length 10, or 10M.
      const uint32_t op = read->cigar[i] & 15, len = read->cigar[i] >> 4;
      if (op == 5 || op > 9) continue;  // H, and codes beyond the table
      const bool consumesRef = op == 0 || op == 2 || op == 3 || op == 7 || op == 8;
      const bool consumesRead = op == 0 || op == 1 || op == 4 || op == 7 || op == 8;
      const uint32_t refEnd = consumesRef ? ref + len : ref, offEnd = consumesRead ? off + len : off;
      char letter[2] = {kOps[op], 0};
      PyObject* t = Py_BuildValue("sIIII", letter, ref, refEnd, off, offEnd);
      if (!t || PyList_Append(list, t) < 0) {
        Py_XDECREF(t);
        Py_DECREF(list);
        return nullptr;
      }
      // PyList_Append takes its own reference, so the one from Py_BuildValue has to be given back.
      Py_DECREF(t);
      ref = refEnd;
      off = offEnd;
    }
    // Cached only when complete; a failure above leaves the field null and the next access starts
    // again.
    r->cigarBlocks = list;
  }
  Py_INCREF(r->cigarBlocks);
  return r->cigarBlocks;
}

// Turns a null name into None, so a read or mate without a contig does not raise.
PyObject* optionalName(const char* name) {
  if (!name) Py_RETURN_NONE;
  return PyUnicode_FromString(name);
}

PyObject* readChr(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return optionalName(read->contigName());
}
PyObject* readStart(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyLong_FromUnsignedLong(read->pos);
}
PyObject* readEnd(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyLong_FromUnsignedLong(read->end);
}
PyObject* readMateChr(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return optionalName(read->mateContigName());
}
PyObject* readMateStart(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyLong_FromUnsignedLong(static_cast<uint32_t>(read->matePos));
}
PyObject* readInsertSize(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyLong_FromLong(read->isize);
}
PyObject* readMapQual(PyObject* self, void*) {
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  return PyLong_FromLong(read->mapq);
}

// Copies the bytes instead of reading through a cast pointer, since auxiliary values can start at
// any offset and may be misaligned for T.
template <typename T>
T loadLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // little-endian hosts only, as the BAM reader is
  return v;
}

// One auxiliary value of type `type` at p (moved past it), bounded by limit.
PyObject* auxValue(char type, const uint8_t*& p, const uint8_t* limit) {
  // Compares the bytes left with the size wanted before anything is read. It sets the exception
  // itself, so callers only have to return null.
  auto need = [&](size_t n) {
    if (static_cast<size_t>(limit - p) >= n) return true;
    PyErr_SetString(PyExc_ValueError, "Damaged auxiliary data");
    return false;
  };
  PyObject* v = nullptr;
  switch (type) {
    case 'A':
      if (!need(1)) return nullptr;
      v = PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(p), 1);
      p += 1;
      return v;
    case 'c':
      if (!need(1)) return nullptr;
      // The cast keeps the sign: byte 0xFF is -1 under type c and 255 under type C.
      v = PyLong_FromLong(static_cast<int8_t>(*p));
      p += 1;
      return v;
    case 'C':
      if (!need(1)) return nullptr;
      v = PyLong_FromLong(*p);
      p += 1;
      return v;
    case 's':
      if (!need(2)) return nullptr;
      v = PyLong_FromLong(loadLE<int16_t>(p));
      p += 2;
      return v;
    case 'S':
      if (!need(2)) return nullptr;
      v = PyLong_FromLong(loadLE<uint16_t>(p));
      p += 2;
      return v;
    case 'i':
      if (!need(4)) return nullptr;
      v = PyLong_FromLong(loadLE<int32_t>(p));
      p += 4;
      return v;
    case 'I':
      if (!need(4)) return nullptr;
      v = PyLong_FromUnsignedLong(loadLE<uint32_t>(p));
      p += 4;
      return v;
    case 'f':
    case 'F':
      if (!need(4)) return nullptr;
      v = PyFloat_FromDouble(loadLE<float>(p));
      p += 4;
      return v;
    case 'd':
    case 'D':
      if (!need(8)) return nullptr;
      v = PyFloat_FromDouble(loadLE<double>(p));
      p += 8;
      return v;
    case 'Z':
    case 'H': {
      // The search stops at limit, so a string that lacks its terminator is reported as damage
      // instead of running into whatever follows the field.
      const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(limit - p)));
      if (!nul) {
        PyErr_SetString(PyExc_ValueError, "Damaged auxiliary data");
        return nullptr;
      }
      // Bytes that are not valid UTF-8 become replacement characters, so one odd tag does not make
      // the whole list fail.
      v = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(p), nul - p, "replace");
      p = nul + 1;
      return v;
    }
    case 'B': {
      if (!need(5)) return nullptr;
      // An array starts with its element type and a 32-bit count, five bytes in all, and the
      // elements carry no type of their own. Type s, count 2 and the bytes 01 00 FF FF give the
      // tuple (1, -1), read by two calls of this same function that each move p on by two.
      const char sub = static_cast<char>(*p);
      const uint32_t count = loadLE<uint32_t>(p + 1);
      p += 5;
      // Every element takes at least one byte: a count beyond the field is damage.
      if (!need(count)) return nullptr;
      PyObject* t = PyTuple_New(count);
      if (!t) return nullptr;
      for (uint32_t i = 0; i < count; ++i) {
        PyObject* item = auxValue(sub, p, limit);
        if (!item) {
          // The slots not yet filled are null, which tuple deallocation accepts, so a partly built
          // array can simply be dropped.
          Py_DECREF(t);
          return nullptr;
        }
        PyTuple_SET_ITEM(t, i, item);
      }
      return t;
    }
    default:
      PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", type);
      return nullptr;
  }
}

// With a tag, returns its value, or None when the read does not have it. Without one, returns a
// list of (tag, value) pairs in stored order. A read that has no stored record gives None in both
// cases.
PyObject* readAux(PyObject* self, PyObject* args) {
  const char* tag = nullptr;
  if (!PyArg_ParseTuple(args, "|s", &tag)) return nullptr;
  Read* read = reachRead(asRead(self));
  if (!read) return nullptr;
  const bam1_t* record = read->storedRecord();
  if (!record) Py_RETURN_NONE;
  const uint8_t* begin = record->aux();
  const uint8_t* limit = begin + record->l_aux;
  if (tag) {
    if (std::strlen(tag) != 2) {
      PyErr_SetString(PyExc_ValueError, "aux: a tag has two characters");
      return nullptr;
    }
    const uint8_t* type = bam_find_tag(record, tag);
    if (!type) Py_RETURN_NONE;
    // bam_find_tag points at the type byte, and the value follows it.
    const uint8_t* p = type + 1;
    return auxValue(static_cast<char>(*type), p, limit);
  }
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  const uint8_t* p = begin;
  // Two tag characters and a type byte are the least an entry needs; a shorter remainder ends the
  // walk without an error.
  while (limit - p >= 3) {
    const char name[3] = {static_cast<char>(p[0]), static_cast<char>(p[1]), 0};
    const char type = static_cast<char>(p[2]);
    p += 3;
    PyObject* value = auxValue(type, p, limit);
    PyObject* key = value ? PyUnicode_FromString(name) : nullptr;
    PyObject* item = key ? Py_BuildValue("NN", key, value) : nullptr;
    if (!item) {
      // The "N" units hand both references over to Py_BuildValue, so value is released here only
      // if the key could not be made and the call never took place.
      if (!key) Py_XDECREF(value);
      Py_DECREF(list);
      return nullptr;
    }
    const int appended = PyList_Append(list, item);
    Py_DECREF(item);
    if (appended < 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyMethodDef readMethods[] = {
    {"aux", readAux, METH_VARARGS, "Auxiliary data"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef readGetSet[] = {
    {"name", readName, nullptr, "read name", nullptr},
    {"group", readGroup, nullptr, "read group", nullptr},
    {"bases", readBases, nullptr, "bases", nullptr},
    {"quals", readQuals, nullptr, "quals", nullptr},
    {"flags", readFlags, nullptr, "flags", nullptr},
    {"cigar", readCigar, nullptr, "cigar", nullptr},
    {"cigar_blocks", readCigarBlocks, nullptr, "cigar blocks", nullptr},
    {"chr", readChr, nullptr, "chr", nullptr},
    {"start", readStart, nullptr, "start", nullptr},
    {"end", readEnd, nullptr, "end", nullptr},
    {"mate_chr", readMateChr, nullptr, "mate_chr", nullptr},
    {"mate_start", readMateStart, nullptr, "mate_start", nullptr},
    {"insert_size", readInsertSize, nullptr, "insert_size", nullptr},
    {"map_qual", readMapQual, nullptr, "map_qual", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot readSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(readDealloc)},
    {Py_tp_methods, readMethods},
    {Py_tp_getset, readGetSet},
    {Py_tp_doc, const_cast<char*>("Read objects")},
    {0, nullptr},
};

PyType_Spec readSpec = {"galvorin.Read", sizeof(ReadObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, readSlots};

// ---- the module ---------------------------------------------------------------------

int moduleClear(PyObject* module) {
  // Can run more than once, through the clear hook and again through moduleFree. Py_CLEAR nulls
  // each pointer, so a second pass does nothing.
  ModuleState* s = static_cast<ModuleState*>(PyModule_GetState(module));
  if (s) {
    Py_CLEAR(s->contextType);
    Py_CLEAR(s->readType);
  }
  return 0;
}

void moduleFree(void* module) { moduleClear(static_cast<PyObject*>(module)); }

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "galvorin", "Galvorin builtin module", sizeof(ModuleState), nullptr, nullptr,
    nullptr, moduleClear, moduleFree,
};

// Makes one read-only mapping per read group, in header order, so that readGroup can index the
// tuple directly. A header without groups gives an empty tuple.
PyObject* buildReadGroups(RunContext* run) {
  if (!run->cache || !run->cache->header()) return nullptr;
  const auto& groups = run->cache->header()->readGroups;
  PyObject* table = PyTuple_New(static_cast<Py_ssize_t>(groups.size()));
  if (!table) return nullptr;
  Py_ssize_t i = 0;
  for (const ReadGroupRecord& g : groups) {
    PyObject* dict = PyDict_New();
    if (!dict) break;
    bool ok = true;
    for (const auto& [tag, value] : g.attributes) {
      PyObject* v = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
      ok = v && PyDict_SetItemString(dict, tag.c_str(), v) == 0;
      Py_XDECREF(v);
      if (!ok) break;
    }
    // The proxy keeps its own reference to the dictionary, so ours is dropped right after, whether
    // or not the proxy was made.
    PyObject* proxy = ok ? PyDictProxy_New(dict) : nullptr;
    Py_DECREF(dict);
    if (!proxy) break;
    PyTuple_SET_ITEM(table, i++, proxy);
  }
  // i counts the filled entries, so any early break shows up here as a shortfall and the partial
  // table is thrown away.
  if (i != static_cast<Py_ssize_t>(groups.size())) {
    Py_DECREF(table);
    return nullptr;
  }
  return table;
}

}  // namespace

PyObject* createGalvorinModule() {
  PyObject* module = PyModule_Create(&moduleDef);
  if (!module) return nullptr;
  ModuleState* s = static_cast<ModuleState*>(PyModule_GetState(module));
  s->contextType = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &contextSpec, nullptr));
  // Skipped when the first type failed, so the single test of readType below covers both.
  s->readType = s->contextType ? reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &readSpec, nullptr))
                               : nullptr;
  // Entering the module in sys.modules lets a script's import statement find it without a file on
  // disk. On failure, dropping the module also releases any type already made, through moduleFree.
  if (!s->readType || PyDict_SetItemString(PyImport_GetModuleDict(), "galvorin", module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

// Needs a module from createGalvorinModule and, if parent is given, a Context object; neither is
// checked for its type. Returns a new reference, or null on failure.
PyObject* newScriptContext(PyObject* module, PyObject* parent, RunContext* run) {
  ModuleState* s = static_cast<ModuleState*>(PyModule_GetState(module));
  if (!s || !s->contextType) {
    PyErr_SetString(PyExc_RuntimeError, "galvorin module is not initialised");
    return nullptr;
  }
  PyObject* o = s->contextType->tp_alloc(s->contextType, 0);
  if (!o) return nullptr;
  ContextObject* c = asContext(o);
  c->run = run;
  // Records the calling thread as owner, so an engine's context has to be created on the thread
  // its walker will run on.
  c->data = new ContextData;
  // A child starts with its parent's extension and shares the read group table instead of
  // rebuilding it. Later changes to the extension on either side do not reach the other.
  if (parent) {
    ContextObject* p = asContext(parent);
    c->extLeft = p->extLeft;
    c->extRight = p->extRight;
    c->readGroups = p->readGroups;
    Py_XINCREF(c->readGroups);
  } else if (run->cache) {
    c->readGroups = buildReadGroups(run);
    if (!c->readGroups) {
      // Runs contextDealloc, which deletes the data allocated above.
      Py_DECREF(o);
      return nullptr;
    }
  }
  return o;
}

// Like the functions below, it casts without a check, so the object must be a Context.
void contextExtension(PyObject* context, uint32_t& left, uint32_t& right) {
  left = asContext(context)->extLeft;
  right = asContext(context)->extRight;
}

uint32_t contextPosition(PyObject* context) { return asContext(context)->position; }

void setContextPosition(PyObject* context, uint32_t position) { asContext(context)->position = position; }

// For an engine's context this has to come before its walker's cache frees the reads. Afterwards
// old Read objects report that they were purged; without it they would still point at freed reads.
void releaseContextBatches(PyObject* context) { releaseBatches(asContext(context)); }

}  // namespace galvorin
