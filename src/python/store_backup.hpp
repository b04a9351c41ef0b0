// The backup members of the Python class Store: backup, open_backup,
// restore_backup, backup_marker and convert.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace marrowvine::python {

PyObject* store_backup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_open_backup(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_restore_backup(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_convert(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* store_backup_marker(PyObject* self, void*);

// {"commit_seq", "taken_at"}; null with the error set.
PyObject* marker_dict(std::uint64_t commit_seq, std::int64_t taken_at);

extern const char store_backup_doc[];
extern const char store_open_backup_doc[];
extern const char store_restore_backup_doc[];
extern const char store_convert_doc[];
extern const char store_backup_marker_doc[];

}  // namespace marrowvine::python
