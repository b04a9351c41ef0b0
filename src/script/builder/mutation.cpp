/*
 * Calls that write to the graph are turned into recorded steps here: adding vertices and edges,
 * dropping, and changing labels and properties. Where a script argument may be either a fixed
 * value or a traversal that computes it, detail::is_traversal decides, and the two cases get
 * different step types. Keys and values are converted first, with fixed property values held to
 * the evaluation's bound, and the step is added last. An argument that is refused therefore yields
 * an error and no new traversal.
 */
#include "script/builder/mutation.hpp"

#include <fmt/format.h>

#include <utility>

#include "script/builder/detail.hpp"
#include "script/registry.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::script::source {

namespace {

bool is_path_value(const lang::ScriptValue& v) {
    return readable_as<value::json_path::JsonPath>(v) != nullptr;
}

// A key is either a child traversal or a property name. The traversal test has to come first,
// because property_write_key refuses traversals. The variant tells property which of its steps to
// record.
std::expected<std::variant<PropKey, Traversal>, lang::ScriptEvalError> written_key(lang::ScriptValue key) {
    if (detail::is_traversal(key)) {
        auto child = dynamic::try_dynamic_to_gts(std::move(key));
        if (!child) return std::unexpected(std::move(child.error()));
        return std::move(*child);
    }
    auto name = dynamic::property_write_key(std::move(key));
    if (!name) return std::unexpected(std::move(name.error()));
    return std::move(*name);
}

// The written value: a traversal computing it, or a graph value within the bound.
std::expected<std::variant<Prop, Traversal>, lang::ScriptEvalError> written_value(lang::ScriptValue v,
                                                                                  uint64_t bound) {
    // Only a fixed value is checked against the bound; a traversal is stored as a child and is not
    // measured here.
    if (detail::is_traversal(v)) {
        auto child = dynamic::try_dynamic_to_gts(std::move(v));
        if (!child) return std::unexpected(std::move(child.error()));
        return std::move(*child);
    }
    auto converted = detail::bounded(std::move(v), bound);
    if (!converted) return std::unexpected(std::move(converted.error()));
    return std::move(*converted);
}

// Shared by the map forms. The one cardinality applies to the step as a whole, and std::nullopt
// means the script named none.
StepResult entries_step(lang::ScriptCallContext& ctx, const Source& self, std::optional<Cardinality> cardinality,
                        lang::ScriptObjectMap entries) {
    auto converted = dynamic::property_entries_of(std::move(entries), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step_result(self, step::PropertyEntries{std::move(*converted), cardinality});
}

}  // namespace

Source add_e_empty(const Source& self) { return add_step(self, step::AddE{}); }

// A traversal gives AddETraversal and a string gives AddE with a fixed label. Anything else is
// refused with the found type in the message, so a number is not turned into a label.
StepResult add_e(const Source& self, lang::ScriptValue x) {
    if (detail::is_traversal(x)) {
        auto label = dynamic::try_dynamic_to_gts(std::move(x));
        if (!label) return std::unexpected(std::move(label.error()));
        return add_step_result(self, step::AddETraversal{std::move(*label)});
    }
    if (auto text = detail::string_of(x))
        return add_step_result_made<step::AddE>(self, [&] { return step::AddE{Text(*text)}; });
    return std::unexpected(
        dynamic::argument_mismatch("add_e", "a label string or a traversal", registry::found_type_text(x)));
}

Source add_v_empty(const Source& self) { return add_step(self, step::AddV{}); }
Source add_v(const Source& self, std::string_view label) {
    return add_step_made<step::AddV>(self, [&] { return step::AddV{InlineTexts(Text(label))}; });
}
// All labels go into one AddV step, not one step for each label.
Source add_v_labels(const Source& self, std::vector<lang::ScriptValue> labels) {
    return add_step(self, step::AddV{dynamic::vec_dynamic_to_compact_string(std::move(labels))});
}
Source add_v_traversal(const Source& self, Source label) {
    return add_step(self, step::AddVTraversal{std::move(label)});
}
Source drop(const Source& self) { return add_step(self, step::Drop{}); }
Source remove_property_empty(const Source& self) { return add_step(self, step::RemoveProperty{}); }

// Accepts one key or an array of keys and brings both to a list, so remove_property("a") and
// remove_property(["a"]) record the same step.
StepResult remove_property(const Source& self, lang::ScriptValue x) {
    std::vector<lang::ScriptValue> given;
    if (const auto* items = detail::array_items(x)) {
        // The items are copied because array_items gives read access only; the loop below can then
        // move each key out of the copy.
        given = *items;
    } else {
        given.push_back(std::move(x));
    }
    KeyList keys;
    keys.reserve(given.size());
    for (auto& key : given) {
        // dynamic_to_prop_key returns a key with no error to check, so unsuitable items must be
        // stopped before it. With ["a", 5] the first key is accepted, 5 is refused, and the whole
        // call fails without a step.
        if (!is_path_value(key) && !detail::string_of(key)) {
            return std::unexpected(dynamic::argument_mismatch(
                "remove_property", "property keys as strings or jpath(..) values",
                fmt::format("a value of type {} (`{}`)", registry::found_type_text(key), dynamic::dynamic_text(key))));
        }
        keys.push_back(dynamic::dynamic_to_prop_key(std::move(key)));
    }
    // An empty list would record the same step as remove_property() without arguments. The error
    // keeps a script whose key array happens to be empty from being taken for that form.
    if (keys.empty()) {
        return std::unexpected(dynamic::argument_mismatch("remove_property", "property keys as strings", "an empty array"));
    }
    return add_step_result(self, step::RemoveProperty{std::move(keys)});
}

Source add_label(const Source& self, std::string label) { return add_step(self, step::AddLabelStep{Text(label)}); }
Source drop_label(const Source& self, std::string label) { return add_step(self, step::DropLabel{Text(label)}); }
Source set_label(const Source& self, std::string label) { return add_step(self, step::SetLabel{Text(label)}); }

// Key and value can each be fixed or a traversal, which gives four steps: Property for two fixed
// parts, PropertyValueTraversal or PropertyKeyTraversal when one part is computed, and
// PropertyKeyValueTraversal when both are.
StepResult property(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue key, lang::ScriptValue value) {
    // The common form, a name and a plain value, without the general key and value forms.
    if (auto name = detail::string_of(key); name && !detail::is_traversal(value)) {
        auto v = detail::bounded_in(ctx, std::move(value));
        if (!v) return std::unexpected(std::move(v.error()));
        // The callable refers to the local name and v and moves out of v, so it can be run once
        // and only during this call.
        return add_step_result_made<step::Property>(
            self, [&] { return step::Property{PropKey::name(Text(*name)), std::move(*v)}; });
    }
    // The key is converted before the value, so if both are bad the script sees the key's error.
    auto k = written_key(std::move(key));
    if (!k) return std::unexpected(std::move(k.error()));
    auto v = written_value(std::move(value), detail::bound_of(ctx));
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto* name = std::get_if<PropKey>(&*k)) {
        if (auto* fixed = std::get_if<Prop>(&*v))
            return add_step_result(self, step::Property{std::move(*name), std::move(*fixed)});
        return add_step_result(self,
                               step::PropertyValueTraversal{std::move(*name), std::move(std::get<Traversal>(*v))});
    }
    // The name case has returned above, so the key holds a traversal and std::get cannot fail.
    auto& key_traversal = std::get<Traversal>(*k);
    if (auto* fixed = std::get_if<Prop>(&*v)) {
        return add_step_result(self, step::PropertyKeyTraversal{std::move(key_traversal), std::move(*fixed)});
    }
    return add_step_result(
        self, step::PropertyKeyValueTraversal{std::move(key_traversal), std::move(std::get<Traversal>(*v))});
}

