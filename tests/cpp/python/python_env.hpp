// The binding's C++ tests embed an interpreter of their own.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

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

}  // namespace marrowvine::python::testing
