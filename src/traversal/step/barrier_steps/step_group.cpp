/*
 * Groups a batch under keys and emits one traverser holding one map. process() first refuses a
 * modulator that cannot be used, then form_of() looks at the value by() and picks how the groups
 * are built: counted, listed, assigned or reduced by a child traversal. The runners take the key
 * from the first by(), through group_key() or a quicker read that must yield the same key, and
 * drop a traverser that has none. They share nothing but the output map, which is thrown away when
 * a runner fails.
 */
#include "traversal/step/barrier_steps/step_group.hpp"

#include <absl/container/flat_hash_map.h>
#include <tsl/ordered_map.h>

#include "traversal/bulk.hpp"
#include "traversal/physical/end_keys.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step_group {
namespace {

// A static object, so that key_by() and value_by() can return a reference to a default that
// outlives the call.
const By& group_identity_by() {
    static const By by{By::Identity{}};
    return by;
}
const By& group_count_by() {
    static const By by{By::Count{}};
    return by;
}

// Reasons shown to the user when a by() is refused; by_refusal() gives them while the step is
// being built, check_value_by() when it runs.
constexpr const char* kGroupOrderReason = "an order is not a projection this step can use";
constexpr const char* kGroupSingleReason = "group_count() takes a single by()";
// Counts are held unsigned but leave as signed 64-bit integers, so every sum is kept at or below
// 2^63 - 1 and the cast in group_count_value() loses nothing.
constexpr std::uint64_t kGroupI64Max = 9223372036854775807ull;

// The child level of a by() holding exactly one step, else null. Callers may therefore take
// steps.front() without a further check.
const AnonymousTraversal* group_single_step_level(const By& by) {
    const auto* t = by.as<By::Traversal>();
    return t && t->level.steps.size() == 1 ? &t->level : nullptr;
}

// Iterates in the order keys were first inserted. Nothing here erases, so a key's distance from
// begin() stays its index for the whole run; the counting code stores such indexes instead of
// iterators or references, which an insert may invalidate.
template <class V>
using group_KeyMap = tsl::ordered_map<TraverserValue, V, TraverserValueHash, TraverserValueEq>;

TraverserValue group_count_value(std::uint64_t n) {
    return TraverserValue::computed(value::ElementProperty::integer(std::int64_t(n)));
}

TraverserValue integer_key(std::int64_t n) { return TraverserValue::computed(value::ElementProperty::integer(n)); }

// The value of an integer key below 4096, else -1.
std::int64_t small_integer(const TraverserValue& key) {
    // Only a computed integer qualifies; a float such as 3.0 answers -1 and is left to the map's
    // own hashing and equality.
    const auto* c = key.as<value::tv::Computed>();
    if (!c || !c->value.is_number() || !c->value.number().is_int()) return -1;
    const std::int64_t v = c->value.number().as_int();
    return v >= 0 && v < 4096 ? v : -1;
}

// Adds each traverser's bulk to the count of its key. The quicker reads are tried first and the
// general group_key() last; a read that cannot settle a value falls through to the next. All of
// them place their keys in the one map, counts, and the side tables only remember positions in it,
// so a key reached by two routes still has one count.
Status group_run_counting(TraverserContext& ctx, std::vector<Traverser>& batch, const By& key_by,
                          std::string_view n, value::StreamMap& out) {
    group_KeyMap<std::uint64_t> counts;
    // Counting elements by label reads each label in place and finds its count
    // through the label's interned text (its address first, then its bytes),
    // without building and hashing a key value for every traverser.
    const bool by_label = key_by.as<By::Label>() != nullptr;
    // Keyed by address and length, so a hit never looks at the characters. The same text at
    // another address misses here and is joined to its count through label_text. Both tables hold
    // views, so the label text has to stay in place during the run.
    absl::flat_hash_map<std::pair<const char*, std::size_t>, std::size_t> label_at;
    absl::flat_hash_map<std::string_view, std::size_t> label_text;
    StoredKeys stored_keys(key_by);
    // The store's elements are counted by label number (a vertex's read from the label
    // bytes): a number met before finds its count at once.
    std::optional<step::support::StoredLabel> stored_labels;
    // Without a store there are no label numbers to read, and labels go through element_label()
    // below.
    if (by_label && ctx.graph.store()) stored_labels.emplace(*ctx.graph.store());
    std::vector<std::size_t> number_at;  // by label number: 1 + the count's position, 0 before
    std::vector<std::size_t> small_at;   // by a small integer key: the same
    const auto* child = key_by.as<By::Traversal>();
    // Set only when the key is a child traversal that can be counted directly; the loop then asks
    // for a number instead of building a key value.
    const AnonymousTraversal* counted_child = child && child->level.direct_countable() ? &child->level : nullptr;
    // Bounds number_at to 65536 entries. An element whose label number is 65536 or higher takes
    // the text route instead of growing the table.
    constexpr std::uint32_t kDenseLabels = 1u << 16;
    // How many traversers ahead memory is requested, so that it may have arrived when the loop
    // gets there.
    constexpr std::size_t kLabelAhead = 16;
    // Counting by the values themselves, the references values() yields are read in place under
    // their keys: from the key's column where the column key read is open, else from the maps.
    std::optional<step::support::ReferencedKey> refs;
    // Only a by() on the value itself can use this read, and only over a store.
    if (key_by.as<By::Identity>() && ctx.graph.store()) {
        refs.emplace(ctx.graph.store(), ctx.column_keys != nullptr, batch.size());
    }
    // Keyed by one key of an edge's end, each end's key is read in place with no child run.
    std::optional<physical::EndKeyRead> end_keys;
    if (child && (child->level.level_runs & physical::kEndKeyRun)) {
        end_keys.emplace(ctx, child->level, batch.size());
        // A reader that turned out inactive is dropped at once, so the loop tests just whether
        // end_keys is set, and ahead is chosen accordingly below.
        if (!end_keys->active()) end_keys.reset();
    }
    // The label and end-key readers issue their own prefetches in the loop, so the general one is
    // left out beside them.
    auto ahead = stored_labels || end_keys ? std::optional<property_prefetch::Ahead>()
                                           : property_prefetch::Ahead::for_by(ctx.graph, key_by);
    // References read from the maps rather than from a column are not prefetched by refs itself,
    // so the general prefetch is set up for them here.
    if (refs && !ctx.column_keys) ahead.emplace(ctx.graph);
    // The count of a small integer key, found by its value once the map has placed it, with no
    // hashing; `make` makes the key the first time.
    const auto small_count = [&](std::size_t small, auto&& make) -> std::uint64_t& {
        // Grows only as far as the largest small key met, and the new slots are 0, meaning not
        // placed yet.
        if (small_at.size() <= small) small_at.resize(small + 1, 0);
        std::size_t& at = small_at[small];
        if (at == 0) {
            // begin() only after the insert: an insert may move the map's storage.
            const auto placed = counts.try_emplace(make(), 0).first;
            // Stored one too high so that 0 can mean absent. If key 7 is the third key placed, its
            // position is 2, small_at[7] becomes 3, and the line below returns the count at
            // begin() + 2.
            at = std::size_t(placed - counts.begin()) + 1;
        }
        // The reference is for immediate use: a later insert into counts may move what it points
        // to.
        return (counts.begin() + std::ptrdiff_t(at - 1)).value();
    };
    // The count of a key read in place: a number keys as itself (a small integer through
    // small_count), a plain text too where `texts`; null for any other value, keyed the general way.
    using step::support::HeldKey;
    const auto held_count = [&](const HeldKey& h, bool texts) -> std::uint64_t* {
        if (h.kind == HeldKey::kInteger && h.integer >= 0 && h.integer < 4096) {
            return &small_count(std::size_t(h.integer), [&] { return integer_key(h.integer); });
        }
        // Every other number, negative or from 4096 up or a float, is looked up by hash under the
        // property value it would have as an ordinary key.
        if (h.kind == HeldKey::kInteger || h.kind == HeldKey::kFloat) {
            const auto key = h.kind == HeldKey::kInteger ? value::ElementProperty::integer(h.integer)
                                                         : value::ElementProperty::floating(h.floating);
            return &(counts.begin() + std::ptrdiff_t(stored_keys.find_or_add(counts, key, std::uint64_t{0}))).value();
        }
        if (texts && h.kind == HeldKey::kText && h.stored->is_string()) {
            return &(counts.begin() + std::ptrdiff_t(stored_keys.find_or_add(counts, *h.stored, std::uint64_t{0})))
                        .value();
        }
        return nullptr;
    };
    // Each route in this loop ends in one of three ways: it adds the bulk and continues, it drops
    // a traverser without a key, or it leaves the traverser to the routes after it. The order
    // matters, since the last route accepts whatever reaches it.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Traverser& t = batch[i];
        if (ahead) ahead->at(batch, i);
        if (refs && ctx.column_keys && i + kLabelAhead < batch.size()) refs->prefetch(batch[i + kLabelAhead].value);
        if (end_keys) {
            // Done in two stages, 32 places ahead and again 16 places ahead, the second call
            // passing true for the later stage.
            if (i + 2 * kLabelAhead < batch.size()) end_keys->prefetch(batch[i + 2 * kLabelAhead], false);
            if (i + kLabelAhead < batch.size()) end_keys->prefetch(batch[i + kLabelAhead], true);
        }
        // A failed tick ends the run with its error. The output map is still empty then, as it is
        // filled only after the loop.
        if (auto s = ctx.tick(); !s) return s;
        std::optional<std::string_view> label;
        bool read = false;
        if (stored_labels) {
            if (i + kLabelAhead < batch.size()) stored_labels->prefetch(batch[i + kLabelAhead].value);
            const step::support::HeldLabel held = stored_labels->read(t.value);
            // An element without a label has no key, so it is dropped and not counted under an
            // empty one.
            if (held.kind == step::support::HeldLabel::kNone) continue;
            if (held.kind == step::support::HeldLabel::kNumber && held.number < kDenseLabels) {
                if (number_at.size() <= held.number) number_at.resize(std::size_t(held.number) + 1, 0);
                // This reference survives the insert below, which changes counts and not
                // number_at.
                std::size_t& at = number_at[held.number];
                if (at == 0) {
                    const std::string_view text = stored_labels->text(held.number);
                    // If the same text was already placed by the slower route, try_emplace finds
                    // that entry and leaves its count alone, so the number is tied to the existing
                    // key.
                    auto [it, fresh] = counts.try_emplace(TraverserValue::computed_string(text), 0);
                    at = std::size_t(it - counts.begin()) + 1;
                }
                std::uint64_t& c = (counts.begin() + std::ptrdiff_t(at - 1)).value();
                // The test subtracts because adding first could wrap. A count never passes the
                // bound, so the difference is never negative: at a count of 2^63 - 2 a bulk of 1
                // fits and a bulk of 2 is refused.
                if (t.bulk > kGroupI64Max - c) return fail(bulk::overflow(n));
                c += t.bulk;
                continue;
            }
        }
        if (by_label) {
            // The outer optional tells whether the value is an element at all, the inner one
            // whether it has a label. A value that is no element leaves read false and goes on to
            // the general route.
            if (auto found = element_label(ctx, t.value)) {
                read = true;
                label = *found;
            }
        }
        if (read) {
            if (!label) continue;
            auto at = label_at.find(std::make_pair(label->data(), label->size()));
            if (at == label_at.end()) {
                // The address is new, but the text may be known already; only a text not seen
                // before makes a key in counts.
                auto by_text = label_text.find(*label);
                if (by_text == label_text.end()) {
                    auto [it, fresh] = counts.try_emplace(TraverserValue::computed_string(*label), 0);
                    by_text = label_text.emplace(*label, std::size_t(it - counts.begin())).first;
                }
                // Remembers this address as well, so the next element with it is found by the
                // first lookup.
                at = label_at.emplace(std::make_pair(label->data(), label->size()), by_text->second).first;
            }
            std::uint64_t& c = (counts.begin() + std::ptrdiff_t(at->second)).value();
            if (t.bulk > kGroupI64Max - c) return fail(bulk::overflow(n));
            c += t.bulk;
            continue;
        }
        if (stored_keys.active()) {
            // An empty answer means this value cannot be read in place and falls through; a null
            // pointer means the vertex has no such key, and the traverser is dropped.
            if (auto stored = stored_keys.stored(ctx, t)) {
                if (!*stored) continue;
                const std::size_t at = stored_keys.find_or_add(counts, **stored, std::uint64_t{0});
                std::uint64_t& c = (counts.begin() + std::ptrdiff_t(at)).value();
                if (t.bulk > kGroupI64Max - c) return fail(bulk::overflow(n));
                c += t.bulk;
                continue;
            }
        }
        if (refs) {
            // A number keys as itself; any other value is keyed the general way below.
            const auto held = refs->read(t.value);
            // Texts are not accepted here, so a referenced text, like a failed read, gives null
            // and falls through to group_key().
            if (std::uint64_t* c = held ? held_count(held->first, false) : nullptr) {
                if (t.bulk > kGroupI64Max - *c) return fail(bulk::overflow(n));
                *c += t.bulk;
                continue;
            }
        }
        if (end_keys) {
            // A number or a plain text keys as itself, an end without the key drops the edge; any
            // other value, or a deadline met, is the child's run's below.
            const auto h = end_keys->read(t);
            // Lists exactly the outcomes that can be settled here. A text that is not a plain
            // string is left to the child's run, as is an end that could not be read.
            const bool keyed =
                h && (h->kind == HeldKey::kMissing || h->kind == HeldKey::kInteger || h->kind == HeldKey::kFloat ||
                      (h->kind == HeldKey::kText && h->stored->is_string()));
            if (keyed && end_keys->answered(*h)) {
                if (h->kind == HeldKey::kMissing) continue;
                // Cannot be null: keyed admits only numbers and plain texts, the missing key has
                // just been handled, and texts are allowed by the second argument.
                std::uint64_t* c = held_count(*h, true);
                if (t.bulk > kGroupI64Max - *c) return fail(bulk::overflow(n));
                *c += t.bulk;
                continue;
            }
        }
        // A child counted straight down its steps gives its count as a number, as the by() reads
        // it (child_value), with no value made for it.
        std::optional<std::int64_t> number;
        // With a bulk above one, a child that has side effects is not counted directly but goes
        // through group_key().
        if (counted_child && (t.bulk == 1 || !counted_child->has_side_effects)) {
            number = counted_child->direct_count_of(ctx, t);
        }
        // When the number is known, key is only a successful empty placeholder. That is why the
        // check for a missing key below asks for number first; without it every directly counted
        // traverser would be dropped.
        value::Fetched key = number ? value::Fetched(std::nullopt) : group_key(ctx, t, key_by);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!number && !*key) continue;
        // A small integer, the usual key of a child's count, finds its count by its value once
        // the map has placed it, with no hashing.
        std::uint64_t* c = nullptr;
        // A count of 3 goes to the table of small keys; a count of 5000 turns into -1 here and is
        // hashed as an ordinary key below.
        if (const std::int64_t small = number ? (*number < 4096 ? *number : -1) : small_integer(**key); small >= 0) {
            c = &small_count(std::size_t(small), [&] { return number ? integer_key(*number) : std::move(**key); });
        } else {
            // A key met for the first time starts at zero.
            c = &counts[number ? integer_key(*number) : std::move(**key)];
        }
        // The overflow text speaks of 2^63 - 1; every count refuses at that bound.
        if (t.bulk > kGroupI64Max - *c) return fail(bulk::overflow(n));
        *c += t.bulk;
    }
    // Entries are written in the order their keys first appeared. An empty batch leaves the map
    // empty.
    for (auto& [k, c] : counts) out.insert(k, group_count_value(c));
    return {};
}

