/*
 * Handles traversers whose bulk says how many equal units each stands for: it expands them into
 * single ones, cuts a range of units out of a list, and merges equal ones into one. Merging enters
 * at merge_dispatch, which sends the plain bulk-adding case to merge_adding and runs its own loop
 * for sack operators, tracked memory budgets and bulk_one. Both rely on mergeable, merge_key_hash
 * and merge_key_eq agreeing on what makes two traversers equal. Counts that overflow are reported
 * as errors, while byte estimates saturate so that they still compare correctly with a limit. The
 * loops that copy or merge tick as they go, so a long run can be stopped.
 */
#include "traversal/bulk.hpp"

#include <algorithm>
#include <new>

#include <absl/container/flat_hash_map.h>

#include "base/fnv1a.hpp"
#include "base/saturating.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {
namespace {

// Appends n - 1 copies and moves the value into the last place, saving one copy. Callers must pass
// n of at least 1, since the final push does not depend on n. If a tick fails, the copies already
// appended stay in the list.
template <class T>
Status push_copies_impl(std::vector<T>& list, T value, std::uint64_t n, std::optional<Deadline>& deadline) {
    for (std::uint64_t i = 1; i < n; ++i) {
        if (auto s = tick(deadline); !s) return s;
        list.push_back(value);
    }
    list.push_back(std::move(value));
    return {};
}

Status memory_check(const std::optional<BudgetBaseline>& memory, std::uint64_t bytes) {
    if (!memory) return {};
    // The new bytes are added to what the baseline already counts. Saturation keeps a huge
    // estimate from wrapping round to a small total that would pass.
    const std::uint64_t total = base::sat_add(memory->current_base(), bytes);
    if (total > memory->limit) return fail(memory_budget::memory_limit_error(memory->limit, total));
    return {};
}

// The bytes a vector would take to make room for `more` elements beyond its
// length, growing geometrically; 0 when it has the room.
template <class V>
std::uint64_t growth_bytes(const V& v, std::size_t more) {
    // With 100 elements, a capacity of 128 and 64 more to come, 164 do not fit, so the result is
    // the size of 256 elements. The whole new block is counted, not the difference, because the
    // old block lives on until its elements have moved. The reserve calls in merge_dispatch use
    // the same formula and must change with it.
    if (v.size() + more <= v.capacity()) return 0;
    return base::sat_mul(std::uint64_t(std::max(v.size() + more, v.capacity() * 2)), sizeof(typename V::value_type));
}

}  // namespace

BoxedError ExpansionLimits::too_many(std::uint64_t requested, std::string_view step) const {
    return boxed(TraverserError::BulkExpansionLimit{std::string(step), requested, max_expansion});
}

// The count is tested before the bytes, so a request that breaks both limits is reported as a
// count. With an estimate of 36 bytes for the value, each copy is charged 100, and 1000 copies are
// charged 100000.
Status ExpansionLimits::check_copies(const TraverserValue& value, std::uint64_t n, std::string_view step) const {
    if (n > max_expansion) return fail(too_many(n, step));
    const std::uint64_t b = base::sat_mul(base::sat_add(profile::estimate_traverser_value_bytes(value), 64), n);
    if (b > max_materialized_bytes) return fail(bulk::materialized_bytes_error(max_materialized_bytes, b));
    return memory_check(memory, b);
}

namespace bulk {

BoxedError overflow(std::string_view step) { return boxed(TraverserError::BulkOverflow{std::string(step)}); }

TResult<std::uint64_t> mul_bulk(std::uint64_t a, std::uint64_t b, std::string_view step) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return fail(overflow(step));
    return r;
}

TResult<value::ElementProperty> count_property(std::uint64_t count, std::string_view step) {
    // The bound is the largest signed 64-bit integer. A larger count would turn negative in the
    // cast below, so it is reported as an overflow.
    if (count > 9223372036854775807ull) return fail(overflow(step));
    return value::ElementProperty::integer(std::int64_t(count));
}

BoxedError materialized_bytes_error(std::uint64_t limit, std::uint64_t observed) {
    return boxed(TraverserError::ResourceLimitExceeded{"traversal.max_materialized_bytes", limit, observed});
}

