// A vertex scan whose traversers go through one-to-one steps into a barrier
// that can take them one at a time: a group() that folds in place, an
// order() whose first n are read (order().limit(n)), by plain integer values
// or by one by() projection, or a values(key) with the dedup() after it. Each
// vertex goes down the steps as soon as it is scanned, so no batch of the whole
// scan is built; order() keeps only the n leading traversers met so far,
// computing each key once as the sort would; the dedup() makes a traverser
// only for a value it has not seen.
//
// The run only answers where the step-by-step run gives the same: the steps
// read the graph and nothing else (no side effect, no generator, no path), and
// every failure, refusal or limit gives up, after which the loop runs the same
// steps again the plain way and meets the failure where it would have.
#include <algorithm>
#include <array>
#include <functional>

#include <absl/container/inlined_vector.h>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/edge_scan_group.hpp"
#include "traversal/physical/kept_hop_count.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/slot_keep.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal::executor {
namespace {

// Whether running the step on one traverser at a time could change what it,
// or what another step, sees: it writes, draws from the run's generator (an
// order() may shuffle), or holds a child traversal that does.
bool order_sensitive(const GraphStep& step, std::size_t depth = 0) {
    if (depth > 64 || step.has_effects()) return true;
    const auto name = step.name();
    if (name == "coin" || name == "sample" || name == "order") return true;
    for (const AnonymousTraversal* child : const_cast<GraphStep&>(step).child_traversals_mut()) {
        if (child->mutates || child->has_side_effects) return true;
        for (const GraphStep& s : child->steps) {
            if (order_sensitive(s, depth + 1)) return true;
        }
    }
    return false;
}

// Whether running the child traversals of `step` once per traverser, as the
// scan goes, could change what they or another step see: order_sensitive for
// each of their steps.
bool children_order_sensitive(const GraphStep& step) {
    for (const AnonymousTraversal* child : const_cast<GraphStep&>(step).child_traversals_mut()) {
        if (child->mutates || child->has_side_effects) return true;
        for (const GraphStep& s : child->steps) {
            if (order_sensitive(s, 1)) return true;
        }
    }
    return false;
}

using step::support::key_order;

// The n leading traversers of a stable sort by one key each, kept as a heap
// whose top is the last of them; ties go to the earlier traverser, as in the
// stable sort.
template <class Key>
class Leaders {
 public:
    Leaders(std::uint64_t n, bool descending) : n_(n), descending_(descending) {}

    // The traverser of key `key`, made by `make` only when it is kept; the key is moved
    // from only then too.
    template <class Make>
    void push_key(Key&& key, Make&& make) {
        push_probe(key, [&] { return std::move(key); }, make);
    }
    // The same for a key compared where it lies, copied by `make_key` only when it is kept.
    template <class MakeKey, class Make>
    void push_probe(const Key& probe, MakeKey&& make_key, Make&& make) {
        const std::uint64_t at = position_++;
        if (n_ == 0) return;
        const auto before = [this](const Entry& a, const Entry& b) { return this->before(a, b); };
        if (!full_) {
            heap_.push_back(Entry{make_key(), at, make()});
            std::push_heap(heap_.begin(), heap_.end(), before);
            full_ = heap_.size() == n_;
        } else if (comes_before(probe, at, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), before);
            heap_.back() = Entry{make_key(), at, make()};
            std::push_heap(heap_.begin(), heap_.end(), before);
        }
    }

    // A candidate turned away before its key was made: it still takes its place.
    void pass() { ++position_; }
    std::uint64_t wanted() const { return n_; }
    bool descending() const { return descending_; }
    // The key of the last of the leaders once there are as many as are wanted, else null.
    const Key* last() const { return full_ ? &heap_.front().key : nullptr; }

    std::vector<Traverser> finish() {
        std::sort_heap(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) { return before(a, b); });
        std::vector<Traverser> out;
        out.reserve(heap_.size());
        for (auto& e : heap_) out.push_back(std::move(e.t));
        return out;
    }

 private:
    struct Entry {
        Key key;
        std::uint64_t position;
        Traverser t;
    };
    bool comes_before(const Key& key, std::uint64_t position, const Entry& b) const {
        if (const int c = key_order(key, b.key); c != 0) return descending_ ? c > 0 : c < 0;
        return position < b.position;
    }
    bool before(const Entry& a, const Entry& b) const { return comes_before(a.key, a.position, b); }

    std::uint64_t n_;
    bool descending_;
    bool full_ = false;  // as many leaders as are wanted (read per candidate, the size is not)
    std::uint64_t position_ = 0;
    std::vector<Entry> heap_;
};

// The leaders of a sort by plain integer values.
class IntegerLeaders : public Leaders<std::int64_t> {
 public:
    using Leaders::Leaders;
    // False for a value that is not a plain integer.
    bool push(Traverser&& t) {
        const auto* c = t.value.as<value::tv::Computed>();
        const value::Number* number = c ? c->value.number_if() : nullptr;
        if (!number || !number->is_int()) return false;
        push_key(number->as_int(), [&] { return std::move(t); });
        return true;
    }
};

// The leaders of a sort by one by() projection, each key computed as the
// general sort computes it; a traverser whose projection yields nothing is
// dropped, as there.
class ProjectedLeaders : public Leaders<value::ElementProperty> {
 public:
    ProjectedLeaders(std::uint64_t n, bool descending, const By& by) : Leaders(n, descending), by_(&by) {}
    const By& by() const { return *by_; }
    // The child traversal the key is the first result of, if it is one.
    const AnonymousTraversal* child() const {
        const auto* child = by_->as<By::Traversal>();
        return child ? &child->level : nullptr;
    }
    // The key child's fold kernel, opened once for the scan where the plan lets one take it;
    // for a property key of the store's vertices, its stored reads.
    void open_kernel(TraverserContext& ctx) {
        if (const AnonymousTraversal* level = child()) {
            hop_ = physical::KeptHopCount::of(ctx, *level);
            if (!hop_) kernel_ = physical::open_child_fold(ctx, *level);
        }
        if (const auto* key = by_->as<By::Property>(); key && ctx.graph.store()) {
            stored_.emplace(*ctx.graph.store(), key->key);
        }
    }
    // A kernel, or the kept degrees, answers the key child.
    bool has_kernel() const { return kernel_ != nullptr || hop_.has_value(); }
    bool reads_stored() const { return stored_.has_value(); }
    void fetch(std::uint32_t slot) const {
        if (hop_) return hop_->prefetch(slot);
        physical::child_fold_fetch(*kernel_, slot);
    }
    // What the key of the vertex in `slot` reads, asked for a few vertices ahead.
    void fetch_stored(const graph::TraversalGraph& store, std::uint32_t slot) const {
        if (stored_->has_column()) {
            stored_->prefetch_held(slot);
        } else if (const value::PropertyMap* map = store.slots().vertex(slot).properties.get()) {
            value::prefetch_map(map);
        }
    }
    // The scanned vertex `h` by its key from the kernel, its traverser made only when it is
    // kept; the plain key where the kernel declines. False on a failure, as below.
    bool push_vertex(TraverserContext& ctx, VertexHandle h) {
        const auto make = [&] { return Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack); };
        if (stored_) {
            if (push_stored(h, make)) return true;
            return push(ctx, make());
        }
        if (hop_) {
            const auto n = hop_->count(ctx, h);
            if (!n) return false;
            push_key(value::ElementProperty::integer(*n), make);
            return true;
        }
        if (auto folded = physical::child_fold_value(*kernel_, h)) {
            if (*folded) push_key(std::move(**folded), make);
            return true;
        }
        return push(ctx, make());
    }
    // False on a failure, which the general sort meets again.
    bool push(TraverserContext& ctx, Traverser&& t) {
        if (const auto* v = stored_ ? t.value.as<value::tv::Vertex>() : nullptr) {
            if (push_stored(v->handle, [&] { return std::move(t); })) return true;
        }
        if (const auto* v = hop_ && t.bulk == 1 ? t.value.as<value::tv::Vertex>() : nullptr) {
            const auto n = hop_->count(ctx, v->handle);
            if (!n) return false;
            push_key(value::ElementProperty::integer(*n), [&] { return std::move(t); });
            return true;
        }
        if (kernel_) {
            if (auto folded = physical::child_fold_value(*kernel_, t)) {
                if (*folded) push_key(std::move(**folded), [&] { return std::move(t); });
                return true;
            }
        }
        auto v = step::support::fetch_by(ctx, t, *by_);
        if (!v) return false;
        if (!*v) return true;
        auto key = (*v)->into_node_property(ctx.reader());
        if (!key) return false;
        push_key(std::move(*key), [&] { return std::move(t); });
        return true;
    }

 private:
    // The vertex by the value it holds under the key, compared where it lies and copied
    // only when kept; false for a value the general key takes (null, a list or a map),
    // which the general sort's key may not be a plain copy of.
    template <class Make>
    bool push_stored(VertexHandle h, Make&& make) {
        using step::support::HeldKey;
        stored_->count_read();
        const HeldKey held = stored_->read(h);
        switch (held.kind) {
            case HeldKey::kMissing: return true;  // dropped, as a key that yields nothing
            case HeldKey::kInteger:
                if (turned_away(value::Number::integer(held.integer))) return pass(), true;
                push_key(value::ElementProperty::integer(held.integer), make);
                return true;
            case HeldKey::kFloat:
                if (turned_away(value::Number::floating(held.floating))) return pass(), true;
                push_key(value::ElementProperty::floating(held.floating), make);
                return true;
            case HeldKey::kText:
            case HeldKey::kOther: break;
        }
        const value::ElementProperty& stored = *held.stored;
        if (!step::support::keys_as_itself(stored)) return false;
        push_probe(stored, [&] { return stored.to_logical(); }, make);
        return true;
    }

    // Whether a number ties with the last of a full set of leaders or comes after it: a later
    // candidate loses a tie, so it is turned away as push_key() would, with no key made. Most
    // candidates of a long scan are.
    bool turned_away(const value::Number& n) const {
        const value::ElementProperty* last = this->last();
        if (!last || !last->is_number()) return false;
        const int c = key_order(n, last->number());
        return descending() ? c <= 0 : c >= 0;
    }

    const By* by_;
    std::shared_ptr<physical::ChildFoldBatch> kernel_;
    std::optional<physical::KeptHopCount> hop_;
    std::optional<step::support::StoredKey> stored_;
};