// Collects under each key the list of projected values, each repeated by its bulk. With identity
// set the value itself is listed and moved out of the batch, which is spent afterwards.
Status group_run_listing(TraverserContext& ctx, std::vector<Traverser>& batch, const By& key_by,
                         const By& value_by, bool identity, std::string_view n, value::StreamMap& out) {
    const ExpansionLimits limits = step_fold::run_limits(ctx);
    // Refuses an oversized result before any copy is made. The total covers the whole batch,
    // including traversers that turn out to have no key; with a limit of 100, bulks of 60 and 50
    // fail at once.
    if (ctx.bulked) {
        std::uint64_t total = 0;
        for (const auto& t : batch) {
            if (t.bulk > kGroupI64Max - total) return fail(bulk::overflow(n));
            total += t.bulk;
        }
        if (total > limits.max_expansion) return fail(limits.too_many(total, "group"));
    }
    group_KeyMap<std::vector<TraverserValue>> lists;
    const auto ahead = property_prefetch::Ahead::for_by(ctx.graph, key_by, identity ? nullptr : &value_by);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Traverser& t = batch[i];
        if (ahead) ahead->at(batch, i);
        if (auto s = ctx.tick(); !s) return s;
        // The key has to be read before the value is moved into the list below.
        auto key = group_key(ctx, t, key_by);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) continue;
        std::optional<TraverserValue> projected;
        if (identity) {
            projected = std::move(t.value);
        } else {
            auto v = group_list_value(ctx, t.value, value_by);
            if (!v) return std::unexpected(std::move(v.error()));
            projected = std::move(*v);
        }
        // The list is created before the projection is looked at, so a key whose traversers all
        // lack the projected value still appears, with an empty list.
        auto& list = lists[std::move(**key)];
        if (!projected) continue;
        if (t.bulk >= 2) {
            // Copies are checked against the run's limits before they are made; a bulk of one
            // needs no copy.
            if (auto s = limits.check_copies(*projected, t.bulk, "group"); !s) return s;
        }
        if (auto s = bulk::push_copies(list, std::move(*projected), t.bulk, ctx.deadline); !s) return s;
    }
    // Walks with an iterator because this map gives its mapped values for changing, and so for
    // moving out, only through it.value().
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        out.insert(it->first, TraverserValue::array(std::move(it.value())));
    }
    return {};
}