Status push_copies(std::vector<TraverserValue>& list, TraverserValue value, std::uint64_t n,
                   std::optional<Deadline>& deadline) {
    return push_copies_impl(list, std::move(value), n, deadline);
}

Status push_copies(std::vector<value::ElementProperty>& list, value::ElementProperty value, std::uint64_t n,
                   std::optional<Deadline>& deadline) {
    return push_copies_impl(list, std::move(value), n, deadline);
}

// Answers yes or no by the limits that expand() enforces, for a caller that has already summed the
// units and bytes.
bool expands_within(const ExpansionLimits& limits, std::uint64_t total, std::uint64_t bytes) {
    return total <= limits.max_expansion && bytes <= limits.max_materialized_bytes &&
           memory_check(limits.memory, bytes).has_value();
}

// Replaces each traverser of bulk b by b traversers of bulk 1, in list order. Count, bytes and
// memory are all checked before the output is allocated, so a refused expansion costs no more than
// a walk over the list.
TResult<std::vector<Traverser>> expand(std::vector<Traverser> list, const ExpansionLimits& limits,
                                       std::optional<Deadline>& deadline, std::string_view step) {
    bool any = false;
    std::uint64_t total = 0;
    for (const auto& t : list) {
        any |= t.bulk != 1;
    }
    // With every bulk at 1 there is nothing to expand, and the list goes back without any limit
    // being applied.
    if (list.empty() || !any) return list;
    for (const auto& t : list) {
        if (__builtin_add_overflow(total, t.bulk, &total)) return fail(overflow(step));
    }
    if (total > limits.max_expansion) return fail(limits.too_many(total, step));
    std::uint64_t bytes = 0;
    for (const auto& t : list) {
        const std::uint64_t each = base::sat_add(profile::estimate_traverser_value_bytes(t.value), 80);
        bytes = base::sat_add(bytes, base::sat_mul(each, t.bulk));
        // Tested inside the loop so that the walk ends at the first traverser that passes the
        // limit.
        if (bytes > limits.max_materialized_bytes) {
            return fail(materialized_bytes_error(limits.max_materialized_bytes, bytes));
        }
    }
    if (auto s = memory_check(limits.memory, bytes); !s) return std::unexpected(std::move(s.error()));
    std::vector<Traverser> out;
    // A total within the limits may still be more than the vector or the system can provide. Those
    // failures become the same expansion error instead of escaping as exceptions. Reserving the
    // whole total also means that the appends below do not reallocate.
    try {
        if (total > out.max_size()) return fail(limits.too_many(total, step));
        out.reserve(std::size_t(total));
    } catch (const std::bad_alloc&) {
        return fail(limits.too_many(total, step));
    } catch (const std::length_error&) {
        return fail(limits.too_many(total, step));
    }
    // A bulk of 3 gives two copies and then the original value, moved. The units share one path
    // and one sack reference.
    for (auto& t : list) {
        for (std::uint64_t i = 1; i < t.bulk; ++i) {
            if (auto s = tick(deadline); !s) return std::unexpected(std::move(s.error()));
            out.emplace_back(t.value, t.path, 1, t.sack);
        }
        if (auto s = tick(deadline); !s) return std::unexpected(std::move(s.error()));
        out.emplace_back(std::move(t.value), t.path, 1, t.sack);
    }
    return out;
}

// Keeps the units from low up to, but not including, low + count, where each traverser covers as
// many positions as its bulk. With bulks 3, 4, 2, low 2 and count 3, the range is 2 to 5: the
// first keeps 1 unit, the second 2, and the third is not looked at. Nothing is expanded; a
// traverser cut by an edge just gets a smaller bulk.
std::vector<Traverser> slice_units(std::vector<Traverser> list, std::uint64_t low, std::uint64_t count) {
    // Saturating, so a very large count means "to the end" instead of wrapping to a position
    // before low.
    const std::uint64_t end = base::sat_add(low, count);
    std::vector<Traverser> out;
    std::uint64_t pos = 0;
    for (auto& t : list) {
        if (pos >= end) break;
        const std::uint64_t next = base::sat_add(pos, t.bulk);
        const std::uint64_t from = std::max(low, pos);
        const std::uint64_t to = std::min(end, next);
        if (from < to) {
            t.bulk = to - from;
            out.push_back(std::move(t));
        }
        pos = next;
    }
    return out;
}

