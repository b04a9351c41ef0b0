// group() with a value traversal that folds: each traverser's results go into
// its key's count or reduction as the traverser is met, instead of every key
// collecting its traversers for one run of the value traversal at the end.
// A value traversal of several walks, which only the child fold kernel runs per
// traverser, is folded so only while each start's values are small integers
// reduced by sum(), min() or max(), which take them the same start by start;
// at the first start that has others the whole group runs the plain way.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <tsl/ordered_map.h>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/bulk.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/group_list_fold.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/walk_window.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/slot_keep.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step_group {
// Named rather than anonymous: GroupFolding::State holds a FoldKeys.
namespace fold_keys {

using FoldSlots = tsl::ordered_map<TraverserValue, std::size_t, TraverserValueHash, TraverserValueEq>;

// Finds a key's slot, reading an element's label in place and finding it by
// its interned text's address first, so no key value is made per traverser.
class FoldKeys {
 public:
    explicit FoldKeys(const By& key_by)
        : key_by_(key_by), by_label_(key_by.as<By::Label>() != nullptr), stored_keys_(key_by) {}

    // The slot of t's key (a new slot is numbered next), none for a traverser
    // without a key; false on a failure.
    bool slot_of(TraverserContext& ctx, const Traverser& t, std::optional<std::size_t>& slot) {
        slot.reset();
        if (ends_) {
            if (auto counted = counted_slot(ctx, t)) {
                if (!*counted) return false;
                slot = **counted;
                return true;
            }
        }
        if (by_label_) {
            if (auto found = element_label(ctx, t.value)) {
                if (!*found) return true;
                const std::string_view label = **found;
                // A graph has few labels: the first ones met are found by a
                // scan of their addresses before any hashing.
                for (const auto& [text, at] : few_) {
                    if (text.data() == label.data() && text.size() == label.size()) {
                        slot = at;
                        return true;
                    }
                }
                auto at = label_at_.find(std::make_pair(label.data(), label.size()));
                if (at == label_at_.end()) {
                    const std::size_t s = slots_.try_emplace(TraverserValue::computed_string(label), slots_.size())
                                              .first->second;
                    at = label_at_.emplace(std::make_pair(label.data(), label.size()), s).first;
                }
                slot = at->second;
                if (few_.size() < kFewLabels) few_.emplace_back(label, at->second);
                return true;
            }
        }
        if (stored_keys_.active()) {
            if (auto stored = stored_keys_.stored(ctx, t)) {
                if (!*stored) return true;
                const std::size_t at = stored_keys_.find_or_add(slots_, **stored, slots_.size());
                slot = (slots_.begin() + std::ptrdiff_t(at))->second;
                return true;
            }
        }
        auto key = group_key(ctx, t, key_by_);
        if (!key) return false;
        if (!*key) return true;
        slot = slots_.try_emplace(std::move(**key), slots_.size()).first->second;
        return true;
    }
    std::size_t size() const { return slots_.size(); }
    FoldSlots& slots() { return slots_; }

    // Keys by a child that is one hop and then count(), where the child would take its
    // direct count: a vertex's count is read from the ends its slot makes (the kept degrees
    // or label degrees where the store has them) and its key slot found by the number, the
    // key value made only the first time the number is met. None is taken on a profiled run,
    // where the child's run names itself.
    void count_keys(TraverserContext& ctx) {
        const auto* k = key_by_.as<By::Traversal>();
        const graph::TraversalGraph* store = ctx.graph.store();
        if (!k || !store || ctx.profiling() || !k->level.direct_countable() || !direct_run::context_allows(ctx)) return;
        const auto* walk = direct_run::counted_walk(k->level.steps, direct_run::planned_shape(k->level.steps));
        if (!walk) return;
        count_store_ = store;
        count_child_effects_ = k->level.has_side_effects;
        label_test_ = std::make_unique<step::navigation::EdgeLabelTest>(*store, *walk);
        ends_ = std::make_unique<physical::EndCounts>(*store, *walk, *label_test_);
    }
    // Asks for what a counted key reads of the vertex in `slot`.
    void fetch_count(std::uint32_t slot) const {
        if (!ends_ || slot >= count_store_->vertex_slot_count()) return;
        count_store_->prefetch_vertex_generation(slot);
        count_store_->slots().prefetch_vertex_tag(slot);
        ends_->fetch(slot);
    }
    bool counted() const { return ends_ != nullptr; }

 private:
    // The counted key's slot for t: none where the child runs as ever (t is no vertex of the
    // store, or its bulk asks a child with side effects to run whole); false on a failure.
    std::optional<std::optional<std::size_t>> counted_slot(TraverserContext& ctx, const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || (t.bulk != 1 && count_child_effects_) || v->handle.index >= count_store_->vertex_slot_count()) {
            return std::nullopt;
        }
        // The deadline sample the child's one step takes.
        if (!ctx.tick()) return std::optional<std::size_t>();
        // A vertex that is gone has no edges to cross: its label byte tells, not its slot.
        std::uint64_t n = count_store_->is_live_by_tag(v->handle) ? ends_->at(v->handle.index) : 0;
        if (n == physical::EndCounts::kVacant) n = 0;
        std::size_t* place = nullptr;
        if (n < kTabledCounts) {
            if (count_slots_.size() <= n) count_slots_.resize(std::size_t(n) + 1, SIZE_MAX);
            place = &count_slots_[std::size_t(n)];
        } else {
            place = &wide_count_slots_.try_emplace(n, SIZE_MAX).first->second;
        }
        if (*place == SIZE_MAX) {
            auto key = bulk::count_property(n, "count");
            if (!key) return std::nullopt;
            *place = slots_.try_emplace(TraverserValue::computed(std::move(*key)), slots_.size()).first->second;
        }
        return std::optional<std::size_t>(*place);
    }

    const By& key_by_;
    bool by_label_;
    StoredKeys stored_keys_;
    FoldSlots slots_;
    absl::flat_hash_map<std::pair<const char*, std::size_t>, std::size_t> label_at_;
    static constexpr std::size_t kFewLabels = 8;
    std::vector<std::pair<std::string_view, std::size_t>> few_;
    // The counted key (count_keys()): the key slot of each count met, by the count.
    const graph::TraversalGraph* count_store_ = nullptr;
    bool count_child_effects_ = false;
    std::unique_ptr<step::navigation::EdgeLabelTest> label_test_;
    std::unique_ptr<physical::EndCounts> ends_;
    static constexpr std::uint64_t kTabledCounts = 4096;
    std::vector<std::size_t> count_slots_;
    absl::flat_hash_map<std::uint64_t, std::size_t> wide_count_slots_;
};

// The step of a value traversal that is values() of one key and then the
// fold: a vertex's stored value can then go to the fold as read, with no
// property reference made for it.
const step_values::StepValues* group_fold_single_values(const AnonymousTraversal& level,
                                                        const direct_run::DirectShape& shape) {
    if (shape.ends_in_count || shape.end != 1 || !level.steps[0].is(StepKind::FlatMap)) return nullptr;
    const auto* v = level.steps[0].flat_map().as_values();
    return v && v->single_key() ? v : nullptr;
}

}  // namespace fold_keys

using fold_keys::FoldKeys;
using fold_keys::group_fold_single_values;

namespace {

typedef std::uint16_t Labels8 __attribute__((vector_size(16)));
typedef std::int16_t Shorts8 __attribute__((vector_size(16)));
typedef std::int8_t Bytes8 __attribute__((vector_size(8)));
typedef std::int32_t Words4 __attribute__((vector_size(16)));

// A whole chunk of a column summed by label eight slots at a time, for a few labels
// each with its own lane of totals. True when every slot of the chunk has one of the
// `K` labels in `wanted` and holds a small integer: then `sums` and `counts` are each
// label's total and number of slots, exactly what adding the chunk's slots one by one
// gives. Otherwise false and nothing is told; the caller takes the chunk slot by slot.
// Each vector lane adds up a share of the chunk small enough that it cannot overflow:
// bytes in 16-bit lanes (an eighth of the chunk each), 4-byte values as their high and
// low halves in 32-bit lanes (a quarter each).
template <std::size_t K, class Value>
class ChunkSums {
 public:
    explicit ChunkSums(const std::uint16_t* wanted) {
        for (std::size_t k = 0; k < K; ++k) want_[k] = Labels8{} + wanted[k];
    }