// The keys of a sort by several by() clauses, ordered clause by clause, each in its
// clause's direction.
struct ClauseKeys {
    absl::InlinedVector<value::ElementProperty, 3> keys;
    const std::vector<std::uint8_t>* descending = nullptr;
};
inline int clause_order(const ClauseKeys& a, std::size_t c, const value::ElementProperty& b) {
    const int o = key_order(a.keys[c], b);
    return (*a.descending)[c] ? -o : o;
}
inline int key_order(const ClauseKeys& a, const ClauseKeys& b) {
    for (std::size_t c = 0; c < a.keys.size(); ++c) {
        if (const int o = clause_order(a, c, b.keys[c]); o != 0) return o;
    }
    return 0;
}

// The leaders of a sort by several by() projections, compared as the general sort compares
// them. A traverser one of whose projections yields nothing is dropped, as there, its later
// projections not taken. A property key of the store's vertices is read where it is stored,
// a child the child fold kernel takes by its kernel. Once the leaders are full, a vertex
// already behind the last of them on its first keys is passed over with its later keys
// unread, where those are property keys, labels or ids, whose reads of a vertex neither
// fail nor change anything.
class ClauseLeaders : public Leaders<ClauseKeys> {
 public:
    ClauseLeaders(std::uint64_t n, std::vector<std::pair<const By*, bool>> clauses)
        : Leaders(n, false), clauses_(std::move(clauses)), stored_(clauses_.size()), quiet_from_(clauses_.size(), 0) {
        // quiet_from_[c]: every clause after c only reads.
        bool quiet = true;
        for (std::size_t c = clauses_.size(); c-- > 0;) {
            quiet_from_[c] = quiet;
            const By& by = *clauses_[c].first;
            quiet = quiet && (by.as<By::Property>() || by.as<By::Label>() || by.as<By::Id>());
        }
        for (const auto& clause : clauses_) descending_.push_back(clause.second);
        keys_.descending = &descending_;
    }
    // The stored reads of the property keys, and the kernels of the children the plan lets one fold.
    void open(TraverserContext& ctx) {
        const graph::TraversalGraph* store = ctx.graph.store();
        kernels_.resize(clauses_.size());
        hops_.resize(clauses_.size());
        for (std::size_t c = 0; c < clauses_.size() && store; ++c) {
            if (const auto* key = clauses_[c].first->as<By::Property>()) stored_[c].emplace(*store, key->key);
            if (const auto* child = clauses_[c].first->as<By::Traversal>()) {
                hops_[c] = physical::KeptHopCount::of(ctx, child->level);
                any_hop_ = any_hop_ || hops_[c];
                if (!hops_[c]) kernels_[c] = physical::open_child_fold(ctx, child->level);
            }
        }
    }
    // What the first key of the vertex in `slot` reads, asked for a few vertices ahead.
    void fetch(const graph::TraversalGraph& store, std::uint32_t slot) const {
        if (any_hop_ && hops_[0]) {
            hops_[0]->prefetch(slot);
        } else if (kernels_[0]) {
            physical::child_fold_fetch(*kernels_[0], slot);
        } else if (!stored_[0]) {
        } else if (stored_[0]->has_column()) {
            stored_[0]->prefetch_held(slot);
        } else if (const value::PropertyMap* map = store.slots().vertex(slot).properties.get()) {
            value::prefetch_map(map);
        }
    }
    // The scanned vertex `h`, its traverser made only when it is kept. False on a failure,
    // which the general sort meets again.
    bool push_vertex(TraverserContext& ctx, VertexHandle h) {
        return push_keys(ctx, nullptr, h, [&] { return Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack); });
    }
    bool push(TraverserContext& ctx, Traverser&& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        return push_keys(ctx, &t, v ? v->handle : VertexHandle{}, [&] { return std::move(t); });
    }

 private:
    // Clause `c`'s key of the traverser `t` (none given: a fresh one at the vertex `h`, made
    // only where the clause needs it): the outer none on a failure, the inner where it yields
    // nothing.
    template <class Make>
    std::optional<std::optional<value::ElementProperty>> key_of(TraverserContext& ctx, std::size_t c,
                                                                const Traverser* t, VertexHandle h, Make& made,
                                                                bool stored_read = false) {
        if (const auto* hop = any_hop_ && hops_[c] ? &*hops_[c] : nullptr) {
            const auto* v = t && t->bulk == 1 ? t->value.as<value::tv::Vertex>() : nullptr;
            if (!t || v) {
                const auto n = hop->count(ctx, v ? v->handle : h);
                if (!n) return std::nullopt;
                return std::optional(value::ElementProperty::integer(*n));
            }
        }
        if (const auto& kernel = kernels_[c]) {
            // The kernel's answer, or the child's own run where it declines.
            if (auto folded = t ? physical::child_fold_value(*kernel, *t) : physical::child_fold_value(*kernel, h)) {
                return std::move(*folded);
            }
        }
        if (stored_[c] && !stored_read && (!t || t->value.as<value::tv::Vertex>())) {
            stored_[c]->count_read();
            if (auto key = step::support::stored_sort_key(stored_[c]->read(h))) return key;
        }
        const Traverser& of = t ? *t : made();
        auto v = step::support::fetch_by(ctx, of, *clauses_[c].first);
        if (!v) return std::nullopt;
        if (!*v) return std::optional<value::ElementProperty>();
        auto key = (*v)->into_node_property(ctx.reader());
        if (!key) return std::nullopt;
        return std::optional(std::move(*key));
    }

    // Clause `c`'s stored key of the vertex `h`, read in place and ordered against `than` (the
    // last leader's key, null where no compare is needed) in the clause's direction into
    // `order`; the key is made into keys_ only where the vertex is not passed over. kAsk where
    // the general key must tell (a null, a list or a map held), read then by key_of().
    // The key's fields are read one by one where read() left them: copied out whole, the wide
    // loads would wait on its narrow stores, a stall on every vertex.
    enum Probe : std::uint8_t { kDropped, kPassed, kPushed, kAsk };
    Probe probe_stored(std::size_t c, VertexHandle h, const value::ElementProperty* than, int& order) {
        using step::support::HeldKey;
        stored_[c]->count_read();
        const HeldKey held = stored_[c]->read(h);
        int o = 0;
        switch (held.kind) {
            case HeldKey::kMissing: return kDropped;
            case HeldKey::kInteger:
            case HeldKey::kFloat: {
                const value::Number n = held.kind == HeldKey::kInteger ? value::Number::integer(held.integer)
                                                                       : value::Number::floating(held.floating);
                if (than) {
                    o = than->is_number() ? key_order(n, than->number()) : key_order(value::ElementProperty(n), *than);
                }
                order = descending_[c] ? -o : o;
                if (order > 0 && quiet_from_[c]) return kPassed;
                keys_.keys.push_back(value::ElementProperty(n));
                return kPushed;
            }
            case HeldKey::kText:
            case HeldKey::kOther: break;
        }
        if (!step::support::keys_as_itself(*held.stored)) return kAsk;
        if (than) o = key_order(*held.stored, *than);
        order = descending_[c] ? -o : o;
        if (order > 0 && quiet_from_[c]) return kPassed;
        keys_.keys.push_back(held.stored->to_logical());
        return kPushed;
    }

    template <class Make>
    bool push_keys(TraverserContext& ctx, const Traverser* t, VertexHandle h, Make&& make) {
        std::optional<Traverser> fresh;
        const auto made = [&]() -> const Traverser& { return fresh ? *fresh : fresh.emplace(make()); };
        const ClauseKeys* last = this->last();
        // Only a vertex's keys are read without a failure.
        const bool quiet = !t || t->value.as<value::tv::Vertex>();
        keys_.keys.clear();
        bool even = true;  // the keys so far equal the last leader's
        for (std::size_t c = 0; c < clauses_.size(); ++c) {
            if (stored_[c] && quiet) {
                // A stored key is compared where it lies: a vertex behind the last leader
                // is passed over with no key made, as most vertices of a long scan are.
                int order = 0;
                const Probe probe = probe_stored(c, h, last && even ? &last->keys[c] : nullptr, order);
                if (probe == kDropped || probe == kPassed) return true;
                if (probe == kPushed) {
                    even = even && order == 0;
                    continue;
                }
            }
            auto key = key_of(ctx, c, t, h, made, stored_[c] && quiet);
            if (!key) return false;
            if (!*key) return true;  // dropped, as a key that yields nothing
            keys_.keys.push_back(std::move(**key));
            if (last && even) {
                const int o = clause_order(keys_, c, last->keys[c]);
                if (o > 0 && quiet && quiet_from_[c]) return true;
                even = o == 0;
            }
        }
        push_key(std::move(keys_), [&] { return t || !fresh ? make() : std::move(*fresh); });
        return true;
    }

    std::vector<std::pair<const By*, bool>> clauses_;
    std::vector<std::uint8_t> descending_;
    std::vector<std::optional<step::support::StoredKey>> stored_;
    std::vector<std::shared_ptr<physical::ChildFoldBatch>> kernels_;
    std::vector<std::optional<physical::KeptHopCount>> hops_;
    bool any_hop_ = false;  // some clause is counted from the kept degrees
    std::vector<std::uint8_t> quiet_from_;
    ClauseKeys keys_;
};