// Graph elements and simple scalar values may merge; everything else stays separate. merge_key_eq
// does not repeat the test on the kind of a computed value, so ask here before using the key
// functions.
bool mergeable(const TraverserValue& v) {
    using value::TvKind;
    switch (v.kind()) {
        case TvKind::Vertex:
        case TvKind::Edge:
        case TvKind::VertexProperty:
        case TvKind::EdgeProperty: return true;
        case TvKind::Computed: {
            using value::PropertyKind;
            switch (v.as<value::tv::Computed>()->value.kind()) {
                case PropertyKind::Null:
                case PropertyKind::String:
                case PropertyKind::Number:
                case PropertyKind::Boolean:
                case PropertyKind::Uuid: return true;
                default: return false;
            }
        }
        default: return false;
    }
}

namespace {

// Feeds the low byte first by shifting, so the hash does not depend on the machine's byte order.
std::uint64_t feed_u32(std::uint64_t h, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) h = base::fnv1a64_extend_byte(h, std::uint8_t(x >> (8 * i)));
    return h;
}
std::uint64_t feed_u64(std::uint64_t h, std::uint64_t x) {
    for (int i = 0; i < 8; ++i) h = base::fnv1a64_extend_byte(h, std::uint8_t(x >> (8 * i)));
    return h;
}
// Both parts go in because two handles may share an index and differ in generation.
template <class H>
std::uint64_t feed_handle(std::uint64_t h, H handle) {
    return feed_u32(feed_u32(h, handle.index), handle.generation);
}

}  // namespace

// Hashes what merge_key_eq compares, so that equal keys have equal hashes. A caller that leaves
// sacks out of the comparison must pass SackRef::none() here, or equal traversers with different
// sacks would land apart. Each kind adds its own tag byte, which separates a vertex from an edge
// with the same handle.
std::uint64_t merge_key_hash(const TraverserValue& v, PathRef path, SackRef sack) {
    using namespace value::tv;
    std::uint64_t h = base::fnv1a64_offset;
    h = feed_u32(h, path.index);
    if (!sack.is_none()) h = feed_u32(h, sack.index);
    if (const auto* x = v.as<Vertex>()) return feed_handle(base::fnv1a64_extend_byte(h, 0), x->handle);
    if (const auto* x = v.as<Edge>()) return feed_handle(base::fnv1a64_extend_byte(h, 1), x->handle);
    if (const auto* x = v.as<VertexProperty>()) {
        h = base::fnv1a64_extend(base::fnv1a64_extend_byte(h, 2), x->key.view());
        // The 0xff byte marks where the variable-length key ends and the fixed-size owner begins.
        return feed_handle(base::fnv1a64_extend_byte(h, 0xff), x->owner);
    }
    if (const auto* x = v.as<EdgeProperty>()) {
        h = base::fnv1a64_extend(base::fnv1a64_extend_byte(h, 3), x->key.view());
        return feed_handle(base::fnv1a64_extend_byte(h, 0xff), x->owner);
    }
    if (const auto* x = v.as<Computed>()) {
        value::FnvHasher hasher;
        // The value's hasher continues from the state reached so far, so path, sack and tag stay
        // part of the result.
        hasher.state = base::fnv1a64_extend_byte(h, 4);
        x->value.hash(hasher);
        h = feed_u64(hasher.state, x->has_source() ? 1 : 0);
        if (x->has_source()) h = feed_handle(h, x->source_vertex);
        return h;
    }
    // Other kinds get no hash of their content. The merges do not bring them here, because
    // mergeable() turns them away first.
    return base::fnv1a64_extend_byte(h, 5);
}

