// The saved-query methods of Graph: each runs one fixed script and hands its
// Python arguments over as named script parameters, never as script text.
#include "python/saved_queries.hpp"

#include "python/access_policy_bridge.hpp"
#include "python/args.hpp"
#include "python/call_args.hpp"
#include "python/exceptions.hpp"
#include "python/script_request.hpp"
#include "script/eval/eval.hpp"

#include <string>
#include <string_view>

namespace marrowvine::python {

const char* const queries_doc =
    "queries($self, folder=None, *, policy=None)\n--\n\n"
    "``graph.queries(folder=None, *, policy=None)``: the saved queries (in ``folder`` and\n"
    "below it), each a ``dict`` with ``name``, ``folder``, ``description``, ``params``\n"
    "(``name``, ``schema``, ``default``, ``required``), ``status`` and ``error``.";
const char* const get_query_doc =
    "get_query($self, name, *, policy=None)\n--\n\n"
    "``graph.get_query(name, *, policy=None)``: the saved query ``name`` as a ``dict`` (the\n"
    "``queries()`` entry plus ``body``, ``dialect``, ``meta``), or ``None``.";
const char* const define_query_doc =
    "define_query($self, spec, *, policy=None)\n--\n\n"
    "``graph.define_query(spec, *, policy=None)``: stores (or replaces) a saved query, like\n"
    "the DSL's ``g.define_query(#{..})``. ``spec`` is a dict with ``name``, ``body`` (the text of\n"
    "one tendril function named like the query) and optionally ``folder``, ``description``,\n"
    "``params`` (parameter name to a type name such as ``\"integer\"``, or to a dict with\n"
    "``schema`` and ``default``) and ``meta``. A refused definition raises ``MarrowvineError``\n"
    "with the engine's diagnostic.";
const char* const drop_query_doc =
    "drop_query($self, name, *, policy=None)\n--\n\n"
    "``graph.drop_query(name, *, policy=None)``: removes the saved query; ``False`` when\n"
    "there is none.";
const char* const call_query_doc =
    "call_query($self, name, params=None, *, policy=None)\n--\n\n"
    "``graph.call_query(name, params=None, *, policy=None)``: calls the saved query ``name``\n"
    "with named arguments (``g.query(name, #{..})``; ``graph.query`` is the alias of\n"
    "``execute``) and returns its result like ``execute`` (a traversal's results as a\n"
    "``list``, a value as it is). The arguments must satisfy the parameter schemas; defaults\n"
    "fill the omitted ones. A saved query never writes.";

namespace {

// The JSON text of a Python object by json.dumps, with str for what JSON cannot hold when asked.
PyObject* sq_json_dumps(PyObject* value, bool str_default) {
    PyObject* json = PyImport_ImportModule("json");
    if (!json) return nullptr;
    PyObject* dumps = PyObject_GetAttrString(json, "dumps");
    Py_DECREF(json);
    if (!dumps) return nullptr;
    PyObject* args = PyTuple_Pack(1, value);
    PyObject* kwargs = nullptr;
    if (args && str_default) {
        kwargs = PyDict_New();
        if (kwargs) PyDict_SetItemString(kwargs, "default", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    }
    PyObject* text = args && (kwargs || !str_default) ? PyObject_Call(dumps, args, kwargs) : nullptr;
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    Py_DECREF(dumps);
    if (text && !PyUnicode_Check(text)) {
        Py_DECREF(text);
        PyErr_SetString(PyExc_TypeError, "json.dumps did not return a str");
        return nullptr;
    }
    return text;
}



PyObject* sq_str(PyObject* s) {
    Py_INCREF(s);
    return s;
}

constexpr const char* const call_query_script = "g.query(query_name, parse_json(query_args))";

// call_query with its arguments made into their script map here rather than read from JSON text:
// the same value, without writing and reading the text. Null with no error set when the
// arguments are not sure to come out the same (the caller then takes the text route).
PyObject* call_with_direct_args(PyObject* self, PyObject* name, PyObject* params, PyObject* policy) {
    ScriptRequest request;
    request_limits(self, request);
    auto args = direct_call_args(params, request.limits);
    if (!args) return nullptr;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (text == nullptr) return nullptr;
    request_authorizer(policy, request);
    request.script = "g.query(query_name, query_args)";
    request.parameters.insert_or_assign("query_name", lang::ScriptValue::string(std::string(text, size)));
    // The arguments were made on this thread: their last reference is let go here after the run, so
    // that their blocks go back to this thread's allocator caches, where the next call makes its own.
    // The worker's hook runs while this thread waits for the run, so it may let go of it too.
    lang::ScriptValue made_here = *args;
    request.parameters.insert_or_assign("query_args", std::move(*args));
    request.on_worker = [&made_here](ScriptRequest& r, const std::shared_ptr<graph::AnyGraph>& graph) {
        // Under a memory limit the run charges the arguments as parse_json makes them: read from text.
        if (!script::eval::script_memory_limit(graph)) return;
        auto& args = std::get<lang::ScriptValue>(r.parameters.at("query_args"));
        std::string json = call_args_json(args);
        args = lang::ScriptValue::string(std::move(json));
        // The map is gone before the run starts, as the run's memory watch counts from there.
        made_here = lang::ScriptValue();
        r.script = call_query_script;
    };
    PyObject* out = run_request(self, std::move(request), false);
    made_here = lang::ScriptValue();
    return out;
}

}  // namespace

PyObject* graph_queries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"folder", "policy"};
        PyObject* argv[2];
        if (!parse_fastcall({"queries", names, 1, 0}, args, nargs, kwnames, argv)) return nullptr;
        if (!absent(argv[0]) && !PyUnicode_Check(argv[0]))
            return argument_type_error("queries", "folder", "str or None", argv[0]), nullptr;
        if (!policy_arg_ok("queries", argv[1])) return nullptr;
        PyObject* folder = absent(argv[0]) ? PyUnicode_FromString("") : sq_str(argv[0]);
        return run_fixed_script(self, "g.queries(query_folder)", {{"query_folder", folder}}, true, argv[1]);
    });
}

