/*
 * Parses the JSONPath text when the step is built but reports a bad one only when a traverser
 * arrives. Each traverser then yields at most one result, which keeps its path, bulk and sack.
 */
#include "traversal/step/flatmap_steps/step_json_path.hpp"

#include <utility>

#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/modulator.hpp"

namespace marrowvine::traversal::flatmap_steps {

// For an invalid path only the bare reason is returned, because process() wraps it in a new error
// together with the text.
std::variant<value::json_path::JsonPath, std::string> step_json_path::parse_eager(std::string_view text) {
    auto parsed = value::json_path::JsonPath::from_str(text);
    if (parsed) return std::move(*parsed);
    if (const auto* invalid = parsed.error().as<error::ValueError::InvalidJsonPath>()) return invalid->reason;
    return parsed.error().message();
}

void StepJsonPath::fmt(std::string& out) const {
    out += "json_path(";
    out += value::literal::script_string(text_);
    out += ')';
}

Status StepJsonPath::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    if (const auto* reason = std::get_if<std::string>(&path_)) {
        return fail(TraverserError(error::ValueError(error::ValueError::InvalidJsonPath{text_, *reason})));
    }
    const auto& path = std::get<value::json_path::JsonPath>(path_);
    auto found = value::resolve_json_path(ctx.reader(), t.value, path.segments());
    if (found) out.emplace_back(std::move(*found), t.path, t.bulk, t.sack);
    return {};
}

}  // namespace marrowvine::traversal::flatmap_steps