// The filters right after the scan that test what a vertex holds under one key: a stored
// number tested in place as has(key, P) or has(key, number) tests it, or the key's presence.
// Each reads the key's column (or the vertex's map) for the scanned vertex itself, so no
// traverser is made for a vertex they drop; a value the test does not take in place (a text,
// a list) is left to the filter itself.
class KeyTests {
 public:
    enum Verdict : std::uint8_t { kDropped, kKept, kAsk };

    // The tests of the filters among steps[1, end) that come before any other step; none
    // where there is none.
    static std::optional<KeyTests> of(const graph::TraversalGraph* store, std::span<GraphStep> steps, std::size_t end) {
        if (!store) return std::nullopt;
        KeyTests tests;
        for (std::size_t i = 1; i < end && steps[i].is(StepKind::Filter); ++i) {
            const GraphStepFilter& f = steps[i].filter();
            Test test;
            if (const auto number = f.stored_number_test()) {
                test.predicate = &number->predicate;
                test.key = std::make_unique<step::support::StoredKey>(*store, number->key);
            } else if (const auto* presence = dynamic_cast<const step::filter::StepHasPresence*>(&f)) {
                test.present = presence->present();
                test.key = std::make_unique<step::support::StoredKey>(*store, presence->keys()->front());
            }
            tests.tests_.resize(i + 1);
            tests.any_ |= test.key != nullptr;
            tests.tests_[i] = std::move(test);
        }
        if (!tests.any_) return std::nullopt;
        return tests;
    }

    bool covers(std::size_t i) const { return i < tests_.size() && tests_[i].key; }
    // The tests of steps [1, end) (covers_all(end)) for a pass over all `slots`, each told from
    // its key's column where the store keeps one, its vertices counted in lengths[i].
    std::vector<step::support::SlotKeep::Test> slot_tests(std::uint32_t slots, std::size_t end,
                                                          std::vector<std::uint64_t>& lengths) {
        std::vector<step::support::SlotKeep::Test> out;
        for (std::size_t i = 1; i < end; ++i) {
            Test& t = tests_[i];
            // A read of every vertex.
            t.key->count_read(slots);
            step::support::SlotKeep::Test test;
            test.column = t.key->column();
            test.predicate = t.predicate;
            if (t.predicate) test.leaf = t.predicate->number_leaf();
            test.present = t.present;
            test.kept = &lengths[i];
            out.push_back(test);
        }
        return out;
    }
    // Whether every step of [1, end) is a test told here.
    bool covers_all(std::size_t end) const {
        for (std::size_t i = 1; i < end; ++i) {
            if (!covers(i)) return false;
        }
        return true;
    }

    // The verdict of step `i` (covers(i)) on the scanned vertex `h`.
    Verdict test(std::size_t i, VertexHandle h) { return test_at(i, h.index, [h] { return h; }); }
    // The same for the vertex in `slot`, `handle()` giving its handle where the column cannot say.
    // The scan's vertex is its slot's live occupant: the column is read at the slot, in line.
    template <class Handle>
    Verdict test_at(std::size_t i, std::uint32_t slot, const Handle& handle) {
        using step::support::HeldKey;
        Test& t = tests_[i];
        t.key->count_read();
        const graph::VertexColumn* column = t.key->column();
        HeldKey held;
        if (column) held = step::support::column_held_at(*column, slot);
        if (!column || (held.kind == HeldKey::kOther && !held.stored)) held = t.key->read(handle());
        if (!t.predicate) return (held.kind != HeldKey::kMissing) == t.present ? kKept : kDropped;
        if (held.kind == HeldKey::kMissing) return kDropped;
        if (const auto number = held.number()) return t.predicate->test_stored_number(*number) ? kKept : kDropped;
        return kAsk;
    }

 private:
    struct Test {
        std::unique_ptr<step::support::StoredKey> key;  // none: the filter runs itself
        const value::P* predicate = nullptr;            // none: a presence test
        bool present = true;
    };
    std::vector<Test> tests_;
    bool any_ = false;
};

