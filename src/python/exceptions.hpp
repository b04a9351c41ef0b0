// The module's exception classes, created once per process on first use.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace marrowvine::python {

// Borrowed references; null with a Python error set when creation failed.
PyObject* marrowvine_error_type();
PyObject* permission_denied_error_type();
PyObject* commit_rejected_error_type();
PyObject* returned_closure_error_type();
// The binding layer's own exception for a broken internal invariant. It is not
// a module attribute: callers only ever meet it, never raise it.
PyObject* internal_fault_type();

// Sets the internal-fault exception with `message` and returns null.
PyObject* raise_internal_fault(const char* message);

// Runs `body` (returning a new reference or null) and turns an InternalFault or
// std::bad_alloc escaping it into the matching Python exception, so nothing
// from C++ ever unwinds into the interpreter (only a thread's forced unwinding,
// which the interpreter itself starts, passes).
template <class F>
PyObject* guarded(F&& body);

}  // namespace marrowvine::python

#include "python/exceptions_inl.hpp"
