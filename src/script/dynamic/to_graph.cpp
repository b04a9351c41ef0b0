/*
 * Converts script values into graph property values and measures their nesting against a depth
 * limit. convert_bounded recurses through arrays and maps, using up one level per container, and
 * gives up as a whole when the limit is passed. dynamic_exceeds_depth answers the same question
 * without building a result for arrays and maps, so a change in how one treats a kind must be made
 * in the other. value_too_deep_error reports the limit once either has found it passed.
 */
#include "script/dynamic/to_graph.hpp"

#include <fmt/format.h>

#include "error/diagnostic.hpp"
#include "error/traverser_error.hpp"
#include "lang/map.hpp"
#include "lang/display_text.hpp"
#include "script/cells.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/cardinality.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/uuid.hpp"
#include "value/depth.hpp"
#include "value/operator/operator.hpp"
#include "value/property_map.hpp"
#include "value/tokens/tokens.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::dynamic {

namespace {

// The text of a token or tagged value that is stored as a plain string; none for other values.
std::optional<std::string> token_text(const lang::ScriptValue& v) {
    // Merge, Direction and Cardinality texts carry a type prefix, Operator and Barrier texts do
    // not. These strings become the stored property, so changing one changes what is stored.
    if (const auto* m = v.try_cast<value::merge::Merge>()) return fmt::format("Merge.{}", value::merge::display(*m));
    if (const auto* d = v.try_cast<value::direction::Direction>())
        return fmt::format("Direction.{}", value::direction::display(*d));
    if (const auto* c = v.try_cast<value::cardinality::Cardinality>())
        return fmt::format("Cardinality.{}", value::cardinality::display(*c));
    if (const auto* o = v.try_cast<value::operator_::Operator>()) return std::string(value::operator_::display(*o));
    if (const auto* b = v.try_cast<value::barrier::Barrier>()) return std::string(value::barrier::display(*b));
    if (const auto* cv = v.try_cast<tokens::cardinality::CardinalityValue>())
        return fmt::format("Cardinality.{}({})", value::cardinality::display(cv->cardinality),
                           lang::display_text(cv->value));
    return std::nullopt;
}

}  // namespace

std::optional<value::ElementProperty> convert_bounded(lang::ScriptValue value, uint64_t depth) {
    const lang::ScriptValue* r = readable(value);
    // A value that cannot be read is stored as its text, not reported as an error; the empty
    // result is kept for depth alone.
    if (!r) return value::ElementProperty::string(dynamic_text(value));
    const lang::ScriptValue& v = *r;
    switch (v.kind()) {
        case lang::ValueKind::Unit: return value::ElementProperty::null();
        case lang::ValueKind::Bool: return value::ElementProperty::boolean(v.as_bool());
        case lang::ValueKind::String: return value::ElementProperty::string(v.as_string());
        case lang::ValueKind::Int: return value::ElementProperty::integer(v.as_int());
        case lang::ValueKind::Float: return stored_float(v.as_float());
        case lang::ValueKind::Array: {
            // Checked on entry, so depth counts containers and not their leaves: with depth 1, [1,
            // 2] converts, but [[1]] reaches the inner array with 0 and fails. Depth 0 refuses
            // even an empty array.
            if (depth == 0) return std::nullopt;
            value::PropertyArray items;
            items.reserve(v.as_array().size());
            for (const auto& item : v.as_array()) {
                auto converted = convert_bounded(item, depth - 1);
                if (!converted) return std::nullopt;
                items.push_back(std::move(*converted));
            }
            return value::ElementProperty::array(std::move(items));
        }
        case lang::ValueKind::Map: {
            if (depth == 0) return std::nullopt;
            value::PropertyMap map(v.as_map().size());
            for (const auto& [k, item] : v.as_map()) {
                auto converted = convert_bounded(item, depth - 1);
                // One item that is too deep discards everything built so far; no partial map is
                // returned.
                if (!converted) return std::nullopt;
                map.insert(value::SmallString(k), std::move(*converted));
            }
            return value::ElementProperty::property_map(std::move(map));
        }
        case lang::ValueKind::Custom: {
            if (const auto* u = v.try_cast<tokens::uuid::ScriptUuid>()) return value::ElementProperty::uuid(u->value);
            if (const auto* m = v.try_cast<tokens::map::ScriptMap>()) {
                value::ElementProperty out = value::ValueMap(m->map).into_property();
                // The map is converted whole and measured afterwards, against the levels left at
                // this point rather than the starting bound.
                if (value::depth::property_exceeds_depth(out, depth)) return std::nullopt;
                return out;
            }
            // Tokens are tried before dynamic_text, which for a custom value gives only its type
            // name and would lose which token it was.
            if (auto text = token_text(v)) return value::ElementProperty::string(*text);
            return value::ElementProperty::string(dynamic_text(v));
        }
        default: return value::ElementProperty::string(dynamic_text(v));
    }
}

bool dynamic_exceeds_depth(const lang::ScriptValue& value, uint64_t depth) {
    const lang::ScriptValue* r = readable(value);
    // Matches convert_bounded, which stores an unreadable value as text and so does not find it
    // too deep.
    if (!r) return false;
    const lang::ScriptValue& v = *r;
    if (v.is_array()) {
        if (depth == 0) return true;
        // A terminal's list of plain values knows how deep it nests, at most.
        if (v.plain_depth() != 0 && v.plain_depth() <= depth) return false;
        // A number, text or other plain item nests nothing: long result lists are mostly made of them.
        for (const auto& item : v.as_array())
            if (item.is_heap() && !item.is_string() && dynamic_exceeds_depth(item, depth - 1)) return true;
        return false;
    }
    if (v.is_map()) {
        if (depth == 0) return true;
        for (const auto& [k, item] : v.as_map())
            if (dynamic_exceeds_depth(item, depth - 1)) return true;
        return false;
    }
    // Builds the same property as convert_bounded does, so both apply the same measure; the price
    // is a full conversion for a yes or no.
    if (const auto* m = v.try_cast<tokens::map::ScriptMap>())
        return value::depth::property_exceeds_depth(value::ValueMap(m->map).into_property(), depth);
    return false;
}

lang::ScriptEvalError value_too_deep_error(uint64_t bound) {
    // Pass the limit the walk started with, not the depth left where it stopped, since this number
    // is reported.
    error::TraverserError e(error::TraverserError::ResourceLimitExceeded{"script.max_value_depth", bound, std::nullopt});
    return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e)));
}

}  // namespace marrowvine::script::dynamic
