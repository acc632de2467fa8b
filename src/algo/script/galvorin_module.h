// The "galvorin" module every script sees: `galvorin.Context` (region, reference,
// reads of the walker's cache, depth counts, read groups, temporary files) and
// `galvorin.Read` (one aligned read of a batch handed out by a context).
//
// Both types are heap types made per interpreter from the module's own definition, so
// two script groups share no type objects. Scripts only receive instances: the types
// are not module attributes and cannot be instantiated from Python.
//
// Read lifetime: fetch_reads hands out one batch (a shared list of cache pointers);
// each Read object holds it weakly. The context releases its batches at the end of the
// engine's step, at the next algorithm-level fetch_reads and when it dies; a Read of a
// released batch raises RuntimeError "The read has been purged".
//
// Every function here must be called with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstdint>

namespace galvorin {

struct RunContext;

// Creates the module in the current interpreter and enters it in sys.modules as
// "galvorin". Null with a Python error set on failure.
PyObject* createGalvorinModule();

// A new context (owned reference) of `module`: with a parent its extension and read-group
// table are inherited; without, extension (0, 0) and a table from the run's read cache.
// Null with a Python error set on failure.
PyObject* newScriptContext(PyObject* module, PyObject* parent, RunContext* run);

// Context fields the algorithm reads and sets around script calls.
void contextExtension(PyObject* context, uint32_t& left, uint32_t& right);
uint32_t contextPosition(PyObject* context);
void setContextPosition(PyObject* context, uint32_t position);
// Purges every Read handed out by the context.
void releaseContextBatches(PyObject* context);

}  // namespace galvorin
