// The extension module's entry point. Nothing runs at import beyond adding the
// classes: graphs, script registrations and workers come into being on first use.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "io/graph_files.hpp"
#include "python/dry_run.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python/policy.hpp"
#include "python/store.hpp"
#include "python/worker_wait.hpp"
#include "script/registry.hpp"

namespace {

constexpr const char* module_version = "0.1.0";

constexpr const char* module_doc =
    "Python bindings of the Marrowvine in-memory graph traversal engine: run Gremlin scripts against\n"
    "a `Graph` and get native Python values back. See `Graph`, `AccessPolicy` and `MarrowvineError`.";

// A null type means that its factory failed with an exception set. Passing that on as -1 lets
// module_exec nest the factory call in the argument.
int add_class(PyObject* module, const char* name, PyObject* type) {
    if (type == nullptr) return -1;
    // PyModule_AddObjectRef takes its own reference; the class keeps the process's.
    return PyModule_AddObjectRef(module, name, type);
}

// Runs each time the interpreter executes a module object made from module_def. It returns 0, or
// -1 with an exception set.
int module_exec(PyObject* module) {
    marrowvine::python::register_snapshot_reader();
    using namespace marrowvine::python;
    // The guarded callback returns an object, so None stands for success and null for failure. The
    // first failing step skips the rest.
    PyObject* done = guarded([&]() -> PyObject* {
               if (!install_worker_hooks()) return nullptr;
               marrowvine::io::install_graph_readers();
               marrowvine::script::registry::install_registered_names();
               if (PyModule_AddStringConstant(module, "__version__", module_version) < 0) return nullptr;
               if (add_class(module, "Graph", graph_type()) < 0) return nullptr;
               if (add_class(module, "AccessPolicy", access_policy_type()) < 0) return nullptr;
               if (add_class(module, "Store", store_type()) < 0) return nullptr;
               if (add_class(module, "DryRunResult", dry_run_result_type()) < 0) return nullptr;
               if (add_class(module, "MarrowvineError", marrowvine_error_type()) < 0) return nullptr;
               if (add_class(module, "PermissionDeniedError", permission_denied_error_type()) < 0) return nullptr;
               if (add_class(module, "CommitRejectedError", commit_rejected_error_type()) < 0) return nullptr;
               if (add_class(module, "ReturnedClosureError", returned_closure_error_type()) < 0) return nullptr;
               Py_RETURN_NONE;
           });
    if (done == nullptr) return -1;
    Py_DECREF(done);
    return 0;
}

// PyInit_marrowvine hands over only the definition, so this slot is what fills the module; without
// it the import would give a module with no classes. The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The zero after the doc string is the size of the per-module state. Multi-phase initialisation
// refuses a negative size.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "marrowvine",
    module_doc,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The import system looks up PyInit_ followed by the module name, so renaming the module means
// renaming this function too. The attribute keeps the symbol exported even when the build hides
// symbols by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_marrowvine() {
    return PyModuleDef_Init(&module_def);
}
