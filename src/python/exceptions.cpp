/*
 * Builds the module's exception classes on demand and hands out borrowed pointers to them. The
 * accessors at the end pass a static slot, a dotted name and a doc string to create(), which fills
 * the slot on the first successful call and answers from it afterwards. Derived classes go through
 * subclass(), which obtains MarrowvineError first so that the base exists before the class built
 * on it. When one of these classes cannot be made, the caller gets an InternalFault instead, whose
 * own class comes from the same create(). The slots have no lock of their own, so callers must
 * hold the interpreter lock.
 */
#include "python/exceptions.hpp"

namespace marrowvine::python {
namespace {

constexpr const char* marrowvine_error_doc =
    "Raised for any script/engine error: parse errors, TraverserError, GraphSON/GraphML import errors.\n"
    "\n"
    "Instances carry a `help` attribute with the engine's guidance text when the underlying\n"
    "error has one (None otherwise), and a `cause` attribute that names the cause of a refused\n"
    "store operation (for example \"name_taken\" or \"backup_running\") and is None otherwise.\n"
    "Subclasses: PermissionDeniedError, CommitRejectedError, ReturnedClosureError.";

constexpr const char* permission_denied_doc =
    "Raised when a script makes a request (an action on a resource, such as create on data)\n"
    "that its `policy` does not allow, or uses a file path outside the policy's file root.\n"
    "\n"
    "The denied traversal did not run.";

constexpr const char* commit_rejected_doc =
    "Raised when a commit hook of the graph vetoed the commit: everything the unit changed was\n"
    "rolled back.\n"
    "\n"
    "Python code cannot register commit hooks in this version, so this arises only for a graph\n"
    "whose hooks the embedding host registered outside Python.";

constexpr const char* returned_closure_doc =
    "Raised when a script run as one unit (`atomic=True`, `Graph.dry_run`) returns a closure or\n"
    "function pointer (also inside a list or dict).\n"
    "\n"
    "Everything the script changed was rolled back. Return data instead: run the closure inside\n"
    "the script and return its result.";

constexpr const char* internal_fault_doc =
    "Raised when marrowvine meets a broken internal invariant. Please report it.";

PyObject* fault_slot = nullptr;

// Created with the interpreter lock held and never released in between, so two
// threads cannot both create a class.
PyObject* create(PyObject*& slot, const char* dotted, const char* doc, PyObject* base) {
    if (slot != nullptr) return slot;
    PyObject* type = PyErr_NewExceptionWithDoc(dotted, doc, base, nullptr);
    if (type == nullptr) {
        // raise_internal_fault needs the class kept in fault_slot. Failing to build that very
        // class has to stop here, because going on would enter create() for the same empty slot
        // again and recurse without end. Python's own error stays set for the caller.
        if (&slot == &fault_slot) return nullptr;
        PyErr_Clear();
        return raise_internal_fault("Failed to initialize new exception type.");
    }
    // The class attribute every instance falls back on before the mapping sets its own.
    if (base == nullptr || base == PyExc_RuntimeError) {
        // The subclasses arrive with MarrowvineError as their base, skip this step and inherit the
        // attribute from it. If setting it fails, the slot is still null, so the next call starts
        // over instead of handing out a half-prepared class.
        if (PyObject_SetAttrString(type, "help", Py_None) < 0) {
            Py_DECREF(type);
            return nullptr;
        }
    }
    slot = type;  // kept for the life of the process
    return slot;
}

PyObject* marrowvine_slot = nullptr;
PyObject* permission_slot = nullptr;
PyObject* commit_slot = nullptr;
PyObject* closure_slot = nullptr;

PyObject* subclass(PyObject*& slot, const char* dotted, const char* doc) {
    if (slot != nullptr) return slot;
    PyObject* base = marrowvine_error_type();
    // The failed creation of the base has already set an error, which is passed on unchanged.
    if (base == nullptr) return nullptr;
    return create(slot, dotted, doc, base);
}

}  // namespace

PyObject* marrowvine_error_type() {
    return create(marrowvine_slot, "marrowvine.MarrowvineError", marrowvine_error_doc, nullptr);
}
PyObject* permission_denied_error_type() {
    return subclass(permission_slot, "marrowvine.PermissionDeniedError", permission_denied_doc);
}
PyObject* commit_rejected_error_type() {
    return subclass(commit_slot, "marrowvine.CommitRejectedError", commit_rejected_doc);
}
PyObject* returned_closure_error_type() {
    return subclass(closure_slot, "marrowvine.ReturnedClosureError", returned_closure_doc);
}
PyObject* internal_fault_type() {
    return create(fault_slot, "marrowvine.InternalFault", internal_fault_doc, PyExc_RuntimeError);
}

PyObject* raise_internal_fault(const char* message) {
    PyObject* type = internal_fault_type();
    if (type == nullptr) return nullptr;
    PyErr_SetString(type, message);
    return nullptr;
}

}  // namespace marrowvine::python
