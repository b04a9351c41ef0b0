// The members of the Python class Store that deal with a store's history:
// fork, rollback, attic and attic_restore. store.cpp splices their entries
// into the class's method table.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "python/store.hpp"

namespace marrowvine::python {

PyObject* store_fork(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_attic(PyObject* self, PyObject* unused);
PyObject* store_attic_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const store_fork_doc;
extern const char* const store_rollback_doc;
extern const char* const store_attic_doc;
extern const char* const store_attic_restore_doc;

// The open store of a Store object.
std::shared_ptr<StoreSlot> store_slot_of(PyObject* self);

}  // namespace marrowvine::python

// The method table entries, for the class's table.
#define MARROWVINE_STORE_HISTORY_METHODS                                                                          \
  {"fork", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::marrowvine::python::store_fork)),         \
   METH_FASTCALL | METH_KEYWORDS, ::marrowvine::python::store_fork_doc},                                          \
      {"rollback",                                                                                                \
       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::marrowvine::python::store_rollback)),         \
       METH_FASTCALL | METH_KEYWORDS, ::marrowvine::python::store_rollback_doc},                                  \
      {"attic", ::marrowvine::python::store_attic, METH_NOARGS, ::marrowvine::python::store_attic_doc},           \
      {"attic_restore",                                                                                           \
       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::marrowvine::python::store_attic_restore)),    \
       METH_FASTCALL | METH_KEYWORDS, ::marrowvine::python::store_attic_restore_doc},
