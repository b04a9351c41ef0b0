/*
 * Turns a traverser's value into a collection and applies work to its members. classify() consumes
 * a value and moves its parts into one of four shapes, leaving computed values and stored
 * containers to classify_property(). The mapping functions borrow the value instead:
 * map_local_strings() answers null-like values itself, then has map_local_elements() call
 * local_string_item() on each member and gather the results into one array. stored_value() is the
 * lookup they share for property references; it points at the stored value, which is read in place
 * or cloned, not moved from. The first member that fails ends the walk with its error.
 */
#include "traversal/step/support/local_scope.hpp"

#include "traversal/context.hpp"
#include "value/compressed.hpp"
#include "value/value_map.hpp"

namespace marrowvine::traversal::step::support::local_scope {
namespace {

TraverserValue name_value(std::string_view name) { return TraverserValue::computed_string(name); }

// For these two keys a missing property-map entry does not mean null: the callers skip their
// stored-value test, and for a single member as_string_ref() gives the answer.
bool is_id_or_label(std::string_view key) { return key == "id" || key == "label"; }

BoxedError element_type_error(std::string_view step, std::uint64_t index, std::string actual) {
    return boxed(TraverserError::ValueError{
        error::ValueError::LocalElementType{step, "string or list of strings", index, std::move(actual)}});
}

// A produced string over the run's bound fails; other results pass.
TResult<ElementProperty> bound(const TraverserContext& ctx, TResult<ElementProperty> r) {
    // An error of the operation goes through untouched. The bound is measured on the result, so an
    // operation that lengthens its text is caught even when its input was within the limit.
    if (!r) return r;
    return bounded_string(ctx.options.max_string_bytes, std::move(*r));
}

}  // namespace

// Takes the value apart by moving, so the caller hands over a value of its own. `source` is kept
// only in the scalar case, where it goes back into the Computed value; the three container shapes
// drop it.
LocalShape classify_property(ElementProperty p, VertexHandle source) {
    switch (p.kind()) {
        case value::PropertyKind::PropertyMap: {
            Entries e;
            for (auto& entry : std::move(p.map_mut()).into_entries()) {
                e.pairs.emplace_back(name_value(entry.key.view()), TraverserValue::from(std::move(entry.value)));
            }
            return e;
        }
        case value::PropertyKind::Array: {
            List l;
            l.items.reserve(p.items().size());
            for (auto& item : p.items_mut()) l.items.push_back(TraverserValue::from(std::move(item)));
            return l;
        }
        case value::PropertyKind::ValueMap: {
            Entries e;
            for (auto& entry : std::move(p.vmap_mut()).into_entries()) {
                // Both sides are converted as values here, where the property map above makes a
                // string of each key.
                e.pairs.emplace_back(TraverserValue::from(std::move(entry.key)),
                                     TraverserValue::from(std::move(entry.value)));
            }
            return e;
        }
        default: return Scalar{TraverserValue(value::tv::Computed{std::move(p).into_logical(), source})};
    }
}

// Consumes `v`. A kind without a case of its own comes back unchanged as a Scalar, so this yields
// a shape for every value.
TResult<LocalShape> classify(const value::GraphReader& g, TraverserValue v) {
    switch (v.kind()) {
        case value::TvKind::Computed: {
            auto& c = *v.as<value::tv::Computed>();
            return classify_property(std::move(c.value), c.source_vertex);
        }
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            const ElementProperty* stored = stored_value(g, v);
            // A reference to a missing or non-container value stays a reference instead of being
            // replaced by the value it names, so its owner and key are still there for later
            // reads.
            if (!stored || !stored->is_container()) return Scalar{std::move(v)};
            // classify_property() moves the parts out of its argument, so it gets a clone and the
            // element keeps its property.
            return classify_property(stored->clone(), VertexHandle{});
        }
        case value::TvKind::Path: return PathSteps{std::move(v.as<value::tv::Path>()->path.steps)};
        case value::TvKind::Record: {
            auto& r = *v.as<value::tv::Record>();
            Entries e;
            // Names and values pair up by position as far as the shorter list goes: three keys
            // with two values give two pairs. A record without a key list gives empty Entries.
            const std::size_t n = r.keys ? std::min(r.keys->size(), r.values.size()) : 0;
            for (std::size_t i = 0; i < n; ++i) e.pairs.emplace_back(name_value((*r.keys)[i].view()), std::move(r.values[i]));
            return e;
        }
        case value::TvKind::Object: {
            Entries e;
            for (auto it = v.as<value::tv::Object>()->map->begin_mut(); it != v.as<value::tv::Object>()->map->end_mut();
                 ++it) {
                e.pairs.emplace_back(std::move(it->key), std::move(it->value));
            }
            return e;
        }
        case value::TvKind::Array: return List{std::move(v.as<value::tv::Array>()->items)};
        default: return Scalar{std::move(v)};
    }
}