// Decides whether two traversers may become one; the hash only narrows the search. Any field added
// here must not be left equal in hash but compared differently the other way round: traversers
// that compare equal have to hash equal as well.
bool merge_key_eq(const Traverser& a, const Traverser& b, bool with_sack) {
    using namespace value::tv;
    if (!(a.path == b.path)) return false;
    if (with_sack && !(a.sack == b.sack)) return false;
    // Once the kinds match, the casts of b below cannot come back empty, which is why they are not
    // tested.
    if (a.value.kind() != b.value.kind()) return false;
    if (const auto* x = a.value.as<Vertex>()) return x->handle == b.value.as<Vertex>()->handle;
    if (const auto* x = a.value.as<Edge>()) return x->handle == b.value.as<Edge>()->handle;
    if (const auto* x = a.value.as<VertexProperty>()) {
        const auto* y = b.value.as<VertexProperty>();
        return x->owner == y->owner && x->key.view() == y->key.view();
    }
    if (const auto* x = a.value.as<EdgeProperty>()) {
        const auto* y = b.value.as<EdgeProperty>();
        return x->owner == y->owner && x->key.view() == y->key.view();
    }
    if (const auto* x = a.value.as<Computed>()) {
        const auto* y = b.value.as<Computed>();
        // The source vertex belongs to the key, so the same number computed from two different
        // vertices stays as two traversers.
        if (x->has_source() != y->has_source()) return false;
        if (x->has_source() && !(x->source_vertex == y->source_vertex)) return false;
        return x->value.eq(y->value);
    }
    return false;
}

// The order of the operands counts for operators such as subtraction: first is the sack gathered
// so far, second the one being merged in. The result is interned and so gets a reference of its
// own.
TResult<SackRef> combine_sacks(TraverserContext& ctx, value::Operator op, SackRef first, SackRef second) {
    auto combined = value::operator_::apply_owned(op, ctx.sacks.get(first), ctx.sacks.get(second));
    if (!combined) return fail(TraverserError(std::move(combined.error())));
    return ctx.sacks.intern(std::move(*combined));
}

