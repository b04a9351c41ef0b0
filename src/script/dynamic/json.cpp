/*
 * Turns a script value into a PhysicalValue tree for JSON by recursion over its lists and maps.
 * Plain kinds map directly, script maps are checked for string keys, and values with no JSON form
 * of their own become text. depth counts the nesting still allowed and falls by one per level,
 * while bound is passed down unchanged for the error. The first error from a nested value ends the
 * whole conversion.
 */
#include "script/dynamic/json.hpp"

#include <algorithm>
#include <cmath>

#include "lang/map.hpp"
#include "script/cells.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/uuid.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::dynamic {

using value::PhysicalValue;
using value::PhysText;

Converted<PhysicalValue> dynamic_to_json_value(lang::ScriptValue value, uint64_t depth, uint64_t bound) {
    const lang::ScriptValue* r = readable(value);
    if (!r) return PhysicalValue::string(PhysText::owned(dynamic_text(value)));
    const lang::ScriptValue& v = *r;
    switch (v.kind()) {
        case lang::ValueKind::Unit: return PhysicalValue::null();
        case lang::ValueKind::Bool: return PhysicalValue::boolean(v.as_bool());
        case lang::ValueKind::String: return PhysicalValue::string(PhysText::owned(std::string(v.as_string())));
        case lang::ValueKind::Int: return PhysicalValue::integer(v.as_int());
        case lang::ValueKind::Float:
            // JSON has no NaN or infinity, so these become null.
            return std::isfinite(v.as_float()) ? PhysicalValue::floating(v.as_float()) : PhysicalValue::null();
        case lang::ValueKind::Array: {
            // Checked on entering a list, even an empty one, while scalars pass at depth 0. With
            // depth 1, [1] converts, but [[1]] fails when the inner list arrives with depth 0. The
            // test also keeps the unsigned depth - 1 from wrapping.
            if (depth == 0) return std::unexpected(value_too_deep_error(bound));
            std::vector<PhysicalValue> items;
            items.reserve(v.as_array().size());
            for (const auto& item : v.as_array()) {
                auto j = dynamic_to_json_value(item, depth - 1, bound);
                if (!j) return j;
                items.push_back(std::move(*j));
            }
            return PhysicalValue::make_array(std::move(items));
        }
        case lang::ValueKind::Map: {
            if (depth == 0) return std::unexpected(value_too_deep_error(bound));
            std::vector<value::PhysicalEntry> members;
            members.reserve(v.as_map().size());
            for (const auto& [k, item] : v.as_map()) {
                auto j = dynamic_to_json_value(item, depth - 1, bound);
                if (!j) return j;
                members.push_back(value::PhysicalEntry{PhysText::owned(k), std::move(*j)});
            }
            return PhysicalValue::make_object(std::move(members));
        }
        default: break;
    }
    if (const auto* u = v.try_cast<tokens::uuid::ScriptUuid>())
        return PhysicalValue::string(PhysText::owned(u->canonical()));
    if (const auto* m = v.try_cast<tokens::map::ScriptMap>()) {
        if (depth == 0) return std::unexpected(value_too_deep_error(bound));
        std::vector<value::PhysicalEntry> members;
        for (const auto& entry : m->map) {
            const value::ElementProperty& k = entry.key;
            const value::ElementProperty& item = entry.value;
            // JSON object names are strings, so one other key rejects the whole map instead of
            // being turned into text.
            if (!k.is_string())
                return std::unexpected(argument_mismatch(
                    "property_json", "JSON-compatible values (objects have string keys)",
                    "a map with the non-string key " + tokens::map::map_key_text(k)));
            // The item is made a script value first, so nested content follows the same kind and
            // depth rules as above.
            auto j = dynamic_to_json_value(element_property_to_dynamic(item), depth - 1, bound);
            if (!j) return j;
            std::string name(k.str().view());
            // members is kept sorted by name, and at is the first entry not less than the new
            // name. Entries b=1, a=2, b=3 end as a=2, b=3: the second b overwrites the value in
            // place.
            auto at = std::find_if(members.begin(), members.end(),
                                   [&](const value::PhysicalEntry& e) { return e.key.view() >= name; });
            if (at != members.end() && at->key.view() == name)
                at->value = std::move(*j);
            else
                members.insert(at, value::PhysicalEntry{PhysText::owned(std::move(name)), std::move(*j)});
        }
        return PhysicalValue::make_object(std::move(members));
    }
    // A custom type not matched above is written as its text.
    return PhysicalValue::string(PhysText::owned(dynamic_text(v)));
}

}  // namespace marrowvine::script::dynamic
