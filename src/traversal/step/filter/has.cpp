/*
 * Tests a traverser's value against one property key, by equality, by predicate or by presence,
 * and tells whether the edges of a store can hold that key. Each process() switches on the kind of
 * value: vertices and edges are read from the graph's property maps with the key resolved to an
 * id, computed values and properties through held_map() with the key's text, records and objects
 * through the two lookup helpers. A vertex without a readable map counts as lacking the key,
 * whereas a stale edge is an error. verdict_without_map() and edges_lack_key() work as a pair: the
 * first gives the answer for an edge with no map, the second tells whether that answer fits the
 * whole store.
 */
#include "traversal/step/filter/has.hpp"

#include "graph/traversal_graph.hpp"

#include "value/literal/literal.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step::filter {
namespace {

// The value of the first record field named `key`, or null.
const TraverserValue* record_field(const value::tv::Record& r, std::string_view key) {
    // A record may come without a key list; no field can then be found by name.
    if (!r.keys) return nullptr;
    // Keys and values are matched by position, so the shorter list bounds the scan: with 3 keys
    // and 2 values only the first two pairs are looked at, and the third key counts as absent.
    const std::size_t n = std::min(r.keys->size(), r.values.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The returned pointer looks into the record itself, so it is good only while the record
        // lives. With a duplicate key the earlier field wins.
        if ((*r.keys)[i].view() == key) return &r.values[i];
    }
    return nullptr;
}

// The object's map is keyed by traverser values, not by text, so the key is wrapped as a computed
// string before the lookup. The result points into the object's map, or is null when there is no
// such entry.
const TraverserValue* object_entry(const value::tv::Object& o, std::string_view key) {
    return o.map->get(TraverserValue::computed_string(key));
}

// Equality for record fields and object entries, which hold traverser values and must be converted
// before they can be compared with a property. A missing entry is a plain non-match, but a failed
// conversion is passed on as an error.
TResult<bool> converted_equals(const value::GraphReader& g, const TraverserValue* found, const ElementProperty& want) {
    if (!found) return false;
    auto p = found->into_node_property(g);
    if (!p) return std::unexpected(std::move(p.error()));
    return p->eq(want);
}

// "has(key, test)": the test is written by `test`.
template <class WriteTest>
void fmt_has(std::string& out, const std::string& key, WriteTest&& test) {
    out += "has(";
    out += value::literal::script_string(key);
    out += ", ";
    test();
    out += ')';
}

}  // namespace

// The number test is built from value_, not from the parameter, which has been moved from by the
// time the body runs. For a value that is no number number_test_ stays empty, and
// stored_number_test() then offers nothing.
StepHas::StepHas(std::string key, ElementProperty value) : key_(std::move(key)), value_(std::move(value)) {
    if (value_.is_number()) number_test_ = value::P::same_number(value_.number());
}

void StepHas::fmt(std::string& out) const {
    fmt_has(out, key_, [&] { value::literal::write_literal(out, value_); });
}

TResult<bool> StepHas::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const TraverserValue& v = t.value;
    switch (v.kind()) {
        case value::TvKind::Vertex: {
            const PropertyMap* props = g.vertex_property_map(v.as<value::tv::Vertex>()->handle);
            // No map means no match rather than a failure, unlike the edge case below.
            if (!props) return false;
            const ElementProperty* stored = props->get(key_id_.resolve(key_));
            return stored && stored->eq(value_);
        }
        case value::TvKind::Edge: {
            const auto props = g.edge_property_map(v.as<value::tv::Edge>()->handle);
            if (!props) return fail(stale_edge());
            // Two levels of absence: props itself is empty for a stale edge, which has failed
            // above, while a null map inside it is a live edge without properties, which simply
            // does not match.
            const ElementProperty* stored = *props ? (*props)->get(key_id_.resolve(key_)) : nullptr;
            return stored && stored->eq(value_);
        }
        case value::TvKind::Computed:
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            auto map = held_map(g, v);
            if (!map) return std::unexpected(std::move(map.error()));
            // Looked up by text, since key_id_ is resolved only for the maps of vertices and
            // edges.
            const ElementProperty* entry = (*map)->get(key_);
            return entry && entry->eq(value_);
        }
        case value::TvKind::Record: return converted_equals(g, record_field(*v.as<value::tv::Record>(), key_), value_);
        case value::TvKind::Object: return converted_equals(g, object_entry(*v.as<value::tv::Object>(), key_), value_);
        default: return fail(not_a_property_holder(v));
    }
}

