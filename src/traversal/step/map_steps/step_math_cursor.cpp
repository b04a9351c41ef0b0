/*
 * Moves a borrowed position through a traverser value or stored property one path segment at a
 * time, and words the reason when a segment finds nothing. Both Cursor::step and Cursor::explain
 * first run the position through resolve, so property references and computed values are seen as
 * the stored value behind them. explain takes the position from before the failed segment, because
 * step returns none and keeps no reason. Cursors own nothing: they point into the value or the
 * graph's storage and are good only while that stays in place.
 */
#include "traversal/step/map_steps/step_math_cursor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "traversal/step/literal_values.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"
#include "value/value_map.hpp"

namespace marrowvine::traversal::step_math {
namespace {

using value::ElementProperty;
using value::PropertyKind;
using value::TraverserValue;
using value::TvKind;
using value::math_expr::PathSeg;
namespace tv = value::tv;

// Null covers both a handle that finds no vertex and a vertex with no property map; property_at
// and add_map_keys accept null, so callers pass the result on unchecked.
const value::PropertyMap* live_vertex_properties(const value::GraphReader& g, value::VertexHandle h) {
    const auto slot = g.vertex(h);
    return slot ? slot->properties : nullptr;
}

const value::PropertyMap* live_edge_properties(const value::GraphReader& g, value::EdgeHandle h) {
    const auto slot = g.edge(h);
    return slot ? slot->properties : nullptr;
}

std::optional<Cursor> property_at(const value::PropertyMap* map, std::string_view key) {
    if (!map) return std::nullopt;
    if (const ElementProperty* p = map->get(key)) return Cursor::of(*p);
    return std::nullopt;
}

// A null map adds nothing, so explain then prints its key list with nothing after the colon.
void add_map_keys(std::vector<std::string>& keys, const value::PropertyMap* map) {
    if (!map) return;
    for (const auto& entry : *map) keys.emplace_back(entry.key.view());
}

}  // namespace

// Kinds that differ only in storage share a word, so a compressed string reads as "string" and a
// ValueMap as "map". The return after the switch answers for a kind outside the listed ones.
std::string_view property_word(const ElementProperty& p) {
    switch (p.kind()) {
        case PropertyKind::Null: return "null";
        case PropertyKind::String:
        case PropertyKind::Compressed: return "string";
        case PropertyKind::Number: return "number";
        case PropertyKind::Boolean: return "boolean";
        case PropertyKind::Uuid: return "uuid";
        case PropertyKind::PropertyMap:
        case PropertyKind::ValueMap: return "map";
        case PropertyKind::Array: return "list";
        case PropertyKind::VertexRef: return "vertex";
        case PropertyKind::EdgeRef: return "edge";
    }
    return "null";
}

// explain resolves before asking for a word, so computed values and property references get theirs
// from property_word there, not from the "property" case here.
std::string_view traverser_word(const TraverserValue& v) {
    switch (v.kind()) {
        case TvKind::Computed:
        case TvKind::VertexProperty:
        case TvKind::EdgeProperty: return "property";
        case TvKind::Vertex: return "vertex";
        case TvKind::Edge: return "edge";
        case TvKind::PathProperty: return "path property";
        case TvKind::Path: return "path";
        case TvKind::Record:
        case TvKind::Object: return "map";
        case TvKind::Entry: return "map entry";
        case TvKind::Array: return "list";
        case TvKind::Schema: return "schema";
        case TvKind::Graph: return "graph";
    }
    return "property";
}

// One hop is enough: each reference or computed value becomes a property cursor or none, and a
// property cursor comes back as it is. One of the two pointers must be set, since a cursor without
// a property has its value dereferenced.
std::optional<Cursor> Cursor::resolve(Cursor c, const value::GraphReader& g) {
    if (c.property) return c;
    const TraverserValue& v = *c.value;
    if (const auto* x = v.as<tv::Computed>()) return Cursor::of(x->value);
    // The key alone decides: "id", "label" and "labels" are looked up as stored names too.
    if (const auto* x = v.as<tv::VertexProperty>()) return property_at(live_vertex_properties(g, x->owner), x->key.view());
    if (const auto* x = v.as<tv::EdgeProperty>()) return property_at(live_edge_properties(g, x->owner), x->key.view());
    return c;
}

// A segment is either a key or an index, and a mismatch such as a key on a list or an index on a
// map gives none, not an error. The caller gets the wording from explain with the same arguments.
std::optional<Cursor> Cursor::step(Cursor c, const value::GraphReader& g, const PathSeg& seg) {
    const auto at = resolve(c, g);
    if (!at) return std::nullopt;
    const bool is_key = seg.kind == PathSeg::Kind::Key;
    if (const ElementProperty* p = at->property) {
        if (is_key) {
            if (const auto* map = p->map_if()) return property_at(map, seg.key);
            if (const auto* vmap = p->vmap_if()) {
                if (const ElementProperty* found = vmap->get_str(seg.key)) return Cursor::of(*found);
            }
            return std::nullopt;
        }
        if (const auto* items = p->array_if()) {
            // Negative indexes count from the end: with 3 items, index -1 gives position 2, while
            // 3 is out of range and gives none.
            if (const auto i = list_index(seg.index, items->size())) return Cursor::of((*items)[*i]);
        }
        return std::nullopt;
    }
    const TraverserValue& v = *at->value;
    if (!is_key) {
        if (const auto* a = v.as<tv::Array>()) {
            if (const auto i = list_index(seg.index, a->items.size())) return Cursor::of(a->items[*i]);
        }
        return std::nullopt;
    }
    if (const auto* x = v.as<tv::Vertex>()) return property_at(live_vertex_properties(g, x->handle), seg.key);
    if (const auto* x = v.as<tv::Edge>()) return property_at(live_edge_properties(g, x->handle), seg.key);
    if (const auto* r = v.as<tv::Record>()) {
        // Names and values are parallel lists. The first matching name decides: if it has no value
        // at its position, the result is none and no later name is tried.
        if (!r->keys) return std::nullopt;
        for (std::size_t i = 0; i < r->keys->size(); ++i) {
            if ((*r->keys)[i].view() != seg.key) continue;
            if (i < r->values.size()) return Cursor::of(r->values[i]);
            return std::nullopt;
        }
        return std::nullopt;
    }
    if (v.kind() == TvKind::Object) {
        // Object maps are keyed by traverser values, so the segment's text is wrapped as a
        // computed string for the lookup. The temporary key dies here, but the cursor points at
        // the value inside the map.
        if (const TraverserValue* found = v.object_map().get(TraverserValue::computed_string(seg.key))) {
            return Cursor::of(*found);
        }
    }
    return std::nullopt;
}

std::string Cursor::explain(Cursor before, const value::GraphReader& g, const PathSeg& seg) {
    const auto at = resolve(before, g);
    if (!at) return "the property it reads does not exist";
    // Unset means the position has no such parts at all; set but empty means it could have keys
    // and has none. The two cases get different messages below.
    std::optional<std::vector<std::string>> keys;
    std::optional<std::size_t> length;
    std::string_view word;
    if (const ElementProperty* p = at->property) {
        word = property_word(*p);
        if (const auto* map = p->map_if()) {
            keys.emplace();
            add_map_keys(*keys, map);
        } else if (const auto* items = p->array_if()) {
            length = items->size();
        }
    } else {
        const TraverserValue& v = *at->value;
        word = traverser_word(v);
        if (const auto* x = v.as<tv::Vertex>()) {
            keys.emplace();
            add_map_keys(*keys, live_vertex_properties(g, x->handle));
        } else if (const auto* x = v.as<tv::Edge>()) {
            keys.emplace();
            add_map_keys(*keys, live_edge_properties(g, x->handle));
        } else if (const auto* r = v.as<tv::Record>()) {
            keys.emplace();
            if (r->keys) {
                for (const auto& k : *r->keys) keys->emplace_back(k.view());
            }
        } else if (v.kind() == TvKind::Object) {
            keys.emplace();
            for (const auto& entry : v.object_map()) {
                // Object keys need not be strings: computed ones are written as literals, any
                // other key shows only the name of its kind.
                if (const auto* computed = entry.key.as<tv::Computed>()) {
                    std::string shown;
                    literal::write_literal(shown, computed->value);
                    keys->push_back(std::move(shown));
                } else {
                    keys->push_back(entry.key.kind_name());
                }
            }
        } else if (const auto* a = v.as<tv::Array>()) {
            length = a->items.size();
        }
    }
    // Index 5 on a list of 3 gives "index 5 is out of range for a list of 3 elements"; on a
    // vertex, where length stays unset, it gives "a vertex has no index 5".
    if (seg.kind == PathSeg::Kind::Index) {
        if (length) return fmt::format("index {} is out of range for a list of {} elements", seg.index, *length);
        return fmt::format("a {} has no index {}", word, seg.index);
    }
    if (keys) return fmt::format("no key '{}'; the available keys are: {}", seg.key, fmt::join(*keys, ", "));
    return fmt::format("a {} has no key '{}'", word, seg.key);
}

}  // namespace marrowvine::traversal::step_math