// How far ahead of the vertex visited the slot walk asks for a slot, and for
// what the visit reads beyond the slot (read from the slot fetched before).
constexpr std::uint32_t kWalkSlotAhead = 64;
constexpr std::uint32_t kWalkReadAhead = 16;
// How many traversers a sort by one projection holds before taking their keys.
constexpr std::size_t kKeyChunk = 256;

// The scan's vertices handed to `each` in the scan's order; the number found,
// none on a failure. A scan of every vertex of a store (the plan marks it)
// walks the slot array itself, handing `ahead` the slot kWalkReadAhead slots on.
// Any other scan of a store hands each vertex on kWalkReadAhead vertices after
// its slot was asked for, and `ahead` its slot half way (a label's members lie
// scattered among the slots).
template <class Each, class Ahead>
std::optional<std::uint64_t> scan_ahead(TraverserContext& ctx, const StepCall& call, const Each& each,
                                        const Ahead& ahead) {
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) {
        const VertexVisit visit = each;
        auto n = visit_scanned_vertices(ctx, call, visit);
        if (!n) return std::nullopt;
        return *n;
    }
    if (!(call.step().loop_starts() & physical::kSlotScanAt)) {
        std::array<VertexHandle, kWalkReadAhead> ring{};
        std::uint64_t met = 0;
        constexpr std::uint32_t kHalf = kWalkReadAhead / 2;
        const auto ringed = [&](VertexHandle h) {
            store->slots().prefetch_vertex_slot(h.index);
            if (met >= kHalf) ahead(ring[(met - kHalf) % kWalkReadAhead].index);
            VertexHandle& place = ring[met % kWalkReadAhead];
            if (met++ >= kWalkReadAhead) each(place);
            place = h;
        };
        const VertexVisit visit = ringed;
        auto n = visit_scanned_vertices(ctx, call, visit);
        if (!n) return std::nullopt;
        for (std::uint64_t i = met > kWalkReadAhead ? met - kWalkReadAhead : 0; i < met; ++i) {
            each(ring[i % kWalkReadAhead]);
        }
        return *n;
    }
    const std::uint32_t slots = store->vertex_slot_count();
    std::uint64_t found = 0;
    for (std::uint32_t i = 0; i < slots; ++i) {
        if (slots - i > kWalkSlotAhead) store->slots().prefetch_vertex_slot(i + kWalkSlotAhead);
        if (slots - i > kWalkReadAhead && store->vertex_slot_occupied(i + kWalkReadAhead)) ahead(i + kWalkReadAhead);
        if (!store->vertex_slot_occupied(i)) continue;
        if (!sample_one(ctx)) return std::nullopt;
        ++found;
        each(store->vertex_handle_at(i));
    }
    return found;
}

// How many slots a pass over kept degrees reads between two deadline samples.
constexpr std::uint32_t kDegreeSampleEvery = 4096;

// Whether the graph's kept degrees answer `walk` (no labels) for a scan of every
// vertex: they cover the graph as it stands and its longest array passes the
// plain run's checks.
bool degrees_answer(TraverserContext& ctx, const graph::VertexDegrees& degrees,
                    const step::navigation::VertexWalkStep& walk) {
    using step::navigation::Walk;
    if (degrees.size() != ctx.graph.store()->vertex_slot_count()) return false;
    const std::uint64_t longest = degrees.longest.of(walk.walk() != Walk::In, walk.walk() != Walk::Out);
    return longest <= ctx.options.max_traversers && memory_check(ctx, longest).has_value();
}

// degrees_into() read from kept degrees that answer (degrees_answer()): 4 bytes
// a vertex, no slot read. The number scanned; none where the deadline passed. On a
// cache line of its own, as degrees_into() is, for the same reason.
template <class Make>
[[gnu::aligned(64), gnu::noinline]] std::optional<std::uint64_t> kept_degrees_into(TraverserContext& ctx, const graph::VertexDegrees& degrees,
                                               const step::navigation::VertexWalkStep& walk,
                                               Leaders<std::int64_t>& leaders, const Make& make) {
    using step::navigation::Walk;
    const graph::TraversalGraph& store = *ctx.graph.store();
    const std::uint32_t n = degrees.size();
    const std::uint32_t* outs = degrees.out.data();
    const std::uint32_t* ins = degrees.in.data();
    // A vacant slot carries the mark in both arrays; either one tells.
    const auto pass = [&](const std::uint32_t* marks, const auto& degree_at) -> std::optional<std::uint64_t> {
        std::uint64_t found = 0;
        for (std::uint32_t from = 0; from < n; from += kDegreeSampleEvery) {
            const std::uint32_t to = n - from > kDegreeSampleEvery ? from + kDegreeSampleEvery : n;
            std::uint64_t here = 0;
            for (std::uint32_t i = from; i < to; ++i) {
                if (marks[i] == graph::VertexDegrees::kVacant) continue;
                ++here;
                const std::uint64_t k = degree_at(i);
                leaders.push_key(std::int64_t(k), [&] { return make(store.vertex_handle_at(i), k); });
            }
            // The scan's sample, and those of the step the count keys and of the child's hop.
            if (!sample_many(ctx, 3 * here)) return std::nullopt;
            found += here;
        }
        return found;
    };
    switch (walk.walk()) {
        case Walk::Out:
            return pass(outs, [&](std::uint32_t i) { return std::uint64_t{outs[i]}; });
        case Walk::In:
            return pass(ins, [&](std::uint32_t i) { return std::uint64_t{ins[i]}; });
        case Walk::Both:
            break;
    }
    return pass(outs, [&](std::uint32_t i) { return std::uint64_t{outs[i]} + ins[i]; });
}

// The scan's vertices into `leaders`, each keyed by the number of edges `walk`
// crosses from it (read from its edge arrays), its traverser made by `make`
// only when it is kept; the number scanned, none on a failure. Its loops run once a
// vertex of the whole graph: it starts on a cache line, so that where they fall against
// the lines does not move with the size of unrelated code (that moved a sort by degree
// over the large graph by a sixth).
template <class Make>
[[gnu::aligned(64)]] std::optional<std::uint64_t> degrees_into(TraverserContext& ctx, const StepCall& scan_call,
                                          const step::navigation::VertexWalkStep& walk, Leaders<std::int64_t>& leaders,
                                          const Make& make) {
    const graph::TraversalGraph& store = *ctx.graph.store();
    step::navigation::EdgeLabelTest test(store, walk);
    if (test.all() && (scan_call.step().loop_starts() & physical::kSlotScanAt)) {
        const auto degrees = store.vertex_degrees();
        if (degrees && degrees_answer(ctx, *degrees, walk)) return kept_degrees_into(ctx, *degrees, walk, leaders, make);
    }
    bool gave_up = false;
    const auto each = [&](VertexHandle h) {
        if (gave_up) return;
        // The samples of the step the count keys (the map, or the sort) and of the child's hop.
        if (!sample_many(ctx, 2)) {
            gave_up = true;
            return;
        }
        const std::uint64_t k = walk.passing_at(store, h.index, test);
        leaders.push_key(std::int64_t(k), [&] { return make(h, k); });
    };
    const auto scanned = scan_ahead(ctx, scan_call, each, [&](std::uint32_t slot) {
        if (!test.all()) walk.prefetch_entries_at(store, slot);
    });
    if (!scanned || gave_up) return std::nullopt;
    return scanned;
}

// The limits the loop checks on each step's whole batch, and the deadline.
bool within_limits(TraverserContext& ctx, const std::vector<std::uint64_t>& lengths) {
    for (const std::uint64_t length : lengths) {
        if (length > ctx.options.max_traversers || !memory_check(ctx, length)) return false;
    }
    return !ctx.deadline || ctx.deadline->check().has_value();
}