// The value may still be a traversal, so two steps are possible, both carrying the cardinality.
// The key is converted first and its error is reported first, as in property.
StepResult property_cardinality(lang::ScriptCallContext& ctx, const Source& self, value::Cardinality cardinality,
                                lang::ScriptValue key, lang::ScriptValue value) {
    // A traversal key is not taken here: the key converter refuses it.
    auto name = dynamic::property_write_key(std::move(key));
    if (!name) return std::unexpected(std::move(name.error()));
    auto v = written_value(std::move(value), detail::bound_of(ctx));
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto* fixed = std::get_if<Prop>(&*v)) {
        return add_step_result(self, step::PropertyCardinality{cardinality, std::move(*name), std::move(*fixed)});
    }
    return add_step_result(self, step::PropertyCardinalityTraversal{cardinality, std::move(*name),
                                                                     std::move(std::get<Traversal>(*v))});
}

StepResult property_token(lang::ScriptCallContext& ctx, const Source& self, const tokens::by::ArgBy& token,
                          lang::ScriptValue value) {
    // After the check below, is_label alone tells the two accepted tokens apart: true is T.label,
    // false is T.id. The step stores this flag instead of the token.
    const bool is_label = token.as<tokens::by::ArgBy::Label>() != nullptr;
    if (!is_label && token.as<tokens::by::ArgBy::Id>() == nullptr) {
        return std::unexpected(lang::ScriptEvalError::runtime(std::string(kPropertyTokenKeyMessage)));
    }
    // A traversal would otherwise be stored as the text of its type name.
    if (detail::is_traversal(value)) {
        return std::unexpected(lang::ScriptEvalError::runtime(
            fmt::format(kPropertyTokenTraversalMessage, is_label ? "T.label" : "T.id", is_label ? "T.label" : "T.id")));
    }
    // T.id and T.label values are held to the evaluation's bound like ordinary property values.
    auto converted = detail::bounded_in(ctx, std::move(value));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step_result_made<step::PropertyToken>(
        self, [&] { return step::PropertyToken{is_label, std::move(*converted)}; });
}

StepResult property_map(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptObjectMap entries) {
    return entries_step(ctx, self, std::nullopt, std::move(entries));
}
// Records a PropertyEntries step with no entries; the receiver is not simply returned unchanged.
Source property_unit(const Source& self) { return add_step(self, step::PropertyEntries{}); }
StepResult property_cardinality_map(lang::ScriptCallContext& ctx, const Source& self, value::Cardinality cardinality,
                                    lang::ScriptObjectMap entries) {
    return entries_step(ctx, self, cardinality, std::move(entries));
}
// The entries are empty here too, but the cardinality the script gave is kept in the step.
Source property_cardinality_unit(const Source& self, value::Cardinality cardinality) {
    return add_step(self, step::PropertyEntries{{}, cardinality});
}

// The whole JSON value becomes one PropertyJson step and is not split into entries here. The
// evaluation's bound is read once and serves as both bound arguments of the converter.
StepResult property_json(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue value) {
    const uint64_t bound = detail::bound_of(ctx);
    auto json = dynamic::dynamic_to_json_value(std::move(value), bound, bound);
    if (!json) return std::unexpected(std::move(json.error()));
    return add_step_result(self, step::PropertyJson{std::move(*json)});
}

}  // namespace marrowvine::script::source