// plain_operands_ is worked out from predicate_, not from the moved parameter, and relies on
// predicate_ being declared before it in the class, as members are initialised in declaration
// order.
StepHasP::StepHasP(P predicate, std::string key)
    : predicate_(std::move(predicate)), key_(std::move(key)), plain_operands_(predicate_.label_operand_count() == 0) {}

void StepHasP::fmt(std::string& out) const {
    fmt_has(out, key_, [&] { value::predicate::write_predicate(out, predicate_); });
}

TResult<bool> StepHasP::test_held_number(TraverserContext& ctx, const ElementProperty& held) const {
    // As process() tests a stored number; no operand reads the path.
    if (predicate_.numeric_only()) return predicate_.test_stored_number(held.number());
    // There is no traverser here, so the path is given as none. That is enough only when no
    // operand names a step label, which is why held_value_key() withholds the key otherwise.
    return predicate_.test_resolving(eval_context(ctx), TraverserValue::computed(held), PathRef::none(), true);
}

// Finds the entry for the key, then hands it to the predicate in the cheapest form that gives the
// same answer. A missing entry returns false before the predicate is asked, so even a not-equal
// test rejects a value that lacks the key.
TResult<bool> StepHasP::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const auto ectx = eval_context(ctx);
    const TraverserValue& v = t.value;
    switch (v.kind()) {
        case value::TvKind::Vertex: {
            const VertexHandle h = v.as<value::tv::Vertex>()->handle;
            const PropertyMap* props = g.vertex_property_map(h);
            if (!props) return false;
            const ElementProperty* stored = props->get(key_id_.resolve(key_));
            if (!stored) return false;
            // Two conditions guard the shortcut: an operand that names a step label needs the
            // general test, and a value that is no number goes on as a reference to the property.
            if (plain_operands_ && stored->is_number()) {
                // A stored number reads the same through a reference as by value: test it in place.
                if (predicate_.numeric_only()) return predicate_.test_stored_number(stored->number());
                return predicate_.test_resolving(ectx, TraverserValue::computed(*stored), t.path, true);
            }
            // Passes the property by its key and owner instead of copying the stored value, which
            // may be a long string or a map.
            return predicate_.test_resolving(ectx, TraverserValue::vertex_property(value::SmallString(key_), h, true),
                                             t.path, true);
        }
        case value::TvKind::Edge: {
            const EdgeHandle h = v.as<value::tv::Edge>()->handle;
            const auto props = g.edge_property_map(h);
            if (!props) return fail(stale_edge());
            const ElementProperty* stored = *props ? (*props)->get(key_id_.resolve(key_)) : nullptr;
            if (!stored) return false;
            // Only a purely numeric predicate is tested in place here; a number under another
            // predicate goes on through the property reference, as other values do.
            if (plain_operands_ && stored->is_number() && predicate_.numeric_only())
                return predicate_.test_stored_number(stored->number());
            return predicate_.test_resolving(ectx, TraverserValue::edge_property(value::SmallString(key_), h, true),
                                             t.path, true);
        }
        case value::TvKind::Computed:
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            auto map = held_map(g, v);
            if (!map) return std::unexpected(std::move(map.error()));
            const ElementProperty* entry = (*map)->get(key_);
            if (!entry) return false;
            return predicate_.test_resolving(ectx, TraverserValue::computed(entry->to_logical()), t.path, true);
        }
        case value::TvKind::Record: {
            const TraverserValue* found = record_field(*v.as<value::tv::Record>(), key_);
            if (!found) return false;
            // The field is already a traverser value, so it goes to the predicate as it is,
            // without the conversion that StepHas needs for its equality.
            return predicate_.test_resolving(ectx, *found, t.path, true);
        }
        case value::TvKind::Object: {
            const TraverserValue* found = object_entry(*v.as<value::tv::Object>(), key_);
            if (!found) return false;
            return predicate_.test_resolving(ectx, *found, t.path, true);
        }
        default: return fail(not_a_property_holder(v));
    }
}