    bool run(const std::uint16_t* labels, const Value* values, std::uint32_t size, std::int64_t* sums,
             std::uint64_t* counts) {
        if (size % 8 != 0) return false;
        for (std::uint32_t i = 0; i < size; i += 8) {
            Labels8 lab;
            std::memcpy(&lab, labels + i, sizeof lab);
            add(lab, values + i);
        }
        for (std::size_t j = 0; j < 8; ++j) {
            if (absent_bytes_[j] != 0 || absent_words_[j % 4] != 0) return false;
        }
        // The labels differ, so their counts make up the chunk only when every slot has one.
        std::uint64_t matched = 0;
        for (std::size_t k = 0; k < K; ++k) {
            counts[k] = 0;
            for (std::size_t j = 0; j < 8; ++j) counts[k] += std::uint16_t(cnt_[k][j]);
            sums[k] = total(k);
            matched += counts[k];
        }
        return matched == size;
    }

 private:
    // Eight bytes: widened to 16 bits, one register a label.
    void add(const Labels8& lab, const std::int8_t* at) {
        Bytes8 v;
        std::memcpy(&v, at, sizeof v);
        absent_bytes_ |= v == graph::VertexColumn::kNotHeldByte;
        const Shorts8 wide = __builtin_convertvector(v, Shorts8);
        // Unrolled so that each label's sums and counts stay in registers.
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k) {
            const Shorts8 m = lab == want_[k];
            cnt_[k] -= m;
            bytes_[k] += wide & m;
        }
    }
    // Eight 4-byte values, their halves apart: no 32-bit lane passes 2^24.
    void add(const Labels8& lab, const std::int32_t* at) {
        Words4 v[2];
        std::memcpy(&v, at, sizeof v);
        absent_words_ |= (v[0] == graph::VertexColumn::kNotHeld) | (v[1] == graph::VertexColumn::kNotHeld);
        const Words4 low[2] = {v[0] & 0xFFFF, v[1] & 0xFFFF};
        const Words4 high[2] = {v[0] >> 16, v[1] >> 16};
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k) {
            const Shorts8 m = lab == want_[k];
            cnt_[k] -= m;
            // Each slot's 16-bit mask doubled to cover its 32-bit value.
            const Words4 m0 = reinterpret_cast<Words4>(__builtin_shuffle(m, Shorts8{0, 0, 1, 1, 2, 2, 3, 3}));
            const Words4 m1 = reinterpret_cast<Words4>(__builtin_shuffle(m, Shorts8{4, 4, 5, 5, 6, 6, 7, 7}));
            low_[k] += (low[0] & m0) + (low[1] & m1);
            high_[k] += (high[0] & m0) + (high[1] & m1);
        }
    }
    std::int64_t total(std::size_t k) const {
        std::int64_t t = 0;
        if constexpr (std::is_same_v<Value, std::int8_t>) {
            for (std::size_t j = 0; j < 8; ++j) t += bytes_[k][j];
        } else {
            for (std::size_t j = 0; j < 4; ++j) t += std::int64_t{high_[k][j]} * 65536 + low_[k][j];
        }
        return t;
    }

    // Plain arrays: a template argument drops a vector type's size.
    Labels8 want_[K];
    Shorts8 cnt_[K] = {};
    Shorts8 bytes_[K] = {};
    Words4 low_[K] = {};
    Words4 high_[K] = {};
    // Where a slot holds no small integer.
    Bytes8 absent_bytes_{};
    Words4 absent_words_{};
};

// The labels a chunk may be summed for at once; more go slot by slot.
constexpr std::size_t kPlainLabels = 8;

template <class Value>
bool plain_chunk(const std::uint16_t* labels, const Value* values, std::uint32_t size,
                 std::span<const std::uint16_t> wanted, std::int64_t* sums, std::uint64_t* counts) {
    const auto run = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        return ChunkSums<K, Value>(wanted.data()).run(labels, values, size, sums, counts);
    };
    switch (wanted.size()) {
        case 1: return run(std::integral_constant<std::size_t, 1>{});
        case 2: return run(std::integral_constant<std::size_t, 2>{});
        case 3: return run(std::integral_constant<std::size_t, 3>{});
        case 4: return run(std::integral_constant<std::size_t, 4>{});
        case 5: return run(std::integral_constant<std::size_t, 5>{});
        case 6: return run(std::integral_constant<std::size_t, 6>{});
        case 7: return run(std::integral_constant<std::size_t, 7>{});
        case 8: return run(std::integral_constant<std::size_t, 8>{});
        default: return false;
    }
}

}  // namespace

struct GroupFolding::State {
    const By& key_by;
    const AnonymousTraversal& level;
    direct_run::DirectShape shape;
    bool expands = false;
    FoldKeys keys;
    std::optional<value::ResolvedKey> single_key;
    std::vector<std::uint64_t> counts;
    std::vector<std::unique_ptr<BarrierFold>> folds;
    std::vector<std::uint64_t> expanded;
    std::uint64_t seen = 0;
    std::vector<Traverser> scratch;
    std::unique_ptr<BarrierFold> probe;
    // Keyed by label and folding one stored value on a store: each first
    // label number's slot once found, so a vertex is folded from its slot.
    const graph::TraversalGraph* store = nullptr;
    std::vector<std::size_t> label_slots;
    // Keyed by label on a store, whatever the value traversal: the same label numbers' slots.
    const graph::TraversalGraph* label_store = nullptr;
    // Keyed by a property key on a store: the slots asked for last, whose maps' entries the
    // key's read will scan, asked for once each map itself has had time to come.
    const graph::TraversalGraph* key_store = nullptr;
    std::array<std::uint32_t, 4> asked{};
    std::uint32_t asked_n = 0;
    // And the key's column, taken once a read of a good share of the slots has met enough
    // vertices: a vertex holding a text of the column is keyed by its code, the key slot
    // of each code kept from the text's first meeting, which keys it the general way.
    std::optional<step::support::StoredKey> key_reads;
    std::vector<std::size_t> code_slots;
    // The same for a vertex holding a small integer of the column, by the integer.
    absl::flat_hash_map<std::int64_t, std::size_t> integer_slots;
    // The value traversal's one key on a store, read from its column where it has one: a
    // small integer, a float or a text is the value the vertex's map holds under the key.
    std::optional<step::support::StoredKey> value_reads;
    const graph::TraversalGraph* value_store = nullptr;
    // A value traversal of one hop without labels and then count(): a live vertex's count is
    // the length of its edge arrays, read from the degrees the store keeps for the graph as
    // it stands, with the walk's direction.
    std::shared_ptr<const graph::VertexDegrees> degrees;
    step::navigation::Walk degree_walk = step::navigation::Walk::Out;
    // A value traversal the child fold kernel takes, reducing by sum(), min() or max(): a start
    // whose values are all small integers goes into its key's fold as the one value of its own
    // reduction, while the key has taken no start value by value (`by_value`) and fewer than
    // 2^32 values so (`shared`), which the reduction then takes the same either way.
    std::shared_ptr<physical::ChildFoldBatch> kernel;
    bool kernel_only = false;  // the level runs per traverser by the kernel alone
    std::vector<std::uint8_t> by_value;
    std::vector<std::uint64_t> shared;
    // values(key).dedup() and then the reduction (physical/deduped_values.hpp): each key's
    // distinct values, which the reduction takes at the end in the order they were met.
    bool deduped = false;
    const graph::TraversalGraph* dedup_store = nullptr;
    std::vector<std::unique_ptr<step_dedup::ValuesDedup>> dedups;
    // values(key).fold() keyed by label on a store: each key's list holds the references values()
    // makes, so a vertex the key's column says holds the key is listed with no read of its map.
    bool lists_references = false;

