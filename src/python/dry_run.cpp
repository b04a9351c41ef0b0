/*
 * Runs a script on a graph through the engine's dry-run call and hands Python an object holding
 * the result and the would-be changes. Arguments are parsed and turned into a request with the
 * interpreter lock held; the job then runs through run_released() and touches only C++ values.
 * Back in the caller, an error becomes a Python exception, while a success is converted in two
 * steps, the value first and the change set second, and both references go into the new object.
 * The class of that object is a heap type made on first use and kept in a static pointer.
 */
#include "python/dry_run.hpp"

#include <structmember.h>

#include <optional>
#include <string>
#include <utility>

#include "graph/change.hpp"
#include "graph/shared/graph.hpp"
#include "python/args.hpp"
#include "python/change_objects.hpp"
#include "python/convert.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python/script_request.hpp"
#include "python/worker_wait.hpp"
#include "script/eval/eval.hpp"

namespace marrowvine::python {

const char* const dry_run_doc =
    "dry_run($self, script, params=None, *, policy=None)\n"
    "--\n"
    "\n"
    "``graph.dry_run(script, params=None, *, policy=None)``: runs the script as one unit\n"
    "and then ALWAYS rolls everything back, returning a ``DryRunResult`` with ``.result`` and\n"
    "``.changes``.\n"
    "\n"
    "``changes`` is a dict with the keys \"commit_seq\" and \"committed_at\" (both 0: the unit\n"
    "was never committed), \"node_sequence\" and \"edge_sequence\" (the auto-id sequences at the\n"
    "end of the run) and \"mutations\" (one dict per change, in execution order, each with an\n"
    "\"op\" such as \"add_vertex\" or \"set_property\" and its before and after values).\n"
    "\n"
    "The graph is left as it was, except that auto-generated ids the run handed out are not\n"
    "handed out again. No commit hook (journal, store) sees the unit. A traversal returned\n"
    "without a terminal runs inside the dry run, as with ``.to_list()``. A failing script raises\n"
    "as ``execute`` does and returns no change set; a returned closure raises\n"
    "``ReturnedClosureError``. The interpreter lock is released while the script runs.";

namespace {

constexpr const char* result_class_doc =
    "What ``Graph.dry_run`` returns: the script's ``result`` and the would-be ``changes``.\n"
    "\n"
    "The object is immutable; more fields may be added in later versions.";

// T_OBJECT_EX raises AttributeError when the field is null, so an object whose fields were cleared
// by the collector does not hand out a null pointer.
PyMemberDef result_members[] = {
    {"result", T_OBJECT_EX, offsetof(DryRunResultObject, result), READONLY,
     "What ``execute`` would have returned, as native Python values."},
    {"changes", T_OBJECT_EX, offsetof(DryRunResultObject, changes), READONLY,
     "The would-be change set as plain data: "
     "{\"commit_seq\": 0, \"committed_at\": 0, \"node_sequence\": int, \"edge_sequence\": int,\n"
     "\"mutations\": [{\"op\": \"add_vertex\", ...}, ...]}."},
    {nullptr, 0, 0, 0, nullptr},
};

// An instance of a heap type owns a reference to its type, so the type is visited too; without
// that the collector could not account for cycles running through the class.
int result_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* o = reinterpret_cast<DryRunResultObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(o->result);
    Py_VISIT(o->changes);
    return 0;
}

// Used by the collector and by result_dealloc(). Py_CLEAR nulls the field before dropping the
// reference, so code run by that drop sees null and a second call does nothing.
int result_clear(PyObject* self) {
    auto* o = reinterpret_cast<DryRunResultObject*>(self);
    Py_CLEAR(o->result);
    Py_CLEAR(o->changes);
    return 0;
}

// The order matters: the type is read while the object still exists, the collector stops tracking
// the object before its fields go, and the reference to the type is dropped last because tp_free
// is reached through it.
void result_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    result_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A missing or unreadable change set is shown as 0 mutations instead of failing the repr. With the
// result 7 and one change the text is DryRunResult(result=7, changes=<1 mutation>); counts of 0 or
// 2 take the plural.
PyObject* result_repr(PyObject* self) {
    auto* o = reinterpret_cast<DryRunResultObject*>(self);
    Py_ssize_t count = 0;
    PyObject* mutations = o->changes ? PyMapping_GetItemString(o->changes, "mutations") : nullptr;
    if (mutations != nullptr) {
        count = PyObject_Length(mutations);
        Py_DECREF(mutations);
    }
    // The pointer is only compared with null here, its reference being gone already. A length of
    // -1 comes with an error set, which must be cleared before a string is returned.
    if (mutations == nullptr || count < 0) {
        PyErr_Clear();
        count = 0;
    }
    return PyUnicode_FromFormat("DryRunResult(result=%R, changes=<%zd %s>)", o->result ? o->result : Py_None, count,
                                count == 1 ? "mutation" : "mutations");
}

PyType_Slot result_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(result_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(result_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(result_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
    {Py_tp_members, result_members},
    {Py_tp_doc, const_cast<char*>(result_class_doc)},
    {0, nullptr},
};

// Python code cannot call the class, so new_dry_run_result(), which allocates through tp_alloc, is
// where instances are made and both fields get filled.
PyType_Spec result_spec = {
    "marrowvine.DryRunResult",
    sizeof(DryRunResultObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    result_slots,
};

// Owns the reference PyType_FromSpec returned; callers borrow it. A failed creation leaves it
// null, so the next call tries again.
PyObject* result_class = nullptr;

// Steals both references, also on failure.
PyObject* new_dry_run_result(PyObject* result, PyObject* changes) {
    PyObject* type = dry_run_result_type();
    if (type == nullptr) {
        Py_DECREF(result);
        Py_DECREF(changes);
        return nullptr;
    }
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    // tp_alloc zeroes the fields and takes the instance's reference to its type, the one
    // result_dealloc() gives back.
    PyObject* self = t->tp_alloc(t, 0);
    if (self == nullptr) {
        Py_DECREF(result);
        Py_DECREF(changes);
        return nullptr;
    }
    auto* o = reinterpret_cast<DryRunResultObject*>(self);
    o->result = result;
    o->changes = changes;
    return self;
}

// The order fixes the indexes in argv: 0 is script, 1 is params and 2 is policy.
constexpr const char* const dry_run_names[] = {"script", "params", "policy"};

using DryRunAnswer = std::expected<std::pair<lang::ScriptValue, graph::ChangeSet>, lang::ScriptEvalError>;

}  // namespace

PyObject* dry_run_result_type() {
    if (result_class != nullptr) return result_class;
    PyObject* type = PyType_FromSpec(&result_spec);
    if (type == nullptr) return nullptr;
    result_class = type;  // kept for the life of the process
    return result_class;
}

PyObject* graph_dry_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[3];
        if (!parse_fastcall({"dry_run", dry_run_names, 2, 1}, args, nargs, kwnames, argv)) return nullptr;
        if (!check_script_arguments("dry_run", argv[0], argv[1], argv[2])) return nullptr;
        ScriptRequest request;
        if (!make_request(self, argv[0], argv[1], argv[2], request)) return nullptr;
        // The job owns this shared pointer, so the graph stays alive while the script runs even if
        // the Python object goes away.
        std::shared_ptr<graph::AnyGraph> shared = graph_of(self).shared();
        // Mutable because the body moves its captures out; the job is therefore good for one run
        // only.
        auto job = [shared = std::move(shared), request = std::move(request)]() mutable -> DryRunAnswer {
            DryRunAnswer answer = script::eval::eval_value_dry_run(
                std::move(shared), request.script, std::move(request.parameters), request.limits,
                std::move(request.authorizer));
            // A result Python cannot take is named as scripts name its type.
            if (answer) {
                // This runs inside the job, after the dry run has returned, and replaces the whole
                // answer, so the change set is dropped along with a result that has no Python
                // form.
                if (auto ok = check_convertible(answer->first); !ok) return DryRunAnswer(std::unexpected(std::move(ok.error())));
            }
            return answer;
        };
        // Two layers of failure: an empty optional means there is no answer to map and null is
        // returned with no exception raised here, while an answer holding an error goes through
        // map_eval_error().
        std::optional<DryRunAnswer> answer = run_released(std::move(job));
        if (!answer) return nullptr;
        if (!*answer) return raise_exception(map_eval_error(answer->error()));
        // These names refer into the answer itself, so the value can be moved out without a copy
        // while the changes stay readable for change_set_object().
        auto& [value, changes] = **answer;
        PyObject* result = dynamic_to_pyobject(std::move(value));
        if (result == nullptr) return nullptr;
        PyObject* parsed = change_set_object(changes);
        if (parsed == nullptr) {
            Py_DECREF(result);
            return nullptr;
        }
        // Takes over both references even when it fails, so nothing is released after this call.
        return new_dry_run_result(result, parsed);
    });
}

}  // namespace marrowvine::python
