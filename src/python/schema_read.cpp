/*
 * Answers get_schema in three steps: the policy is checked while the interpreter lock is held, the
 * schema is authorized and read with the lock released, and the dict is built once the lock is
 * back. Only C++ values, the JSON text or a failure message, cross out of the middle step, because
 * Python objects must not be touched there. If neither is set, the graph stores no schema and the
 * caller gets None.
 */
#include "python/schema_read.hpp"

#include <optional>
#include <string>

#include "error/diagnostic.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "python/access_policy_bridge.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "value/physical.hpp"

namespace marrowvine::python {

const char* const get_schema_doc =
    "get_schema($self, *, policy=None)\n--\n\n"
    "``graph.get_schema(*, policy=None)``: the stored schema as a dict, or None when the graph\n"
    "stores none. It is never inferred, which is what ``infer_schema`` is for.";

namespace {

constexpr const char* const get_schema_names[] = {"policy"};

// The object json.loads makes of the text.
PyObject* schema_json_loads(const std::string& text) {
    // Every step that fails returns null with Python's own exception still set, after dropping the
    // references taken so far.
    PyObject* json = PyImport_ImportModule("json");
    if (!json) return nullptr;
    PyObject* loads = PyObject_GetAttrString(json, "loads");
    Py_DECREF(json);
    if (!loads) return nullptr;
    // Strict decoding turns text that is not valid UTF-8 into an exception; arg is then null and
    // the call is skipped.
    PyObject* arg = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    PyObject* out = arg ? PyObject_CallOneArg(loads, arg) : nullptr;
    Py_XDECREF(arg);
    Py_DECREF(loads);
    return out;
}

}  // namespace

PyObject* graph_get_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"get_schema", get_schema_names, 0, 0}, args, nargs, kwnames, argv)) return nullptr;
        if (!absent(argv[0]) && !is_access_policy(argv[0]))
            return argument_type_error("get_schema", "policy", "AccessPolicy or None", argv[0]), nullptr;
        // Done before the lock is released, since it works from the Python policy object.
        auto authorizer = effective_authorizer(absent(argv[0]) ? nullptr : argv[0]);
        auto shared = graph_of(self).shared();
        std::string failure;
        std::optional<std::string> text;
        // The two macros open and close a block, so failure and text are declared ahead of it to
        // outlive it.
        Py_BEGIN_ALLOW_THREADS
        auto read = shared->read();
        if (!read) {
            failure = "Error: " + read.error().message();
        } else {
            traversal::Restrictions restrictions;
            restrictions.authorizer = authorizer;
            const traversal::StepAccess request{error::ActionKind::Read, error::ResourceKind::Schema, std::nullopt,
                                                std::nullopt};
            // Asked before the schema is looked up: a refusing policy raises its error even when
            // the graph stores no schema.
            if (auto ok = restrictions.authorize("get_schema", request); !ok) {
                failure = error::format_diagnostic(ok.error());
            } else if (auto schema = read->graph().get_schema()) {
                auto json = value::physical::to_json_text(schema->to_value());
                if (json) text = std::move(*json);
                else failure = "Error: the stored schema has no JSON form: " + json.error().to_string();
            }
        }
        Py_END_ALLOW_THREADS
        if (!failure.empty()) {
            const MessageAndHelp parts = split_message_and_help(failure);
            return raise_exception(new_marrowvine_error(parts.message, parts.help));
        }
        if (!text) Py_RETURN_NONE;
        return schema_json_loads(*text);
    });
}

}  // namespace marrowvine::python