// Gives each key a single value, the first result of the child traversal. The bulk plays no part,
// since repeating a traverser would only assign again.
Status group_run_assigning(TraverserContext& ctx, std::vector<Traverser>& batch, const By& key_by,
                           const AnonymousTraversal& level, value::StreamMap& out) {
    group_KeyMap<TraverserValue> values;
    const auto ahead = property_prefetch::Ahead::for_by(ctx.graph, key_by, nullptr, &level);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Traverser& t = batch[i];
        if (ahead) ahead->at(batch, i);
        if (auto s = ctx.tick(); !s) return s;
        auto key = group_key(ctx, t, key_by);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) continue;
        auto first = level.first(ctx, t);
        if (!first) return std::unexpected(std::move(first.error()));
        // A child without a result changes nothing: the key keeps an earlier value, and a key that
        // never gets one is absent from the map.
        if (!*first) continue;
        // The last traverser with a result wins, while the key keeps the place of its first
        // insert. Key a with 1, key b with 2, then key a with 3 gives a: 3, b: 2.
        values.insert_or_assign(std::move(**key), std::move((*first)->value));
    }
    for (auto it = values.begin(); it != values.end(); ++it) out.insert(it->first, std::move(it.value()));
    return {};
}

}  // namespace

// Runs a value traversal once over a whole bucket, as a child level is run.
TResult<std::optional<TraverserValue>> reduce_bucket(TraverserContext& ctx, const AnonymousTraversal& level,
                                                     std::vector<Traverser> bucket) {
    auto& steps = const_cast<std::vector<GraphStep>&>(level.steps);
    auto r = GraphTraversalSource::execute_optimized_steps(steps, std::move(bucket), ctx,
                                                           ProfileScope{level.child_index, 0},
                                                           level.optimized ? level.plan.get() : nullptr,
                                                           level.path_requirements);
    if (!r) return std::unexpected(std::move(r.error()));
    // A child that emits nothing gives none, which the caller turns into a missing key. Of several
    // results only the first counts.
    if (r->empty()) return std::optional<TraverserValue>();
    return std::optional<TraverserValue>(std::move(r->front().value));
}

