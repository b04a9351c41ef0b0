/*
 * Keeps traversers that carry a wanted value under any key, given as one value, a list of values
 * or a predicate. Data takes two stages: walk_values() opens the traverser's value and hands the
 * properties in it to a match function, which then opens maps nested in those properties. The
 * equality match looks one level into such a map, the predicate match goes all the way down. Both
 * stages stop at the first match or error, so what comes later is not looked at.
 */
#include "traversal/step/filter/has_value.hpp"

#include "value/literal/literal.hpp"
#include "value/value_map.hpp"

namespace marrowvine::traversal::step::filter {
namespace {

// Tests the entries in map order until one matches or fails. An empty map gives false.
TResult<bool> any_of_map(const PropertyMap& map, const StoredMatch& match) {
    for (const auto& entry : map) {
        auto r = match(entry.value);
        // The error check must come first, as the result may be read only when there is one.
        // Returning r itself serves both outcomes, the error and the match.
        if (!r || *r) return r;
    }
    return false;
}

// The entry values of a map-like value in entry order; none for a scalar or an array.
template <class F>
std::optional<TResult<bool>> over_entry_values(const ElementProperty& x, F&& each) {
    if (const PropertyMap* m = x.map_if()) {
        for (const auto& entry : *m) {
            auto r = each(entry.value);
            if (!r || *r) return r;
        }
        return TResult<bool>(false);
    }
    // The second map type gets the same walk, so callers need not know which of the two a value
    // holds.
    if (const value::ValueMap* m = x.vmap_if()) {
        for (const auto& entry : *m) {
            auto r = each(entry.value);
            if (!r || *r) return r;
        }
        return TResult<bool>(false);
    }
    // Empty means "not a map", which differs from false, "a map without a match": only on empty
    // does the caller go on to test the value as a whole.
    return std::nullopt;
}

// has_value(v) and has_value(v, ..): scalars by equality, maps one level deep.
TResult<bool> matches_scalar_or_nested(const ElementProperty& x, const std::vector<const ElementProperty*>& wanted) {
    // True as soon as one wanted value equals the candidate; an empty list matches nothing.
    const auto equal_any = [&](const ElementProperty& candidate) -> TResult<bool> {
        for (const ElementProperty* w : wanted) {
            if (w->eq(candidate)) return true;
        }
        return false;
    };
    // This guards x itself only. A null or an array that is an entry of a map goes to equal_any
    // directly and is compared like other entries.
    if (x.is_null() || x.is_array()) return false;
    // A map is judged by its entries alone and never compared as a whole. With 5 wanted, {b: 5}
    // matches, but {b: {c: 5}} does not: its entry is the inner map, which is compared with 5 and
    // not opened.
    if (auto r = over_entry_values(x, equal_any)) return std::move(*r);
    return equal_any(x);
}

void write_values(std::string& out, std::span<const ElementProperty> values) {
    out += "has_value(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        value::literal::write_literal(out, values[i]);
    }
    out += ')';
}

}  // namespace

