/*
 * Turns one traverser into the element that owns its property, or into one traverser per item of
 * what it holds. The unfold step looks at the kind of the value and either splits it there or, for
 * arrays and maps in stored form, hands it to unfold_stored, which the computed and the property
 * cases share. Outputs are appended to the caller's buffer and carry the input's path, bulk and
 * sack. Values that cannot be split pass through unfold unchanged, while element() drops an input
 * with no owner.
 */
#include "traversal/step/flatmap_steps/step_unfold.hpp"

#include <algorithm>

#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"
#include "value/value_map.hpp"

namespace marrowvine::traversal::step_unfold {

namespace tv = value::tv;
using value::ElementProperty;

// Vertices and edges are passed on whole and return early. For the other kinds an owner is looked
// up first, and where none is found nothing is appended and no error is raised.
Status StepElement::process(TraverserContext&, Traverser t, std::vector<Traverser>& out) const {
    std::optional<TraverserValue> owner;
    switch (t.value.kind()) {
        case value::TvKind::VertexProperty: owner = TraverserValue::vertex(t.value.as<tv::VertexProperty>()->owner); break;
        case value::TvKind::EdgeProperty: owner = TraverserValue::edge(t.value.as<tv::EdgeProperty>()->owner); break;
        case value::TvKind::Computed: {
            const auto& c = *t.value.as<tv::Computed>();
            // A computed value leads back to an element only if it recorded a source, which is
            // taken as a vertex.
            if (c.has_source()) owner = TraverserValue::vertex(c.source_vertex);
            break;
        }
        case value::TvKind::Vertex:
        case value::TvKind::Edge: out.push_back(std::move(t)); return {};
        default: break;
    }
    if (owner) out.emplace_back(std::move(*owner), t.path, t.bulk, t.sack);
    return {};
}

namespace {

// The step's output is one buffer for the whole batch: an exact reserve per input would copy
// everything produced so far on every traverser, so the buffer grows by doubling.
void make_room(std::vector<Traverser>& out, std::size_t more) {
    // With size and capacity both 10 and one more item, need is 11 and the reserve asks for 20. A
    // large request wins over doubling: 50 more items reserve 60.
    const std::size_t need = out.size() + more;
    if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
}

}  // namespace

// Takes the value by value because items are moved out of it. A value of any other shape appends
// nothing, so callers check the shape first or the traverser would be lost.
void unfold_stored(ElementProperty value, PathRef path, std::uint64_t bulk, SackRef sack,
                   std::vector<Traverser>& out) {
    if (value.is_array()) {
        auto& items = value.items_mut();
        make_room(out, items.size());
        for (auto& item : items) out.emplace_back(TraverserValue::from(std::move(item)), path, bulk, sack);
    } else if (value.kind() == value::PropertyKind::PropertyMap) {
        auto& map = value.map_mut();
        make_room(out, map.size());
        for (auto it = map.begin_mut(); it != map.end_mut(); ++it) {
            // The key is read through a view and becomes a string value, while the mapped value is
            // moved.
            out.emplace_back(TraverserValue::entry(TraverserValue::computed_string(it->key.view()),
                                                   TraverserValue::from(std::move(it->value))),
                             path, bulk, sack);
        }
    } else if (value.is_value_map()) {
        // Keys here are values in their own right, so they are converted like the values and not
        // turned into strings.
        auto entries = std::move(value.vmap_mut()).into_entries();
        make_room(out, entries.size());
        for (auto& e : entries) {
            out.emplace_back(TraverserValue::entry(TraverserValue::from(std::move(e.key)), TraverserValue::from(std::move(e.value))),
                             path, bulk, sack);
        }
    }
}

// Returning from a case means the input was split, so an empty container yields no traverser at
// all. Breaking out means it was not, and the input is then emitted as it came.
Status StepUnfold::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    switch (t.value.kind()) {
        case value::TvKind::Computed: {
            auto& p = t.value.as<tv::Computed>()->value;
            if (p.is_array() || p.kind() == value::PropertyKind::PropertyMap || p.is_value_map()) {
                unfold_stored(std::move(p), t.path, t.bulk, t.sack, out);
                return {};
            }
            break;
        }
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            const auto* vp = t.value.as<tv::VertexProperty>();
            const auto* ep = t.value.as<tv::EdgeProperty>();
            const std::string_view key = vp ? vp->key.view() : ep->key.view();
            // These two keys are passed on as they are, before any stored value is looked up.
            if (key == "id" || key == "label") break;
            const ElementProperty* stored = step::support::local_scope::stored_value(ctx.reader(), t.value);
            if (!stored) break;
            if (!stored->is_array() && stored->kind() != value::PropertyKind::PropertyMap && !stored->is_value_map()) {
                break;
            }
            // The stored value is reached through a const pointer, so unfold_stored consumes the
            // result of to_logical() instead.
            unfold_stored(stored->to_logical(), t.path, t.bulk, t.sack, out);
            return {};
        }
        case value::TvKind::Path: {
            auto& steps = t.value.as<tv::Path>()->path.steps;
            make_room(out, steps.size());
            for (auto& s : steps) out.emplace_back(std::move(s.held), t.path, t.bulk, t.sack);
            return {};
        }
        case value::TvKind::Record: {
            auto& r = *t.value.as<tv::Record>();
            // Pairs stop at the shorter list: 3 keys with 2 values give 2 entries. Without a key
            // list the record yields nothing.
            const std::size_t n = r.keys ? std::min(r.keys->size(), r.values.size()) : 0;
            make_room(out, n);
            for (std::size_t i = 0; i < n; ++i) {
                out.emplace_back(TraverserValue::entry(TraverserValue::computed_string((*r.keys)[i].view()),
                                                       std::move(r.values[i])),
                                 t.path, t.bulk, t.sack);
            }
            return {};
        }
        case value::TvKind::Object: {
            auto entries = std::move(t.value.object_map_mut()).into_entries();
            make_room(out, entries.size());
            for (auto& e : entries) {
                out.emplace_back(TraverserValue::entry(std::move(e.key), std::move(e.value)), t.path, t.bulk, t.sack);
            }
            return {};
        }
        case value::TvKind::Array: {
            auto& items = t.value.as<tv::Array>()->items;
            make_room(out, items.size());
            for (auto& item : items) out.emplace_back(std::move(item), t.path, t.bulk, t.sack);
            return {};
        }
        default: break;
    }
    out.push_back(std::move(t));
    return {};
}

}  // namespace marrowvine::traversal::step_unfold