namespace {

// Runs the child traversal once per key over all of that key's traversers, so that a barrier
// inside it sees the whole group.
Status group_run_reducing(TraverserContext& ctx, std::vector<Traverser>& batch, const By& key_by,
                          const AnonymousTraversal& level, value::StreamMap& out) {
    // Folding is tried first; when it reports success the output is taken as complete and no
    // buckets are built.
    if (group_run_folding(ctx, batch, key_by, level, out)) return {};
    group_KeyMap<std::vector<Traverser>> buckets;
    const auto ahead = property_prefetch::Ahead::for_by(ctx.graph, key_by);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Traverser& t = batch[i];
        if (ahead) ahead->at(batch, i);
        // Read before the traverser is moved into its bucket.
        auto key = group_key(ctx, t, key_by);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) continue;
        // Whole traversers are kept, not just their values, because the child runs on them and
        // needs their bulks.
        buckets[std::move(**key)].push_back(std::move(t));
    }
    for (auto it = buckets.begin(); it != buckets.end(); ++it) {
        auto v = reduce_bucket(ctx, level, std::move(it.value()));
        if (!v) return std::unexpected(std::move(v.error()));
        // A group whose child emitted nothing leaves no entry, unlike the listing form, which
        // keeps an empty list.
        if (*v) out.insert(it->first, std::move(**v));
    }
    return {};
}

}  // namespace