namespace {

// A merge key by reference to its traverser, with its hash.
struct KeyRef {
    // Points into the input list, so the list must not be reallocated or have its traversers moved
    // out while lookups are still being made.
    const Traverser* t;
    std::uint64_t hash;
};
struct KeyHash {
    // Returns the stored hash, so a growing table does not have to hash the values again.
    std::size_t operator()(const KeyRef& k) const { return std::size_t(k.hash); }
};
struct KeyEq {
    // Must match how the hash was made: true when the sack was fed into merge_key_hash, false when
    // none() was passed.
    bool with_sack;
    bool operator()(const KeyRef& a, const KeyRef& b) const { return merge_key_eq(*a.t, *b.t, with_sack); }
};

// A vertex's or an edge's merge key held whole in the table, so that a probe reads no
// traverser but the one it merges.
struct HandleKey {
    std::uint64_t handle;  // slot index, then generation
    std::uint64_t refs;    // path, then sack
    // Vertex and edge slots are numbered alike, so without this flag vertex 5 and edge 5 could be
    // taken for the same key.
    bool edge;
    friend bool operator==(const HandleKey&, const HandleKey&) = default;
    template <class H>
    friend H AbslHashValue(H h, const HandleKey& k) {
        return H::combine(std::move(h), k.handle, k.refs, k.edge);
    }
};

// Per vertex slot, the first traverser of one key with that slot: 1 + its place among the
// kept ones (0 for none), and the rest of its key.
struct DenseFirst {
    std::uint32_t kept = 0;
    std::uint32_t generation = 0;
    // Laid out as HandleKey::refs, so the two compare directly. An entry holds one key per slot;
    // further keys of the same vertex, with another path or sack, go to the hash table.
    std::uint64_t refs = 0;
};

// From this many traversers a batch that is large beside the graph finds each vertex's first
// in a table over every vertex slot rather than a hash table.
constexpr std::size_t kDenseFrom = std::size_t{1} << 16;
constexpr std::size_t kDenseAhead = 16;

// merge_dispatch() where bulks add and no sack operator or budget applies: the same merges,
// ticks, give-up and overflow, keeping the first of each key and its bulk sum alone (no entry
// per input traverser), vertices and edges keyed by value rather than through the list.
TResult<MergeOutcome> merge_adding(TraverserContext& ctx, std::vector<Traverser> list, std::string_view step,
                                   bool lazy, bool optional) {
    const std::size_t n = list.size();
    // A lazy merge may stop at its look, so it reserves no more than that part needs.
    const std::size_t hint = lazy ? std::min<std::size_t>(n, kLazyLook) : n;
    std::vector<std::uint32_t> kept;  // the places of the traversers kept, ascending
    std::vector<std::uint64_t> sums;  // their bulks, with those merged into them
    absl::flat_hash_map<HandleKey, std::uint32_t> handles;
    // Starts with no room, since a list of vertices and edges alone does not use it. Sacks are
    // part of this key, in the hash as well as in the comparison.
    absl::flat_hash_map<KeyRef, std::uint32_t, KeyHash, KeyEq> others(0, KeyHash{}, KeyEq{true});
    std::vector<DenseFirst> dense;
    const graph::TraversalGraph* store = ctx.graph.store();
    const std::uint32_t slots = store ? store->vertex_slot_count() : 0;
    // Made once the batch is known to be worth it: a lazy merge may still give up at its look.
    const auto make_dense = [&] {
        // The table is filled over all slots, so it must pay for itself: 100000 traversers allow
        // at most 200000 slots, and a batch below 65536 does without.
        if (n < kDenseFrom || !store || std::uint64_t(slots) > 2 * std::uint64_t(n)) return;
        dense.assign(slots, DenseFirst{});
        // A lazy merge has already put keys into the hash table by now. Copying one key per slot
        // keeps the rule the lookup rests on: an empty entry means that no key of that slot is in
        // the hash table. Other keys of a slot remain reachable there.
        for (const auto& [key, at] : handles) {
            const auto slot = std::uint32_t(key.handle >> 32);
            if (!key.edge && slot < slots && dense[slot].kept == 0) {
                dense[slot] = {at + 1, std::uint32_t(key.handle), key.refs};
            }
        }
    };
    kept.reserve(hint);
    sums.reserve(hint);
    if (!lazy) make_dense();
    std::uint64_t merged = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        if (lazy && i == kLazyLook) {
            // Too few merges in the first traversers means the rest is not worth the work. The
            // list goes back untouched, and false tells the caller that the merge was given up.
            if (merged < kLazyMinMerged) return MergeOutcome{std::move(list), false};
            make_dense();
        }
        // The table over the slots is read at random: its entries are fetched some traversers ahead.
        if (!dense.empty() && i + kDenseAhead < n) {
            if (const auto* ahead = list[i + kDenseAhead].value.as<value::tv::Vertex>();
                ahead && ahead->handle.index < dense.size()) {
                __builtin_prefetch(&dense[ahead->handle.index], 1);
            }
        }
        const Traverser& t = list[i];
        const auto next = std::uint32_t(kept.size());
        // Starts out as the place this traverser would take if kept. A lookup that finds an
        // earlier equal one changes it; a value that cannot merge leaves it alone and is kept.
        std::uint32_t first = next;
        const auto* vertex = t.value.as<value::tv::Vertex>();
        const auto* edge = vertex ? nullptr : t.value.as<value::tv::Edge>();
        if (vertex || edge) {
            const std::uint32_t index = vertex ? vertex->handle.index : edge->handle.index;
            const std::uint32_t generation = vertex ? vertex->handle.generation : edge->handle.generation;
            // Index 5 with generation 2 packs to 5 in the upper half and 2 in the lower, so
            // make_dense can take both back out.
            const HandleKey key{std::uint64_t(index) << 32 | generation,
                                std::uint64_t(t.path.index) << 32 | t.sack.index, edge != nullptr};
            DenseFirst* d = vertex && index < dense.size() ? &dense[index] : nullptr;
            // Three outcomes: the entry holds this very key, the entry is empty and takes it, or
            // the slot belongs to another key and the hash table decides. Edges, and vertices
            // without an entry, also go to the hash table.
            if (d && d->kept != 0 && d->generation == generation && d->refs == key.refs) {
                first = d->kept - 1;
            } else if (d && d->kept == 0) {
                *d = {next + 1, generation, key.refs};
            } else {
                first = handles.try_emplace(key, next).first->second;
            }
        } else if (mergeable(t.value)) {
            first = others.try_emplace(KeyRef{&t, merge_key_hash(t.value, t.path, t.sack)}, next).first->second;
        }
        if (first == next) {
            kept.push_back(std::uint32_t(i));
            sums.push_back(t.bulk);
            continue;
        }
        // The addition may leave a wrapped sum behind, but both exits below drop the sums. An
        // optional merge hands the list back as it came; a required one fails.
        if (__builtin_add_overflow(sums[first], t.bulk, &sums[first])) {
            // Nothing of the list has changed yet.
            if (optional) return MergeOutcome{std::move(list), false};
            return fail(overflow(step));
        }
        ++merged;
    }
    if (merged == 0) return MergeOutcome{std::move(list), true};
    ctx.bulked = true;
    std::vector<Traverser> out;
    out.reserve(kept.size());
    // The kept places ascend, so the output follows first appearance. Equal traversers A and A
    // around a B, with bulks 1, 3 and 2 for the B, come out as A with 4, then B with 2. Moving
    // starts only here, after the last lookup through a KeyRef.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        Traverser& t = list[kept[k]];
        t.bulk = sums[k];
        out.push_back(std::move(t));
    }
    return MergeOutcome{std::move(out), true};
}

}  // namespace

