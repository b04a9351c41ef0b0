/*
 * Implements the Python class Graph on top of a shared graph handle, together with the script
 * limits that belong to one Python object. A constructor call parses its keywords, amends the
 * execution policy of a plain TraversalGraph, wraps that in a Graph and finally places it in a
 * Python object through holding(), which takes over ownership. Methods reach the C++ value again
 * with graph_of(self). The limits and the shortcut switch are guarded by the object's mutex,
 * whereas the class object itself relies on the interpreter lock. Entry points that can throw run
 * inside guarded(), which turns C++ exceptions into Python ones.
 */
#include "python/graph.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "base/quoting.hpp"
#include "python/args.hpp"
#include "python/dry_run.hpp"
#include "python/exceptions.hpp"
#include "python/graph_io.hpp"
#include "python/journal_methods.hpp"
#include "python/script_request.hpp"
#include "python/saved_queries.hpp"
#include "python/compression.hpp"
#include "python/schema_methods.hpp"

namespace marrowvine::python {

std::unique_ptr<Graph> Graph::wrap(graph::TraversalGraph graph) {
    return std::make_unique<Graph>(graph::shared::Graph::new_(std::move(graph)));
}

script::ScriptLimits Graph::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

script::ScriptLimits Graph::run_limits() const {
    std::lock_guard lock(mutex_);
    // The switch is stored apart from limits_ because set_limits replaces that struct as a whole.
    // Merging it in here means that a later set_limits call cannot turn shortcuts back on by
    // accident.
    script::ScriptLimits out = limits_;
    out.shortcuts = shortcuts_;
    return out;
}

void Graph::set_limits(std::optional<std::uint64_t> max_operations, std::optional<std::uint64_t> max_string_size,
                       std::optional<std::uint64_t> max_array_size, std::optional<std::uint64_t> max_map_size,
                       std::optional<std::uint64_t> max_value_depth, bool unlimited) {
    // Nothing carries over from the previous limits. After set_limits(max_map_size=10), a call of
    // set_limits(max_operations=500) leaves max_operations at 500 and max_map_size back at its
    // default. A given 0 is stored as 0, since the tests below ask whether a value is present and
    // not whether it is nonzero.
    script::ScriptLimits next = unlimited ? script::ScriptLimits::unlimited() : script::ScriptLimits{};
    if (max_operations) next.max_operations = *max_operations;
    if (max_string_size) next.max_string_size = *max_string_size;
    if (max_array_size) next.max_array_size = *max_array_size;
    if (max_map_size) next.max_map_size = *max_map_size;
    if (max_value_depth) next.max_value_depth = *max_value_depth;
    // Set after both starting points and the keywords, so unlimited=True does not lift the bound
    // on call levels.
    next.max_call_levels = 32;
    // The new limits are complete before the lock is taken. A concurrent limits() or run_limits()
    // therefore sees either the old set or the new one, never a mixture.
    std::lock_guard lock(mutex_);
    limits_ = next;
}

bool Graph::shortcuts() const {
    std::lock_guard lock(mutex_);
    return shortcuts_;
}

void Graph::set_shortcuts(bool on) {
    std::lock_guard lock(mutex_);
    shortcuts_ = on;
}

namespace {

constexpr const char* memory_limit_type_message = "memory_limit must be an int (bytes), \"auto\" or None";

// Sets the ValueError and returns false, so that memory_limit_value can return the call directly.
// `shown` is the rejected value as it should appear in the message.
bool not_positive(std::string_view shown) {
    std::string message =
        fmt::format("memory_limit must be a positive number of bytes or \"auto\", got {}", shown);
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return false;
}

}  // namespace

bool memory_limit_value(PyObject* memory_limit, std::optional<value::ElementProperty>& out) {
    out.reset();
    // An absent keyword succeeds with `out` empty, which with_memory_budget reads as "no limit
    // asked for".
    if (absent(memory_limit)) return true;
    if (PyUnicode_Check(memory_limit)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(memory_limit, &size);
        if (text == nullptr) return false;
        std::string_view given(text, static_cast<size_t>(size));
        // Only a text of four bytes can be "auto", so others skip the copy. The comparison ignores
        // ASCII case: "AUTO" is lowered to "auto" and accepted. The string "1024" also has four
        // bytes but does not match, so it ends in the ValueError below, as numbers must be passed
        // as an int.
        if (given.size() == 4) {
            std::string lower(given);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (lower == "auto") {
                out = value::ElementProperty::string("auto");
                return true;
            }
        }
        return not_positive(base::quoting::quoted_name(given));
    }
    // Floats are refused even when whole, so 1024.0 is a TypeError. Other objects that implement
    // __index__ are accepted like an int.
    if (PyFloat_Check(memory_limit) || !PyIndex_Check(memory_limit)) {
        PyErr_SetString(PyExc_TypeError, memory_limit_type_message);
        return false;
    }
    PyObject* index = PyNumber_Index(memory_limit);
    if (index == nullptr) return false;
    int overflow = 0;
    // An int outside the 64-bit range returns -1 with `overflow` nonzero and no Python error,
    // while a real failure returns -1 with an error set. A plain -1 has neither, passes both
    // checks and is then refused as not positive. For example 2**70 ends in the TypeError, and 0
    // and -1 in the ValueError.
    long long n = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (n == -1 && PyErr_Occurred()) return false;
    if (overflow != 0) {
        PyErr_SetString(PyExc_TypeError, memory_limit_type_message);
        return false;
    }
    if (n <= 0) return not_positive(std::to_string(n));
    out = value::ElementProperty::integer(n);
    return true;
}

bool with_memory_budget(graph::TraversalGraph& graph, PyObject* memory_limit,
                        std::optional<std::uint64_t> memory_headroom) {
    std::optional<value::ElementProperty> limit;
    if (!memory_limit_value(memory_limit, limit)) return false;
    // Without a limit there is nothing to put in the policy. The graph then stays untouched, and a
    // headroom given on its own is an error.
    if (!limit) {
        if (!memory_headroom) return true;
        PyErr_SetString(PyExc_ValueError, "memory_headroom applies only to memory_limit=\"auto\"");
        return false;
    }
    // The policy is amended as a local value and handed back below. The early returns above
    // therefore leave the graph's policy as it was.
    graph::ExecutionPolicy policy = graph.execution_policy();
    policy.set_default("memory.limit", std::move(*limit));
    if (memory_headroom) {
        // The property holds a signed 64-bit integer, but the headroom arrives unsigned. Clamping
        // keeps the cast from turning negative: 2**64 - 1 becomes 2**63 - 1, and smaller values up
        // to that bound pass unchanged.
        constexpr std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        policy.set_default("memory.headroom",
                           value::ElementProperty::integer(static_cast<std::int64_t>(std::min(*memory_headroom, cap))));
    }
    // The graph is moved out and the result is assigned back to the same reference, so the
    // caller's object remains the one to use.
    graph = std::move(graph).with_execution_policy(std::move(policy));
    return true;
}

namespace {

// CPython takes the text before the "--" line as the signature for introspection and shows the
// rest as the doc string. The marker and the blank line after it must stay exactly in this form,
// here and in the method docs.
constexpr const char* graph_doc =
    "Graph(*, memory_limit=None, memory_headroom=None)\n"
    "--\n"
    "\n"
    "A Marrowvine graph. Scripts run against it through ``execute``/``query`` (and ``dry_run``\n"
    "to preview their changes); results come back as native Python values.\n"
    "\n"
    "``memory_limit`` bounds the memory of the graph's traversals: a positive number of bytes,\n"
    "or \"auto\" for the container's memory limit less ``memory_headroom`` bytes (by default a\n"
    "tenth of the container limit, at least 64 MiB and at most half of it). None (the default)\n"
    "sets no limit. ``memory_headroom`` applies only to ``memory_limit=\"auto\"``.";

constexpr const char* set_limits_doc =
    "set_limits($self, *, max_operations=None, max_string_size=None, max_array_size=None, max_map_size=None, "
    "max_value_depth=None, unlimited=False)\n"
    "--\n"
    "\n"
    "``graph.set_limits(*, max_operations=None, max_string_size=None, max_array_size=None, "
    "max_map_size=None, max_value_depth=None, unlimited=False)``: changes the resource limits\n"
    "of the scripts this graph runs.\n"
    "\n"
    "Every call starts from the defaults: max_operations 10,000,000, max_string_size 16 MiB,\n"
    "max_array_size 100,000, max_map_size 100,000, max_value_depth 128 (call levels stay 32).\n"
    "``unlimited=True`` starts from no limit on operations and sizes instead; each keyword given\n"
    "then replaces its field. 0 means no limit for the four size limits, and the default 128 for\n"
    "``max_value_depth``. A script that hits a limit raises ``MarrowvineError`` whose ``help``\n"
    "names the field to raise. The limits apply to the scripts started after the call.";

constexpr const char* tinkerpop_modern_doc =
    "tinkerpop_modern(*, memory_limit=None, memory_headroom=None)\n"
    "--\n"
    "\n"
    "``Graph.tinkerpop_modern(*, memory_limit=None, memory_headroom=None)``: the standard\n"
    "TinkerPop \"modern\" toy graph (6 vertices, 6 edges).\n"
    "\n"
    "Persons marko, vadas, josh and peter with name and age, software lop and ripple with name\n"
    "and lang, joined by knows and created edges with a weight. The keywords are those of\n"
    "``Graph()``.";

// The position of a name here is its index in argv: 0 is memory_limit and 1 is memory_headroom.
// with_constructor_keywords relies on this order.
constexpr const char* const constructor_names[] = {"memory_limit", "memory_headroom"};

// The constructor's keywords (constructor_names, parsed into `argv`) applied to `graph`.
bool with_constructor_keywords(const char* method, PyObject* const (&argv)[2], graph::TraversalGraph& graph) {
    std::optional<std::uint64_t> headroom;
    if (!optional_u64(method, "memory_headroom", argv[1], headroom)) return false;
    return with_memory_budget(graph, argv[0], headroom);
}

// A new object of `type` holding `graph`, or null with an error set.
PyObject* holding(PyTypeObject* type, std::unique_ptr<Graph> graph) {
    // Ownership moves to the Python object only after the allocation has succeeded. When it fails,
    // the unique_ptr still owns the Graph and frees it on return.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<GraphObject*>(self)->value = graph.release();
    return self;
}

PyObject* graph_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[2];
        if (!parse_tuple_dict({"Graph", constructor_names, 0, 0}, args, kwargs, argv)) return nullptr;
        // The budget is applied while the graph is still a local value, before wrap() makes it
        // shared, so no write guard is needed here.
        graph::TraversalGraph graph;
        if (!with_constructor_keywords("Graph", argv, graph)) return nullptr;
        return holding(type, Graph::wrap(std::move(graph)));
    });
}

