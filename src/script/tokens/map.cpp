/*
 * Renders script maps and the values nested in them as text, bounded in both depth and items per
 * container. The value writer and the two map writers call each other, passing one shared limit
 * record by reference and a depth that shrinks with nesting. Containers go through one item
 * writer, which does the cutting and marks the record when something was left out. Script errors
 * are also turned into runtime errors here.
 */
#include "script/tokens/map.hpp"

#include <algorithm>
#include <vector>

#include "error/diagnostic.hpp"
#include "lang/text.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::tokens::map {

namespace {

// The outermost map's values start at this depth, so 128 further levels of containers print in
// full and the next one shows only an ellipsis in its brackets.
constexpr int kTextDepth = 128;
constexpr std::string_view kEllipsis = "\u2026";

void write_debug(std::string& out, const value::ElementProperty& v, ItemLimit& limit, int depth);
void write_script_map(std::string& out, const value::ValueMap& m, ItemLimit& limit, int depth);

// Shows at most the record's limit of items; the rest become one "…".
template <class Items, class Write>
void write_items(std::string& out, const Items& items, std::size_t n, ItemLimit& limit, Write write) {
    // The limit holds for each container separately and is not used up across them. With a limit
    // of 2, five items print as two and an ellipsis; with 0, the ellipsis stands alone without a
    // comma.
    std::size_t shown = n;
    if (limit.limit && *limit.limit < n) {
        shown = *limit.limit;
        // Only ever set here, never cleared, so a cut at any level stays visible to the caller.
        limit.cut = true;
    }
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        write(items[i]);
    }
    if (shown < n) {
        if (shown > 0) out += ", ";
        out += kEllipsis;
    }
}

void write_property_map(std::string& out, const value::PropertyMap& m, ItemLimit& limit, int depth) {
    if (depth <= 0) {
        out += "#{";
        out += kEllipsis;
        out += "}";
        return;
    }
    // Script object maps hold their keys in byte order.
    std::vector<const value::PropertyEntry*> entries;
    // Sorting pointers leaves the map itself untouched and copies no entries.
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key.view() < b->key.view(); });
    out += "#{";
    write_items(out, entries, entries.size(), limit, [&](const value::PropertyEntry* e) {
        out += lang::quoted_string(e->key.view());
        out += ": ";
        write_debug(out, e->value, limit, depth - 1);
    });
    out += "}";
}

// Scalars ignore the depth and print even at zero; only containers check it.
void write_debug(std::string& out, const value::ElementProperty& v, ItemLimit& limit, int depth) {
    using K = value::PropertyKind;
    switch (v.kind()) {
        case K::Null: out += "()"; return;
        case K::String:
        case K::Compressed: out += lang::quoted_string(v.text().value_or(value::SmallString()).view()); return;
        case K::Number:
            if (v.number().is_int()) out += std::to_string(v.number().as_int());
            else out += lang::float_text(v.number().as_float());
            return;
        case K::Boolean: out += v.boolean_value() ? "true" : "false"; return;
        case K::Uuid: out += value::uuid::format_canonical(v.uuid_value()).view(); return;
        case K::Array: {
            if (depth <= 0) {
                out += "[";
                out += kEllipsis;
                out += "]";
                return;
            }
            const auto& items = v.items();
            out += "[";
            write_items(out, items, items.size(), limit,
                        [&](const value::ElementProperty& item) { write_debug(out, item, limit, depth - 1); });
            out += "]";
            return;
        }
        // Vertex and edge references are written as the property maps they carry.
        case K::PropertyMap:
        case K::VertexRef:
        case K::EdgeRef: write_property_map(out, v.map(), limit, depth); return;
        case K::ValueMap: {
            if (depth <= 0) {
                out += "{";
                out += kEllipsis;
                out += "}";
                return;
            }
            // Nested maps share the outer depth so that rendering stays bounded.
            write_script_map(out, v.vmap(), limit, depth - 1);
            return;
        }
    }
}

// Entries keep the map's own order, unlike property maps, which are sorted. The depth is not
// checked here, so a caller handling a nested map must do that first.
void write_script_map(std::string& out, const value::ValueMap& m, ItemLimit& limit, int depth) {
    std::vector<const value::ValueEntry*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    out += "{";
    write_items(out, entries, entries.size(), limit, [&](const value::ValueEntry* e) {
        out += map_key_text(e->key);
        out += ": ";
        // The depth passes on unchanged because the nested map case has already taken one off.
        write_debug(out, e->value, limit, depth);
    });
    out += "}";
}

}  // namespace

// String keys are written as JSON text; other keys, and strings that give no JSON text, use the
// display form.
std::string map_key_text(const value::ElementProperty& key) {
    if (key.is_string()) {
        if (auto json = value::physical::to_json_text(key)) return *json;
    }
    return std::string(value::physical::to_display_text(key).view());
}

// The caller's record is updated in place, so after the call it tells whether items were dropped.
std::string script_map_text(const ScriptMap& m, ItemLimit& limit) {
    std::string out;
    write_script_map(out, m.map, limit, kTextDepth);
    return out;
}

lang::ScriptEvalError script_error_from_script(error::ScriptError error) {
    return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(error)));
}

}  // namespace marrowvine::script::tokens::map