TResult<MergeOutcome> merge_dispatch(TraverserContext& ctx, std::vector<Traverser> list, std::string_view step,
                                     bool lazy, bool optional) {
    if (!ctx.merge_enabled || list.size() < 2 || ctx.path_mode.is_full()) return MergeOutcome{std::move(list), true};
    const bool budgeted = ctx.options.memory && ctx.options.memory->tracked;
    // The quick form stores places as 32-bit numbers, hence the bound on the size of the list.
    if (!budgeted && !ctx.sack_operator && !ctx.bulk_one && list.size() <= UINT32_MAX) {
        return merge_adding(ctx, std::move(list), step, lazy, optional);
    }
    const bool has_op = ctx.sack_operator.has_value();
    const bool add_bulks = !ctx.bulk_one;
    // The sack separates traversers only when bulks are simply added. With an operator, sacks are
    // combined, so differing ones must meet under one key. Under bulk_one without an operator,
    // only traversers without a sack reach the table.
    const bool key_with_sack = !has_op && !ctx.bulk_one;
    const std::size_t n = list.size();
    const std::size_t hint = lazy ? std::min<std::size_t>(n, kLazyLook) : n;

    using Slot = std::pair<KeyRef, std::size_t>;
    // Under a memory budget the merge's tables are charged before they are
    // taken, and grow ahead of the list a stride at a time, each growth charged
    // before it is made.
    constexpr std::size_t kStride = 4096;
    if (budgeted) {
        // Slots and control bytes at the table's load factor, a bulk and a group entry, and a sack.
        const std::uint64_t each = (sizeof(Slot) + 1) * 8 / 7 + 1 + sizeof(std::uint64_t) + sizeof(std::size_t) +
                                   (has_op ? sizeof(SackRef) : 0);
        if (auto s = memory_check(ctx.options.memory, base::sat_mul(std::uint64_t(hint), each)); !s) {
            return std::unexpected(std::move(s.error()));
        }
    }
    absl::flat_hash_map<KeyRef, std::size_t, KeyHash, KeyEq> first_of(hint, KeyHash{}, KeyEq{key_with_sack});
    std::vector<std::uint64_t> bulks;
    std::vector<std::size_t> group;
    std::vector<SackRef> sacks;
    bulks.reserve(hint);
    group.reserve(hint);
    if (has_op) sacks.reserve(hint);
    std::uint64_t merged = 0;

    for (std::size_t i = 0; i < n; ++i) {
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        if (lazy && i == kLazyLook && merged < kLazyMinMerged) return MergeOutcome{std::move(list), false};
        // Room for a whole stride is charged and reserved at its start, so the pushes within it do
        // not grow anything uncharged. A list of 10000 is charged at 0, 4096 and 8192, the last
        // time for 1808 traversers.
        if (budgeted && i % kStride == 0) {
            const std::size_t more = std::min(kStride, n - i);
            std::uint64_t bytes = base::sat_add(growth_bytes(bulks, more), growth_bytes(group, more));
            if (has_op) bytes = base::sat_add(bytes, growth_bytes(sacks, more));
            const std::size_t keys = first_of.size() + more;
            // The table is treated as full at seven eighths: a capacity of 8191 takes 7168 keys
            // before growth is charged.
            const bool map_grows = keys > first_of.capacity() - first_of.capacity() / 8;
            if (map_grows) {
                // Slots and control bytes of a table twice the size.
                bytes = base::sat_add(bytes,
                                      base::sat_mul(std::uint64_t(first_of.capacity()) * 2 + kStride, sizeof(Slot) + 1));
            }
            if (auto s = memory_check(ctx.options.memory, bytes); !s) return std::unexpected(std::move(s.error()));
            if (growth_bytes(bulks, more) != 0) bulks.reserve(std::max(bulks.size() + more, bulks.capacity() * 2));
            if (growth_bytes(group, more) != 0) group.reserve(std::max(group.size() + more, group.capacity() * 2));
            if (has_op && growth_bytes(sacks, more) != 0) {
                sacks.reserve(std::max(sacks.size() + more, sacks.capacity() * 2));
            }
            if (map_grows) first_of.reserve(keys);
        }
        const Traverser& t = list[i];
        // Bulks, sacks and group get one entry per input traverser, merged or not, so the input
        // position found in the table indexes all three directly.
        bulks.push_back(t.bulk);
        if (has_op) sacks.push_back(t.sack);
        // Under bulk_one without an operator the key leaves the sack out, so a traverser that
        // carries one is kept apart instead of losing it in a merge.
        const bool may_merge = mergeable(t.value) && !(ctx.bulk_one && !has_op && !t.sack.is_none());
        if (!may_merge) {
            group.push_back(i);
            continue;
        }
        const KeyRef key{&t, merge_key_hash(t.value, t.path, key_with_sack ? t.sack : SackRef::none())};
        auto [it, inserted] = first_of.try_emplace(key, i);
        if (inserted) {
            group.push_back(i);
            continue;
        }
        const std::size_t j = it->second;
        if (add_bulks && __builtin_add_overflow(bulks[j], t.bulk, &bulks[j])) {
            // Nothing of the list has changed yet.
            if (optional) return MergeOutcome{std::move(list), false};
            return fail(overflow(step));
        }
        if (has_op) {
            // Sacks fold from the left in list order: a, b and c give op(op(a, b), c). An operator
            // error ends the merge even when it is optional.
            auto combined = combine_sacks(ctx, *ctx.sack_operator, sacks[j], t.sack);
            if (!combined) return std::unexpected(std::move(combined.error()));
            sacks[j] = *combined;
        }
        // A merged traverser records the position of the first of its key; a kept one records its
        // own.
        group.push_back(j);
        ++merged;
    }
    if (merged == 0) return MergeOutcome{std::move(list), true};
    ctx.bulked = true;
    if (budgeted) {
        // The size of the result is known only now, so its n - merged traversers are charged here,
        // before the output is reserved.
        if (auto s = memory_check(ctx.options.memory, base::sat_mul(std::uint64_t(n - merged), sizeof(Traverser)));
            !s) {
            return std::unexpected(std::move(s.error()));
        }
    }
    std::vector<Traverser> out;
    out.reserve(n - merged);
    for (std::size_t i = 0; i < n; ++i) {
        // For A, B, A the group reads 0, 1, 0: the third points elsewhere and is skipped, its bulk
        // already dealt with at position 0.
        if (group[i] != i) continue;
        Traverser& t = list[i];
        t.bulk = bulks[i];
        if (has_op) t.sack = sacks[i];
        out.push_back(std::move(t));
    }
    return MergeOutcome{std::move(out), true};
}

}  // namespace bulk
}  // namespace marrowvine::traversal
