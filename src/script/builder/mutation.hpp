// Step methods that create vertices and edges and write properties and labels:
// add_e, add_v, drop, remove_property, add_label, drop_label, set_label,
// property in all its forms and property_json.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/tokens/by.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

Source add_e_empty(const Source& self);
// add_e(label) with a string, or add_e(t) with a traversal computing the label.
StepResult add_e(const Source& self, lang::ScriptValue x);
Source add_v_empty(const Source& self);
Source add_v(const Source& self, std::string_view label);
Source add_v_labels(const Source& self, std::vector<lang::ScriptValue> labels);
Source add_v_traversal(const Source& self, Source label);
Source drop(const Source& self);
Source remove_property_empty(const Source& self);
// One key, or an array of keys, as strings or jpath(..) values; at least one.
StepResult remove_property(const Source& self, lang::ScriptValue x);
Source add_label(const Source& self, std::string label);
Source drop_label(const Source& self, std::string label);
Source set_label(const Source& self, std::string label);

StepResult property(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue key, lang::ScriptValue value);
StepResult property_cardinality(lang::ScriptCallContext& ctx, const Source& self, value::Cardinality cardinality,
                                lang::ScriptValue key, lang::ScriptValue value);
// property(T.id, v) and property(T.label, v); any other token fails.
StepResult property_token(lang::ScriptCallContext& ctx, const Source& self, const tokens::by::ArgBy& token,
                          lang::ScriptValue value);
StepResult property_map(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptObjectMap entries);
Source property_unit(const Source& self);
StepResult property_cardinality_map(lang::ScriptCallContext& ctx, const Source& self, value::Cardinality cardinality,
                                    lang::ScriptObjectMap entries);
Source property_cardinality_unit(const Source& self, value::Cardinality cardinality);
StepResult property_json(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue value);

// The message of a property() token key other than T.id and T.label.
inline constexpr std::string_view kPropertyTokenKeyMessage =
    "property() takes only T.id or T.label as a token key; write a property with a string key instead, for "
    "example property(\"name\", \"odrin\")";
// The message of property(T.id or T.label, traversal): the element's id and label are fixed when it is made.
inline constexpr std::string_view kPropertyTokenTraversalMessage =
    "property({}, ...) takes a fixed value, not a traversal: the id and the label of an element are fixed when "
    "it is made; compute the value first, for example let id = g.v().count().next(); then property({}, id)";

}  // namespace marrowvine::script::source