void graph_dealloc(PyObject* self) {
    // The class is created from a spec, so each instance holds a reference to it. The type pointer
    // is read before the object's memory is freed, and the reference is dropped last because
    // tp_free is still reached through the type.
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<GraphObject*>(self)->value;
    reinterpret_cast<GraphObject*>(self)->value = nullptr;
    type->tp_free(self);
    Py_DECREF(type);
}

// The first five names follow the parameter order of Graph::set_limits, and the loop below uses
// one index for the name, the argument and the parsed value. Reordering them here alone would
// assign limits to the wrong fields.
constexpr const char* const set_limits_names[] = {"max_operations", "max_string_size", "max_array_size",
                                                  "max_map_size",   "max_value_depth", "unlimited"};

PyObject* graph_set_limits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[6];
        if (!parse_fastcall({"set_limits", set_limits_names, 0, 0}, args, nargs, kwnames, argv)) return nullptr;
        // All six arguments are converted before the Graph is touched, so a bad keyword raises and
        // leaves the current limits in force.
        std::optional<std::uint64_t> values[5];
        for (int i = 0; i < 5; ++i)
            if (!optional_u64("set_limits", set_limits_names[i], argv[i], values[i])) return nullptr;
        bool unlimited = false;
        if (!optional_bool("set_limits", "unlimited", argv[5], unlimited)) return nullptr;
        graph_of(self).set_limits(values[0], values[1], values[2], values[3], values[4], unlimited);
        Py_RETURN_NONE;
    });
}

