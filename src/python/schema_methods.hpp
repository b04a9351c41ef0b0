// The schema methods of Graph: read, replace, patch, compare, infer and check
// the graph's schema; documents cross the boundary as JSON text.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

PyObject* graph_get_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_set_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_patch_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_diff_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_infer_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_validate_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_validate_schema_patch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const get_schema_doc;
extern const char* const set_schema_doc;
extern const char* const patch_schema_doc;
extern const char* const diff_schema_doc;
extern const char* const infer_schema_doc;
extern const char* const validate_schema_doc;
extern const char* const validate_schema_patch_doc;

}  // namespace marrowvine::python
