// The script functions that read and change the schema of the graph behind a
// traversal value: get, set, patch, validate, infer and diff.
#include "script/schema_admin/methods.hpp"

#include <fmt/format.h>

#include "base/internal_fault.hpp"
#include "error/traverser_error.hpp"
#include "graph/schema/operations.hpp"
#include "graph/shared/graph.hpp"
#include "script/builder/start_map.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/schema_args.hpp"
#include "script/dynamic/text.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::script::schema_admin {

namespace {

using error::ActionKind;
using error::ResourceKind;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptEvalError;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;

// Registration types the first argument as a traversal value, so a miss here is a fault of the
// program and is thrown, not returned as a script error. The reference points into the argument,
// which must therefore stay in place during the call.
const ScriptGraphTraversalSource& receiver(const ScriptValue& v) {
    const ScriptGraphTraversalSource* t = source::traversal_of(v);
    if (!t) throw InternalFault("a schema method was called without a traversal value");
    return *t;
}

// Builds the access request for the schema as a whole: only the action varies, and the two
// optional parts stay empty.
traversal::StepAccess schema_request(ActionKind action) {
    return traversal::StepAccess{action, ResourceKind::Schema, std::nullopt, std::nullopt};
}

// An anonymous traversal is refused even if it carries a graph. The returned shared pointer keeps
// the graph alive while the caller works with it. The operation name opens the message so that the
// script's author sees which call failed.
std::expected<std::shared_ptr<graph::AnyGraph>, ScriptEvalError> schema_graph(const ScriptGraphTraversalSource& t,
                                                                             std::string_view operation) {
    if (!t.graph || t.anonymous)
        return std::unexpected(ScriptEvalError::runtime(fmt::format("{}: no graph associated with this source", operation)));
    return t.graph;
}

// Gives graph errors the form every method here returns, so that a failed graph call can be passed
// on in one statement.
std::unexpected<ScriptEvalError> graph_fail(const error::BoxedTraverserError& e) {
    return std::unexpected(dynamic::script_error(e));
}

ScriptValue as_script(value::ElementProperty v) { return dynamic::element_property_to_dynamic(std::move(v)); }

// Access is checked before the graph is looked up, so a refused caller gets the access error even
// when there is no graph.
NativeResult get_schema(const ScriptGraphTraversalSource& t) {
    if (auto ok = t.require("get_schema", schema_request(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    auto graph = schema_graph(t, "get_schema");
    if (!graph) return std::unexpected(graph.error());
    auto schema = (*graph)->get_schema();
    if (!schema) return graph_fail(schema.error());
    // The result has two layers: the outer one holds an error, the inner one may be empty. A graph
    // without a schema is not an error and yields unit.
    if (!*schema) return ScriptValue::unit();
    return as_script((*schema)->to_value());
}

// set_schema and validate_schema, with or without a mode that replaces the document's.
NativeResult schema_call(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, std::string_view operation,
                         ScriptValue schema_value, std::optional<ScriptValue> mode_value) {
    // The operation name selects the permission, the graph call and the kind of result. Any text
    // other than exactly "set_schema" takes the validating path, so callers must pass this
    // spelling whichever alias the script used.
    const bool set = operation == "set_schema";
    if (auto ok = t.require(operation, schema_request(set ? ActionKind::Update : ActionKind::Read)); !ok)
        return std::unexpected(ok.error());
    // The mode is read before the schema, so when both arguments are bad the script sees the error
    // about the mode.
    std::optional<graph::schema::SchemaMode> mode;
    if (mode_value) {
        auto m = dynamic::schema_mode_arg(std::move(*mode_value));
        if (!m) return std::unexpected(m.error());
        mode = *m;
    }
    auto schema = dynamic::schema_arg(ctx, std::move(schema_value));
    if (!schema) return std::unexpected(schema.error());
    // Applied after parsing and before the graph sees the schema, so an explicit mode wins over
    // the one in the document. Without a mode argument the parsed schema is left as it is.
    if (mode) schema->set_mode(*mode);
    auto graph = schema_graph(t, operation);
    if (!graph) return std::unexpected(graph.error());
    // Setting hands the schema over and returns unit. Validating only lends it to the graph and
    // returns the outcome as a value, so findings come back as data and only a failed call becomes
    // a script error.
    if (set) {
        if (auto ok = (*graph)->set_schema(std::move(*schema)); !ok) return graph_fail(ok.error());
        return ScriptValue::unit();
    }
    auto checked = (*graph)->validate_schema(*schema);
    if (!checked) return graph_fail(checked.error());
    return as_script(checked->to_value());
}

// Serves both patch methods. Applying needs update access and returns the schema that results from
// the patch; validating needs read access and returns the outcome of the check. The patch is
// parsed before the graph is looked up, so a malformed patch is reported first.
NativeResult patch_call(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, std::string_view operation,
                        ScriptValue patch_value) {
    const bool apply = operation == "patch_schema";
    if (auto ok = t.require(operation, schema_request(apply ? ActionKind::Update : ActionKind::Read)); !ok)
        return std::unexpected(ok.error());
    auto patch = dynamic::patch_arg(ctx, std::move(patch_value));
    if (!patch) return std::unexpected(patch.error());
    auto graph = schema_graph(t, operation);
    if (!graph) return std::unexpected(graph.error());
    if (apply) {
        auto next = (*graph)->patch_schema(*patch);
        if (!next) return graph_fail(next.error());
        return as_script(next->to_value());
    }
    auto checked = (*graph)->validate_schema_patch(*patch);
    if (!checked) return graph_fail(checked.error());
    return as_script(checked->to_value());
}

// Works in two ways. On a bare source it asks the graph at once and returns the inferred schema;
// after recorded steps it only returns a longer traversal and contacts no graph here.
NativeResult infer_schema(const ScriptGraphTraversalSource& t) {
    // After recorded steps it is the aggregating step, authorized when a terminal runs it.
    if (!t.steps.empty()) return source::to_script_value(source::infer_schema_step(t));
    // Only the immediate form is authorized at this point, because only this form reads the graph
    // now.
    if (auto ok = t.require("infer_schema", schema_request(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    auto graph = schema_graph(t, "infer_schema");
    if (!graph) return std::unexpected(graph.error());
    auto inferred = (*graph)->infer_schema();
    if (!inferred) return graph_fail(inferred.error());
    return as_script(inferred->to_value());
}

// Read access is enough, since the schema passed in is only compared and never stored. The order
// is the same as in the other methods: access, argument, graph, then the call.
NativeResult diff_schema(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, ScriptValue schema_value) {
    if (auto ok = t.require("diff_schema", schema_request(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    auto schema = dynamic::schema_arg(ctx, std::move(schema_value));
    if (!schema) return std::unexpected(schema.error());
    auto graph = schema_graph(t, "diff_schema");
    if (!graph) return std::unexpected(graph.error());
    auto diff = (*graph)->diff_schema(*schema);
    if (!diff) return graph_fail(diff.error());
    return as_script(diff->to_value());
}

}  // namespace

// Each method is registered in snake case and camel case with one shared callable. The callables
// pass the snake case name on, so access checks and error messages read the same for both
// spellings.
void register_all(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
    const lang::ParamType any = lang::t_dynamic();
    // The reference capture is fine here because the helper is used only while this function runs.
    // The parameter list and the callable are passed again for each name.
    auto both = [&](std::initializer_list<std::string> names, std::vector<lang::ParamType> params, std::string result,
                    lang::NativeCallable fn) {
        for (const auto& n : names) reg.register_fn(n, params, result, fn);
    };
    both({"get_schema", "getSchema"}, {self}, "Dynamic",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return get_schema(receiver(a[0])); });
    // The payload argument is moved out of the call's span, so it can be used only once. The
    // receiver in the first slot is borrowed and must not be moved, because the method still reads
    // it.
    both({"set_schema", "setSchema"}, {self, any}, "()",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return schema_call(ctx, receiver(a[0]), "set_schema", std::move(a[1]), std::nullopt);
         });
    // The same names with one more parameter: the number of arguments decides which form runs, and
    // this one supplies the mode that the shorter form leaves empty.
    both({"set_schema", "setSchema"}, {self, any, any}, "()",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return schema_call(ctx, receiver(a[0]), "set_schema", std::move(a[1]), std::move(a[2]));
         });
    both({"patch_schema", "patchSchema"}, {self, any}, "Dynamic",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return patch_call(ctx, receiver(a[0]), "patch_schema", std::move(a[1]));
         });
    both({"validate_schema", "validateSchema"}, {self, any}, "Dynamic",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return schema_call(ctx, receiver(a[0]), "validate_schema", std::move(a[1]), std::nullopt);
         });
    both({"validate_schema", "validateSchema"}, {self, any, any}, "Dynamic",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return schema_call(ctx, receiver(a[0]), "validate_schema", std::move(a[1]), std::move(a[2]));
         });
    both({"validate_schema_patch", "validateSchemaPatch"}, {self, any}, "Dynamic",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return patch_call(ctx, receiver(a[0]), "validate_schema_patch", std::move(a[1]));
         });
    // The result is declared Dynamic because the call may return either a schema value or a
    // traversal that has not run yet.
    both({"infer_schema", "inferSchema"}, {self}, "Dynamic",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return infer_schema(receiver(a[0])); });
    both({"diff_schema", "diffSchema"}, {self, any}, "Dynamic",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return diff_schema(ctx, receiver(a[0]), std::move(a[1]));
         });
}

}  // namespace marrowvine::script::schema_admin