constexpr const char* set_shortcuts_doc =
    "_set_shortcuts($self, enabled, /)\n"
    "--\n"
    "\n"
    "For tests and benchmarks only: with ``enabled`` False this object's scripts run every step\n"
    "on the general executor, taking none of its shortcut operators. On by default.";

constexpr const char* const set_shortcuts_names[] = {"enabled"};

// Changes the switch on this Python object only. Another Graph object over the same shared graph
// keeps its own setting, and runs see the change through run_limits().
PyObject* graph_set_shortcuts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"_set_shortcuts", set_shortcuts_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        bool enabled = true;
        if (!optional_bool("_set_shortcuts", "enabled", argv[0], enabled)) return nullptr;
        graph_of(self).set_shortcuts(enabled);
        Py_RETURN_NONE;
    });
}

// A static method, so the first parameter carries no instance and is left unnamed. The toy graph
// is built anew on each call, which keeps changes to one result out of the next.
PyObject* graph_tinkerpop_modern(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[2];
        if (!parse_fastcall({"tinkerpop_modern", constructor_names, 0, 0}, args, nargs, kwnames, argv))
            return nullptr;
        graph::TraversalGraph graph = graph::TraversalGraph::tinkerpop_modern();
        if (!with_constructor_keywords("tinkerpop_modern", argv, graph)) return nullptr;
        return into_pyobject(Graph::wrap(std::move(graph)));
    });
}