// Two levels of absence: nothing at all for a value that is neither vertex nor edge, and an empty
// inner optional for an element whose label cannot be given.
std::optional<std::optional<std::string_view>> element_label(TraverserContext& ctx, const TraverserValue& v) {
    if (const auto* x = v.as<value::tv::Vertex>()) return ctx.graph.vertex_label(x->handle);
    if (const auto* x = v.as<value::tv::Edge>()) return ctx.graph.edge_label(x->handle);
    return std::nullopt;
}

// Looks only at the steps of this list, not inside their own child traversals. A flat barrier
// counts only if it selects among the batch.
bool has_barrier(const std::vector<GraphStep>& steps) {
    for (const auto& s : steps) {
        if (s.is(StepKind::Barrier) || s.is(StepKind::Count)) return true;
        if (s.is(StepKind::FlatBarrier) && s.flat_barrier().selects_among_batch()) return true;
    }
    return false;
}

// Nothing is returned for a usable modulator. This covers the value by() alone.
std::optional<BoxedError> check_value_by(const By& value_by, std::string_view step) {
    const char* reason = nullptr;
    if (value_by.as<By::OrderBy>()) reason = kGroupOrderReason;
    if (value_by.as<By::VertexLabels>()) reason = kLabelsRefusal;
    if (value_by.as<By::ColumnBy>()) reason = kColumnRefusal;
    if (!reason) return std::nullopt;
    return boxed(TraverserError::InvalidModulator{std::string(step), 2, "by()", reason});
}

