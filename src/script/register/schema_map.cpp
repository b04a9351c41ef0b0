/*
 * Answers script calls on object maps by reading the map as a schema document, turning that schema
 * into a graph that describes it, and returning a traversal source over this graph. The registered
 * natives gather labels where they take them and hand the receiver to meta_graph_of. That calls
 * loaded_schema for the parsed schema, cuts it down when labels were given, and wraps the built
 * graph for the script. Nothing is kept between calls, so each call converts and parses the map
 * again, and a failure on the way comes back as a script error.
 */
#include "script/register/schema_map.hpp"

#include <string>
#include <utility>
#include <vector>

#include "error/traverser_error.hpp"
#include "graph/schema/meta_graph.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval_access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::register_ {

namespace {

using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptValue;

// The receiver's map; a cell that is being written is read through its value.
ScriptValue receiver_copy(const ScriptValue& v) {
    // A null from readable means there is no direct view of the value, so flatten supplies it.
    // Either way the caller gets a value of its own and the receiver stays as it was.
    if (const ScriptValue* r = readable(v)) return *r;
    return v.flatten();
}

// Null labels mean the whole schema. An empty vector is not null: it still goes through
// subgraph_labels, with no label to pick.
NativeResult meta_graph_of(ScriptCallContext& ctx, const ScriptValue& receiver,
                           const std::vector<std::string>* labels) {
    auto schema = loaded_schema(ctx, receiver);
    if (!schema) return std::unexpected(std::move(schema.error()));
    graph::TraversalGraph graph = labels ? graph::schema::meta_graph::to_graph(
                                               graph::schema::meta_graph::subgraph_labels(*schema, *labels))
                                         : graph::schema::meta_graph::to_graph(*schema);
    return source::to_script_value(source::ScriptGraphSource::private_graph_in(ctx, std::move(graph)));
}

}  // namespace

std::expected<graph::schema::GraphSchema, lang::ScriptEvalError> loaded_schema(ScriptCallContext& ctx,
                                                                               const ScriptValue& map) {
    // Read once, so that the limit the conversion applies is also the one named in the error.
    const uint64_t bound = access::value_depth_of(ctx);
    auto document = dynamic::convert_bounded(receiver_copy(map), bound);
    if (!document) return std::unexpected(dynamic::value_too_deep_error(bound));
    auto schema = graph::schema::GraphSchema::from_property(*document);
    if (!schema) return std::unexpected(dynamic::script_error(error::TraverserError(std::move(schema.error()))));
    return std::move(*schema);
}

void register_schema_map(registry::Registry& reg) {
    const lang::ParamType self = lang::t_map().by_reference();
    const std::string result = "Result<" + registry::type_name<source::ScriptGraphTraversalSource>() + ">";
    auto whole = [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
        return meta_graph_of(ctx, args[0], nullptr);
    };
    // The methods only read the map, so a constant may receive them.
    reg.register_fn({"to_graph", {self}, result, whole, true});
    reg.register_fn({"toGraph", {self}, result, whole, true});
    reg.register_fn({"subgraph", {self, lang::t_string()}, result,
                     [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
                         // The text is copied into the vector within this statement, so the label
                         // outlives the flattened temporary. One label then takes the same path as
                         // a list.
                         const std::vector<std::string> labels{std::string(args[1].flatten().as_string())};
                         return meta_graph_of(ctx, args[0], &labels);
                     },
                     true});
    reg.register_fn({"subgraph_labels", {self, lang::t_array()}, result,
                     [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
                         // Items are turned into text, not checked for being strings, so a list of
                         // mixed kinds is not refused here.
                         std::vector<std::string> labels;
                         for (const ScriptValue& item : args[1].flatten().as_array())
                             labels.push_back(dynamic::dynamic_to_string(item));
                         return meta_graph_of(ctx, args[0], &labels);
                     },
                     true});
}

}  // namespace marrowvine::script::register_