    State(const By& k, const AnonymousTraversal& l, direct_run::DirectShape s)
        : key_by(k), level(l), shape(s), keys(k) {}
};

GroupFolding::GroupFolding(std::unique_ptr<State> state) : state_(std::move(state)) {}
GroupFolding::GroupFolding(GroupFolding&&) noexcept = default;
GroupFolding& GroupFolding::operator=(GroupFolding&&) noexcept = default;
GroupFolding::~GroupFolding() = default;

std::optional<GroupFolding> GroupFolding::start(TraverserContext& ctx, const By& key_by,
                                                const AnonymousTraversal& level) {
    const bool direct = level.level_runs & physical::kGroupFoldRun;
    const bool deduped = level.level_runs & physical::kDedupFoldRun;
    if (!(direct || deduped || (level.level_runs & physical::kBatchFoldRun)) ||
        !physical::allowed(ctx, physical::Operator::GroupFold)) {
        return std::nullopt;
    }
    // Inside a loop's body a dedup() drops what every run of the loop has seen.
    if (deduped && (!ctx.graph.store() || (ctx.in_repeat && !ctx.loop_frames.empty()))) return std::nullopt;
    // The keys are made in the same pass; a key traversal that writes side
    // effects would do so between value runs instead of before them all (the
    // plan marks one that writes none).
    if (const auto* k = key_by.as<By::Traversal>(); k && !(k->level.level_runs & physical::kGroupKeyRun)) {
        return std::nullopt;
    }
    const direct_run::DirectShape shape = direct_run::planned_shape(level.steps);
    auto st = std::make_unique<State>(key_by, level, shape);
    if (!shape.ends_in_count) {
        st->probe = physical::group_value_fold(level.steps[shape.end]);
        if (!st->probe) return std::nullopt;
    }
    // The executor would hold a key's expanded results as one batch, under the
    // traverser limit and the memory budget: they are counted here to match.
    st->expands = shape.end > 0 && level.steps[shape.end - 1].is(StepKind::FlatMap) && !shape.ends_in_count;
    if (const auto* single = group_fold_single_values(level, shape)) st->single_key = single->single_key();
    if (st->single_key && key_by.as<By::Label>()) st->store = ctx.graph.store();
    st->lists_references = st->store && dynamic_cast<const physical::GroupListFold*>(st->probe.get()) != nullptr;
    if (key_by.as<By::Label>()) st->label_store = ctx.graph.store();
    st->keys.count_keys(ctx);
    if (deduped) {
        st->deduped = true;
        st->dedup_store = ctx.graph.store();
        st->single_key = level.steps[0].flat_map().as_values()->single_key();
    }
    if (const auto* key = key_by.as<By::Property>(); key && ctx.graph.store()) {
        st->key_store = ctx.graph.store();
        st->key_reads.emplace(*st->key_store, key->key);
        if (st->single_key) st->value_reads.emplace(*st->key_store, st->single_key->text());
    }
    // Keyed by a counted child, the value's key is read from its column the same way.
    if (st->keys.counted() && st->single_key && !st->value_reads && !st->deduped) {
        st->value_reads.emplace(*ctx.graph.store(), st->single_key->text());
    }
    if (st->value_reads) st->value_store = ctx.graph.store();
    if (const auto* walk = direct_run::counted_walk(level.steps, shape); walk && ctx.graph.store()) {
        const graph::TraversalGraph& store = *ctx.graph.store();
        auto degrees = store.vertex_degrees();
        if (degrees && degrees->size() == store.vertex_slot_count() &&
            step::navigation::EdgeLabelTest(store, *walk).all()) {
            st->degrees = std::move(degrees);
            st->degree_walk = walk->walk();
        }
    }
    // The kernel hands a list's fold no values it takes.
    if (!shape.ends_in_count && (level.level_runs & physical::kBatchFoldRun) &&
        !physical::lists_group_values(level.steps[shape.end])) {
        st->kernel = physical::open_child_fold(ctx, level);
    }
    st->kernel_only = !direct && !deduped;
    if (st->kernel_only && !st->kernel) return std::nullopt;
    // The per-key runs check the deadline as each of their steps starts; the
    // fold checks it before and after its pass and samples it in between.
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    return GroupFolding(std::move(st));
}

bool GroupFolding::push(TraverserContext& ctx, const Traverser& t) {
    if (const auto* v = state_->key_reads ? t.value.as<value::tv::Vertex>() : nullptr) return push_keyed(ctx, &t, v->handle);
    return push_general(ctx, t);
}

bool GroupFolding::push_general(TraverserContext& ctx, const Traverser& t) {
    if (!ctx.tick()) return false;
    std::optional<std::size_t> slot;
    if (!state_->keys.slot_of(ctx, t, slot)) return false;
    if (!slot) return true;
    return push_to(ctx, t, *slot);
}

bool GroupFolding::counts_keys() const { return state_->keys.counted(); }

void GroupFolding::prefetch_key(std::uint32_t slot) const { state_->keys.fetch_count(slot); }

bool GroupFolding::reads_columns() const {
    const State& st = *state_;
    const bool values = st.value_reads && st.value_reads->has_column();
    const bool key_column = st.key_reads && st.key_reads->has_column();
    // A count from the kept degrees reads no map either: the key's column and the degrees
    // are what a vertex's push reads.
    return (values && (key_column || st.keys.counted())) || (key_column && st.degrees && st.shape.ends_in_count);
}

void GroupFolding::expect(std::uint64_t reads) {
    State& st = *state_;
    if (st.key_reads) st.key_reads->count_read(reads);
    if (st.value_reads) st.value_reads->count_read(reads);
}

void GroupFolding::prefetch(std::uint32_t slot) const {
    State& st = *state_;
    // What the kernel's first walk reads of the vertex.
    if (st.kernel) physical::child_fold_fetch(*st.kernel, slot);
    if (st.value_reads) st.value_reads->prefetch_held(slot);
    st.keys.fetch_count(slot);
    if (st.deduped && !st.key_store && slot < st.dedup_store->vertex_slot_count()) {
        // The slot's label, and what the values' read takes of it.
        st.dedup_store->slots().prefetch_vertex_slot(slot);
        if (!st.dedups.empty()) st.dedups.front()->prefetch(slot);
        return;
    }
    const graph::TraversalGraph* store = st.store ? st.store : st.key_store;
    if (!store || slot >= store->vertex_slot_count()) return;
    if (st.key_reads && st.key_reads->has_column()) {
        st.key_reads->prefetch_held(slot);
        // A count read from the kept degrees tests the vertex's label byte for liveness.
        if (st.degrees && slot < st.degrees->size()) {
            store->slots().prefetch_vertex_tag(slot);
            using step::navigation::Walk;
            if (st.degree_walk != Walk::In) base::prefetch(&st.degrees->out[slot]);
            if (st.degree_walk != Walk::Out) base::prefetch(&st.degrees->in[slot]);
        }
        return;
    }
    if (const value::PropertyMap* props = store->slots().vertex(slot).properties.get()) base::prefetch(props);
    if (st.store) return;
    // The slot is read afresh: the map it pointed to then may be gone by now.
    std::uint32_t& earlier = st.asked[st.asked_n++ % st.asked.size()];
    if (st.asked_n > st.asked.size() && earlier < store->vertex_slot_count()) {
        const value::PropertyMap* props = store->slots().vertex(earlier).properties.get();
        if (props && !props->empty()) base::prefetch(&*props->begin());
    }
    earlier = slot;
}

