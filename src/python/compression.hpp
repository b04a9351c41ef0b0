// The compression methods of the Python Graph: define_compression, compressions,
// drop_compression and recompress.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

// Namespace-scope constants are local to their source file by default; extern gives these texts
// external linkage.
extern const char* const define_compression_doc;
extern const char* const compressions_doc;
extern const char* const drop_compression_doc;
extern const char* const recompress_doc;
// These signatures fit METH_FASTCALL | METH_KEYWORDS: args holds nargs positional values, then the
// keyword values named in kwnames, which is null without keywords.
PyObject* graph_define_compression(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_compressions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_drop_compression(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_recompress(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace marrowvine::python
