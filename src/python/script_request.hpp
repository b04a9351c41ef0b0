// The road of one script from Python: execute and query prepare a request with
// the interpreter lock held, run it on the calling thread's script worker with
// the lock released, and turn the answer into Python values or an exception.
#pragma once
#include <initializer_list>
#include <utility>
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lang/value.hpp"
#include "script/eval_access.hpp"
#include "script/eval/eval.hpp"
#include "script/limits.hpp"

namespace marrowvine::python {

// What one script request carries to the worker; the job owns all of it but the script's text,
// which it reads where the caller holds it: every run ends before the call that made it returns.
struct ScriptRequest {
    std::string_view script;
    script::eval::NamedParams parameters;
    std::shared_ptr<const script::Authorizer> authorizer;
    script::ScriptLimits limits;
    // A last change of the request made on the worker, before the run, given the graph.
    std::function<void(ScriptRequest&, const std::shared_ptr<graph::AnyGraph>&)> on_worker;
};

// The checks every script method makes, in order: `script` a str, `params`
// None or a dict, `policy` None or an AccessPolicy. False with TypeError set.
bool check_script_arguments(const char* function, PyObject* script, PyObject* params, PyObject* policy);

// The deepest result nesting a script request accepts, whatever the graph's
// limit says: values are walked level by level on the stack, so a deeper bound
// could let a script reach the engine's internal bound or exhaust that stack.
inline constexpr std::uint64_t max_safe_value_depth = script::kMaxSafeValueDepth;
// The value-depth limit a request runs under: 0 (the default 128) stays 0, a
// larger bound is capped at max_safe_value_depth.
std::uint64_t effective_value_depth(std::uint64_t max_value_depth);

// Copies the limits, converts the parameters, points at the script's text (which `script` holds
// for as long as the request runs) and picks the authorizer. Needs the interpreter lock; false
// with an error set.
bool make_request(PyObject* self, PyObject* script, PyObject* params, PyObject* policy, ScriptRequest& out);
// Its two parts that need no Python value converted: the graph's limits, and the authorizer.
void request_limits(PyObject* self, ScriptRequest& out);
void request_authorizer(PyObject* policy, ScriptRequest& out);

// Traversal values left in a result run to their lists, and a result nested
// deeper than the value-depth limit refused. Runs on the worker.
script::eval::EvalResult materialize_result(lang::ScriptValue value, const script::ScriptLimits& limits);

// The whole request: prepared, evaluated on the worker without the interpreter
// lock, and converted. A new reference, or null with the exception set.
PyObject* run_script(PyObject* self, PyObject* script, PyObject* params, bool atomic, PyObject* policy);
// The same from a request already prepared.
PyObject* run_request(PyObject* self, ScriptRequest request, bool atomic);
// A fixed script of a Graph method, its Python arguments handed over as named parameters (new
// references, consumed), never as script text; `with_params` false passes no parameter dict.
PyObject* run_fixed_script(PyObject* self, const char* script,
                           std::initializer_list<std::pair<const char*, PyObject*>> params, bool with_params,
                           PyObject* policy);
// Whether `policy` is None, absent or an AccessPolicy; the TypeError of `function` otherwise.
bool policy_arg_ok(const char* function, PyObject* policy);
// A Graph method `function(name, policy=None)`: `script` run with the name (a str) as its
// parameter `param`.
PyObject* run_by_name(const char* function, const char* script, const char* param, PyObject* self,
                      PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const execute_doc;
extern const char* const query_doc;
PyObject* graph_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace marrowvine::python
