// The Graph methods that move whole graphs through GraphML and GraphSON files.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

// These six functions share CPython's fastcall-with-keywords shape: args holds nargs positional
// values followed by the keyword values, whose names are in the tuple kwnames, which is null when
// no keywords were passed.
PyObject* graph_import_graphml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_export_graphml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_from_graphml(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_import_graphson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_export_graphson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_from_graphson(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Const pointers at namespace scope have internal linkage unless first declared extern, so the
// file that defines these must see these declarations.
extern const char* const import_graphml_doc;
extern const char* const export_graphml_doc;
extern const char* const from_graphml_doc;
extern const char* const import_graphson_doc;
extern const char* const export_graphson_doc;
extern const char* const from_graphson_doc;

}  // namespace marrowvine::python
