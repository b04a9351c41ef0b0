/*
 * Turns the one argument of by() into an ArgBy by trying the accepted types in turn. Columns and
 * JSON paths are tested first, then an unreadable cell is turned into an error, and what is left
 * is sorted by its value kind and at last by its custom type. Whatever matches nothing ends in a
 * mismatch error that lists the accepted forms.
 */
#include "script/dynamic/by_args.hpp"

#include "script/builder/traversal_ops.hpp"
#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/registry.hpp"
#include "script/tokens/by.hpp"
#include "value/json_path/json_path.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::dynamic {

using tokens::by::ArgBy;

Converted<ArgBy> try_dynamic_to_by(lang::ScriptValue value) {
    if (const auto* c = readable_as<value::column::Column>(value)) return ArgBy(ArgBy::Column{*c});
    if (const auto* p = readable_as<value::json_path::JsonPath>(value)) return ArgBy(ArgBy::JsonPath{*p});
    const lang::ScriptValue* r = readable(value);
    // Past this block r is non-null, which the dereference below relies on.
    if (!r) {
        // Recognised by the cell's content, which is being written right now.
        const lang::ScriptValue& content = value.cell()->value;
        std::string_view expected;
        if (content.is_array()) expected = "array";
        else if (content.try_cast<traversal::Order>()) expected = "Order";
        else if (content.try_cast<ArgBy>()) expected = "By";
        else if (content.try_cast<source::ScriptGraphTraversalSource>()) expected = "GraphTraversalSource";
        // expected stays empty for content of another type, such as a string, and then the general
        // mismatch below is returned.
        if (!expected.empty())
            return std::unexpected(lang::ScriptEvalError::data_type_mismatch(
                registry::display_type_name(content.type_name()), std::string(expected)));
        return std::unexpected(type_mismatch(
            "a property key string, a list of label strings, a By token, a Column, an Order or a traversal", value));
    }
    const lang::ScriptValue& v = *r;
    switch (v.kind()) {
        case lang::ValueKind::Int:
        case lang::ValueKind::Float:
        case lang::ValueKind::Bool:
        case lang::ValueKind::String:
            // Numbers and booleans become property keys by their text, so the integer 5 selects
            // the key "5".
            return ArgBy(ArgBy::Property{dynamic_to_string(v)});
        case lang::ValueKind::Array: {
            std::vector<std::string> labels;
            labels.reserve(v.as_array().size());
            for (const auto& item : v.as_array()) {
                const lang::ScriptValue* s = readable(item);
                // One item that is not a readable string rejects the whole list; an empty list
                // passes and gives empty Labels.
                if (!s || !s->is_string()) return std::unexpected(by_labels_mismatch(registry::found_type_text(item)));
                labels.emplace_back(s->as_string());
            }
            return ArgBy(ArgBy::Labels{std::move(labels)});
        }
        default: break;
    }
    if (const auto* o = v.try_cast<traversal::Order>()) return ArgBy(ArgBy::Order{*o});
    if (const auto* b = v.try_cast<ArgBy>()) return *b;
    if (v.try_cast<source::ScriptGraphTraversalSource>())
        return ArgBy(ArgBy::Traversal{source::to_script_value(source::clone(*v.try_cast<source::ScriptGraphTraversalSource>()))});
    return std::unexpected(type_mismatch(
        "a property key string, a list of label strings, a By token, a Column, an Order or a traversal", value));
}

}  // namespace marrowvine::script::dynamic
