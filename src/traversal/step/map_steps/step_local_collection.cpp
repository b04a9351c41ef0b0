/*
 * Implements the steps that work inside one traverser's value: count, dedup, the range family and
 * the numeric reductions, all in local scope. LocalValueStep routes both entry points, process and
 * process_filter, into apply, so most steps only say how one value becomes another. Property
 * references are resolved through local_scope::stored_value, whose result is read through a const
 * pointer; a changed collection is therefore built as a new value. Reductions go through reduce,
 * whose empty result drops the traverser in process_filter and is an error in process.
 */
#include "traversal/step/map_steps/step_local_collection.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "traversal/dedup_key.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"
#include "value/value_map.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;
namespace tv = value::tv;
using value::ElementProperty;

// The traverser is const here, so apply gets a copy of its value to take apart.
TResult<TraverserValue> LocalValueStep::process(TraverserContext& ctx, const Traverser& t) const {
    return apply(ctx, t.value);
}

// Moves the value out and puts the result back into the same traverser, which saves the copy that
// process makes. A successful apply keeps its traverser; these steps transform and do not filter.
TResult<std::optional<Traverser>> LocalValueStep::process_filter(TraverserContext& ctx, Traverser t) const {
    auto v = apply(ctx, std::move(t.value));
    if (!v) return std::unexpected(std::move(v.error()));
    t.value = std::move(*v);
    return std::optional<Traverser>(std::move(t));
}

// ---- count(Scope.local)

namespace {

// Anything that is not an array or a map counts as one item, null included.
std::int64_t property_count(const ElementProperty& p) {
    if (p.is_array()) return static_cast<std::int64_t>(p.items().size());
    if (p.is_value_map()) return static_cast<std::int64_t>(p.vmap().size());
    if (p.kind() == value::PropertyKind::PropertyMap) return static_cast<std::int64_t>(p.map().size());
    return 1;
}

}  // namespace

// Counts without copying the collection: a path of three steps gives 3, and a reference to a
// stored array of four items gives 4. A reference with no stored value gives 1, like any single
// value.
std::int64_t StepCountLocal::count_of(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* a = v.as<tv::Array>()) return static_cast<std::int64_t>(a->items.size());
    if (const auto* p = v.as<tv::Path>()) return static_cast<std::int64_t>(p->path.steps.size());
    if (const auto* r = v.as<tv::Record>()) return static_cast<std::int64_t>(r->values.size());
    if (const auto* o = v.as<tv::Object>()) return static_cast<std::int64_t>(o->map->size());
    if (const auto* c = v.as<tv::Computed>()) return property_count(c->value);
    if (v.as<tv::VertexProperty>() || v.as<tv::EdgeProperty>()) {
        const ElementProperty* stored = local_scope::stored_value(g, v);
        return stored ? property_count(*stored) : 1;
    }
    return 1;
}

// Counts straight from the const traverser and so avoids the copy that the inherited process would
// make.
TResult<TraverserValue> StepCountLocal::process(TraverserContext& ctx, const Traverser& t) const {
    return TraverserValue::computed(ElementProperty::integer(count_of(ctx.reader(), t.value)));
}

TResult<TraverserValue> StepCountLocal::apply(TraverserContext& ctx, TraverserValue v) const {
    return TraverserValue::computed(ElementProperty::integer(count_of(ctx.reader(), v)));
}

// ---- dedup(Scope.local)