// Fetches the key as the by() asks, passing on an error or a missing key as it is. A reference to
// a vertex or edge property is replaced by the value it refers to, so that equal values on
// different elements fall into one group.
value::Fetched group_key(TraverserContext& ctx, const Traverser& t, const By& key_by) {
    auto key = step::support::fetch_by(ctx, t, key_by);
    if (!key || !*key) return key;
    const auto kind = (*key)->kind();
    if (kind == value::TvKind::VertexProperty || kind == value::TvKind::EdgeProperty) {
        auto p = (*key)->into_node_property(ctx.reader());
        if (!p) return std::unexpected(std::move(p.error()));
        return std::optional<TraverserValue>(TraverserValue::from(std::move(*p)));
    }
    return key;
}

// Only a by() on a property sets the key; with any other modulator stored() answers nothing and
// callers use group_key().
StoredKeys::StoredKeys(const By& key_by) {
    if (const auto* p = key_by.as<By::Property>()) key_.emplace(p->key);
}

// Three answers: empty when the general route must decide, a null pointer when the vertex has no
// such key, and otherwise a pointer to the stored value, which is borrowed from the graph and not
// copied.
std::optional<const value::ElementProperty*> StoredKeys::stored(TraverserContext& ctx, const Traverser& t) const {
    using value::PropertyKind;
    const auto* vx = key_ ? t.value.as<value::tv::Vertex>() : nullptr;
    if (!vx) return std::nullopt;
    // As a property read of a vertex: a vacant slot or a vertex without the key has none.
    auto slot = ctx.reader().vertex(vx->handle);
    if (!slot || !slot->properties) return nullptr;
    const value::ElementProperty* p = slot->properties->get(*key_);
    if (!p) return nullptr;
    // Only these kinds are handed out in place; a value of another kind, such as a container, is
    // keyed through group_key().
    switch (p->kind()) {
        case PropertyKind::Null:
        case PropertyKind::Boolean:
        case PropertyKind::Number:
        case PropertyKind::String:
        case PropertyKind::Uuid: return p;
        default: return std::nullopt;
    }
}