// Finds the owner by its handle, then the key among its properties. An owner the reader does not
// find and a key it does not have both give null, so callers cannot tell the two apart.
const ElementProperty* stored_value(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* p = v.as<value::tv::VertexProperty>()) {
        const auto slot = g.vertex(p->owner);
        return slot ? slot->properties->get(p->key.view()) : nullptr;
    }
    if (const auto* p = v.as<value::tv::EdgeProperty>()) {
        const auto slot = g.edge(p->owner);
        // An edge may have no property map at all, which reads the same as a missing key.
        return slot && slot->properties ? slot->properties->get(p->key.view()) : nullptr;
    }
    return nullptr;
}

TResult<ElementProperty> bounded_string(std::uint64_t limit, ElementProperty p) {
    // The size is counted in bytes, and a string of exactly `limit` bytes passes: with a limit of
    // 10, 10 bytes pass and 11 fail.
    if (p.is_string() && p.str().view().size() > limit) return fail(context::string_bytes_error(limit, p.str().view().size()));
    return p;
}

// The tail goes first, while `end` still counts from the original front; `start` is then clamped
// to what is left. Five items with start 1 and end 3 lose positions 3 and 4, then 0, and keep 1
// and 2. With start 4 and end 2, two items remain, `s` becomes 2 and the list ends up empty.
void keep_vec(value::PropertyArray& items, std::uint64_t start, std::uint64_t end) {
    if (end < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(end), items.end());
    const std::uint64_t s = std::min<std::uint64_t>(start, items.size());
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(s));
}

// Positions are those of into_entries(), and the map is rebuilt from the entries inside the
// window. `end` may lie far past the last entry, as it is clamped; a `start` at or past `stop`
// leaves an empty map.
void keep_map(value::PropertyMap& map, std::uint64_t start, std::uint64_t end) {
    auto entries = std::move(map).into_entries();
    value::PropertyMap kept;
    const std::uint64_t stop = std::min<std::uint64_t>(end, entries.size());
    for (std::uint64_t i = start; i < stop; ++i) kept.insert(std::move(entries[i].key), std::move(entries[i].value));
    map = std::move(kept);
}

// An empty list gives an empty array, not none, so a caller can tell it from a value that is no
// list. `fn` receives a pointer to the member where it lies, without a copy.
TResult<std::optional<ElementProperty>> map_local_elements(const TraverserContext& ctx, const TraverserValue& v,
                                                           const MemberFn& fn) {
    value::PropertyArray results;
    // Serves both computed and stored arrays, whose members are property values. The traverser
    // array further down holds another member type and so has its own loop.
    const auto walk_props = [&](const value::PropertyArray& items) -> Status {
        results.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto r = fn(i, LocalMember(&items[i]));
            if (!r) return std::unexpected(std::move(r.error()));
            results.push_back(std::move(*r));
        }
        return {};
    };
    if (const auto* c = v.as<value::tv::Computed>()) {
        if (!c->value.is_array()) return std::nullopt;
        if (auto s = walk_props(c->value.items()); !s) return std::unexpected(std::move(s.error()));
    } else if (v.as<value::tv::VertexProperty>() || v.as<value::tv::EdgeProperty>()) {
        const ElementProperty* stored = stored_value(ctx.reader(), v);
        if (!stored || !stored->is_array()) return std::nullopt;
        if (auto s = walk_props(stored->items()); !s) return std::unexpected(std::move(s.error()));
    } else if (const auto* a = v.as<value::tv::Array>()) {
        results.reserve(a->items.size());
        for (std::size_t i = 0; i < a->items.size(); ++i) {
            auto r = fn(i, LocalMember(&a->items[i]));
            if (!r) return std::unexpected(std::move(r.error()));
            results.push_back(std::move(*r));
        }
    } else {
        return std::nullopt;
    }
    return ElementProperty::array(std::move(results));
}