TResult<TraverserValue> StepDedupLocal::apply(TraverserContext& ctx, TraverserValue v) const {
    const auto& g = ctx.reader();
    std::vector<TraverserValue> items;
    if (auto* a = v.as<tv::Array>()) {
        items = std::move(a->items);
    } else if (auto* c = v.as<tv::Computed>(); c && c->value.is_array()) {
        // The computed value belongs to this call, so its items may be moved out.
        auto& arr = c->value.items_mut();
        items.reserve(arr.size());
        for (auto& p : arr) items.push_back(TraverserValue::from(std::move(p)));
    } else if (const ElementProperty* stored = local_scope::stored_value(g, v); stored && stored->is_array()) {
        // Stored items are copied, because they are reached through a const pointer into data that
        // this step does not own.
        items.reserve(stored->items().size());
        for (const auto& p : stored->items()) items.push_back(TraverserValue::from(p));
    } else {
        // A value that is not a list, such as a map or a path, passes through unchanged.
        return v;
    }
    DedupKeySet seen;
    seen.reserve(items.size());
    std::vector<TraverserValue> out;
    out.reserve(items.size());
    // The references a fold of values() made are read from their vertices' maps: what they
    // stand for is asked for ahead, so that the reads of one list overlap.
    const property_prefetch::Ahead ahead(ctx.graph);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Must run before the key is built, since building the key is what reads the item.
        ahead.at_values(items, i);
        TraverserValue& item = items[i];
        // The key is taken while the item is still whole; only then may the item be moved to the
        // output. One item without a key fails the whole step.
        auto key = DedupKey::of(g, item);
        if (!key) return std::unexpected(std::move(key.error()));
        // insert reports whether the key is new, so the first of equal items stays and the order
        // is kept: [3, 1, 3, 2] gives [3, 1, 2].
        if (seen.insert(std::move(*key)).second) out.push_back(std::move(item));
    }
    return TraverserValue::array(std::move(out));
}

// ---- range/limit/skip/tail(Scope.local)

namespace {

BoxedError local_invalid_range(std::int64_t low, std::int64_t high, std::string reason) {
    return boxed(TraverserError::InvalidRange{low, high, std::move(reason)});
}

// Clamps before the cast, because a negative number cast to unsigned would become a huge one.
std::uint64_t non_negative(std::int64_t x) { return x < 0 ? 0 : static_cast<std::uint64_t>(x); }

// Keeps [start, end) of a vector in place.
template <class Seq>
void keep_window(Seq& items, std::uint64_t start, std::uint64_t end) {
    // With end clamped to the size, the test below also catches a start past the end of the
    // sequence.
    end = std::min<std::uint64_t>(end, items.size());
    if (start >= end) {
        items.clear();
        return;
    }
    // The back goes first, so that start still names the right place: for [a, b, c, d, e] and the
    // window 1 to 3, d and e are erased, then a, which leaves [b, c].
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(end), items.end());
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(start));
}

// Cuts the entries as a vector and inserts the survivors again in their old sequence.
value::StreamMap cut_stream_map(value::StreamMap map, std::uint64_t start, std::uint64_t end) {
    auto entries = std::move(map).into_entries();
    keep_window(entries, start, end);
    auto out = value::StreamMap::with_capacity(entries.size());
    for (auto& e : entries) out.insert(std::move(e.key), std::move(e.value));
    return out;
}

ElementProperty cut_value_map(const value::ValueMap& map, std::uint64_t start, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, map.size());
    // The subtraction is unsigned and would wrap for start beyond end, hence the test. An empty
    // window gives an empty map.
    auto out = value::ValueMap::with_capacity(start < end ? end - start : 0);
    // Keys and values are cloned, as the source may be a stored map that has to stay whole.
    for (std::uint64_t i = start; i < end; ++i) out.insert(map.at(i).key.clone(), map.at(i).value.clone());
    return std::move(out).into_property();
}

}  // namespace

std::string_view RangeMode::name() const {
    switch (kind) {
        case Kind::Limit: return "limit";
        case Kind::Skip: return "skip";
        case Kind::Tail: return "tail";
        case Kind::Range: return "range";
    }
    return "range";
}