bool GroupFolding::push_keyed(TraverserContext& ctx, const Traverser* given, VertexHandle h) {
    using step::support::HeldKey;
    State& st = *state_;
    // A vertex of the store's scan has no traverser: one is made only where it is read.
    std::optional<Traverser> made;
    const auto traverser = [&]() -> const Traverser& {
        return given ? *given : made ? *made : made.emplace(Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack));
    };
    st.key_reads->count_read();
    const graph::VertexColumn* column = st.key_reads->column();
    const HeldKey held = column ? step::support::column_held(*st.key_store, *column, h) : HeldKey{};
    // The key slot of the vertex's text code or small integer, once found the general way.
    std::size_t* place = nullptr;
    if (held.kind == HeldKey::kText && held.code >= 0) {
        const auto code = std::size_t(held.code);
        if (st.code_slots.size() <= code) st.code_slots.resize(code + 1, SIZE_MAX);
        place = &st.code_slots[code];
    } else if (held.kind == HeldKey::kInteger) {
        place = &st.integer_slots.try_emplace(held.integer, SIZE_MAX).first->second;
    } else {
        return push_general(ctx, traverser());
    }
    if (*place != SIZE_MAX) {
        const std::size_t s = *place;
        if (st.degrees && (!given || given->bulk == 1) && h.index < st.degrees->size() && st.key_store->is_live_by_tag(h)) {
            // What push_to() counts from the kept degrees, its sample and this vertex's taken
            // at once, with no traverser made.
            if (!ctx.tick(2)) return false;
            return !__builtin_add_overflow(st.counts[s], kept_degree(h.index), &st.counts[s]);
        }
        if (!ctx.tick()) return false;
        return push_to(ctx, traverser(), s);
    }
    if (!ctx.tick()) return false;
    const Traverser& t = traverser();
    std::optional<std::size_t> slot;
    if (!st.keys.slot_of(ctx, t, slot)) return false;
    if (!slot) return true;
    *place = *slot;
    return push_to(ctx, t, *slot);
}

std::uint64_t GroupFolding::kept_degree(std::uint32_t slot) const {
    using step::navigation::Walk;
    const State& st = *state_;
    const std::uint64_t out = st.degrees->out[slot], in = st.degrees->in[slot];
    return st.degree_walk == Walk::Out ? out : st.degree_walk == Walk::In ? in : out + in;
}

namespace {

// The key slots of the small non-negative integers below this are kept in a table by value;
// larger ones are found by hash.
constexpr std::int64_t kDenseKeys = 4096;

// What add_known_degrees() reads: the column's arrays, the key slots found so far by text code
// and by small integer, the kept degrees of the walk (null for a direction not walked) and the
// counts.
struct KnownKeys {
    const std::uint16_t* labels;
    const std::uint8_t* kinds;
    const std::uint16_t* codes;
    const std::int8_t* bytes;  // the small integers as bytes, else null and `values` holds them
    const std::int32_t* values;
    const std::size_t* code_slots;
    std::size_t code_slots_n;
    const std::size_t* dense;
    const std::uint32_t* outs;
    const std::uint32_t* ins;
    std::uint64_t* counts;
};

struct KnownRun {
    std::uint32_t end;      // the first vertex not taken
    std::uint32_t live;     // the live vertices taken
    std::uint32_t counted;  // the vertices counted (all live ones but one that overflowed)
    bool unknown;           // `end` is a live vertex whose key slot is not known
    bool overflow;          // a count overflowed at the last live vertex taken
};

// Adds the kept degree of each vertex from `i` on whose key slot its text code or small integer
// tells (a slot of any other kind holds no small integer: graph/vertex_columns.hpp), up to
// `most` counted, to `n`, or to the first live vertex whose key slot is not known. Apart from the
// rest of the fold's loop, so that its few pointers stay in registers.
[[gnu::noinline]] KnownRun add_known_degrees(const KnownKeys& k, std::uint32_t i, std::uint32_t n, std::uint32_t most) {
    using graph::VertexColumn;
    KnownRun run{i, 0, 0, false, false};
    for (; i < n && run.counted < most; ++i) {
        if (k.labels[i] == VertexColumn::kVacant) continue;
        std::size_t s = SIZE_MAX;
        const std::uint8_t kind = k.kinds[i];
        if (kind == VertexColumn::kText) {
            const std::size_t code = k.codes[i];
            if (code < k.code_slots_n) s = k.code_slots[code];
        } else if (kind == VertexColumn::kSmallInt) {
            const std::int32_t v = k.bytes ? std::int32_t{k.bytes[i]} : k.values[i];
            if (v >= 0 && v < kDenseKeys) s = k.dense[std::size_t(v)];
        }
        if (s == SIZE_MAX) {
            run.end = i;
            run.unknown = true;
            return run;
        }
        ++run.live;
        const std::uint64_t degree = (k.outs ? std::uint64_t{k.outs[i]} : 0) + (k.ins ? std::uint64_t{k.ins[i]} : 0);
        if (__builtin_add_overflow(k.counts[s], degree, &k.counts[s])) {
            run.end = i + 1;
            run.overflow = true;
            return run;
        }
        ++run.counted;
    }
    run.end = i;
    return run;
}

}  // namespace

// Each vertex's key read from the key's column: a small integer's or a text's key slot, once
// found the general way, looked up in a table by the integer or the text's code, and the
// count added from the kept degrees with its ticks, as push_keyed() adds it; any other vertex,
// or one whose key is met the first time, taken by push_keyed() itself.
std::optional<bool> GroupFolding::push_all_keyed_degrees(TraverserContext& ctx, std::uint64_t& found,
                                                         const KeepTest* keep) {
    using graph::VertexColumn;
    using step::support::HeldKey;
    State& st = *state_;
    const graph::TraversalGraph& store = *st.key_store;
    // A read of every vertex.
    st.key_reads->count_read(store.vertex_slot_count());
    const VertexColumn* column = st.key_reads->column();
    const std::uint32_t n = store.vertex_slot_count();
    if (!column || column->size() != n || st.degrees->size() != n) return std::nullopt;
    std::vector<std::size_t> dense(kDenseKeys, SIZE_MAX);
    std::uint32_t ticks = 0;
    // kept_degree() with the walk's arrays at hand.
    using step::navigation::Walk;
    const std::uint32_t* outs = st.degree_walk != Walk::In ? st.degrees->out.data() : nullptr;
    const std::uint32_t* ins = st.degree_walk != Walk::Out ? st.degrees->in.data() : nullptr;
    const auto degree = [&](std::uint32_t slot) {
        return (outs ? std::uint64_t{outs[slot]} : 0) + (ins ? std::uint64_t{ins[slot]} : 0);
    };
    // The column's arrays at hand: the runs of vertices whose key slots are known read them alone.
    KnownKeys known{column->labels.data(), column->kinds.data(), column->codes.data(),
                    column->values.empty() ? column->bytes.data() : nullptr, column->values.data(),
                    st.code_slots.data(), st.code_slots.size(), dense.data(), outs, ins, st.counts.data()};
    const bool runs = !keep && !column->floats_only;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (runs) {
            // The vertices up to the next deadline sample, or to one whose key slot is not known yet.
            const KnownRun run = add_known_degrees(known, i, n, (1024 - ticks) / 2);
            found += run.live;
            if (run.overflow) return false;
            if ((ticks += 2 * run.counted) >= 1024) {
                if (!ctx.tick(ticks)) return false;
                ticks = 0;
            }
            // A run takes at least one vertex, unless it stops at one whose key slot is not known.
            if (!run.unknown) {
                i = run.end - 1;
                continue;
            }
            i = run.end;
        }
        if (column->labels[i] == VertexColumn::kVacant) continue;
        ++found;
        if (keep) {
            const auto kept = (*keep)(ctx, i);
            if (!kept) return false;
            // A vertex the tests drop takes the scan's sample alone.
            if (!*kept) {
                if (++ticks >= 1024 && !ctx.tick(std::exchange(ticks, 0))) return false;
                continue;
            }
        }
        const HeldKey held = step::support::column_held_at(*column, i);
        std::size_t s = SIZE_MAX;
        if (held.kind == HeldKey::kInteger && held.integer >= 0 && held.integer < kDenseKeys) {
            s = dense[std::size_t(held.integer)];
        } else if (held.kind == HeldKey::kText && held.code >= 0 && std::size_t(held.code) < st.code_slots.size()) {
            s = st.code_slots[std::size_t(held.code)];
        }
        if (s != SIZE_MAX) {
            if (__builtin_add_overflow(st.counts[s], degree(i), &st.counts[s])) return false;
            if ((ticks += 2) >= 1024) {
                if (!ctx.tick(ticks)) return false;
                ticks = 0;
            }
            continue;
        }
        if (ticks != 0 && !ctx.tick(std::exchange(ticks, 0))) return false;
        if (!push_keyed(ctx, nullptr, store.vertex_handle_at(i))) return false;
        // push_keyed() may have found a key slot, growing the tables.
        known.code_slots = st.code_slots.data();
        known.code_slots_n = st.code_slots.size();
        known.counts = st.counts.data();
        if (held.kind == HeldKey::kInteger && held.integer >= 0 && held.integer < kDenseKeys) {
            const auto at = st.integer_slots.find(held.integer);
            if (at != st.integer_slots.end()) dense[std::size_t(held.integer)] = at->second;
        }
    }
    return ticks == 0 || ctx.tick(ticks).has_value();
}

