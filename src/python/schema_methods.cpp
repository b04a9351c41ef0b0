// The schema methods of Graph. Arguments are converted under the interpreter
// lock; parsing, the permission check and the graph work run without it, under
// the graph's own lock; only the result is built with the interpreter lock back.
#include "python/schema_methods.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "error/diagnostic.hpp"
#include "error/schema_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/schema/operations.hpp"
#include "graph/shared/graph.hpp"
#include "python/access_policy_bridge.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "traversal/store_traversal.hpp"
#include "value/physical.hpp"

namespace marrowvine::python {

// Turns seven Python methods into one shared path: each entry point passes an operation tag to
// call, which checks and converts the arguments, releases the interpreter lock around run, and
// turns the outcome into a Python object or exception. run parses the document, takes the graph's
// write or read guard, attaches the authorizer to a traversal source and does the work there.
// Results cross back as JSON text or diagnostic text, so run touches no Python object.
const char* const get_schema_doc =
    "get_schema($self, *, policy=None)\n--\n\n"
    "``graph.get_schema(*, policy=None)``: the stored schema as a dict, or None when the graph\n"
    "stores none. It is never inferred; that is what ``infer_schema`` is for.";
// The part before "--" is the text signature CPython exposes for introspection. It has to agree by
// hand with kSchemaModeNames and the positional count in call, since parsing does not read it.
const char* const set_schema_doc =
    "set_schema($self, schema, mode=None, *, policy=None)\n--\n\n"
    "``graph.set_schema(schema, mode=None, *, policy=None)``: replaces the stored schema, given as\n"
    "a dict or a JSON str in the schema format. ``mode`` replaces the schema's own mode, so setting\n"
    "the inferred schema with mode \"closed\" freezes the structure the graph has. Existing data is\n"
    "validated first: on violations nothing changes and ``MarrowvineError`` carries the grouped\n"
    "report. An empty schema removes the schema.";
const char* const patch_schema_doc =
    "patch_schema($self, patch, *, policy=None)\n--\n\n"
    "``graph.patch_schema(patch, *, policy=None)``: applies a JSON Merge Patch (RFC 7396; dict or\n"
    "JSON str) to the stored schema, stores the result like ``set_schema`` and returns the new\n"
    "schema dict.";
const char* const diff_schema_doc =
    "diff_schema($self, schema, *, policy=None)\n--\n\n"
    "``graph.diff_schema(schema, *, policy=None)``: the dict with keys \"changes\" and\n"
    "\"compatible\", from the stored schema to ``schema``.";
const char* const infer_schema_doc =
    "infer_schema($self, *, policy=None)\n--\n\n"
    "``graph.infer_schema(*, policy=None)``: the schema the graph's data satisfies, as a dict with\n"
    "mode \"none\". Nothing is stored.";
const char* const validate_schema_doc =
    "validate_schema($self, schema, mode=None, *, policy=None)\n--\n\n"
    "``graph.validate_schema(schema, mode=None, *, policy=None)``: a dry run of ``set_schema``\n"
    "giving the dict with keys \"violations\", \"diff\" and \"compatible\". Nothing is applied.";
const char* const validate_schema_patch_doc =
    "validate_schema_patch($self, patch, *, policy=None)\n--\n\n"
    "``graph.validate_schema_patch(patch, *, policy=None)``: ``validate_schema`` of the stored\n"
    "schema patched with ``patch``. Nothing is applied.";

namespace {

using graph::schema::GraphSchema;
using graph::schema::SchemaPatch;

// The tag decides both the argument shape in call and the branch in run. A new value needs a place
// in has_doc, has_mode, the keyword list and the switch, whose default branch assumes
// ValidatePatch.
enum class Op { Get, Set, Patch, Diff, Infer, Validate, ValidatePatch };

// What a call hands back across the lock boundary: JSON text, nothing, or a diagnostic text.
struct SchemaOutcome {
    // Empty with no error means success with nothing to hand back, which call turns into None.
    std::optional<std::string> json;
    // When set, json is empty; call looks at this field first.
    std::optional<std::string> error;
};

// A value that has no JSON text becomes "null", which reaches Python as None rather than as an
// error.
std::string value_json(const value::ElementProperty& v) {
    return value::physical::to_json_text(v).value_or("null");
}

std::string schema_json(const GraphSchema& s) { return value_json(s.to_value()); }

// The document is parsed before the mode, so when both are bad the document's diagnostic is the
// one reported. Without a mode the schema keeps its own; a document with mode "none" and the
// argument "closed" gives a closed schema.
std::expected<GraphSchema, std::string> schema_with_mode(std::string_view text, const std::optional<std::string>& mode) {
    auto schema = GraphSchema::from_json(text);
    if (!schema) return std::unexpected(error::format_diagnostic(schema.error()));
    if (!mode) return std::move(*schema);
    auto m = graph::schema::parse_mode(*mode);
    if (!m) return std::unexpected(error::format_diagnostic(m.error()));
    schema->set_mode(*m);
    return std::move(*schema);
}

std::string traverser_text(const error::BoxedTraverserError& e) { return error::format_diagnostic(*e); }

// The work of one call, without the interpreter lock.
SchemaOutcome run(Op op, graph::shared::Graph& shared, std::shared_ptr<const script::Authorizer> authorizer,
            const std::optional<std::string>& document, const std::optional<std::string>& mode) {
    // At most one of these is filled, and neither for Get and Infer. Parsing comes before any
    // guard is taken, so a malformed document fails without waiting for the graph.
    std::optional<GraphSchema> schema;
    std::optional<SchemaPatch> patch;
    // Dereferencing document relies on call, which fills it for every operation except Get and
    // Infer.
    if (op == Op::Set || op == Op::Validate) {
        auto s = schema_with_mode(*document, mode);
        if (!s) return SchemaOutcome{std::nullopt, std::move(s.error())};
        schema = std::move(*s);
    } else if (op == Op::Diff) {
        // Diff takes no mode argument, so the document's own mode is what gets compared.
        auto s = GraphSchema::from_json(*document);
        if (!s) return SchemaOutcome{std::nullopt, error::format_diagnostic(s.error())};
        schema = std::move(*s);
    } else if (op == Op::Patch || op == Op::ValidatePatch) {
        auto p = SchemaPatch::from_json(*document);
        if (!p) return SchemaOutcome{std::nullopt, error::format_diagnostic(p.error())};
        patch = std::move(*p);
    }
    const bool writes = op == Op::Set || op == Op::Patch;
    if (writes) {
        // The guard lives until the return, so the source built on its graph stays valid and the
        // result text of a patch is made before other users can change the graph.
        auto guard = shared.write();
        if (!guard) return SchemaOutcome{std::nullopt, error::format_diagnostic(guard.error())};
        auto base = traversal::traversal_mut(guard->graph());
        // The authorizer has to be attached before the first operation, because set_schema and
        // patch_schema are given no other permission argument. base gives up its source here and
        // is not used again.
        traversal::GraphTraversalSource src = std::move(base.source()).with_authorizer(std::move(authorizer));
        if (op == Op::Set) {
            if (auto ok = src.set_schema(std::move(*schema)); !ok) return SchemaOutcome{std::nullopt, traverser_text(ok.error())};
            return SchemaOutcome{};
        }
        // Reading the stored schema, merging and storing all happen under the one write guard, so
        // no other writer can slip in between. The returned schema is the merged one.
        auto next = src.patch_schema(*patch);
        if (!next) return SchemaOutcome{std::nullopt, traverser_text(next.error())};
        return SchemaOutcome{schema_json(*next), std::nullopt};
    }
    auto guard = shared.read();
    if (!guard) return SchemaOutcome{std::nullopt, error::format_diagnostic(guard.error())};
    auto base = traversal::traversal(guard->graph());
    traversal::GraphTraversalSource src = std::move(base.source()).with_authorizer(std::move(authorizer));
    // Used by Get and Validate, which ask for permission explicitly. The other reading operations
    // report a refusal or failure through the result of their source call.
    const traversal::StepAccess read_schema{error::ActionKind::Read, error::ResourceKind::Schema, std::nullopt,
                                            std::nullopt};
    switch (op) {
        case Op::Get: {
            // The next step reads the schema straight from the graph, bypassing the source and its
            // restrictions, so the check must come first.
            if (auto ok = src.restrictions->authorize("get_schema", read_schema); !ok)
                return SchemaOutcome{std::nullopt, traverser_text(ok.error())};
            auto current = guard->graph().get_schema();
            // No stored schema is a normal answer: the empty outcome becomes None.
            if (!current) return SchemaOutcome{};
            return SchemaOutcome{schema_json(*current), std::nullopt};
        }
        case Op::Diff: {
            auto d = src.diff_schema(*schema);
            if (!d) return SchemaOutcome{std::nullopt, traverser_text(d.error())};
            return SchemaOutcome{value_json(d->to_value()), std::nullopt};
        }
        case Op::Infer: {
            auto s = src.infer_schema();
            if (!s) return SchemaOutcome{std::nullopt, traverser_text(s.error())};
            return SchemaOutcome{schema_json(*s), std::nullopt};
        }
        case Op::Validate: {
            // validation yields a plain report with no error channel, so a refusal has to be
            // caught before it is called.
            if (auto ok = src.restrictions->authorize("validate_schema", read_schema); !ok)
                return SchemaOutcome{std::nullopt, traverser_text(ok.error())};
            // Violations are part of the returned report and do not raise, unlike in set_schema.
            return SchemaOutcome{value_json(src.validation(std::move(*schema)).to_value()), std::nullopt};
        }
        // Only ValidatePatch arrives here: Set and Patch returned from the write branch, and the
        // rest have their own cases.
        default: {
            auto v = src.validate_schema_patch(*patch);
            if (!v) return SchemaOutcome{std::nullopt, traverser_text(v.error())};
            return SchemaOutcome{value_json(v->to_value()), std::nullopt};
        }
    }
}

// In each of these lists "policy" stands last, because call finds the policy argument by the
// list's length.
constexpr const char* const kPolicyOnly[] = {"policy"};
constexpr const char* const kSchemaNames[] = {"schema", "policy"};
constexpr const char* const kSchemaModeNames[] = {"schema", "mode", "policy"};
constexpr const char* const kPatchNames[] = {"patch", "policy"};

// Everything touching Python objects happens before or after the unlocked section. name is the
// method name used in argument errors and should match op.
PyObject* call(Op op, const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const bool has_mode = op == Op::Set || op == Op::Validate;
        const bool has_doc = op != Op::Get && op != Op::Infer;
        // Three slots fit the longest keyword list.
        PyObject* argv[3] = {nullptr, nullptr, nullptr};
        std::span<const char* const> names = has_mode  ? std::span<const char* const>(kSchemaModeNames)
                                             : !has_doc ? std::span<const char* const>(kPolicyOnly)
                                             : (op == Op::Diff ? std::span<const char* const>(kSchemaNames)
                                                               : std::span<const char* const>(kPatchNames));
        // Policy is never counted, which makes it keyword-only. For set_schema this gives 2
        // positional names with 1 required, so mode may be omitted; for get_schema it gives 0 and
        // 0.
        const std::size_t positional = has_mode ? 2 : has_doc ? 1 : 0;
        if (!parse_fastcall({name, names, positional, has_doc ? std::size_t{1} : std::size_t{0}}, args, nargs, kwnames,
                            argv))
            return nullptr;
        PyObject* doc_arg = has_doc ? argv[0] : nullptr;
        PyObject* mode_arg = has_mode ? argv[1] : nullptr;
        // With one, two or three names this picks slot 0, 1 or 2.
        PyObject* policy_arg = argv[names.size() - 1];
        std::optional<std::string> mode;
        // mode_arg is null for operations without a mode, so they skip this block just like an
        // omitted mode.
        if (!absent(mode_arg)) {
            if (!PyUnicode_Check(mode_arg)) {
                argument_type_error(name, "mode", "str or None", mode_arg);
                return nullptr;
            }
            Py_ssize_t size = 0;
            // The buffer belongs to the Python string, hence the copy below for use without the
            // interpreter lock. The explicit size keeps embedded null characters. Null means the
            // text cannot be encoded, with the exception already set.
            const char* text = PyUnicode_AsUTF8AndSize(mode_arg, &size);
            if (!text) return nullptr;
            mode = std::string(text, static_cast<std::size_t>(size));
        }
        if (!absent(policy_arg) && !is_access_policy(policy_arg)) {
            argument_type_error(name, "policy", "AccessPolicy or None", policy_arg);
            return nullptr;
        }
        std::optional<std::string> document;
        if (has_doc) {
            std::string text;
            if (!json_text(doc_arg, text)) return nullptr;
            document = std::move(text);
        }
        // Built while the interpreter lock is still held, since it reads a Python object; run
        // receives only the C++ result.
        auto authorizer = effective_authorizer(absent(policy_arg) ? nullptr : policy_arg);
        // A local handle on the graph, so the unlocked section does not go through self.
        auto shared = graph_of(self).shared();
        // Declared outside because the macro pair below opens and closes its own block, and the
        // outcome is needed after it.
        SchemaOutcome outcome;
        Py_BEGIN_ALLOW_THREADS
        outcome = run(op, *shared, std::move(authorizer), document, mode);
        // Dropped before the interpreter lock is taken back, so any teardown this triggers does
        // not hold up other Python threads.
        shared.reset();
        Py_END_ALLOW_THREADS
        if (outcome.error) {
            // The diagnostic is one text; splitting it lets the exception carry message and help
            // separately.
            const MessageAndHelp parts = split_message_and_help(*outcome.error);
            return raise_exception(new_marrowvine_error(parts.message, parts.help));
        }
        // Set always gives None. The missing-text test covers Get on a graph without a schema.
        if (!outcome.json || op == Op::Set) Py_RETURN_NONE;
        return json_loads(*outcome.json);
    });
}

}  // namespace

PyObject* graph_get_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::Get, "get_schema", self, args, nargs, kwnames);
}
PyObject* graph_set_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::Set, "set_schema", self, args, nargs, kwnames);
}
PyObject* graph_patch_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::Patch, "patch_schema", self, args, nargs, kwnames);
}
PyObject* graph_diff_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::Diff, "diff_schema", self, args, nargs, kwnames);
}
// Takes no document and no positional argument, only the policy keyword.
PyObject* graph_infer_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::Infer, "infer_schema", self, args, nargs, kwnames);
}
PyObject* graph_validate_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::Validate, "validate_schema", self, args, nargs, kwnames);
}
// Its document keyword is "patch", as in patch_schema, while diff_schema and validate_schema use
// "schema".
PyObject* graph_validate_schema_patch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(Op::ValidatePatch, "validate_schema_patch", self, args, nargs, kwnames);
}

}  // namespace marrowvine::python