// The handlers take four parameters, while PyMethodDef stores a two-parameter PyCFunction. The
// step through void (*)() avoids compiler warnings about casting between unlike function types.
// The interpreter picks the real signature from the METH_FASTCALL | METH_KEYWORDS flags, so an
// entry must carry both.
#define MV_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

// Entries marked METH_STATIC are called on the class without an instance, so their handlers must
// not pass the first argument to graph_of. The class keeps pointers into this table, which is why
// it has static storage, and the row of nulls marks its end.
PyMethodDef graph_methods[] = {
    {"execute", MV_FASTCALL(graph_execute), METH_FASTCALL | METH_KEYWORDS, execute_doc},
    {"query", MV_FASTCALL(graph_query), METH_FASTCALL | METH_KEYWORDS, query_doc},
    {"dry_run", MV_FASTCALL(graph_dry_run), METH_FASTCALL | METH_KEYWORDS, dry_run_doc},
    {"queries", MV_FASTCALL(graph_queries), METH_FASTCALL | METH_KEYWORDS, queries_doc},
    {"get_query", MV_FASTCALL(graph_get_query), METH_FASTCALL | METH_KEYWORDS, get_query_doc},
    {"define_query", MV_FASTCALL(graph_define_query), METH_FASTCALL | METH_KEYWORDS, define_query_doc},
    {"drop_query", MV_FASTCALL(graph_drop_query), METH_FASTCALL | METH_KEYWORDS, drop_query_doc},
    {"call_query", MV_FASTCALL(graph_call_query), METH_FASTCALL | METH_KEYWORDS, call_query_doc},
    {"define_compression", MV_FASTCALL(graph_define_compression), METH_FASTCALL | METH_KEYWORDS,
     define_compression_doc},
    {"compressions", MV_FASTCALL(graph_compressions), METH_FASTCALL | METH_KEYWORDS, compressions_doc},
    {"drop_compression", MV_FASTCALL(graph_drop_compression), METH_FASTCALL | METH_KEYWORDS, drop_compression_doc},
    {"recompress", MV_FASTCALL(graph_recompress), METH_FASTCALL | METH_KEYWORDS, recompress_doc},
    {"set_limits", MV_FASTCALL(graph_set_limits), METH_FASTCALL | METH_KEYWORDS, set_limits_doc},
    {"_set_shortcuts", MV_FASTCALL(graph_set_shortcuts), METH_FASTCALL | METH_KEYWORDS, set_shortcuts_doc},
    {"set_schema", MV_FASTCALL(graph_set_schema), METH_FASTCALL | METH_KEYWORDS, set_schema_doc},
    {"patch_schema", MV_FASTCALL(graph_patch_schema), METH_FASTCALL | METH_KEYWORDS, patch_schema_doc},
    {"diff_schema", MV_FASTCALL(graph_diff_schema), METH_FASTCALL | METH_KEYWORDS, diff_schema_doc},
    {"infer_schema", MV_FASTCALL(graph_infer_schema), METH_FASTCALL | METH_KEYWORDS, infer_schema_doc},
    {"validate_schema", MV_FASTCALL(graph_validate_schema), METH_FASTCALL | METH_KEYWORDS, validate_schema_doc},
    {"validate_schema_patch", MV_FASTCALL(graph_validate_schema_patch), METH_FASTCALL | METH_KEYWORDS,
     validate_schema_patch_doc},
    {"tinkerpop_modern", MV_FASTCALL(graph_tinkerpop_modern), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     tinkerpop_modern_doc},
    {"import_graphml", MV_FASTCALL(graph_import_graphml), METH_FASTCALL | METH_KEYWORDS, import_graphml_doc},
    {"export_graphml", MV_FASTCALL(graph_export_graphml), METH_FASTCALL | METH_KEYWORDS, export_graphml_doc},
    {"from_graphml", MV_FASTCALL(graph_from_graphml), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     from_graphml_doc},
    {"import_graphson", MV_FASTCALL(graph_import_graphson), METH_FASTCALL | METH_KEYWORDS, import_graphson_doc},
    {"export_graphson", MV_FASTCALL(graph_export_graphson), METH_FASTCALL | METH_KEYWORDS, export_graphson_doc},
    {"from_graphson", MV_FASTCALL(graph_from_graphson), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     from_graphson_doc},
    {"save", MV_FASTCALL(graph_save), METH_FASTCALL | METH_KEYWORDS, graph_save_doc},
    {"load", MV_FASTCALL(graph_load), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, graph_load_doc},
    {"get_schema", MV_FASTCALL(graph_get_schema), METH_FASTCALL | METH_KEYWORDS, get_schema_doc},
    {"mark", MV_FASTCALL(graph_mark), METH_FASTCALL | METH_KEYWORDS, graph_mark_doc},
    {"start_journal", MV_FASTCALL(graph_start_journal), METH_FASTCALL | METH_KEYWORDS, graph_start_journal_doc},
    {"recover", MV_FASTCALL(graph_recover), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, graph_recover_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef MV_FASTCALL

// There is a tp_new but no tp_init, so an object is complete once graph_new returns, and calling
// __init__ again does not replace its Graph. The zero entry ends the list.
PyType_Slot graph_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(graph_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(graph_dealloc)},
    {Py_tp_methods, graph_methods},
    {Py_tp_doc, const_cast<char*>(graph_doc)},
    {0, nullptr},
};

// Without the base-type flag Python code cannot subclass Graph, and the immutable flag stops it
// from setting attributes on the class. Instances store just a C++ pointer and no Python
// references, so the type does not take part in garbage collection.
PyType_Spec graph_spec = {
    "marrowvine.Graph",
    sizeof(GraphObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    graph_slots,
};

// Keeps the one reference to the class for the life of the process; graph_type() lends it out
// without a new reference.
PyObject* graph_class = nullptr;

}  // namespace

PyObject* graph_type() {
    if (graph_class != nullptr) return graph_class;
    PyObject* type = PyType_FromSpec(&graph_spec);
    if (type == nullptr) return nullptr;
    // Made with the interpreter lock held throughout, so no other thread made one meanwhile.
    graph_class = type;
    return graph_class;
}

PyObject* into_pyobject(std::unique_ptr<Graph> graph) {
    PyObject* type = graph_type();
    // Returning here destroys the unique_ptr parameter and with it the Graph, so the caller has
    // nothing to clean up after a failure.
    if (type == nullptr) return nullptr;
    return holding(reinterpret_cast<PyTypeObject*>(type), std::move(graph));
}

}  // namespace marrowvine::python
