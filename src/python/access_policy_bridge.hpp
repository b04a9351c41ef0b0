// The bridge from the Python `policy` argument to the authorizer a script runs
// under: none gives allow-all, an AccessPolicy the core policy with the same
// pairs and file root.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "script/eval_access.hpp"

namespace marrowvine::python {

// True when `policy` is an instance of the module's AccessPolicy class.
bool is_access_policy(PyObject* policy);

// The authorizer of a script request: none given allows everything; a policy
// allows exactly its pairs and confines file paths to its root. Cannot fail.
std::shared_ptr<const script::Authorizer> effective_authorizer(PyObject* policy);

}  // namespace marrowvine::python
