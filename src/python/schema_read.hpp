// Graph.get_schema: the stored schema as a dict, read on the calling thread.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

extern const char* const get_schema_doc;
PyObject* graph_get_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace marrowvine::python
