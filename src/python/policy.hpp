// The Python class AccessPolicy: an immutable set of allowed (action, resource)
// pairs and an optional file root that a Python program passes as the `policy`
// of a script request.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

namespace marrowvine::python {

struct AccessPolicyObject {
    PyObject_HEAD
    // Bit action * 6 + resource, resources in the Python order (data, schema,
    // file, option, definition, custom).
    std::uint64_t bits;
    // The root's bytes as the operating system takes them; null for none.
    std::string* file_root;
};

// The class object (borrowed), created on first use; null with an error set when it cannot be made.
PyObject* access_policy_type();

}  // namespace marrowvine::python