// None means the bounds are usable. The step calls this for each value, and bounds() relies on it
// for its messages, not for its arithmetic, which clamps by itself.
std::optional<BoxedError> RangeMode::validate() const {
    switch (kind) {
        case Kind::Limit:
            // The error carries a low and high pair even for one count: a limit is reported as 0
            // to count, skip and tail as count to -1.
            if (count < 0) return local_invalid_range(0, count, fmt::format("limit(local, {}) needs a count of zero or more", count));
            return std::nullopt;
        case Kind::Skip:
        case Kind::Tail:
            if (count < 0) {
                return local_invalid_range(count, -1,
                                           fmt::format("{}(local, {}) needs a count of zero or more", name(), count));
            }
            return std::nullopt;
        case Kind::Range:
            if (low < 0) return local_invalid_range(low, high, "low must be zero or a positive integer");
            if (high < -1) {
                return local_invalid_range(low, high, "high must be -1 (unbounded) or zero or a positive integer");
            }
            // Equal bounds are allowed and select nothing: range(2, 2) is valid, range(3, 1) is
            // not, and range(3, -1) runs to the end.
            if (high != -1 && high < low) return local_invalid_range(low, high, "high must be at least low");
            return std::nullopt;
    }
    return std::nullopt;
}

// Turns the mode into a half-open window over n items with start <= end <= n. Callers subtract the
// two and index with them unchecked, so this has to hold for every kind.
std::pair<std::uint64_t, std::uint64_t> RangeMode::bounds(std::uint64_t n) const {
    const std::uint64_t k = std::min(non_negative(count), n);
    switch (kind) {
        case Kind::Limit: return {0, k};
        case Kind::Skip: return {k, n};
        // k is at most n, so the subtraction cannot wrap: tail 2 of 5 items gives 3 to 5, and tail
        // 9 of 5 gives 0 to 5.
        case Kind::Tail: return {n - k, n};
        case Kind::Range: {
            const std::uint64_t start = std::min(non_negative(low), n);
            if (high == -1) return {start, n};
            // Keeps a negative bound other than -1 away from the unsigned cast below.
            if (high < 0) return {0, 0};
            // Taking the larger of start and high keeps the window in order: range(1, 3) of 5
            // items gives 1 to 3, and range(7, 9) gives 5 to 5, which is empty.
            return {start, std::max(start, std::min(static_cast<std::uint64_t>(high), n))};
        }
    }
    return {0, 0};
}

void StepRangeLocal::fmt(std::string& out) const {
    if (mode_.kind == RangeMode::Kind::Range) {
        out += fmt::format("range(Scope.local, {}, {})", mode_.low, mode_.high);
    } else {
        out += fmt::format("{}(Scope.local, {})", mode_.name(), mode_.count);
    }
}

