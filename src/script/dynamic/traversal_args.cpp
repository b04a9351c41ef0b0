/*
 * Turns step arguments into traversals. An existing traversal is cloned, while a predicate,
 * T.label or T.id is wrapped as a one-step anonymous traversal, so callers handle a single form. A
 * map that carries the schema identifier also stands for a traversal, but only when
 * try_dynamic_to_gts receives it directly.
 */
#include "script/dynamic/traversal_args.hpp"

#include "lang/map.hpp"
#include "script/builder/step.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/tokens/by.hpp"
#include "script/tokens/predicate.hpp"

namespace marrowvine::script::dynamic {

using source::ScriptGraphTraversalSource;

Converted<ScriptGraphTraversalSource> try_dynamic_to_gts(lang::ScriptValue value) {
    if (const auto* t = readable_as<ScriptGraphTraversalSource>(value)) return source::clone(*t);
    if (is_schema_map(value)) return source::add_step(source::ScriptGraphSource::empty(), source::step::InferSchema{});
    return std::unexpected(type_mismatch("a traversal (__.out(), ...)", value));
}

bool is_schema_map(const lang::ScriptValue& value) {
    const lang::ScriptValue* r = readable(value);
    if (!r || !r->is_map()) return false;
    auto it = r->as_map().find(std::string("$schema"));
    if (it == r->as_map().end()) return false;
    // The entry goes through readable like the map itself; a null result, a non-string or a
    // different text counts as no match.
    const lang::ScriptValue* s = readable(it->second);
    return s && s->is_string() && s->as_string() == kSchemaIdentifierUri;
}

ScriptGraphTraversalSource one_step_source(source::RecordedStep step) {
    ScriptGraphTraversalSource out;
    out.steps.push_back(std::make_shared<const source::RecordedStep>(std::move(step)));
    out.private_graph = true;
    out.anonymous = true;
    return out;
}

Converted<ScriptGraphTraversalSource> selector_to_gts(std::string_view step, lang::ScriptValue value) {
    // The type is tested first, so a schema map is refused with the mismatch below instead of
    // becoming an InferSchema step.
    if (readable_as<ScriptGraphTraversalSource>(value)) return try_dynamic_to_gts(std::move(value));
    if (const auto* by = readable_as<tokens::by::ArgBy>(value)) {
        // Only the Label and Id forms are accepted; another ArgBy falls through to the mismatch.
        if (by->as<tokens::by::ArgBy::Label>()) return one_step_source(source::step::Label{});
        if (by->as<tokens::by::ArgBy::Id>()) return one_step_source(source::step::Id{});
    }
    return std::unexpected(choose_mismatch(std::string(step), "a traversal, T.label or T.id", value));
}

Converted<ScriptGraphTraversalSource> predicate_to_gts(lang::ScriptValue value) {
    if (readable_as<ScriptGraphTraversalSource>(value)) return try_dynamic_to_gts(std::move(value));
    // The predicate goes into the step in its script form, so P.gt(1) acts like __.is(P.gt(1));
    // argp_to_p is not called here.
    if (const auto* p = readable_as<tokens::predicate::ArgP>(value)) return one_step_source(source::step::Is{*p});
    return std::unexpected(choose_mismatch("choose", "a traversal or a predicate (P.gt(1), ...)", value));
}

}  // namespace marrowvine::script::dynamic
