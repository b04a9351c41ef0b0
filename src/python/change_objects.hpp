// A change set as plain Python data: the dicts, lists, strs, ints, floats, bools and Nones that
// json.loads makes of ChangeSet::serialize's document, with the same keys in the same order,
// built straight from the mutations without writing and parsing the text.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "graph/change.hpp"

namespace marrowvine::python {

// A new reference, or null with an error set. A value the document cannot hold (a non-finite
// float in a schema) raises MarrowvineError "cannot serialize the change set: ...", as the
// document's writer refuses it.
PyObject* change_set_object(const graph::ChangeSet& changes);

}  // namespace marrowvine::python