bool GroupFolding::push_vertex(TraverserContext& ctx, VertexHandle h) {
    State& st = *state_;
    if (st.key_reads) return push_keyed(ctx, nullptr, h);
    const graph::TraversalGraph* labelled = st.store ? st.store : st.label_store;
    if (!labelled || !labelled->is_live(h)) return push(ctx, Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack));
    const graph::VertexData& data = labelled->slots().vertex(h.index);
    // A vertex without a label has no key.
    if (data.labels.empty()) return ctx.tick().has_value();
    const std::uint32_t number = data.labels[0];
    if (number >= st.label_slots.size() || st.label_slots[number] == SIZE_MAX) {
        if (!ctx.tick()) return false;
        std::optional<std::size_t> slot;
        const Traverser t = Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack);
        if (!st.keys.slot_of(ctx, t, slot)) return false;
        if (!slot) return true;
        if (number < (1u << 16)) {
            if (number >= st.label_slots.size()) st.label_slots.resize(number + 1, SIZE_MAX);
            st.label_slots[number] = *slot;
        }
        return push_to(ctx, t, *slot);
    }
    const std::size_t s = st.label_slots[number];
    if (!st.store) {
        // The key found by the label's number; the value traversal runs as push() runs it.
        if (!ctx.tick()) return false;
        return push_to(ctx, Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack), s);
    }
    BarrierFold& fold = *st.folds[s];
    // What push() and push_to() do for values(key) on a vertex, their deadline samples taken at once.
    const value::ElementProperty* stored = data.properties ? data.properties->get(*st.single_key) : nullptr;
    if (!ctx.tick(stored ? 3 : 2)) return false;
    if (!stored) return true;
    if (++st.expanded[s] > ctx.options.max_traversers) return false;
    auto pushed = fold.push_stored(ctx, *stored, 1);
    if (!pushed) {
        Traverser ref(TraverserValue::vertex_property(value::SmallString(st.single_key->text()), h, true),
                      PathRef::none(), 1, ctx.initial_sack);
        if (!fold.push(ctx, std::move(ref))) return false;
    } else if (!*pushed) {
        return false;
    }
    return (++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value();
}

bool GroupFolding::reads_slots() const {
    const State& st = *state_;
    return st.store != nullptr || (st.key_reads && st.single_key) || st.deduped;
}

bool GroupFolding::push_slots(TraverserContext& ctx, std::span<const std::uint32_t> slots,
                              std::span<const std::uint64_t> bulks) {
    using graph::VertexColumn;
    State& st = *state_;
    // Keyed by a property key, or deduplicating: each vertex as push() takes it.
    if (!st.store) return push_each_slot(ctx, slots, bulks);
    const graph::TraversalGraph& store = *st.store;
    const auto column = bulks.empty() ? store.vertex_column(st.single_key->id()) : nullptr;
    constexpr std::size_t kAhead = 16;
    // A key whose values are all small integers or floats says what a slot holds
    // through its values, without `kinds`.
    const bool kinds_ahead = column && !column->floats_only && (!column->floats.empty() || !column->texts.empty());
    const auto kind_at = [&](std::uint32_t slot) -> std::uint8_t {
        if (column->floats_only) return column->no_float_at(slot) ? VertexColumn::kAbsent : VertexColumn::kFloat;
        if (column->value_at(slot) != VertexColumn::kNotHeld) return VertexColumn::kSmallInt;
        return column->kinds[slot];
    };
    const std::size_t n = slots.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t slot = slots[i];
        if (!column) {
            if (i + kAhead < n) prefetch(slots[i + kAhead]);
            const VertexHandle h = store.vertex_handle_at(slot);
            if (!bulks.empty()) {
                if (!push(ctx, Traverser(TraverserValue::vertex(h), PathRef::none(), bulks[i], ctx.initial_sack))) {
                    return false;
                }
            } else if (!push_vertex(ctx, h)) {
                return false;
            }
            continue;
        }
        // The label's key slot and the value from the column, as push_vertex() reads
        // them from the slot; a label not yet met, and a value the column does not
        // hold, from the slot itself.
        // Only the arrays that say what the slot holds are fetched: a float-only
        // key's floats, else the small integers, with `kinds` for the rest.
        if (i + kAhead < n) {
            const std::uint32_t ahead = slots[i + kAhead];
            base::prefetch(&column->labels[ahead]);
            if (column->floats_only) {
                base::prefetch(&column->floats[ahead]);
            } else {
                if (kinds_ahead) base::prefetch(&column->kinds[ahead]);
                if (!column->floats.empty()) base::prefetch(&column->floats[ahead]);
                base::prefetch(column->value_address(ahead));
            }
        }
        const std::uint16_t label = column->labels[slot];
        const std::uint8_t kind = kind_at(slot);
        const std::size_t s = label < st.label_slots.size() ? st.label_slots[label] : SIZE_MAX;
        if (s == SIZE_MAX || label >= VertexColumn::kWideLabel || kind == VertexColumn::kOther) {
            if (!push_vertex(ctx, store.vertex_handle_at(slot))) return false;
            continue;
        }
        if (kind == VertexColumn::kAbsent) {
            if (!ctx.tick(2)) return false;
            continue;
        }
        if (st.lists_references) {
            // As push_vertex() lists a vertex that holds the key.
            if (!ctx.tick(3) || ++st.expanded[s] > ctx.options.max_traversers) return false;
            // Each key's fold is a list (lists_references): the reference goes in as push() of a
            // traverser of one unit would put it, with no traverser made around it.
            static_cast<physical::GroupListFold&>(*st.folds[s])
                .list(TraverserValue::vertex_property(value::SmallString(st.single_key->text()),
                                                      store.vertex_handle_at(slot), true));
            if ((++st.seen & 4095) == 0 && !executor::memory_check(ctx, st.expanded[s])) return false;
            continue;
        }
        if (++st.expanded[s] > ctx.options.max_traversers) return false;
        const auto pushed = st.folds[s]->push_stored(ctx, column->held_as(slot, kind), 1);
        if (!pushed) {
            --st.expanded[s];
            if (!push_vertex(ctx, store.vertex_handle_at(slot))) return false;
            continue;
        }
        if (!pushed->has_value() || !ctx.tick(3)) return false;
        if ((++st.seen & 4095) == 0 && !executor::memory_check(ctx, st.expanded[s])) return false;
    }
    return true;
}

