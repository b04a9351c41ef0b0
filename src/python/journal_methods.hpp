// Graph.mark, Graph.start_journal and Graph.recover: the journal of a live graph
// and the rebuilding of a graph from a packed snapshot and journal files.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

extern const char* const graph_mark_doc;
extern const char* const graph_start_journal_doc;
extern const char* const graph_recover_doc;
PyObject* graph_mark(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_start_journal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_recover(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace marrowvine::python
