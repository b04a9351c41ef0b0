// Document and option arguments: schemas, schema patches, schema modes, glob_path options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "graph/schema/operations.hpp"
#include "graph/schema/schema.hpp"
#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::dynamic {

struct GlobPathOptions {
    std::optional<int64_t> max_depth;
    std::optional<source::ScriptGraphTraversalSource> prune;
};
Converted<GlobPathOptions> glob_path_options(lang::ScriptObjectMap options);

Converted<graph::schema::SchemaMode> schema_mode_arg(lang::ScriptValue value);
// A schema given as JSON text or as a map (converted within the evaluation's value-depth bound).
Converted<graph::schema::GraphSchema> schema_arg(lang::ScriptCallContext& ctx, lang::ScriptValue value);
// A JSON Merge Patch of the schema document, as JSON text or as a map.
Converted<graph::schema::SchemaPatch> patch_arg(lang::ScriptCallContext& ctx, lang::ScriptValue value);

}  // namespace marrowvine::script::dynamic