// The barrier's output once the scan has ended: the leaders in order, or the
// group's one map; none where a limit or the deadline sends the run back.
template <class Leading>
std::optional<SinkOutcome> finish_sink(TraverserContext& ctx, Leading* leaders,
                                       step_group::GroupFolding* folding, const std::vector<std::uint64_t>& lengths,
                                       std::size_t after, std::size_t sink) {
    if (!within_limits(ctx, lengths)) return std::nullopt;
    SinkOutcome outcome;
    outcome.end = after;
    outcome.steps_run = sink + 1;
    if (leaders) {
        outcome.batch = leaders->finish();
        return outcome;
    }
    value::StreamMap map;
    // Every caller passes one of the two; the test keeps the compiler from reading a null one into a
    // call it inlined.
    if (!folding || !folding->finish(ctx, map)) return std::nullopt;
    Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
    if (!root_path(ctx, t)) return std::nullopt;
    outcome.batch.push_back(std::move(t));
    return outcome;
}

// The sink's outcome as the barrier hands it to a count() right after it, which counts
// what the step before it leaves (a fused count) instead of counting a batch itself.
std::optional<SinkOutcome> counted(TraverserContext& ctx, std::span<GraphStep> steps, std::optional<SinkOutcome> outcome) {
    if (!outcome || outcome->end >= steps.size() || !steps[outcome->end].is(StepKind::Count)) return outcome;
    const auto n = batch_count(ctx, outcome->batch);
    if (!n) return std::nullopt;
    auto t = count_traverser(ctx, *n, true);
    if (!t) return std::nullopt;
    outcome->batch.clear();
    outcome->batch.push_back(std::move(*t));
    outcome->fused_count = *n;
    return outcome;
}

// values(key) of one key at `at`, after filters alone (so that what it is handed is the scanned
// vertex), read only by a dedup() right after it keyed by the value itself, which needs no path:
// the two are the barrier, each vertex's value told new or seen where it lies (ValuesDedup).
bool values_dedup_at(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t at) {
    if (at + 1 >= steps.size() || !steps[at].is(StepKind::FlatMap) || !steps[at + 1].is(StepKind::FlatBarrier)) {
        return false;
    }
    const auto* values = steps[at].flat_map().as_values();
    if (!values || !values->keys() || values->keys()->size() != 1) return false;
    const auto* dedup = steps[at + 1].flat_barrier().as_dedup();
    if (!dedup || !dedup->keys_by_value() || !path_plan[at + 1].is_none()) return false;
    if (at + 2 < steps.size() && steps[at + 2].is(StepKind::Modulator)) return false;
    for (std::size_t i = 1; i < at; ++i) {
        if (!steps[i].is(StepKind::Filter)) return false;
    }
    return true;
}

// label() right after the scan, read only by a dedup() right after it keyed by the value itself:
// the two are the barrier, each element's label told new or seen where it lies (LabelDedup).
bool label_dedup_at(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan) {
    if (steps.size() < 3 || !steps[1].is(StepKind::Map) || !steps[2].is(StepKind::FlatBarrier)) return false;
    if (!dynamic_cast<const map_steps::StepLabel*>(&steps[1].map())) return false;
    const auto* dedup = steps[2].flat_barrier().as_dedup();
    if (!dedup || !dedup->keys_by_value() || !path_plan[1].is_none() || !path_plan[2].is_none()) return false;
    return !(steps[2].is(StepKind::Modulator) || (steps.size() > 3 && steps[3].is(StepKind::Modulator)));
}

// How many vertices the step at `i` takes of each live edge: out_v() and in_v() one, both_v()
// two; none for any other step.
std::optional<std::uint64_t> ends_of_each_edge(const GraphStep& step) {
    const auto* ends = step.is(StepKind::FlatMap) ? step.flat_map().as_edge_end() : nullptr;
    if (!ends || ends->end() == step::navigation::End::Other) return std::nullopt;
    return ends->end() == step::navigation::End::Both ? 2 : 1;
}

// A count() at `count` read after the scan only through filters by one property key of edges,
// whose verdict on an edge without a property map is the same for every edge, and at most one
// step last that keeps every traverser, which the fused count before the count() does not run
// (a map), or that takes the same number of ends of each live edge the scan finds: the count
// is the scan's length (times those ends), or nothing where a filter drops every edge.
bool counted_through(std::span<GraphStep> steps, std::size_t count) {
    if (count < 2 || count >= steps.size() || !steps[count].is(StepKind::Count)) return false;
    const bool edges = steps[0].init().scan_kind() == ElementKind::Edge;
    for (std::size_t i = 1; i < count; ++i) {
        const GraphStep& s = steps[i];
        if (s.has_effects()) return false;
        if (i + 1 == count && s.is(StepKind::Map) && !s.map().may_filter()) continue;
        if (i + 1 == count && edges && ends_of_each_edge(s)) continue;
        if (!edges || !s.is(StepKind::Filter) || !step::filter::verdict_without_map(s.filter())) return false;
    }
    return true;
}

// The barrier the scan's steps run into, when the level has this operator's
// shape: a start scan that yields elements, then one-to-one steps that need no
// path (none on entry either: the scan's own requirement is that of its
// successors) and keep no order, then a group() or an order() read by a
// leading slice; run_sink tells which, and what the run allows.
std::optional<std::size_t> sink_of(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan) {
    if (steps.size() < 2 || !steps[0].is(StepKind::Init) || path_plan.size() < steps.size()) return std::nullopt;
    const GraphStepInit& init = steps[0].init();
    if (init.is_count_only() || init.is_group_count_by_label()) return std::nullopt;
    const auto plain = [&](std::size_t i) {
        return path_plan[i].is_none() && !(i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator));
    };
    if (!plain(0)) return std::nullopt;
    if (std::size_t count = 1; !init.ids() && init.property_filters().empty()) {
        while (count < steps.size() && plain(count) && steps[count].is(StepKind::Filter)) ++count;
        if (count < steps.size() && plain(count) && (steps[count].is(StepKind::Map) || ends_of_each_edge(steps[count])))
            ++count;
        if (counted_through(steps, count)) return count;
    }
    if (label_dedup_at(steps, path_plan)) return 2;
    if (const auto group = physical::edge_scan_group_at(steps, path_plan)) return group;
    if (init.scan_kind() != ElementKind::Vertex) return std::nullopt;
    std::size_t sink = 1;
    for (; sink < steps.size() && plain(sink) && !order_sensitive(steps[sink]); ++sink) {
        if (!steps[sink].is(StepKind::Map) && !steps[sink].is(StepKind::Filter)) break;
    }
    if (sink >= steps.size() || !path_plan[sink].is_none()) return std::nullopt;
    if (values_dedup_at(steps, path_plan, sink)) return sink + 1;
    const GraphStep& barrier = steps[sink];
    std::size_t after = sink + 1;
    while (after < steps.size() && steps[after].is(StepKind::Modulator)) ++after;
    if (barrier.is(StepKind::Barrier) && barrier.barrier().as_group()) {
        // A count right after the group is answered without running it.
        if (order_sensitive(barrier) || (after < steps.size() && steps[after].is(StepKind::Count))) return std::nullopt;
        return sink;
    }
    if (barrier.is(StepKind::FlatBarrier) && barrier.flat_barrier().as_order()) {
        // Only the leading values of a numeric sort, or of a sort by one projection whose child
        // traversal (if any) may run once per traverser as the scan goes, are kept.
        if (after >= steps.size() || !steps[after].is(StepKind::FlatBarrier)) return std::nullopt;
        if (!steps[after].flat_barrier().reads_leading()) return std::nullopt;
        const auto* order = barrier.flat_barrier().as_order();
        if (order->sorts_values_by_number()) return sink;
        if (order->sorts_by_keys() && !children_order_sensitive(barrier)) return sink;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The walk of a child that is one adjacency hop yielding vertices and then
// count(), which for a live vertex is the number of edges the hop crosses.
const step::navigation::VertexWalkStep* counted_hop(const AnonymousTraversal& child) {
    if (child.steps.size() != 2 || !child.steps[1].is(StepKind::Count) || !child.steps[0].is(StepKind::FlatMap)) {
        return nullptr;
    }
    return child.steps[0].flat_map().as_vertex_walk();
}

const step::navigation::VertexWalkStep* counted_hop(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* m = step.map().as_map();
    return m ? counted_hop(m->traversal()) : nullptr;
}

// The same for the one projection of an order() that sorts by one.
const step::navigation::VertexWalkStep* counted_hop_key(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier) || !step.flat_barrier().as_order()) return nullptr;
    const auto key = step.flat_barrier().as_order()->sorts_by_one_key();
    const auto* child = key ? key->first->as<By::Traversal>() : nullptr;
    return child ? counted_hop(child->level) : nullptr;
}

