/*
 * Takes a script from a Python call to the worker and brings its answer back. execute and query
 * check their arguments in script_method, methods with a built-in script enter through
 * run_fixed_script, and both meet in run_script, which fills a ScriptRequest while the interpreter
 * lock is held. run_request moves that request into a job, converts finished parts of a long list
 * while it waits, and then maps the answer to Python objects or an exception. Whether Python can
 * take the result is checked inside the job, so that a refusal comes back as a script error.
 */
#include "python/script_request.hpp"

#include <algorithm>

#include "graph/shared/graph.hpp"
#include "lang/map.hpp"
#include "python/access_policy_bridge.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python/worker_wait.hpp"
#include "script/eval/checks.hpp"
#include "script/terminal/row_parts.hpp"

namespace marrowvine::python {

const char* const execute_doc =
    "execute($self, script, params=None, *, atomic=False, policy=None)\n"
    "--\n"
    "\n"
    "``graph.execute(script, params=None, *, atomic=False, policy=None)``: evaluates a\n"
    "script against this graph and returns its result as native Python values.\n"
    "\n"
    "``params`` is a dict of scalar values (int, float, str, bool, None, uuid.UUID), each bound\n"
    "as a script variable of its name and all together as the ``params`` map.\n"
    "\n"
    "With ``atomic=False`` (the default) every traversal runs as its own unit: a failing\n"
    "traversal rolls back only itself, and the statements before it keep their changes. With\n"
    "``atomic=True`` the whole script is one unit, rolled back as a whole when it fails, and no\n"
    "other reader or writer of the graph runs meanwhile.\n"
    "\n"
    "``policy`` is an ``AccessPolicy`` limiting what the script may do; None (the default)\n"
    "allows everything, since a Python program is a trusted local host.\n"
    "\n"
    "A failing script raises ``MarrowvineError`` or one of its subclasses. The interpreter lock\n"
    "is released while the script runs, so other Python threads go on meanwhile; the calling\n"
    "thread takes it back for short spells to convert a long result list a part at a time.\n"
    "\n"
    "Ctrl-C stops a script run from the main thread: the script is cancelled, its running unit\n"
    "rolled back, and ``KeyboardInterrupt`` raised (likewise any exception a signal handler\n"
    "raises meanwhile). Running out of memory raises ``MemoryError``.";

const char* const query_doc =
    "query($self, script, params=None, *, atomic=False, policy=None)\n"
    "--\n"
    "\n"
    "``graph.query(script, params=None, *, atomic=False, policy=None)``: identical to\n"
    "``execute``, offered as a read-oriented alias for call sites that only run queries.\n"
    "\n"
    "It does not restrict the script by itself: pass the read-only ``AccessPolicy`` as\n"
    "``policy`` for that.";

// argument_type_error() sets the TypeError and gives false, so returning its result both reports
// and refuses. The first bad argument wins: with script=1 and params=2 the error names script.
bool check_script_arguments(const char* function, PyObject* script, PyObject* params, PyObject* policy) {
    if (!PyUnicode_Check(script)) return argument_type_error(function, "script", "str", script);
    if (!absent(params) && !PyDict_Check(params)) return argument_type_error(function, "params", "dict or None", params);
    if (!absent(policy) && !is_access_policy(policy))
        return argument_type_error(function, "policy", "AccessPolicy or None", policy);
    return true;
}

std::uint64_t effective_value_depth(std::uint64_t max_value_depth) {
    return max_value_depth == 0 ? 0 : std::min(max_value_depth, max_safe_value_depth);
}

// The cap is applied to the request's own copy; the graph keeps the limit it was given. A graph
// limit of max_safe_value_depth + 1 runs as max_safe_value_depth, and one of 5 runs as 5.
void request_limits(PyObject* self, ScriptRequest& out) {
    out.limits = graph_of(self).run_limits();
    out.limits.max_value_depth = effective_value_depth(out.limits.max_value_depth);
}

void request_authorizer(PyObject* policy, ScriptRequest& out) {
    // No policy: the run allows everything, with the worker's own share of that authorizer.
    out.authorizer = absent(policy) ? nullptr : effective_authorizer(policy);
}

// Checks no argument types for itself, so callers do that first. On false, out may be partly
// filled and must not be run.
bool make_request(PyObject* self, PyObject* script, PyObject* params, PyObject* policy, ScriptRequest& out) {
    request_limits(self, out);
    if (!params_from_dict(params, out.parameters)) return false;
    Py_ssize_t size = 0;
    // The bytes belong to the str object, which caches its UTF-8 form, and out.script only points
    // at them: the caller must keep its reference to script until the run has ended. A str with a
    // lone surrogate has no UTF-8 form and fails here with the exception set.
    const char* text = PyUnicode_AsUTF8AndSize(script, &size);
    if (text == nullptr) return false;
    out.script = std::string_view(text, static_cast<size_t>(size));
    request_authorizer(policy, out);
    return true;
}

// Used on the non-atomic path only; an atomic run materialises its result within its unit. Of the
// limits only the depth bound matters here, already capped by request_limits.
script::eval::EvalResult materialize_result(lang::ScriptValue value, const script::ScriptLimits& limits) {
    // The traversal values run through the terminals' common run path (to_list).
    return script::eval::materialize_traversals(std::move(value), limits.max_value_depth);
}

// Does not check the policy's type, so callers do it beforehand, as run_by_name does with
// policy_arg_ok. When with_params is false the list must be empty, since there is no dict to put
// values in.
PyObject* run_fixed_script(PyObject* self, const char* script,
                           std::initializer_list<std::pair<const char*, PyObject*>> params, bool with_params,
                           PyObject* policy) {
    PyObject* dict = nullptr;
    bool ok = true;
    if (with_params) {
        dict = PyDict_New();
        ok = dict != nullptr;
    }
    // Goes through the whole list even after a failure, because each value is a reference this
    // function has to release. With a good value, a null one and another good one, the first is
    // stored, the null clears ok, and the third is only released. Callers can thus pass freshly
    // made objects without testing each for null.
    for (const auto& [name, value] : params) {
        if (ok && (!value || PyDict_SetItemString(dict, name, value) != 0)) ok = false;
        Py_XDECREF(value);
    }
    PyObject* text = ok ? PyUnicode_FromString(script) : nullptr;
    PyObject* out = text ? run_script(self, text, dict, false, policy) : nullptr;
    // Released only now because the request read the script's text straight from this object
    // during the run.
    Py_XDECREF(text);
    Py_XDECREF(dict);
    return out;
}

bool policy_arg_ok(const char* function, PyObject* policy) {
    if (!absent(policy) && !is_access_policy(policy))
        return argument_type_error(function, "policy", "AccessPolicy or None", policy);
    return true;
}

PyObject* run_by_name(const char* function, const char* script, const char* param, PyObject* self,
                      PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"name", "policy"};
        PyObject* argv[2];
        if (!parse_fastcall({function, names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        if (!PyUnicode_Check(argv[0])) return argument_type_error(function, "name", "str", argv[0]), nullptr;
        if (!policy_arg_ok(function, argv[1])) return nullptr;
        // argv holds borrowed references while run_fixed_script consumes the one it is given;
        // without this the caller's own reference would be dropped.
        Py_INCREF(argv[0]);
        return run_fixed_script(self, script, {{param, argv[0]}}, true, argv[1]);
    });
}

namespace {

// A result's script value goes back to the worker to be dropped, while this thread goes on with
// the Python objects. Its blocks came from the worker's allocator: released there they refill that
// thread's caches for its next run, where released on this thread they would go through the
// allocator's slow paths on both threads.
void drop_on_worker(lang::ScriptValue value) {
    // A small result costs less to drop here than handing it over.
    constexpr std::size_t kItems = 256;
    // Items not made into script values yet are counted as they are (reading them would make them).
    std::size_t deferred = 0;
    {
        // The read is confined to this block, so it has ended before the value is inspected
        // further or moved.
        const lang::DeferredItemsRead read(value);
        if (read.items() != nullptr) deferred = read.items()->size();
    }
    // The test for deferred == 0 must stay ahead of as_array(), which would otherwise make the
    // very items being counted. A list of 256 items is handed over, one of 255 is dropped here;
    // 100 deferred items settle the array case without touching it.
    const bool large = deferred >= kItems || (deferred == 0 && value.is_array() && value.as_array().size() >= kItems) ||
                       (value.is_map() && value.as_map().size() >= kItems);
    if (!large) return;
    try {
        auto task = std::make_shared<worker_detail::Task>();
        task->body = [held = std::move(value)]() {};  // dropped with the job, on the worker
        // No worker: the value is dropped with the task, on this thread.
        (void)worker_detail::post_task(std::move(task));
    } catch (...) {
        // No memory for the task: the value is dropped here.
    }
}

}  // namespace

PyObject* run_script(PyObject* self, PyObject* script, PyObject* params, bool atomic, PyObject* policy) {
    ScriptRequest request;
    if (!make_request(self, script, params, policy, request)) return nullptr;
    return run_request(self, std::move(request), atomic);
}

// Needs the interpreter lock on entry, and request.script must point at text that outlives the
// call. The job takes over the graph handle and the request, while parts stays on this stack, used
// by the job through its sink and by this thread through convert_parts.
PyObject* run_request(PyObject* self, ScriptRequest request, bool atomic) {
    std::shared_ptr<graph::AnyGraph> shared = graph_of(self).shared();
    // A long result list is converted a part at a time while the script still runs. The job ends
    // before run_released() returns, so it may point to `parts`.
    ConvertedParts parts;
    auto job = [shared = std::move(shared), request = std::move(request), atomic, sink = parts.sink()]() mutable {
        // Lives until the job returns, so it covers the evaluation as well as the materialising
        // after it.
        const script::terminal::RowPartSinkScope hand_on(sink);
        if (request.on_worker) request.on_worker(request, shared);
        // Copied after on_worker, so limits changed there count for both the evaluation and the
        // materialising.
        const script::ScriptLimits limits = request.limits;
        if (atomic) {
            // Materialised inside the unit: a traversal failing there rolls everything back.
            // A result Python cannot take is found there too, before the unit commits.
            return script::eval::eval_value_atomic_materialized(std::move(shared), request.script,
                                                                std::move(request.parameters), limits,
                                                                std::move(request.authorizer), check_convertible);
        }
        auto value = script::eval::eval_value_with_limits(std::move(shared), request.script,
                                                          std::move(request.parameters), limits,
                                                          std::move(request.authorizer));
        // A failed evaluation goes back as it is, with nothing to materialise.
        if (!value) return value;
        auto done = materialize_result(std::move(*value), limits);
        if (done) {
            // Without atomic this check comes after the script's traversals have run as units of
            // their own, so a refusal here raises an error but does not undo their changes.
            if (auto ok = check_convertible(*done); !ok) return script::eval::EvalResult(std::unexpected(std::move(ok.error())));
        }
        return done;
    };
    const WaitPoll convert_parts = [&parts]() { return parts.convert_new(); };
    std::optional<script::eval::EvalResult> answer = run_released(std::move(job), &convert_parts);
    // Two layers are told apart: an empty optional means the run gave no answer, and null goes out
    // with the exception run_released() is relied on to have set; an error inside the answer is
    // the script's own failure, mapped here.
    if (!answer) return nullptr;
    if (!*answer) return raise_exception(map_eval_error(answer->error()));
    // May be null when a conversion fails; the parts are finished and the value dropped all the
    // same, and null is returned last.
    PyObject* out = pyobject_of(**answer, &parts);
    parts.finish();
    drop_on_worker(std::move(**answer));
    return out;
}

namespace {

constexpr const char* const script_names[] = {"script", "params", "atomic", "policy"};

PyObject* script_method(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[4];
        // The 2 and 1 follow the documented signature: script and params may be given by position,
        // and only script is required.
        if (!parse_fastcall({function, script_names, 2, 1}, args, nargs, kwnames, argv)) return nullptr;
        if (!PyUnicode_Check(argv[0])) return argument_type_error(function, "script", "str", argv[0]), nullptr;
        if (!absent(argv[1]) && !PyDict_Check(argv[1]))
            return argument_type_error(function, "params", "dict or None", argv[1]), nullptr;
        bool atomic = false;
        // atomic stays false when the argument is absent, the documented default.
        if (!optional_bool(function, "atomic", argv[2], atomic)) return nullptr;
        if (!absent(argv[3]) && !is_access_policy(argv[3]))
            return argument_type_error(function, "policy", "AccessPolicy or None", argv[3]), nullptr;
        return run_script(self, argv[0], argv[1], atomic, argv[3]);
    });
}

}  // namespace

// Differs from graph_query only in the function name shown in argument errors.
PyObject* graph_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return script_method("execute", self, args, nargs, kwnames);
}

PyObject* graph_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return script_method("query", self, args, nargs, kwnames);
}

}  // namespace marrowvine::python