TResult<TraverserValue> StepRangeLocal::apply(TraverserContext& ctx, TraverserValue v) const {
    // Checked before the value is looked at, so a bad range fails on a single number as well as on
    // a list.
    if (auto err = mode_.validate()) return std::unexpected(std::move(*err));
    if (auto* a = v.as<tv::Array>()) {
        const auto [s, e] = mode_.bounds(a->items.size());
        keep_window(a->items, s, e);
        return v;
    }
    if (auto* o = v.as<tv::Object>()) {
        const auto [s, e] = mode_.bounds(o->map->size());
        *o->map = cut_stream_map(std::move(*o->map), s, e);
        return v;
    }
    if (auto* r = v.as<tv::Record>()) {
        // The number of values that have a name: r->keys may be null, and the two lists need not
        // be equally long, so names are read only below n.
        const std::uint64_t n = std::min<std::uint64_t>(r->values.size(), r->keys ? r->keys->size() : 0);
        const auto [s, e] = mode_.bounds(r->values.size());
        // A window over the whole record returns early and keeps the present key list.
        if (s == 0 && e >= r->values.size()) return v;
        std::vector<value::SmallString> names;
        for (std::uint64_t i = s; i < std::min<std::uint64_t>(e, n); ++i) names.push_back((*r->keys)[i]);
        keep_window(r->values, s, e);
        // The key list is shared and const, so the cut record gets a list of its own and other
        // holders of the old one see no change. Keys [a, b, c] cut to 1 to 3 become [b, c], in
        // step with the values.
        r->keys = std::make_shared<const std::vector<value::SmallString>>(std::move(names));
        return v;
    }
    if (auto* c = v.as<tv::Computed>()) {
        if (c->value.is_array()) {
            const auto [s, e] = mode_.bounds(c->value.items().size());
            local_scope::keep_vec(c->value.items_mut(), s, e);
        } else if (c->value.kind() == value::PropertyKind::PropertyMap) {
            const auto [s, e] = mode_.bounds(c->value.map().size());
            local_scope::keep_map(c->value.map_mut(), s, e);
        } else if (c->value.is_value_map()) {
            // Cut like a stored value map, so a map with a non-string key is no
            // exception to the window.
            const auto [s, e] = mode_.bounds(c->value.vmap().size());
            c->value = cut_value_map(c->value.vmap(), s, e);
        }
        return v;
    }
    if (v.as<tv::VertexProperty>() || v.as<tv::EdgeProperty>()) {
        const ElementProperty* stored = local_scope::stored_value(ctx.reader(), v);
        // With nothing stored there is nothing to cut, and the reference itself is passed on; so
        // is a reference to a stored single value further down.
        if (!stored) return v;
        if (stored->is_array()) {
            const auto& items = stored->items();
            const auto [s, e] = mode_.bounds(items.size());
            value::PropertyArray out;
            out.reserve(e - s);
            // Only the items inside the window are converted and copied, so a small limit on a
            // long stored list stays cheap.
            for (std::uint64_t i = s; i < e; ++i) out.push_back(items[i].to_logical());
            return TraverserValue::computed(ElementProperty::array(std::move(out)));
        }
        if (stored->kind() == value::PropertyKind::PropertyMap) {
            const auto& map = stored->map();
            const auto [s, e] = mode_.bounds(map.size());
            auto out = value::PropertyMap::with_capacity(e - s);
            for (std::uint64_t i = s; i < e; ++i) out.insert(map.at(i).key, map.at(i).value.to_logical());
            return TraverserValue::computed(ElementProperty::property_map(std::move(out)));
        }
        if (stored->is_value_map()) {
            const auto [s, e] = mode_.bounds(stored->vmap().size());
            return TraverserValue::computed(cut_value_map(stored->vmap(), s, e));
        }
        return v;
    }
    // A path is refused with an error that names the step, rather than passed through uncut as a
    // vertex or an edge is.
    if (v.as<tv::Path>()) {
        switch (mode_.kind) {
            case RangeMode::Kind::Limit: return fail(TraverserError::NotImplemented{"limit(local) on a path"});
            case RangeMode::Kind::Skip: return fail(TraverserError::NotImplemented{"skip(local) on a path"});
            case RangeMode::Kind::Tail: return fail(TraverserError::NotImplemented{"tail(local) on a path"});
            case RangeMode::Kind::Range: return fail(TraverserError::NotImplemented{"range(local) on a path"});
        }
    }
    return v;
}

// ---- sum/min/max/mean(Scope.local)

std::string_view local_reduction_name(LocalReduction r) {
    switch (r) {
        case LocalReduction::Sum: return "sum";
        case LocalReduction::Min: return "min";
        case LocalReduction::Max: return "max";
        case LocalReduction::Mean: return "mean";
    }
    return "sum";
}

void StepReduceLocal::fmt(std::string& out) const {
    out += local_reduction_name(reduction_);
    out += "(Scope.local)";
}

namespace {

// All items share the one source given by the caller. The first item that fails ends the
// reduction.
Status reduce_array(LocalReducer& acc, const value::GraphReader& g, const value::PropertyArray& items,
                    const numeric::ValueSource& src) {
    for (const auto& item : items) {
        if (auto st = acc.push_property(g, item, src); !st) return st;
    }
    return {};
}

}  // namespace

