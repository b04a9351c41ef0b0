// The saved-query methods of the Python Graph: queries, get_query, define_query,
// drop_query and call_query.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

// Pairs each saved-query method's docstring with its entry point, which takes CPython's
// fastcall-with-keywords arguments: positional values first, then the values named by kwnames.
extern const char* const queries_doc;
extern const char* const get_query_doc;
// The signature here also sets the accepted keyword: graph_define_query cuts the text after
// "$self, " up to the next comma or parenthesis, giving "spec".
extern const char* const define_query_doc;
extern const char* const drop_query_doc;
extern const char* const call_query_doc;
PyObject* graph_queries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_get_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_define_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_drop_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_call_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace marrowvine::python
