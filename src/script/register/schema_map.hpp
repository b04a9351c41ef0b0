// Methods of object maps that read the map as a schema document and answer a
// traversal over its meta-graph: to_graph (toGraph), subgraph, subgraph_labels;
// and get_schema (getSchema) of the traversal value, the stored schema as a map.
#pragma once

#include <expected>

#include "graph/schema/schema.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::register_ {

// The schema a map holds, converted within the evaluation's value-depth bound;
// the reader's refusal as a script error.
std::expected<graph::schema::GraphSchema, lang::ScriptEvalError> loaded_schema(lang::ScriptCallContext& ctx,
                                                                               const lang::ScriptValue& map);

void register_schema_map(registry::Registry& reg);

}  // namespace marrowvine::script::register_
