// The binding's C++ tests embed an interpreter of their own.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "python/exceptions.hpp"

namespace marrowvine::python::testing {

class PythonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Py_InitializeEx(0); }
    // The interpreter stays up: finalising it while detached worker threads may
    // still be winding down buys nothing in a test process.
};

// Registered once per test program, however many of its files include this.
inline ::testing::Environment* const python_environment =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

inline std::string repr(PyObject* o) {
    PyObject* r = o ? PyObject_Repr(o) : nullptr;
    std::string out = r ? PyUnicode_AsUTF8(r) : "<error>";
    Py_XDECREF(r);
    return out;
}

// The repr of the pending exception (cleared), and whether it is a MarrowvineError.
inline std::string take_error(bool& marrowvine) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    marrowvine = type != nullptr && PyObject_IsSubclass(type, marrowvine_error_type()) == 1;
    std::string text = value ? repr(value) : "";
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    return text;
}

}  // namespace marrowvine::python::testing
