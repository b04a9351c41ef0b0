// Graph.dry_run and the class DryRunResult: a script run as one unit that is
// always rolled back, answered with its result and the would-be change set.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

struct DryRunResultObject {
    PyObject_HEAD
    PyObject* result;   // what execute would have returned
    PyObject* changes;  // the change set as plain data
};

// The class object (borrowed), created on first use; null with an error set.
PyObject* dry_run_result_type();

extern const char* const dry_run_doc;
PyObject* graph_dry_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace marrowvine::python
