// The maintenance members of the Python class Store: verify, prune, compact,
// compaction_advice and repair_to. Each converts its arguments, runs one store
// operation in the Store frame and turns the result into plain Python values.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <optional>

#include "persist/store/core/store_core.hpp"

namespace marrowvine::python {

// Runs `core` on the open store in the Store class's frame (interpreter lock released, the
// store's mutex held); false with the Python error set when the store is closed or poisoned
// or `core` returns an error.
bool store_frame_call(PyObject* self,
                      const std::function<std::optional<persist::PersistError>(persist::store::Store&)>& core);

PyObject* store_verify(PyObject* self, PyObject* unused);
PyObject* store_prune(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_compact(PyObject* self, PyObject* unused);
PyObject* store_compaction_advice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_repair_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const store_verify_doc;
extern const char* const store_prune_doc;
extern const char* const store_compact_doc;
extern const char* const store_compaction_advice_doc;
extern const char* const store_repair_to_doc;

}  // namespace marrowvine::python

// The entries of the Store method table.
#define MV_STORE_MAINTENANCE_METHODS                                                                              \
  {"verify", ::marrowvine::python::store_verify, METH_NOARGS, ::marrowvine::python::store_verify_doc},           \
      {"prune", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::marrowvine::python::store_prune)),  \
       METH_FASTCALL | METH_KEYWORDS, ::marrowvine::python::store_prune_doc},                                     \
      {"compact", ::marrowvine::python::store_compact, METH_NOARGS, ::marrowvine::python::store_compact_doc},    \
      {"compaction_advice",                                                                                       \
       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::marrowvine::python::store_compaction_advice)), \
       METH_FASTCALL | METH_KEYWORDS, ::marrowvine::python::store_compaction_advice_doc},                         \
      {"repair_to", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::marrowvine::python::store_repair_to)), \
       METH_FASTCALL | METH_KEYWORDS, ::marrowvine::python::store_repair_to_doc},
