// The extension module's entry point. Classes are added here as their areas land.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

constexpr const char* module_version = "0.1.0";

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "marrowvine",
    "An embeddable property-graph database.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_marrowvine() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    if (PyModule_AddStringConstant(module, "__version__", module_version) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