// The value a traverser adds to its group's list, or none if it lacks what the by() reads; an
// error is passed on.
value::Fetched group_list_value(TraverserContext& ctx, const TraverserValue& v, const By& value_by) {
    using Out = std::optional<TraverserValue>;
    if (const auto* p = value_by.as<By::Property>()) {
        auto prop = TraverserValue::fetch_property(ctx.reader(), v, p->key);
        if (!prop) return std::unexpected(std::move(prop.error()));
        if (!*prop) return Out();
        return Out(TraverserValue::computed(std::move(**prop)));
    }
    if (value_by.as<By::Traversal>() || value_by.as<By::Identity>()) return Out(v);
    if (value_by.as<By::Label>() || value_by.as<By::Id>()) {
        auto text = value_by.as<By::Label>() ? TraverserValue::fetch_label(ctx.reader(), v)
                                             : TraverserValue::fetch_id(ctx.reader(), v);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text) return Out();
        return Out(TraverserValue::computed_string((*text)->get()));
    }
    // The remaining modulators need a traverser to work on, so the bare value is wrapped in a
    // fresh one.
    return step::support::fetch_by(ctx, Traverser::fresh(v, ctx.initial_sack), value_by);
}

// Decides from the value by() alone. A child of just count() counts and a child of just identity()
// lists; out().count() has a barrier and reduces each group; a child without a barrier, such as
// out(), assigns.
GroupForm form_of(const By& value_by, bool group_count) {
    if (group_count || value_by.as<By::Count>()) return GroupForm::Counting;
    if (const auto* t = value_by.as<By::Traversal>()) {
        if (const auto* one = group_single_step_level(value_by)) {
            const GraphStep& s = one->steps.front();
            if (s.is(StepKind::Count)) return GroupForm::Counting;
            if (s.is(StepKind::Map) && s.map().is_identity()) return GroupForm::IdentityListing;
        }
        return has_barrier(t->level.steps) ? GroupForm::Reducing : GroupForm::Assigning;
    }
    if (value_by.as<By::Identity>()) return GroupForm::IdentityListing;
    return GroupForm::Listing;
}

// Null means accepted. The kind of modulator is judged before the number of them, so an order
// given as second by() of group_count() is refused for being an order.
const char* by_refusal(const By& by, bool group_count, bool has_earlier) {
    if (by.as<By::VertexLabels>()) return kLabelsRefusal;
    if (by.as<By::ColumnBy>()) return kColumnRefusal;
    if (by.as<By::OrderBy>()) return kGroupOrderReason;
    if (group_count && has_earlier) return kGroupSingleReason;
    return nullptr;
}

const By& StepGroup::key_by() const {
    return by_modulators_ && !by_modulators_->empty() ? by_modulators_->front() : group_identity_by();
}

// The second by() when there is one; otherwise group_count() counts and group() lists the values
// themselves.
const By& StepGroup::value_by() const {
    if (by_modulators_ && by_modulators_->size() >= 2) return (*by_modulators_)[1];
    return group_count_ ? group_count_by() : group_identity_by();
}