std::uint32_t scan_sink_at(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan) {
    const auto sink = sink_of(steps, path_plan);
    return sink ? std::uint32_t(*sink) : 0;
}

namespace {

// label() and dedup() over a scan of every vertex or every edge of the store, in slot order: the
// first element of each label (a vertex's first), and the first of no label, keeps the reference
// label() makes of it. A label is told by its number where the slot's tag or label byte holds one,
// and two numbers of one text are told apart by the text, once each; a vertex of several labels
// reads its first.
class LabelDedup {
 public:
    // Whether an element of label number `n` was met before; it is met now.
    bool met(std::uint32_t n) {
        if (n < numbers_.size() && numbers_[n]) return true;
        if (numbers_.size() <= n) numbers_.resize(std::size_t(n) + 1, 0);
        numbers_[n] = 1;
        return false;
    }
    // The element `t` whose label reads as `text` (none for no label), kept when the text is new;
    // false on a failure of label(), which the plain steps meet again.
    bool push(TraverserContext& ctx, const GraphStep& label, std::optional<std::string> text, Traverser t) {
        if (std::find(texts_.begin(), texts_.end(), text) != texts_.end()) return true;
        auto v = label.map().process(ctx, t);
        if (!v) return false;
        t.value = std::move(*v);
        texts_.push_back(std::move(text));
        kept_.push_back(std::move(t));
        return true;
    }
    std::vector<Traverser> finish() { return std::move(kept_); }

 private:
    std::vector<std::uint8_t> numbers_;             // the label numbers met
    std::vector<std::optional<std::string>> texts_;  // the labels kept; none for no label
    std::vector<Traverser> kept_;
};

std::optional<SinkOutcome> label_dedup(TraverserContext& ctx, std::span<GraphStep> steps, std::size_t after) {
    const graph::TraversalGraph* store = ctx.graph.store();
    const GraphStepInit& init = steps[0].init();
    const bool edges = init.scan_kind() == ElementKind::Edge;
    if (!store || (edges ? init.ids() || init.labels() || !init.property_filters().empty()
                         : !(steps[0].loop_starts() & physical::kSlotScanAt))) {
        return std::nullopt;
    }
    if (ctx.in_repeat && !ctx.loop_frames.empty()) return std::nullopt;
    LabelDedup labels;
    const GraphStep& label = steps[1];
    // One element of an occupied slot; false on a failure.
    const auto push = [&](std::uint32_t slot) {
        if (edges) {
            const std::uint32_t n = store->edge_label_number_at(slot);
            if (n != graph::kNoLabel && labels.met(n)) return true;
            std::optional<std::string> text;
            if (n != graph::kNoLabel) text = std::string(store->label_text(n));
            return labels.push(ctx, label, std::move(text),
                               Traverser::fresh(TraverserValue::edge(store->edge_handle_at(slot)), ctx.initial_sack));
        }
        const std::uint32_t tag = store->vertex_tag_at(slot);
        if (tag < graph::kTagReadSlot && labels.met(tag)) return true;
        const VertexHandle h = store->vertex_handle_at(slot);
        std::optional<std::string> text;
        if (tag != graph::kTagUnlabelled) text = std::string(ctx.reader().vertex_label(h, 0));
        return labels.push(ctx, label, std::move(text), Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack));
    };
    const std::uint32_t slots = edges ? store->edge_slot_count() : store->vertex_slot_count();
    std::uint64_t found = 0;
    for (std::uint32_t from = 0; from < slots; from += kDegreeSampleEvery) {
        const std::uint32_t to = slots - from > kDegreeSampleEvery ? from + kDegreeSampleEvery : slots;
        std::uint64_t here = 0;
        for (std::uint32_t i = from; i < to; ++i) {
            if (!(edges ? store->edge_slot_occupied(i) : store->vertex_slot_occupied(i))) continue;
            ++here;
            if (!push(i)) return std::nullopt;
        }
        // The samples of the scan and of label().
        if (!sample_many(ctx, 2 * here)) return std::nullopt;
        found += here;
    }
    if (!within_limits(ctx, {found, found})) return std::nullopt;
    SinkOutcome outcome;
    outcome.end = after;
    outcome.steps_run = 3;
    outcome.batch = labels.finish();
    return counted(ctx, steps, std::move(outcome));
}

// The count counted_through() plans, from the length the scan would have (every element of the
// side, or the members of one label, as the store's statistics count them): the scan's batch and
// each filter's but the last, which the fused count replaces, pass the loop's limits, and the deadline
// is sampled for every element the scan and each step after it would have looked at.
std::optional<SinkOutcome> counted_scan(TraverserContext& ctx, std::span<GraphStep> steps, std::size_t count) {
    const graph::TraversalGraph* store = ctx.graph.store();
    const GraphStepInit& init = steps[0].init();
    const bool edges = init.scan_kind() == ElementKind::Edge;
    if (!store || init.ids() || !init.property_filters().empty()) return std::nullopt;
    std::uint64_t n;
    if (!init.labels()) {
        n = edges ? ctx.graph.edge_count() : ctx.graph.vertex_count();
    } else if (const auto single = source::single_label(*init.labels())) {
        n = edges ? store->statistics().edge_label_count(*single) : store->statistics().vertex_label_count(*single);
    } else {
        return std::nullopt;
    }
    std::vector<std::uint64_t> lengths{n};
    std::uint64_t ticks = n;
    for (std::size_t i = 1; i < count; ++i) {
        if (const auto each = ends_of_each_edge(steps[i])) {
            // The step counts each edge's ends as it is handed it.
            ticks += n;
            n *= *each;
            break;
        }
        if (!steps[i].is(StepKind::Filter)) break;
        // Where some edge's map may hold the key, the plain run reads each edge's.
        if (!step::filter::edges_lack_key(*store, steps[i].filter(), true)) return std::nullopt;
        ticks += n;
        if (!*step::filter::verdict_without_map(steps[i].filter())) n = 0;
        if (i + 1 < count) lengths.push_back(n);
    }
    if (!sample_many(ctx, ticks) || !within_limits(ctx, lengths)) return std::nullopt;
    auto t = count_traverser(ctx, n, true);
    if (!t) return std::nullopt;
    SinkOutcome outcome;
    outcome.batch.push_back(std::move(*t));
    outcome.end = count;
    outcome.steps_run = count;
    outcome.fused_count = n;
    return outcome;
}

}  // namespace