void StepHasPresence::fmt(std::string& out) const {
    out += present_ ? "has(" : "has_not(";
    out += value::literal::script_string(keys_.front());
    out += ')';
}

// Works out whether the value holds the key, then compares that with present_, so that one body
// serves both has(key) and has_not(key). Errors leave early and are never turned round into a
// match for has_not(key).
TResult<bool> StepHasPresence::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const std::string& key = keys_.front();
    const TraverserValue& v = t.value;
    bool holds = false;
    switch (v.kind()) {
        case value::TvKind::Computed:
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            auto map = held_map(g, v);
            if (!map) return std::unexpected(std::move(map.error()));
            holds = (*map)->contains(key);
            break;
        }
        case value::TvKind::Vertex: {
            // A key no map holds is on no vertex, removed or not: its map is not read.
            if (never_held()) break;
            const PropertyMap* props = g.vertex_property_map(v.as<value::tv::Vertex>()->handle);
            // A vertex with no map leaves holds false, so has_not(key) keeps it and has(key) drops
            // it. A stale edge fails under both.
            holds = props && props->contains(key_id_.resolve(key));
            break;
        }
        case value::TvKind::Edge: {
            const auto props = g.edge_property_map(v.as<value::tv::Edge>()->handle);
            if (!props) return fail(stale_edge());
            holds = *props && (*props)->contains(key_id_.resolve(key));
            break;
        }
        case value::TvKind::Record: holds = record_field(*v.as<value::tv::Record>(), key) != nullptr; break;
        case value::TvKind::Object: holds = object_entry(*v.as<value::tv::Object>(), key) != nullptr; break;
        default:
            return fail(TraverserError::cast_exception(
                {"computed", "vertexProperty", "edgeProperty", "vertex", "edge"}, v));
    }
    // For a value lacking the key, holds is false: has(key) gives false == true, a rejection, and
    // has_not(key) gives false == false, a match.
    return holds == present_;
}

std::optional<bool> verdict_without_map(const GraphStepFilter& filter) {
    // Both value tests need an entry to compare, so without a map they reject, whatever the value
    // or predicate.
    if (dynamic_cast<const StepHas*>(&filter) || dynamic_cast<const StepHasP*>(&filter)) return false;
    // The cast to the base class catches both presence steps: has(key) yields false and
    // has_not(key) true.
    if (const auto* presence = dynamic_cast<const StepHasPresence*>(&filter)) return !presence->present();
    return std::nullopt;
}

bool edges_lack_key(const graph::TraversalGraph& store, const GraphStepFilter& filter, bool make) {
    // Answered before the filter's kind is looked at, so true here does not show that the filter
    // reads a single key; verdict_without_map() tells that.
    if (store.no_edge_property_maps()) return true;
    std::optional<std::string_view> key;
    if (const auto* has = dynamic_cast<const StepHas*>(&filter)) {
        key = has->held_value_key();
    } else if (const auto* has_p = dynamic_cast<const StepHasP*>(&filter)) {
        // Takes the pathless key because held_value_key() is empty when an operand names a step
        // label. The path does not matter here: a missing key rejects before the predicate runs.
        key = has_p->pathless_value_key();
    } else if (const auto* presence = dynamic_cast<const StepHasPresence*>(&filter)) {
        key = presence->keys()->front();
    }
    // An unknown count is taken as "may hold the key", so the answer falls to false and the edges
    // must be read. Only a definite "not held" gives true; a filter that supplied no key gives
    // false.
    return key && !store.edge_maps_hold(*key, make).value_or(true);
}

}  // namespace marrowvine::traversal::step::filter