// Arrays, stored or computed, are reduced in place without making a traverser value of each item;
// other values are first classified into a shape. An empty optional from finish means there is no
// result, and the two callers treat that differently.
TResult<std::optional<ElementProperty>> StepReduceLocal::reduce(const value::GraphReader& g, TraverserValue v,
                                                                const RunGraph* graph) const {
    LocalReducer acc(reduction_);
    if (const ElementProperty* stored = local_scope::stored_value(g, v); stored && stored->is_array()) {
        // At most one of the two tests below matches, so the source names the vertex or edge, with
        // the key, from which the array was read.
        numeric::ValueSource src;
        if (const auto* vp = v.as<tv::VertexProperty>()) src = numeric::ValueSource::of_vertex(vp->owner, vp->key);
        if (const auto* ep = v.as<tv::EdgeProperty>()) src = numeric::ValueSource::of_edge(ep->owner, ep->key);
        if (auto st = reduce_array(acc, g, stored->items(), src); !st) return std::unexpected(std::move(st.error()));
        return acc.finish();
    }
    if (const auto* c = v.as<tv::Computed>(); c && c->value.is_array()) {
        const auto src = c->has_source() ? numeric::ValueSource::of_vertex(c->source_vertex)
                                         : numeric::ValueSource::free();
        if (auto st = reduce_array(acc, g, c->value.items(), src); !st) return std::unexpected(std::move(st.error()));
        return acc.finish();
    }
    // From here on v is given away, which is why both in-place cases have to return before this
    // line.
    auto shape = local_scope::classify(g, std::move(v));
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (auto* list = std::get_if<local_scope::List>(&*shape)) {
        // A fold of values("k") holds references whose vertices lie anywhere in the store: each
        // read waits on the slot, then the map, unless asked for ahead.
        std::optional<property_prefetch::Ahead> ahead;
        // Without a graph, or with a single item, no reads are asked for ahead; the result is the
        // same, since this only affects the timing of reads.
        if (graph && list->items.size() > 1) ahead.emplace(*graph);
        for (std::size_t i = 0; i < list->items.size(); ++i) {
            // Has to come before item i is moved into the accumulator, while its reference can
            // still be read.
            if (ahead) ahead->at_values(list->items, i);
            if (auto st = acc.push_value(g, std::move(list->items[i])); !st) {
                return std::unexpected(std::move(st.error()));
            }
        }
    } else if (auto* path = std::get_if<local_scope::PathSteps>(&*shape)) {
        for (auto& s : path->steps) {
            if (auto st = acc.push_value(g, std::move(s.held)); !st) {
                return std::unexpected(std::move(st.error()));
            }
        }
    } else if (auto* one = std::get_if<local_scope::Scalar>(&*shape)) {
        // A single value is reduced like a list of one item.
        if (auto st = acc.push_value(g, std::move(one->value)); !st) return std::unexpected(std::move(st.error()));
    } else {
        // Map entries are the shape left over, and a map has no local reduction.
        return fail(boxed(TraverserError::cast_exception({"list", "number"}, std::string_view("map"))));
    }
    return acc.finish();
}

TResult<std::optional<Traverser>> StepReduceLocal::process_filter(TraverserContext& ctx, Traverser t) const {
    auto r = reduce(ctx.reader(), std::move(t.value), &ctx.graph);
    if (!r) return std::unexpected(std::move(r.error()));
    // No result drops the traverser instead of passing on a null.
    if (!*r) return std::optional<Traverser>();
    t.value = TraverserValue::computed(std::move(**r));
    return std::optional<Traverser>(std::move(t));
}

// This entry point must return a value and cannot drop the traverser, so a missing result becomes
// an error here.
TResult<TraverserValue> StepReduceLocal::process(TraverserContext& ctx, const Traverser& t) const {
    auto r = reduce(ctx.reader(), t.value, &ctx.graph);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) {
        std::string query;
        // The bare name calls this step's own fmt method. In fmt::format below, a name before ::
        // is looked up only among namespaces and types, so the library is still found.
        fmt(query);
        return fail(TraverserError::QueryExecution{
            std::move(query),
            fmt::format("{}(local) dropped a traverser in a context that cannot filter", local_reduction_name(reduction_))});
    }
    return TraverserValue::computed(std::move(**r));
}

}  // namespace marrowvine::traversal::map_steps