std::optional<SinkOutcome> run_sink(TraverserContext& ctx, std::span<GraphStep> steps,
                                    std::span<const PathRequirement> path_plan, const std::vector<Traverser>& batch) {
    if (!physical::allowed(ctx, physical::Operator::ScanSink)) return std::nullopt;
    const std::size_t sink = steps[0].loop_mark().sink_at;
    if (sink == 0) return std::nullopt;
    const StepCall scan_call{steps, 0, 0, nullptr, nullptr, &path_plan[0], false, false};
    if (!init_streams(scan_call, batch)) return std::nullopt;
    if (steps[sink].is(StepKind::Count)) return counted_scan(ctx, steps, sink);
    // The modulators of the barrier, checked as the loop checks them.
    std::size_t after = sink + 1;
    for (; after < steps.size() && steps[after].is(StepKind::Modulator); ++after) {
        if (!steps[after].modulator().check()) return std::nullopt;
    }

    std::optional<step_group::GroupFolding> folding;
    std::optional<IntegerLeaders> leaders;
    std::optional<ProjectedLeaders> projected;
    std::optional<ClauseLeaders> clauses;
    std::optional<step_dedup::ValuesDedup> deduped;
    GraphStep& barrier = steps[sink];
    if (steps[0].init().scan_kind() == ElementKind::Edge && barrier.is(StepKind::Barrier)) {
        return physical::run_edge_scan_group(ctx, steps, sink, after);
    }
    // The barrier's shape is the plan's; only what the run allows is asked here.
    if (barrier.is(StepKind::FlatBarrier) && barrier.flat_barrier().as_dedup()) {
        if (steps[sink - 1].is(StepKind::Map)) return label_dedup(ctx, steps, after);
        // Inside a loop's body a dedup() drops what every run of the loop has seen.
        if (!ctx.graph.store() || (ctx.in_repeat && !ctx.loop_frames.empty())) return std::nullopt;
        deduped.emplace(*ctx.graph.store(), steps[sink - 1].flat_map().as_values()->keys()->front());
    } else if (barrier.is(StepKind::Barrier)) {
        folding = barrier.barrier().as_group()->streamed_folding(ctx);
        if (!folding) return std::nullopt;
    } else {
        const std::uint64_t n = *steps[after].flat_barrier().reads_leading();
        const auto* order = barrier.flat_barrier().as_order();
        if (const auto by_number = order->sorts_values_by_number()) {
            leaders.emplace(n, *by_number);
        } else {
            if (const auto key = order->sorts_by_one_key()) {
                projected.emplace(n, key->second, *key->first);
                projected->open_kernel(ctx);
            } else {
                auto keys = order->sorts_by_keys();
                if (!keys) return std::nullopt;
                clauses.emplace(n, std::move(*keys));
                clauses->open(ctx);
            }
        }
    }

    PathModeGuard mode_guard(ctx);
    ctx.path_mode = PathRequirement::none();
    std::vector<std::uint32_t> prepared(sink, 0);
    for (std::size_t i = 1; i < sink; ++i) {
        if (steps[i].is(StepKind::Map) && steps[i].map().may_filter()) prepared[i] = steps[i].map().prepare_batch();
    }
    std::vector<std::uint64_t> lengths(sink, 0);
    bool gave_up = false;
    const std::size_t steps_end = deduped ? sink - 1 : sink;
    auto key_tests = KeyTests::of(ctx.graph.store(), steps, steps_end);
    // Key tests alone before values() and dedup(), or before a group, over every vertex: the tests
    // told by slot in the dedup's or the group's pass over the columns.
    const bool keyed = ((deduped && sink > 2) || (folding && sink > 1)) && key_tests && key_tests->covers_all(steps_end);
    // The tests of the slot from step 1 + `from` on, that step's deadline sample taken.
    const auto keep_general = [&, store = ctx.graph.store()](std::uint32_t slot, std::size_t from) -> std::optional<bool> {
        const auto handle = [&] { return store->vertex_handle_at(slot); };
        for (std::size_t i = 1 + from; i < steps_end; ++i) {
            if (i > 1 + from && !sample_one(ctx)) return std::nullopt;
            const auto verdict = key_tests->test_at(i, slot, handle);
            if (verdict == KeyTests::kDropped) return false;
            if (verdict == KeyTests::kAsk) {
                const auto kept = steps[i].filter().surviving_bulk(
                    ctx, Traverser::fresh(TraverserValue::vertex(handle()), ctx.initial_sack));
                if (!kept) return std::nullopt;
                if (*kept == 0) return false;
            }
            ++lengths[i];
        }
        return true;
    };
    std::optional<step::support::SlotKeep> keep;
    if (keyed) keep.emplace(key_tests->slot_tests(ctx.graph.store()->vertex_slot_count(), steps_end, lengths), keep_general);
    // values(key) and dedup() right after the scan: each scanned vertex's value is read where it
    // lies, a few vertices after it was asked for, and a traverser is made only for a new one.
    if (deduped && (sink == 2 || keyed)) {
        // A scan of every vertex (so the plan says) reads the key's column alone, when the store keeps one.
        std::uint64_t found = 0;
        const auto all = (steps[0].loop_starts() & physical::kSlotScanAt)
                             ? deduped->push_all_vertices(ctx, found, keep ? &*keep : nullptr)
                             : std::nullopt;
        if (all) {
            if (!*all) return std::nullopt;
            lengths[0] = found;
            lengths[sink - 1] = deduped->values_made();
            return counted(ctx, steps, finish_sink(ctx, &*deduped, nullptr, lengths, after, sink));
        }
    }
    if (deduped && sink == 2) {
        const auto each = [&](VertexHandle h) {
            if (!gave_up) gave_up = !deduped->push(ctx, h);
        };
        const auto scanned = scan_ahead(ctx, scan_call, each, [&](std::uint32_t slot) { deduped->prefetch(slot); });
        if (!scanned || gave_up) return std::nullopt;
        lengths[0] = *scanned;
        lengths[1] = deduped->values_made();
        return counted(ctx, steps, finish_sink(ctx, &*deduped, nullptr, lengths, after, sink));
    }
    // map() of a child that counts one adjacency hop, into the leaders: the
    // count is the vertex's degree, read from its edge arrays, and a
    // traverser is made only for a vertex that is kept.
    // The plan marked the map's child as one counted hop; the child's own plan runs it straight down its
    // steps, and a child run needs room for one traverser.
    const bool degree_planned = leaders && sink == 2 && (steps[0].loop_starts() & physical::kCountedHopSinkAt) &&
                                ctx.graph.store() && steps[1].map().as_map()->traversal().direct_countable() &&
                                direct_run::context_allows(ctx);
    if (const auto* walk = degree_planned ? counted_hop(steps[1]) : nullptr) {
        const auto scanned = degrees_into(ctx, scan_call, *walk, *leaders, [&](VertexHandle, std::uint64_t k) {
            return Traverser::fresh(TraverserValue::computed(value::ElementProperty::integer(std::int64_t(k))),
                                    ctx.initial_sack);
        });
        if (!scanned) return std::nullopt;
        lengths[0] = *scanned;
        lengths[1] = *scanned;
        return finish_sink(ctx, &*leaders, nullptr, lengths, after, sink);
    }
    // order().by() of a child that counts one adjacency hop, right after the
    // scan: each scanned vertex's key is its degree, read as above, and the
    // vertex's traverser is made only when it is kept.
    const auto* key_child = projected ? projected->child() : nullptr;
    const bool key_degree_planned = key_child && sink == 1 && (steps[0].loop_starts() & physical::kCountedHopSinkAt) &&
                                    ctx.graph.store() && key_child->direct_countable() &&
                                    direct_run::context_allows(ctx);
    if (const auto* walk = key_degree_planned ? counted_hop(*key_child) : nullptr) {
        Leaders<std::int64_t> by_degree(projected->wanted(), projected->descending());
        const auto scanned = degrees_into(ctx, scan_call, *walk, by_degree, [&](VertexHandle h, std::uint64_t) {
            return Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack);
        });
        if (!scanned) return std::nullopt;
        lengths[0] = *scanned;
        return finish_sink(ctx, &by_degree, nullptr, lengths, after, sink);
    }
    // order().by(key) right after the scan: each scanned vertex's value under the key is read
    // where it is stored (or from the key's column), and its traverser is made only when it is kept.
    if (projected && sink == 1 && projected->reads_stored()) {
        const graph::TraversalGraph& store = *ctx.graph.store();
        const auto each = [&](VertexHandle h) {
            if (!gave_up) gave_up = !sample_one(ctx) || !projected->push_vertex(ctx, h);
        };
        const auto scanned = scan_ahead(ctx, scan_call, each, [&](std::uint32_t slot) {
            projected->fetch_stored(store, slot);
        });
        if (!scanned || gave_up) return std::nullopt;
        lengths[0] = *scanned;
        return finish_sink(ctx, &*projected, nullptr, lengths, after, sink);
    }
    // order() by several keys right after the scan: each scanned vertex's property keys are
    // read where they are stored and its children's keys by their kernels, its later keys only
    // while it may still lead, and its traverser is made only where a key or the leaders need it.
    if (clauses && sink == 1 && ctx.graph.store()) {
        const graph::TraversalGraph& store = *ctx.graph.store();
        const auto each = [&](VertexHandle h) {
            if (!gave_up) gave_up = !sample_one(ctx) || !clauses->push_vertex(ctx, h);
        };
        const auto scanned = scan_ahead(ctx, scan_call, each, [&](std::uint32_t slot) { clauses->fetch(store, slot); });
        if (!scanned || gave_up) return std::nullopt;
        lengths[0] = *scanned;
        return finish_sink(ctx, &*clauses, nullptr, lengths, after, sink);
    }
    // order().by() of a child the kernel folds, right after the scan: each scanned vertex's key
    // is the kernel's, its edge arrays asked for a few vertices ahead, and its traverser is made
    // only when it is kept.
    if (projected && sink == 1 && projected->has_kernel() && ctx.graph.store()) {
        const auto each = [&](VertexHandle h) {
            // The sort's sample, then its key.
            if (!gave_up) gave_up = !sample_one(ctx) || !projected->push_vertex(ctx, h);
        };
        const auto scanned = scan_ahead(ctx, scan_call, each, [&](std::uint32_t slot) { projected->fetch(slot); });
        if (!scanned || gave_up) return std::nullopt;
        lengths[0] = *scanned;
        return finish_sink(ctx, &*projected, nullptr, lengths, after, sink);
    }
    // A group right after a scan of every vertex (so the plan says) takes the
    // vertices as handles, each a few vertices after its property map was asked for.
    if (folding && (sink == 1 || keyed) && ctx.graph.store() && (steps[0].loop_starts() & physical::kSlotScanAt)) {
        // From the store's vertex columns when it keeps them for the fold.
        std::uint64_t found = 0;
        if (const auto folded = folding->push_all_vertices(ctx, found, keep ? &*keep : nullptr)) {
            if (!*folded) return std::nullopt;
            lengths[0] = found;
            return finish_sink(ctx, static_cast<IntegerLeaders*>(nullptr), &*folding, lengths, after, sink);
        }
    }
    if (folding && sink == 1 && ctx.graph.store() && (steps[0].loop_starts() & physical::kSlotScanAt)) {
        const auto each = [&](VertexHandle h) {
            if (!gave_up) gave_up = !folding->push_vertex(ctx, h);
        };
        const auto scanned = scan_ahead(ctx, scan_call, each, [&](std::uint32_t slot) { folding->prefetch(slot); });
        if (!scanned || gave_up) return std::nullopt;
        lengths[0] = *scanned;
        return finish_sink(ctx, static_cast<IntegerLeaders*>(nullptr), &*folding, lengths, after, sink);
    }
    if (folding && sink == 1) {
        constexpr std::size_t kAhead = 16;
        std::array<VertexHandle, kAhead> ring{};
        std::uint64_t met = 0;
        const auto each = [&](VertexHandle h) {
            if (gave_up) return;
            folding->prefetch(h.index);
            VertexHandle& place = ring[met % kAhead];
            if (met++ >= kAhead && !folding->push_vertex(ctx, place)) gave_up = true;
            place = h;
        };
        const VertexVisit visit = each;
        auto scanned = visit_scanned_vertices(ctx, scan_call, visit);
        if (!scanned || gave_up) return std::nullopt;
        for (std::uint64_t i = met > kAhead ? met - kAhead : 0; i < met && !gave_up; ++i) {
            gave_up = !folding->push_vertex(ctx, ring[i % kAhead]);
        }
        if (gave_up) return std::nullopt;
        lengths[0] = *scanned;
        return finish_sink(ctx, static_cast<IntegerLeaders*>(nullptr), &*folding, lengths, after, sink);
    }
    // The traversers a sort by one projection takes its keys of, a chunk at a
    // time, so that what the keys read is asked for a few traversers ahead.
    std::vector<Traverser> pending;
    const auto ahead = projected ? property_prefetch::Ahead::for_by(ctx.graph, projected->by())
                                 : std::optional<property_prefetch::Ahead>();
    const auto keys_of_pending = [&] {
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (ahead) ahead->at(pending, i);
            // The sort's sample, then its key.
            if (!sample_one(ctx) || !projected->push(ctx, std::move(pending[i]))) return false;
        }
        pending.clear();
        return true;
    };
    const auto each = [&](VertexHandle h) {
        if (gave_up) return;
        // Made for the first step that is not a key test told in place, if any.
        std::optional<Traverser> made;
        const auto traverser = [&]() -> Traverser& {
            if (!made) made.emplace(Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack));
            return *made;
        };
        // Before values() and dedup() only filters run, which leave the vertex as it was.
        for (std::size_t i = 1; i < steps_end; ++i) {
            const GraphStep& s = steps[i];
            if (!sample_one(ctx)) {
                gave_up = true;
                return;
            }
            if (key_tests && key_tests->covers(i)) {
                // Such a filter keeps all the bulk or none, and leaves the path as it is.
                const auto verdict = key_tests->test(i, h);
                if (verdict == KeyTests::kDropped) return;
                if (verdict == KeyTests::kKept) {
                    ++lengths[i];
                    continue;
                }
            }
            Traverser& t = traverser();
            if (s.is(StepKind::Map)) {
                const GraphStepMap& m = s.map();
                if (m.may_filter()) {
                    auto kept = prepared[i] ? m.process_prepared(ctx, t, prepared[i]) : m.process_in_place(ctx, t);
                    if (!kept) {
                        gave_up = true;
                        return;
                    }
                    if (!*kept) return;
                } else {
                    auto v = m.process(ctx, t);
                    if (!v) {
                        gave_up = true;
                        return;
                    }
                    t.value = std::move(*v);
                }
            } else {
                auto kept = s.filter().surviving_bulk(ctx, t);
                if (!kept) {
                    gave_up = true;
                    return;
                }
                if (*kept == 0) return;
                t.bulk = *kept;
            }
            t.path = PathRef::none();
            ++lengths[i];
        }
        if (deduped) {
            gave_up = !deduped->push(ctx, h);
        } else if (folding) {
            gave_up = made ? !folding->push(ctx, *made) : !folding->push_vertex(ctx, h);
        } else if (leaders) {
            gave_up = !leaders->push(std::move(traverser()));
        } else if (clauses) {
            // The sort's sample, then its keys.
            gave_up = !sample_one(ctx) || !clauses->push(ctx, std::move(traverser()));
        } else {
            pending.push_back(std::move(traverser()));
            if (pending.size() == kKeyChunk) gave_up = !keys_of_pending();
        }
    };
    const VertexVisit visit = each;
    auto scanned = visit_scanned_vertices(ctx, scan_call, visit);
    if (!scanned || gave_up || (projected && !keys_of_pending())) return std::nullopt;
    lengths[0] = *scanned;
    if (projected) return finish_sink(ctx, &*projected, nullptr, lengths, after, sink);
    if (clauses) return finish_sink(ctx, &*clauses, nullptr, lengths, after, sink);
    if (deduped) {
        lengths[sink - 1] = deduped->values_made();
        return counted(ctx, steps, finish_sink(ctx, &*deduped, nullptr, lengths, after, sink));
    }
    return finish_sink(ctx, leaders ? &*leaders : nullptr, folding ? &*folding : nullptr, lengths, after, sink);
}

}  // namespace marrowvine::traversal::executor