// Writes every by() in the order given, refused ones included.
void StepGroup::fmt(std::string& out) const {
    out += name();
    out += "()";
    if (!by_modulators_) return;
    for (const auto& by : *by_modulators_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

// The first refusal stands, since nothing is offered once a reason is held. The modulator is
// stored even when refused, and the error is raised by process(). Whether an earlier by() exists
// is read before the list is created, so the first by() of group_count() passes.
bool StepGroup::push_modulator_by(By by, std::string_view) {
    by_check_.offer(by_check_.reason ? nullptr : by_refusal(by, group_count_, by_modulators_.has_value()));
    if (!by_modulators_) by_modulators_.emplace();
    by_modulators_->push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepGroup::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (!by_modulators_) return out;
    for (auto& by : *by_modulators_) {
        if (auto* t = step::support::by_traversal(by)) out.push_back(t);
    }
    return out;
}

// True just for a step that was not refused, is keyed by label and counts its groups, whether
// through group_count(), a count modulator or a child of a single count step.
bool StepGroup::is_group_by_label_count() const {
    if (by_check_.reason || !by_modulators_ || by_modulators_->empty()) return false;
    if (!by_modulators_->front().as<By::Label>()) return false;
    if (group_count_) return true;
    if (by_modulators_->size() < 2) return false;
    const By& v = (*by_modulators_)[1];
    if (v.as<By::Count>()) return true;
    const auto* one = group_single_step_level(v);
    return one && one->steps.front().is(StepKind::Count);
}

// Offers folding only for the reducing form of an accepted step; a refused one gives nothing here,
// and its error comes from process(). The child level can be read unchecked because form_of()
// answers Reducing only for a child traversal.
std::optional<GroupFolding> StepGroup::streamed_folding(TraverserContext& ctx) const {
    if (by_check_.reason) return std::nullopt;
    const By& vby = value_by();
    if (check_value_by(vby, name()) || form_of(vby, group_count_) != GroupForm::Reducing) return std::nullopt;
    return GroupFolding::start(ctx, key_by(), vby.as<By::Traversal>()->level);
}

// Empty for a step that process() would refuse, otherwise the same form that process() will
// choose.
std::optional<GroupForm> StepGroup::accepted_form() const {
    if (by_check_.reason) return std::nullopt;
    const By& vby = value_by();
    if (check_value_by(vby, name())) return std::nullopt;
    return form_of(vby, group_count_);
}

// Refusals come before any traverser is looked at, so a bad modulator fails even on an empty
// batch. An empty batch with good modulators still reaches a runner and gives one traverser.
TResult<std::vector<Traverser>> StepGroup::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto s = by_check_.check(name()); !s) return std::unexpected(std::move(s.error()));
    const By& vby = value_by();
    if (auto refused = check_value_by(vby, name())) return fail(std::move(*refused));
    value::StreamMap map;
    Status done;
    switch (form_of(vby, group_count_)) {
        case GroupForm::Counting: done = group_run_counting(ctx, batch, key_by(), name(), map); break;
        case GroupForm::Listing: done = group_run_listing(ctx, batch, key_by(), vby, false, name(), map); break;
        case GroupForm::IdentityListing: done = group_run_listing(ctx, batch, key_by(), vby, true, name(), map); break;
        case GroupForm::Assigning:
            done = group_run_assigning(ctx, batch, key_by(), vby.as<By::Traversal>()->level, map);
            break;
        case GroupForm::Reducing:
            done = group_run_reducing(ctx, batch, key_by(), vby.as<By::Traversal>()->level, map);
            break;
    }
    if (!done) return std::unexpected(std::move(done.error()));
    std::vector<Traverser> out;
    out.push_back(Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack));
    return out;
}

// The flag sets both the record's name and the step's behaviour, so the two cannot disagree.
GraphStep group_step(bool group_count) {
    return GraphStep::make<StepGroup>(group_count ? "group_count" : "group", group_count);
}

}  // namespace marrowvine::traversal::step_group