// Feeds match with the stored values that v carries. For records and objects it calls itself on
// the items, so a vertex inside a record has its own properties searched.
TResult<bool> walk_values(const value::GraphReader& g, const TraverserValue& v, const StoredMatch& match) {
    switch (v.kind()) {
        case value::TvKind::Computed: return match(v.as<value::tv::Computed>()->value);
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            const ElementProperty* stored = stored_value(g, v);
            if (stored) return match(*stored);
            const auto* vp = v.as<value::tv::VertexProperty>();
            // vp is null exactly when the value is an edge property; that picks the key to report
            // and sets the flag.
            return fail(property_not_found(vp ? vp->key.view() : v.as<value::tv::EdgeProperty>()->key.view(), !vp));
        }
        case value::TvKind::Vertex: {
            const auto slot = g.vertex(v.as<value::tv::Vertex>()->handle);
            // A vertex that is gone holds no values and is a non-match, while a stale edge below
            // is an error.
            if (!slot) return false;
            return any_of_map(*slot->properties, match);
        }
        case value::TvKind::Edge: {
            const auto slot = g.edge(v.as<value::tv::Edge>()->handle);
            if (!slot) return fail(stale_edge());
            if (!slot->properties) return false;
            return any_of_map(*slot->properties, match);
        }
        case value::TvKind::PathProperty: return match(v.as<value::tv::PathProperty>()->payload->value);
        case value::TvKind::Record: {
            for (const auto& item : v.as<value::tv::Record>()->values) {
                auto r = walk_values(g, item, match);
                // Order matters when an item cannot be searched: its error ends the walk, unless
                // an earlier item has already matched and returned true.
                if (!r || *r) return r;
            }
            return false;
        }
        case value::TvKind::Object: {
            // Only the entries' values are searched; the object's keys are not.
            for (const auto& entry : *v.as<value::tv::Object>()->map) {
                auto r = walk_values(g, entry.value, match);
                if (!r || *r) return r;
            }
            return false;
        }
        default: return fail(not_a_property_holder(v));
    }
}

// Views the single value as a span of one, so that both equality steps share one writer.
void StepHasValue::fmt(std::string& out) const { write_values(out, std::span<const ElementProperty>(&value_, 1)); }

TResult<bool> StepHasValue::process(TraverserContext& ctx, const Traverser& t) const {
    // Holds pointers, so the wanted value is not copied for each traverser. They stay good because
    // the step is not changed while the walk runs.
    const std::vector<const ElementProperty*> wanted{&value_};
    return walk_values(ctx.reader(), t.value,
                       [&](const ElementProperty& x) { return matches_scalar_or_nested(x, wanted); });
}

void StepHasValueAny::fmt(std::string& out) const { write_values(out, values_); }

TResult<bool> StepHasValueAny::process(TraverserContext& ctx, const Traverser& t) const {
    // Built anew on each call from values_, as a list of addresses, so large wanted values are not
    // copied.
    std::vector<const ElementProperty*> wanted;
    wanted.reserve(values_.size());
    for (const auto& v : values_) wanted.push_back(&v);
    return walk_values(ctx.reader(), t.value,
                       [&](const ElementProperty& x) { return matches_scalar_or_nested(x, wanted); });
}

void StepHasValueP::fmt(std::string& out) const {
    out += "has_value(";
    value::predicate::write_predicate(out, predicate_);
    out += ')';
}

namespace {

// A stored value's match under has_value(P): maps searched at every depth (the stored value
// bounds how deep that is), null and arrays never matching.
TResult<bool> matches_predicate(const value::predicate::EvalContext& ectx, const P& predicate, const PathRef& path,
                                const ElementProperty& x) {
    // Checked again at each depth, since nested entries come back through this function: a null or
    // array inside a map is skipped too, unlike in the equality match.
    if (x.is_null() || x.is_array()) return false;
    // Calls the whole function again for an entry, so {a: {b: 7}} is opened twice and the
    // predicate sees 7. A map itself is never handed to the predicate.
    const auto nested = [&](const ElementProperty& entry) { return matches_predicate(ectx, predicate, path, entry); };
    if (auto r = over_entry_values(x, nested)) return std::move(*r);
    return predicate.test_resolving(ectx, TraverserValue::computed(x.to_logical()), path, true);
}

}  // namespace

TResult<bool> StepHasValueP::process(TraverserContext& ctx, const Traverser& t) const {
    const auto ectx = eval_context(ctx);
    return walk_values(ctx.reader(), t.value,
                       [&](const ElementProperty& x) { return matches_predicate(ectx, predicate_, t.path, x); });
}

// Applies the same match to a stored value already at hand. There is no traverser to take a path
// from, so the predicate runs with none.
TResult<bool> StepHasValueP::test_stored(TraverserContext& ctx, const ElementProperty& v) const {
    return matches_predicate(eval_context(ctx), predicate_, PathRef::none(), v);
}

}  // namespace marrowvine::traversal::step::filter
