/*
 * Renders a by() argument as DSL text or as the script value it carries, and builds the JSON path
 * form from text. Both renderings dispatch on the alternative held in the variant, so the kind
 * alone decides the result and nothing is cached. Traversal and path arguments are turned back
 * into text from their stored form each time.
 */
#include "script/tokens/by.hpp"

#include <array>
#include <utility>

#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/register_values.hpp"
#include "script/dynamic/text.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::script::tokens::by {

namespace {

// Merges the lambdas into one callable, so std::visit picks the branch by overload resolution and
// an exact type wins over a generic one.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The text is rebuilt from the parsed segments, as the argument keeps only the path and not the
// string it was parsed from.
std::string path_text(const value::json_path::JsonPath& path) {
    std::string text;
    value::json_path::write_segments(text, path.segments(), false);
    return text;
}

}  // namespace

// A value that holds no traversal prints as the bare anonymous start.
std::string traversal_literal(const lang::ScriptValue& traversal) {
    if (const auto* t = source::traversal_of(traversal)) return register_::traversal_text(*t);
    return "__";
}

std::string_view ArgBy::enum_type() const {
    // Indexed by the variant's position, so the names must stay in the order of Kind: JsonPath is
    // alternative 7 and so is its name.
    static constexpr std::array<std::string_view, 11> kNames = {
        "Property", "Traversal", "Label", "Id", "Value", "Key", "Count", "JsonPath", "Column", "Order", "Labels"};
    return kNames[kind_.index()];
}

std::string ArgBy::token_literal() const {
    return std::visit(
        Overloaded{
            [](const Property& p) { return "By.Property(" + value::literal::script_string(p.key) + ")"; },
            [](const Traversal& t) { return "By.Traversal(" + traversal_literal(t.traversal) + ")"; },
            [](const Label&) { return std::string("T.label"); },
            [](const Id&) { return std::string("T.id"); },
            [](const Value&) { return std::string("T.value"); },
            [](const Key&) { return std::string("T.key"); },
            [](const Count&) { return std::string("By.Count"); },
            [](const JsonPath& j) { return "By.JsonPath(" + value::literal::script_string(path_text(j.path)) + ")"; },
            [](const Column& c) { return value::column::token_literal(c.column); },
            [](const Order& o) { return std::string(traversal::order_text(o.order)); },
            [](const Labels& l) {
                std::vector<std::string> items;
                items.reserve(std::min<std::size_t>(l.labels.size(), value::literal::LIST_CUT));
                for (const auto& label : l.labels) {
                    // Labels past the cut are never quoted; join_cut gets the full count beside
                    // the shortened list.
                    if (items.size() == value::literal::LIST_CUT) break;
                    items.push_back(value::literal::script_string(label));
                }
                return "[" + value::literal::join_cut(items, l.labels.size()) + "]";
            },
        },
        kind_);
}

// Kinds without data, such as Label or Count, fall to the generic branch and give unit. A new kind
// would land there silently too, while token_literal has no such branch and would stop compiling.
lang::ScriptValue ArgBy::inner_value() const {
    return std::visit(
        Overloaded{
            [](const Property& p) { return lang::ScriptValue::string(p.key); },
            [](const Traversal& t) { return t.traversal; },
            [](const JsonPath& j) { return lang::ScriptValue::string(path_text(j.path)); },
            [](const Column& c) { return lang::ScriptValue::custom(c.column); },
            [](const Order& o) { return lang::ScriptValue::custom(o.order); },
            [](const Labels& l) {
                // Unlike the printed text, the value holds all the labels, uncut.
                std::vector<lang::ScriptValue> items;
                items.reserve(l.labels.size());
                for (const auto& label : l.labels) items.push_back(lang::ScriptValue::string(label));
                return lang::ScriptValue::array(std::move(items));
            },
            [](const auto&) { return lang::ScriptValue::unit(); },
        },
        kind_);
}

std::expected<ArgBy, lang::ScriptEvalError> json_path_arg(std::string_view text) {
    auto path = value::json_path::JsonPath::from_str(text);
    if (!path) return std::unexpected(dynamic::script_error(error::TraverserError(std::move(path.error()))));
    return ArgBy(ArgBy::JsonPath{std::move(*path)});
}

}  // namespace marrowvine::script::tokens::by