PyObject* graph_get_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_by_name("get_query", "g.get_query(query_name)", "query_name", self, args, nargs, kwnames);
}

PyObject* graph_drop_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_by_name("drop_query", "g.drop_query(query_name)", "query_name", self, args, nargs, kwnames);
}

PyObject* graph_call_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"name", "params", "policy"};
        PyObject* argv[3];
        if (!parse_fastcall({"call_query", names, 2, 1}, args, nargs, kwnames, argv)) return nullptr;
        if (!PyUnicode_Check(argv[0])) return argument_type_error("call_query", "name", "str", argv[0]), nullptr;
        if (!absent(argv[1]) && !PyDict_Check(argv[1]))
            return argument_type_error("call_query", "params", "dict or None", argv[1]), nullptr;
        if (!policy_arg_ok("call_query", argv[2])) return nullptr;
        if (!absent(argv[1])) {
            if (PyObject* out = call_with_direct_args(self, argv[0], argv[1], argv[2])) return out;
            if (PyErr_Occurred()) return nullptr;
        }
        PyObject* json = absent(argv[1]) ? PyUnicode_FromString("{}") : sq_json_dumps(argv[1], true);
        if (!json) return nullptr;
        return run_fixed_script(self, call_query_script,
                      {{"query_name", sq_str(argv[0])}, {"query_args", json}}, true, argv[2]);
    });
}

namespace {

// The first parameter after `$self` of a method's text signature ("name($self, first, ...)").
std::string first_parameter(std::string_view signature) {
    const std::size_t from = signature.find(", ") + 2;
    return std::string(signature.substr(from, signature.find_first_of(",)", from) - from));
}

}  // namespace

PyObject* graph_define_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // Callers pass the query definition by the keyword its documented signature shows, and the
        // type error names it: read it from that signature so the two cannot drift apart.
        static const std::string definition = first_parameter(define_query_doc);
        static const char* const names[] = {definition.c_str(), "policy"};
        PyObject* argv[2];
        if (!parse_fastcall({"define_query", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        if (!PyDict_Check(argv[0])) return argument_type_error("define_query", names[0], "dict", argv[0]), nullptr;
        if (!policy_arg_ok("define_query", argv[1])) return nullptr;
        PyObject* json = sq_json_dumps(argv[0], false);
        if (!json) return nullptr;
        PyObject* out = run_fixed_script(self, "g.define_query(parse_json(query_definition))", {{"query_definition", json}}, true, argv[1]);
        if (!out) return nullptr;
        Py_DECREF(out);
        Py_RETURN_NONE;
    });
}

}  // namespace marrowvine::python