bool GroupFolding::push_each_slot(TraverserContext& ctx, std::span<const std::uint32_t> slots,
                                  std::span<const std::uint64_t> bulks) {
    const graph::TraversalGraph& store = *ctx.graph.store();
    constexpr std::size_t kAhead = 16;
    const std::size_t n = slots.size();
    expect(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) prefetch(slots[i + kAhead]);
        const VertexHandle h = store.vertex_handle_at(slots[i]);
        if (bulks.empty() || bulks[i] == 1) {
            if (!push_vertex(ctx, h)) return false;
        } else if (!push(ctx, Traverser(TraverserValue::vertex(h), PathRef::none(), bulks[i], ctx.initial_sack))) {
            return false;
        }
    }
    return true;
}

// Aligned: the time of its per-vertex loops moved by several percent with where the code
// around it in the unit happened to put it.
[[gnu::aligned(64)]] std::optional<bool> GroupFolding::push_all_vertices(TraverserContext& ctx, std::uint64_t& found,
                                                                         const KeepTest* keep) {
    using graph::VertexColumn;
    State& st = *state_;
    found = 0;
    if (st.degrees && st.key_reads) return push_all_keyed_degrees(ctx, found, keep);
    if (!st.store || !st.single_key) return std::nullopt;
    const auto column = st.store->vertex_column(st.single_key->id());
    if (!column) return std::nullopt;
    const std::uint32_t n = column->size();
    // A sum takes a key's run of small integers as their total: fewer than 2^32
    // values of magnitude below 2^31 never overflow, in any order, so the total
    // is what adding them one by one gives. A key that has met any other value
    // takes its values one by one from then on, in order.
    const GraphStep& folding = st.level.steps[st.shape.end];
    const bool sums = folding.is(StepKind::Barrier) && folding.barrier().is_sum();
    // Each label number's lane: 0 sends its vertices the one-by-one way, kVoid
    // and kNoKey take vacant slots and unlabelled vertices, and lane kFirst + s
    // sums into key slot s. A vacant slot holds no value.
    constexpr std::uint8_t kVoid = 1, kNoKey = 2, kFirst = 3;
    constexpr std::size_t kLanes = 256;
    std::vector<std::uint8_t> lanes(std::size_t{1} << 16, 0);
    lanes[VertexColumn::kVacant] = kVoid;
    lanes[VertexColumn::kUnlabelled] = kNoKey;
    std::array<std::int64_t, kLanes> totals{};
    std::array<std::uint64_t, kLanes> counts{};
    // Vacant slots met outside the plain path (those in lane kVoid's counts are met too).
    std::uint64_t vacant = 0;
    // Vertices the keep test dropped.
    std::uint64_t dropped = 0;
    // The labels whose lane sums (lane kFirst on), for whole chunks summed at once.
    std::vector<std::uint16_t> summed;
    std::vector<std::uint8_t> summed_lanes;
    // The lanes in use end before `top`.
    std::size_t top = kFirst;
    // Labels whose key takes its values one by one.
    std::vector<std::uint8_t> one_by_one;
    // Each key slot's run of floats, or of small integers, not yet folded, for a fold that takes
    // them a run at a time (each in order, as push_stored() of it would): a slot's run goes in
    // before anything else reaches its fold. The run's values count against the limits as it
    // goes in, under the traverser limit as each would alone and the memory budget at least as
    // often as one by one.
    struct Run {
        std::uint8_t kind = VertexColumn::kAbsent;
        std::uint32_t n = 0;
    };
    constexpr std::uint32_t kRun = 256;
    std::vector<Run> runs;
    std::vector<double> run_floats;
    std::vector<std::int32_t> run_integers;
    const auto fold_run = [&](std::size_t s) __attribute__((noinline)) {
        if (s >= runs.size() || runs[s].n == 0) return true;
        const std::uint32_t k = std::exchange(runs[s].n, 0);
        st.expanded[s] += k;
        if (st.expanded[s] > ctx.options.max_traversers) return false;
        const bool pushed = runs[s].kind == VertexColumn::kFloat
                                ? st.folds[s]->push_floats(std::span<const double>(&run_floats[s * kRun], k))
                                : st.folds[s]->push_integers(std::span<const std::int32_t>(&run_integers[s * kRun], k));
        const std::uint64_t seen = st.seen;
        st.seen += k;
        return pushed && ((seen >> 12) == (st.seen >> 12) || executor::memory_check(ctx, st.expanded[s]).has_value());
    };
    const auto fold_runs = [&]() __attribute__((noinline)) {
        for (std::size_t s = 0; s < runs.size(); ++s) {
            if (!fold_run(s)) return false;
        }
        return true;
    };
    // The labels whose key's run is open, 1 + the key slot (0 for the others), for a run of small
    // integers or, where the column holds floats alone, of floats.
    const bool floats_only = column->floats_only;
    std::vector<std::uint8_t> run_lanes;  // made as the first run opens
    bool open_runs = false;
    // Adds the value of slot `i` (of `kind`, a float or a small integer) to key slot `s`'s run;
    // false where the fold takes no such run now.
    const auto run_of = [&](std::size_t s, std::uint32_t i, std::uint16_t label,
                            std::uint8_t kind) __attribute__((noinline)) -> std::optional<bool> {
        if (s >= runs.size()) {
            runs.resize(s + 1);
            run_floats.resize(runs.size() * kRun);
            run_integers.resize(runs.size() * kRun);
        }
        Run& run = runs[s];
        if (run.n != 0 && run.kind != kind && !fold_run(s)) return std::nullopt;
        if (run.n == 0) {
            const bool takes = kind == VertexColumn::kFloat ? st.folds[s]->takes_floats() : st.folds[s]->takes_integers();
            if (!takes) return false;
            run.kind = kind;
            if ((floats_only || kind == VertexColumn::kSmallInt) && s < 255) {
                if (run_lanes.empty()) run_lanes.resize(std::size_t{1} << 16, 0);
                run_lanes[label] = std::uint8_t(s + 1);
                open_runs = true;
            }
        }
        if (kind == VertexColumn::kFloat) {
            run_floats[s * kRun + run.n] = column->floats[i];
        } else {
            run_integers[s * kRun + run.n] = column->value_at(i);
        }
        if (++run.n == kRun && !fold_run(s)) return std::nullopt;
        return true;
    };
    const auto flush = [&](std::size_t lane) {
        if (counts[lane] == 0) return true;
        const std::size_t s = lane - kFirst;
        if (open_runs && !fold_run(s)) return false;
        st.expanded[s] += counts[lane];
        counts[lane] = 0;
        const std::int64_t total = totals[lane];
        totals[lane] = 0;
        if (st.expanded[s] > ctx.options.max_traversers) return false;
        const auto pushed = st.folds[s]->push_stored(ctx, value::ElementProperty::integer(total), 1);
        return pushed && pushed->has_value() && executor::memory_check(ctx, st.expanded[s]).has_value();
    };
    // One vertex the way push_vertex() takes it, its value from the column when it is
    // a small integer, else from its slot.
    const auto one = [&](std::uint32_t i, std::uint16_t label, std::uint8_t kind) {
        const bool narrow = label < VertexColumn::kWideLabel && label < st.label_slots.size();
        const std::size_t s = narrow ? st.label_slots[label] : SIZE_MAX;
        if (s != SIZE_MAX && kind == VertexColumn::kAbsent) return ctx.tick(2).has_value();
        if (s != SIZE_MAX && (kind == VertexColumn::kFloat || kind == VertexColumn::kSmallInt)) {
            const auto ran = run_of(s, i, label, kind);
            if (!ran) return false;
            if (*ran) return true;
        }
        if (s != SIZE_MAX && kind != VertexColumn::kOther) {
            if (!fold_run(s)) return false;
            if (++st.expanded[s] > ctx.options.max_traversers) return false;
            const auto pushed = st.folds[s]->push_stored(ctx, column->held_at(i), 1);
            if (pushed) {
                return pushed->has_value() &&
                       ((++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value());
            }
            --st.expanded[s];
        }
        if (!fold_runs() || !push_vertex(ctx, st.store->vertex_handle_at(i))) return false;
        if (label >= VertexColumn::kWideLabel || label >= st.label_slots.size()) return true;
        const std::size_t now = st.label_slots[label];
        if (now == SIZE_MAX) return true;
        if (label >= one_by_one.size()) one_by_one.resize(std::size_t{label} + 1, 0);
        // Only a run of small integers may be summed ahead of the fold.
        if (kind != VertexColumn::kSmallInt) one_by_one[label] = 1;
        if (sums && !one_by_one[label] && kFirst + now < kLanes) {
            lanes[label] = std::uint8_t(kFirst + now);
            summed.push_back(label);
            summed_lanes.push_back(std::uint8_t(kFirst + now));
            top = std::max(top, kFirst + now + 1);
        }
        return true;
    };
    constexpr std::uint32_t kChunk = 1024;
    // A plain chunk sums bytes in 16-bit lanes, each taking an eighth of the chunk, and
    // the halves of 4-byte values in 32-bit lanes, each taking a quarter.
    static_assert(kChunk / 8 * 128 <= INT16_MAX && kChunk / 4 * 65536 <= INT32_MAX);
    const std::uint16_t* labels = column->labels.data();
    const std::uint8_t* kinds = column->kinds.data();
    // The slots from `start` to `end`, their values read from `values` (bytes or
    // 32-bit integers, `not_held` where the column holds none).
    // `kOpen`: with the open runs, which a plain sum has none of; `kKeep`: with the keep test too
    // (told in line, a form of its own so that the other forms' loops stay as they are alone).
    const auto pass = [&]<bool kOpen, bool kKeep>(std::bool_constant<kOpen>, std::bool_constant<kKeep>,
                                                  const auto* values, auto not_held, std::uint32_t start,
                                                  std::uint32_t end) {
        for (std::uint32_t i = start; i < end; ++i) {
            const std::uint16_t label = labels[i];
            if (kKeep && label != VertexColumn::kVacant) {
                const auto kept = (*keep)(ctx, i);
                if (!kept) return false;
                if (!*kept) {
                    ++dropped;
                    continue;
                }
            }
            const std::int32_t value = values[i];
            // A value of the kind of its label's open run goes straight into it.
            if (const std::uint8_t r = kOpen && open_runs ? run_lanes[label] : 0; r != 0) {
                const std::size_t at = r - 1;
                Run& run = runs[at];
                if (run.kind == VertexColumn::kSmallInt && value != not_held) {
                    run_integers[at * kRun + run.n] = value;
                    if (++run.n == kRun && !fold_run(at)) return false;
                    continue;
                }
                if (run.kind == VertexColumn::kFloat && floats_only && !column->no_float_at(i)) {
                    run_floats[at * kRun + run.n] = column->floats[i];
                    if (++run.n == kRun && !fold_run(at)) return false;
                    continue;
                }
            }
            const std::uint8_t lane = lanes[label];
            if (lane != 0 && value != not_held) [[likely]] {
                totals[lane] += value;
                ++counts[lane];
                continue;
            }
            const std::uint8_t kind = kinds[i];
            if (lane != 0 && kind == VertexColumn::kAbsent) {
                vacant += lane == kVoid;
                continue;
            }
            // The key's run so far goes to its fold before this vertex.
            if (lane >= kFirst && !flush(lane)) return false;
            if (lane >= kFirst) {
                lanes[label] = 0;
                const auto at = std::find(summed.begin(), summed.end(), label) - summed.begin();
                summed.erase(summed.begin() + at);
                summed_lanes.erase(summed_lanes.begin() + at);
            }
            if (lane == kNoKey) {
                // An unlabelled vertex holding a value the column does not: no key either way.
                if (!ctx.tick()) return false;
                continue;
            }
            if (!one(i, label, kind)) return false;
        }
        return true;
    };
    // Chunks that go slot by slot after one tried whole and failed, before the next try:
    // doubled on each failure, so a column that never passes pays for few tries.
    std::uint32_t backoff = 0;
    std::uint32_t untried = 0;
    for (std::uint32_t start = 0; start < n; start += kChunk) {
        const std::uint32_t end = n - start > kChunk ? start + kChunk : n;
        const std::uint64_t vacant_before = vacant + counts[kVoid];
        const std::uint64_t dropped_before = dropped;
        // A chunk whose every slot has a summed label and holds a small integer adds
        // each label's total at once; any other chunk goes slot by slot from its start.
        std::array<std::int64_t, kPlainLabels> chunk_sums;
        std::array<std::uint64_t, kPlainLabels> chunk_counts;
        const bool tried = !keep && end - start == kChunk && !summed.empty() && untried == 0;
        if (untried > 0) --untried;
        const bool plain =
            tried &&
            (column->values.empty()
                 ? plain_chunk(labels + start, column->bytes.data() + start, kChunk, summed, chunk_sums.data(),
                               chunk_counts.data())
                 : plain_chunk(labels + start, column->values.data() + start, kChunk, summed, chunk_sums.data(),
                               chunk_counts.data()));
        if (tried) {
            backoff = plain ? 0 : std::min<std::uint32_t>(2 * backoff + 1, 63);
            untried = backoff;
        }
        if (plain) {
            for (std::size_t k = 0; k < summed.size(); ++k) {
                totals[summed_lanes[k]] += chunk_sums[k];
                counts[summed_lanes[k]] += chunk_counts[k];
            }
        } else {
            const auto passed = [&](auto open, auto kept) {
                return column->values.empty()
                           ? pass(open, kept, column->bytes.data(), std::int32_t{VertexColumn::kNotHeldByte}, start, end)
                           : pass(open, kept, column->values.data(), VertexColumn::kNotHeld, start, end);
            };
            // Apart, so that the plain form's loop stays as it is laid out alone.
            const auto passed_open = [&]() __attribute__((noinline)) {
                return keep ? passed(std::true_type{}, std::true_type{}) : passed(std::true_type{}, std::false_type{});
            };
            if (!(keep || open_runs ? passed_open() : passed(std::false_type{}, std::false_type{}))) return false;
        }
        for (std::size_t lane = kFirst; lane < top; ++lane) {
            if (!flush(lane)) return false;
        }
        const std::uint64_t here = (end - start) - (vacant + counts[kVoid] - vacant_before);
        found += here;
        // The scan's sample and push_vertex()'s three for each vertex, the scan's alone for one
        // the tests dropped (which took their own).
        if (!executor::sample_many(ctx, 4 * here - 3 * (dropped - dropped_before))) return false;
    }
    return fold_runs();
}

bool GroupFolding::held_value(VertexHandle h, value::ElementProperty& number,
                              const value::ElementProperty*& stored) {
    using step::support::HeldKey;
    State& st = *state_;
    if (!st.value_reads) return false;
    st.value_reads->count_read();
    const graph::VertexColumn* column = st.value_reads->column();
    if (!column) return false;
    const HeldKey held = step::support::column_held(*st.value_store, *column, h);
    switch (held.kind) {
        case HeldKey::kMissing: stored = nullptr; return true;
        case HeldKey::kInteger: number = value::ElementProperty::integer(held.integer); break;
        case HeldKey::kFloat: number = value::ElementProperty::floating(held.floating); break;
        case HeldKey::kText: stored = held.stored; return true;
        default: return false;
    }
    stored = &number;
    return true;
}

bool GroupFolding::push_to(TraverserContext& ctx, const Traverser& t, std::size_t s) {
    State& st = *state_;
    if (s == st.counts.size()) {
        st.counts.push_back(0);
        st.expanded.push_back(0);
        st.by_value.push_back(0);
        st.shared.push_back(0);
        if (!st.shape.ends_in_count) {
            st.folds.push_back(s == 0 ? std::move(st.probe) : physical::group_value_fold(st.level.steps[st.shape.end]));
        }
        if (st.deduped) {
            st.dedups.push_back(std::make_unique<step_dedup::ValuesDedup>(*ctx.graph.store(), st.single_key->text()));
        }
    }
    if (st.deduped) return push_deduped(ctx, t, s);
    if (const auto* v = st.degrees && t.bulk == 1 ? t.value.as<value::tv::Vertex>() : nullptr;
        v && v->handle.index < st.degrees->size() && ctx.graph.store()->is_live(v->handle)) {
        // What count_of() counts of the hop, its deadline sample taken.
        if (!ctx.tick()) return false;
        return !__builtin_add_overflow(st.counts[s], kept_degree(v->handle.index), &st.counts[s]);
    }
    if (st.shape.ends_in_count) {
        auto n = direct_run::count_of(ctx, st.level.steps, st.shape, t);
        return n && !__builtin_add_overflow(st.counts[s], *n, &st.counts[s]);
    }
    BarrierFold& fold = *st.folds[s];
    if (st.kernel && !st.by_value[s]) {
        if (const auto share = physical::child_fold_integers(*st.kernel, t)) {
            // The key's run holds every end its starts' last walk makes, under the traverser limit.
            st.expanded[s] += share->ends;
            if (st.expanded[s] > ctx.options.max_traversers) return false;
            st.shared[s] += share->values;
            if (st.shared[s] >= (std::uint64_t{1} << 32)) return false;
            if (share->value) {
                // A max() or min() of numbers alone takes a small integer as push_stored() would,
                // with no stored value made for it.
                const std::int64_t x = *share->value;
                if (x >= INT32_MIN && x <= INT32_MAX && fold.takes_integers()) {
                    const std::int32_t v = static_cast<std::int32_t>(x);
                    if (!fold.push_integers(std::span<const std::int32_t>(&v, 1))) return false;
                    return (++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value();
                }
                const auto pushed = fold.push_stored(ctx, value::ElementProperty::integer(*share->value), 1);
                if (!pushed || !*pushed) return false;
            }
            return (++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value();
        }
        if (st.kernel_only) return false;
        st.by_value[s] = 1;
    }
    if (const auto* vx = st.single_key ? t.value.as<value::tv::Vertex>() : nullptr) {
        // What run_prefix does for values(key) on a vertex, the value read in place.
        if (!ctx.tick()) return false;
        const value::ElementProperty* stored = nullptr;
        value::ElementProperty number;
        if (!held_value(vx->handle, number, stored)) {
            const value::PropertyMap* props = ctx.reader().vertex_property_map(vx->handle);
            stored = props ? props->get(*st.single_key) : nullptr;
        }
        if (ctx.deadline && !ctx.deadline->tick(stored ? 1 : 0)) return false;
        if (!stored) return true;
        if (++st.expanded[s] > ctx.options.max_traversers) return false;
        auto pushed = fold.push_stored(ctx, *stored, t.bulk);
        if (!pushed) {
            Traverser ref(TraverserValue::vertex_property(value::SmallString(st.single_key->text()), vx->handle, true),
                          PathRef::none(), t.bulk, t.sack);
            if (!fold.push(ctx, std::move(ref))) return false;
        } else if (!*pushed) {
            return false;
        }
        return (++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value();
    }
    const bool ran = direct_run::run_prefix(ctx, st.level.steps, st.shape, t, st.scratch, [&](Traverser&& o) {
        if (st.expands && ++st.expanded[s] > ctx.options.max_traversers) return false;
        return fold.push(ctx, std::move(o)).has_value();
    });
    if (!ran) return false;
    return !st.expands || (++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value();
}

bool GroupFolding::push_deduped(TraverserContext& ctx, const Traverser& t, std::size_t s) {
    State& st = *state_;
    // values() of another element, or of no element, is the plain run's.
    const auto* vx = t.value.as<value::tv::Vertex>();
    if (!vx) return false;
    // The deadline samples of values() and dedup().
    if (!ctx.tick(2)) return false;
    step_dedup::ValuesDedup& dedup = *st.dedups[s];
    if (!dedup.push(ctx, vx->handle)) return false;
    // The key's run holds every value values() makes, under the traverser limit.
    st.expanded[s] = dedup.values_made();
    if (st.expanded[s] > ctx.options.max_traversers) return false;
    return (++st.seen & 4095) != 0 || executor::memory_check(ctx, st.expanded[s]).has_value();
}

bool GroupFolding::finish(TraverserContext& ctx, value::StreamMap& out) {
    State& st = *state_;
    if (ctx.deadline && !ctx.deadline->check()) return false;
    value::StreamMap made;
    std::size_t i = 0;
    for (auto it = st.keys.slots().begin(); it != st.keys.slots().end(); ++it, ++i) {
        if (st.deduped) {
            if (!executor::memory_check(ctx, st.expanded[i])) return false;
            std::vector<Traverser> kept = st.dedups[i]->finish();
            if (st.shape.ends_in_count) {
                auto value = bulk::count_property(kept.size(), "count");
                if (!value) return false;
                made.insert(it->first, TraverserValue::computed(std::move(*value)));
                continue;
            }
            for (Traverser& k : kept) {
                if (!st.folds[i]->push(ctx, std::move(k))) return false;
            }
        } else if (st.shape.ends_in_count) {
            auto value = bulk::count_property(st.counts[i], "count");
            if (!value) return false;
            made.insert(it->first, TraverserValue::computed(std::move(*value)));
            continue;
        }
        // A key's run as the plain run would hold it whole, under the memory budget.
        if (st.kernel && !executor::memory_check(ctx, st.expanded[i])) return false;
        auto r = st.folds[i]->finish(ctx);
        if (!r) return false;
        if (!r->empty()) made.insert(it->first, std::move(r->front().value));
    }
    out = std::move(made);
    return true;
}

bool group_run_folding(TraverserContext& ctx, const std::vector<Traverser>& batch, const By& key_by,
                       const AnonymousTraversal& level, value::StreamMap& out) {
    auto folding = GroupFolding::start(ctx, key_by, level);
    if (!folding) return false;
    // In place of the value traversal's nodes; the key traversal's runs keep theirs.
    physical::OperatorNode node(ctx, physical::Operator::GroupFold, {level.child_index, 0},
                                physical::OperatorNode::Opens::AtClose);
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = PathRequirement::none();
    // The traversers come from anywhere in the store: what their keys and values
    // read is asked for a few traversers ahead, in the columns where both are read there.
    folding->expect(batch.size());
    const bool columns = folding->reads_columns();
    const bool counted = folding->counts_keys();
    const auto ahead = columns ? std::nullopt : property_prefetch::Ahead::for_by(ctx.graph, key_by, nullptr, &level);
    constexpr std::size_t kAhead = 16;
    const std::size_t n = batch.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (columns && i + kAhead < n) {
            if (const auto* v = batch[i + kAhead].value.as<value::tv::Vertex>()) folding->prefetch(v->handle.index);
        } else if (ahead) {
            ahead->at(batch, i);
            if (counted && i + kAhead < n) {
                if (const auto* v = batch[i + kAhead].value.as<value::tv::Vertex>()) folding->prefetch_key(v->handle.index);
            }
        }
        if (!folding->push(ctx, batch[i])) return false;
    }
    if (!folding->finish(ctx, out)) return false;
    node.close(batch.size(), out.size());
    return true;
}

}  // namespace marrowvine::traversal::step_group
