// Child-traversal and selector arguments: a traversal value, or a shorthand for one.
#pragma once

#include <string_view>

#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"

namespace marrowvine::script::dynamic {

// The identifier a schema document carries under "$schema".
inline constexpr std::string_view kSchemaIdentifierUri = "https://marrowvine.dev/schema/v1";

// A copy of a traversal value; a schema map stands for __.infer_schema().
Converted<source::ScriptGraphTraversalSource> try_dynamic_to_gts(lang::ScriptValue value);
// An object map whose "$schema" entry is exactly the schema identifier URI.
bool is_schema_map(const lang::ScriptValue& value);
// A traversal of one step, with no graph, the default access context, private and anonymous.
source::ScriptGraphTraversalSource one_step_source(source::RecordedStep step);
// The selector of choose/branch: a traversal, T.label or T.id.
Converted<source::ScriptGraphTraversalSource> selector_to_gts(std::string_view step, lang::ScriptValue value);
// The condition of choose(condition, ..): a traversal, or a predicate standing for is(predicate).
Converted<source::ScriptGraphTraversalSource> predicate_to_gts(lang::ScriptValue value);

}  // namespace marrowvine::script::dynamic