// A null member gives null without `op` being called, and a member with no text gives a type error
// naming the step and the index. Property values are answered from their own kind; traverser
// values may be references and need the stored value looked up first.
TResult<ElementProperty> local_string_item(const TraverserContext& ctx, std::string_view step, std::uint64_t index,
                                           LocalMember member, const TextOp& op) {
    if (const auto* pp = std::get_if<const ElementProperty*>(&member)) {
        const ElementProperty& p = **pp;
        if (p.is_null()) return ElementProperty::null();
        if (p.is_string()) return bound(ctx, op(p.str().view()));
        if (p.is_compressed()) {
            // `op` runs inside the callback, where the text is at hand, and only its result leaves
            // it.
            return bound(ctx, p.compressed_text().with_text([&](std::string_view text) { return op(text); }));
        }
        return fail(element_type_error(step, index, value_type_name(p)));
    }
    const TraverserValue& m = *std::get<const TraverserValue*>(member);
    const auto& g = ctx.reader();
    // Only computed values and property references can count as strings here. Any other kind, such
    // as a vertex, fails before its text is asked for.
    if (!m.as<value::tv::Computed>() && !m.as<value::tv::VertexProperty>() && !m.as<value::tv::EdgeProperty>()) {
        return fail(element_type_error(step, index, Traverser::fresh(m, SackRef::none()).observed_type_name(g)));
    }
    if (const auto* c = m.as<value::tv::Computed>(); c && c->value.is_null()) return ElementProperty::null();
    const std::string_view key = m.as<value::tv::VertexProperty>()   ? m.as<value::tv::VertexProperty>()->key.view()
                                 : m.as<value::tv::EdgeProperty>() ? m.as<value::tv::EdgeProperty>()->key.view()
                                                                    : std::string_view();
    // A missing owner, a missing key and a stored null all make the member null; without this test
    // they would go on to the text read below.
    if (!m.as<value::tv::Computed>() && !is_id_or_label(key)) {
        const ElementProperty* stored = stored_value(g, m);
        if (!stored || stored->is_null()) return ElementProperty::null();
    }
    const Traverser holder = Traverser::fresh(m, SackRef::none());
    // Two layers to unwrap: an error of the read itself, then an empty result for a value that is
    // not a string, which becomes the element type error.
    auto text = holder.as_string_ref(g);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return fail(element_type_error(step, index, holder.observed_type_name(g)));
    return bound(ctx, op((*text)->get()));
}

TResult<std::optional<ElementProperty>> map_local_strings(const TraverserContext& ctx, const TraverserValue& v,
                                                          std::string_view step, const TextOp& op) {
    if (const auto* c = v.as<value::tv::Computed>(); c && c->value.is_null()) return ElementProperty::null();
    const auto* vp = v.as<value::tv::VertexProperty>();
    const auto* ep = v.as<value::tv::EdgeProperty>();
    if (vp || ep) {
        const std::string_view key = vp ? vp->key.view() : ep->key.view();
        const ElementProperty* stored = stored_value(ctx.reader(), v);
        // Without this test a missing property would leave map_local_elements() as none, which
        // means "not a list", instead of null.
        if (!is_id_or_label(key) && (!stored || stored->is_null())) return ElementProperty::null();
    }
    // The lambda borrows `step` and `op`, which is enough because map_local_elements() makes all
    // its calls before it returns.
    return map_local_elements(ctx, v, [&](std::uint64_t i, LocalMember m) {
        return local_string_item(ctx, step, i, m, op);
    });
}

}  // namespace marrowvine::traversal::step::support::local_scope
