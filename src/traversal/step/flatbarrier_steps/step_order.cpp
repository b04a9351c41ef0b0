#include "traversal/step/flatbarrier_steps/step_order.hpp"

#include <algorithm>
#include <numeric>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "traversal/physical/end_keys.hpp"
#include "traversal/physical/kept_hop_count.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal {
namespace step_order {

void StepOrder::fmt(std::string& out) const {
    out += "order()";
    clauses_.fmt_clauses(out);
}

namespace {

// The integer of a key that is a plain integer, for the sort by one integer key.
const value::Number* integer_key(const value::ElementProperty& key) {
    const value::Number* n = key.number_if();
    return n && n->is_int() ? n : nullptr;
}

// The traversers in the order of one integer key each, or their first `keep`:
// the sort of `sorted` for keys that are all plain integers.
TResult<std::vector<Traverser>> order_by_integers(TraverserContext& ctx, std::vector<Traverser> batch,
                                                  std::vector<std::pair<std::int64_t, std::size_t>> ints, bool desc,
                                                  std::uint64_t keep) {
    const std::size_t n = ints.size();
    const std::size_t leading = keep < n / 4 ? std::size_t(keep) : n;
    if (leading < n) {
        std::partial_sort(ints.begin(), ints.begin() + std::ptrdiff_t(leading), ints.end(),
                          [desc](const auto& a, const auto& b) {
                              if (a.first != b.first) return desc ? a.first > b.first : a.first < b.first;
                              return a.second < b.second;
                          });
        ints.resize(leading);
    } else if (n >= 2) {
        const auto [lo, hi] = std::minmax_element(ints.begin(), ints.end());
        const std::uint64_t span = std::uint64_t(hi->first) - std::uint64_t(lo->first);
        if (span < std::min<std::uint64_t>(n, 65536)) {
            // Keys of a narrow range (label ranks, small counts) placed by counting: each key's
            // traversers in the order they came, as the stable sort leaves them.
            const std::int64_t low = lo->first;
            std::vector<std::size_t> start(std::size_t(span) + 2, 0);
            const auto bucket = [&](std::int64_t k) {
                const auto at = std::size_t(std::uint64_t(k) - std::uint64_t(low));
                return desc ? std::size_t(span) - at : at;
            };
            for (const auto& [k, i] : ints) ++start[bucket(k) + 1];
            for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
            std::vector<std::pair<std::int64_t, std::size_t>> placed(n);
            for (const auto& entry : ints) placed[start[bucket(entry.first)]++] = entry;
            ints.swap(placed);
        } else {
            std::stable_sort(ints.begin(), ints.end(), [desc](const auto& a, const auto& b) {
                return desc ? a.first > b.first : a.first < b.first;
            });
        }
    }
    if (ctx.deadline) {
        if (auto s = ctx.deadline->check(); !s) return std::unexpected(std::move(s.error()));
    }
    std::vector<Traverser> out;
    out.reserve(ints.size());
    for (const auto& [k, i] : ints) out.push_back(std::move(batch[i]));
    return out;
}

// The sort keys of the stored values values() yields of the store's vertices (lazy property
// references), sorted by themselves: read in place under the first few keys met, each key
// numbered once (and from its column where the column key read is open), instead of
// each vertex's map by the key's text. None where the general key must tell: another key,
// another kind of value, or a vertex the read finds nothing in (the general key reports it).
class ValueKeys {
 public:
    ValueKeys(const TraverserContext& ctx, std::size_t batch)
        : refs_(ctx.graph.store(), ctx.column_keys != nullptr, batch) {}

    std::optional<value::ElementProperty> of(const TraverserValue& v) {
        const auto held = refs_.read(v);
        if (!held || held->first.kind == step::support::HeldKey::kMissing) return std::nullopt;
        auto key = step::support::stored_sort_key(held->first);
        return key ? std::move(*key) : std::nullopt;
    }
    void prefetch(const TraverserValue& v) { refs_.prefetch(v); }

 private:
    step::support::ReferencedKey refs_;
};

// The sort keys of a by(T.label) of the store's elements, one per label number met: the
// label's text. Null for an element without labels (which the by() drops); no key for a
// removed element or any other value, which the general key decides.
class LabelKeys {
 public:
    const value::ElementProperty* of(const step::support::StoredLabel& labels, const TraverserValue& v) {
        using step::support::HeldLabel;
        const HeldLabel held = labels.read(v);
        if (held.kind == HeldLabel::kGone) return nullptr;
        if (held.kind == HeldLabel::kNone) return &none_;
        auto [at, fresh] = keys_.try_emplace(held.number);
        if (fresh) at->second = value::ElementProperty::string(labels.text(held.number));
        return &at->second;
    }

 private:
    value::ElementProperty none_ = value::ElementProperty::null();
    absl::flat_hash_map<std::uint32_t, value::ElementProperty> keys_;
};

// The (rank of its label's text, position) of each traverser keyed by(T.label), the
// traversers without a label left out; none at the first that is not a live element.
TResult<std::optional<std::vector<std::pair<std::int64_t, std::size_t>>>> label_ranks(TraverserContext& ctx,
                                                                                      const std::vector<Traverser>& batch) {
    using step::support::HeldLabel;
    using Ranked = std::optional<std::vector<std::pair<std::int64_t, std::size_t>>>;
    const step::support::StoredLabel labels(*ctx.graph.store());
    std::vector<std::pair<std::int64_t, std::size_t>> keyed;
    keyed.reserve(batch.size());
    absl::flat_hash_map<std::uint32_t, std::int64_t> rank_of;
    constexpr std::size_t kAhead = 16;
    for (std::size_t at = 0; at < batch.size(); ++at) {
        if (at + kAhead < batch.size()) labels.prefetch(batch[at + kAhead].value);
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        const HeldLabel held = labels.read(batch[at].value);
        if (held.kind == HeldLabel::kGone) return Ranked();
        if (held.kind == HeldLabel::kNone) continue;
        keyed.emplace_back(std::int64_t(held.number), at);
        rank_of.try_emplace(held.number, 0);
    }
    // The texts met, in the order the general comparison gives them.
    std::vector<std::pair<value::ElementProperty, std::uint32_t>> texts;
    texts.reserve(rank_of.size());
    for (const auto& [number, rank] : rank_of) texts.emplace_back(value::ElementProperty::string(labels.text(number)), number);
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
        return value::compare_element_property(a.first, b.first) < 0;
    });
    for (std::size_t i = 0; i < texts.size(); ++i) rank_of[texts[i].second] = std::int64_t(i);
    for (auto& [key, at] : keyed) key = rank_of[std::uint32_t(key)];
    return Ranked(std::move(keyed));
}

// The keys of one clause as ranks: equal ranks for keys the general compare finds equal,
// ordered as it orders them, so that comparing ranks gives its order. Made where the keys
// are few distinct values (a stored number or a label over a large stream), each distinct
// key compared only while the few are sorted; none where they are too many to pay, or a
// hash is shared by keys that differ.
template <class Key>
std::optional<std::vector<std::uint32_t>> key_ranks(std::size_t items, const Key& key) {
    constexpr std::size_t kMostDistinct = 4096;
    absl::flat_hash_map<std::uint64_t, std::uint32_t> by_hash;
    std::vector<std::size_t> firsts;  // the first item of each distinct key
    std::vector<std::uint32_t> ranks(items);
    for (std::size_t i = 0; i < items; ++i) {
        value::FnvHasher h;
        key(i).hash(h);
        const auto [at, fresh] = by_hash.try_emplace(h.state, std::uint32_t(firsts.size()));
        if (fresh) {
            if (firsts.size() == kMostDistinct || firsts.size() > items / 8) return std::nullopt;
            firsts.push_back(i);
        } else if (!key(firsts[at->second]).eq(key(i))) {
            return std::nullopt;
        }
        ranks[i] = at->second;
    }
    std::vector<std::uint32_t> distinct(firsts.size());
    std::iota(distinct.begin(), distinct.end(), std::uint32_t(0));
    std::sort(distinct.begin(), distinct.end(), [&](std::uint32_t a, std::uint32_t b) {
        return value::compare_element_property(key(firsts[a]), key(firsts[b])) < 0;
    });
    std::vector<std::uint32_t> rank_of(firsts.size());
    std::uint32_t rank = 0;
    for (std::size_t k = 0; k < distinct.size(); ++k) {
        if (k > 0 && value::compare_element_property(key(firsts[distinct[k - 1]]), key(firsts[distinct[k]])) != 0) ++rank;
        rank_of[distinct[k]] = rank;
    }
    for (std::uint32_t& r : ranks) r = rank_of[r];
    return ranks;
}


// The leading `keep` vertices of a sort by several clauses, each a stored key, a label or a
// count of a child level run straight down its steps, kept as a heap whose top is the last
// of them: each vertex's keys are compared where they are stored against that last leader,
// and a key value is made only for a vertex that is kept. A vertex behind the last leader on
// its first keys, once enough are known kept, has its later keys unread where those only read
// (a stored key, a label); a child is counted for every vertex it is reached for (a child of
// one walk from the degrees the store keeps, where it keeps them). Gives the
// places in `batch` of the leaders in their sorted order (ties in stream order, as the
// stable sort leaves them), or none where the general path must tell: a value other than a
// live vertex of the store, a stored value the general key converts, a count the direct run
// declines, or too few vertices kept for the general path to select rather than sort.
class LeadingByKeys {
 public:
    LeadingByKeys(const TraverserContext& ctx, const std::vector<step::support::OrderClause>& clauses, std::size_t batch)
        : clauses_(clauses), stored_(clauses.size()), hops_(clauses.size()), quiet_from_(clauses.size(), 0) {
        const graph::TraversalGraph& store = *ctx.graph.store();
        for (std::size_t c = 0; c < clauses.size(); ++c) {
            descending_.push_back(clauses[c].sort_order == Order::Desc);
            if (const auto* key = clauses[c].projection->as<By::Property>()) {
                stored_[c].emplace(store, key->key);
                if (ctx.column_keys) stored_[c]->take_column(batch);
            }
            // A child of one walk and count() is read from the kept degrees, as its direct
            // run would count it, with no run.
            if (const auto* child = clauses[c].projection->as<By::Traversal>()) {
                hops_[c] = physical::KeptHopCount::of(ctx, child->level);
                later_hops_ = later_hops_ || (c > 0 && hops_[c]);
            }
        }
        bool quiet = true;
        for (std::size_t c = clauses.size(); c-- > 0;) {
            quiet_from_[c] = quiet;
            quiet = quiet && !clauses[c].projection->as<By::Traversal>();
        }
        labels_.emplace(store);
    }

    // Whether the general path could key every clause so: a stored key, a label, a child count.
    static bool takes(const std::vector<step::support::OrderClause>& clauses) {
        if (clauses.size() < 2) return false;
        for (const auto& clause : clauses) {
            if (!clause.projection || clause.sort_order == Order::Shuffle) return false;
            const By& by = *clause.projection;
            if (by.as<By::Property>() || by.as<By::Label>()) continue;
            const auto* child = by.as<By::Traversal>();
            if (!child || !child->level.direct_countable()) return false;
        }
        return true;
    }

    TResult<std::optional<std::vector<std::size_t>>> run(TraverserContext& ctx, const std::vector<Traverser>& batch,
                                                         std::uint64_t keep) {
        using Led = std::optional<std::vector<std::size_t>>;
        constexpr std::size_t kAhead = 16;
        const bool first_label = clauses_[0].projection->as<By::Label>() != nullptr;
        std::uint64_t kept = 0;  // vertices whose every key was read and none missing
        for (std::size_t at = 0; at < batch.size(); ++at) {
            if (at + kAhead < batch.size()) {
                if (const auto* v = batch[at + kAhead].value.as<value::tv::Vertex>()) {
                    if (first_label) {
                        labels_->prefetch_vertex(v->handle.index);
                    } else if (hops_[0]) {
                        hops_[0]->prefetch(v->handle.index);
                    } else if (stored_[0] && stored_[0]->has_column()) {
                        stored_[0]->prefetch_held(v->handle.index);
                    }
                    // A later child is counted for every vertex it is reached for: most of them.
                    for (std::size_t c = 1; later_hops_ && c < hops_.size(); ++c) {
                        if (hops_[c]) hops_[c]->prefetch(v->handle.index);
                    }
                }
            }
            if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
            const auto* v = batch[at].value.as<value::tv::Vertex>();
            if (!v) return Led();
            const Probe p = probe(ctx, batch[at], v->handle, at, keep);
            if (p == kAsk) return Led();
            if (p == kCounted) ++kept;
            sure_ = kept >= 4 * (keep + 1);
        }
        // The general path sorts all it keeps where the prefix is no small part of them.
        if (keep >= kept / 4) return Led();
        std::sort_heap(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) { return before(a, b); });
        std::vector<std::size_t> places;
        places.reserve(heap_.size());
        for (const Entry& e : heap_) places.push_back(e.at);
        return Led(std::move(places));
    }

 private:
    struct Entry {
        absl::InlinedVector<value::ElementProperty, 3> keys;
        std::size_t at;
    };
    // kCounted: its every key read, none missing; kUncounted: dropped for a missing key, or
    // passed over before its later keys told whether it is.
    enum Probe : std::uint8_t { kCounted, kUncounted, kAsk };

    int clause_order(std::size_t c, const value::ElementProperty& a, const value::ElementProperty& b) const {
        const int o = step::support::key_order(a, b);
        return descending_[c] ? -o : o;
    }
    bool before(const Entry& a, const Entry& b) const {
        for (std::size_t c = 0; c < a.keys.size(); ++c) {
            if (const int o = clause_order(c, a.keys[c], b.keys[c]); o != 0) return o < 0;
        }
        return a.at < b.at;
    }

    // The label key of a label number: its text, made once per number.
    const value::ElementProperty& label_key(std::uint32_t number) {
        if (number >= label_keys_.size()) label_keys_.resize(std::size_t(number) + 1);
        auto& key = label_keys_[number];
        if (!key) key.emplace(value::ElementProperty::string(labels_->text(number)));
        return *key;
    }

    // Reads the vertex's keys clause by clause, comparing each with the last leader's while
    // they tie, and keeps it where it leads.
    Probe probe(TraverserContext& ctx, const Traverser& t, graph::VertexHandle h, std::size_t at, std::uint64_t keep) {
        using step::support::HeldKey;
        using step::support::HeldLabel;
        const Entry* last = heap_.size() == keep ? &heap_.front() : nullptr;
        bool even = last != nullptr;  // the keys so far equal the last leader's
        bool behind = false;          // some earlier key put it behind the last leader
        keys_.clear();
        for (std::size_t c = 0; c < clauses_.size(); ++c) {
            const By& by = *clauses_[c].projection;
            // A number is compared as it is read, its key made only where it is kept.
            std::optional<value::Number> number;
            const value::ElementProperty* key = nullptr;
            if (stored_[c]) {
                const HeldKey held = stored_[c]->read(h);
                switch (held.kind) {
                    case HeldKey::kMissing: return kUncounted;
                    case HeldKey::kInteger: number.emplace(value::Number::integer(held.integer)); break;
                    case HeldKey::kFloat: number.emplace(value::Number::floating(held.floating)); break;
                    case HeldKey::kText:
                    case HeldKey::kOther:
                        if (!step::support::keys_as_itself(*held.stored)) return kAsk;
                        key = held.stored;
                        break;
                }
            } else if (by.as<By::Label>()) {
                const HeldLabel held = labels_->read(h);
                if (held.kind == HeldLabel::kGone) return kAsk;
                if (held.kind == HeldLabel::kNone) return kUncounted;
                key = &label_key(held.number);
            } else {
                const auto n = hops_[c] && t.bulk == 1 ? hops_[c]->count(ctx, h)
                                                       : by.as<By::Traversal>()->level.direct_count_of(ctx, t);
                if (!n) return kAsk;
                number.emplace(value::Number::integer(*n));
            }
            if (even) {
                const value::ElementProperty& than = last->keys[c];
                int o;
                if (number && than.is_number()) {
                    o = step::support::key_order(*number, than.number());
                } else if (number) {
                    o = step::support::key_order(value::ElementProperty(*number), than);
                } else {
                    o = step::support::key_order(*key, than);
                }
                if (descending_[c]) o = -o;
                if (o > 0) behind = true;
                even = o == 0;
            }
            if (behind) {
                // Its later keys only read: once enough vertices are known kept for the
                // general path to select, it is passed over with them unread.
                if (quiet_from_[c] && sure_) return kUncounted;
                continue;
            }
            keys_.push_back(number ? value::ElementProperty(*number) : key->to_logical());
        }
        if (behind) return kCounted;
        // A later vertex that ties with the last leader on every key comes after it.
        if (last && even) return kCounted;
        const auto order = [this](const Entry& a, const Entry& b) { return before(a, b); };
        if (!last) {
            heap_.push_back(Entry{std::move(keys_), at});
            std::push_heap(heap_.begin(), heap_.end(), order);
        } else {
            std::pop_heap(heap_.begin(), heap_.end(), order);
            heap_.back() = Entry{std::move(keys_), at};
            std::push_heap(heap_.begin(), heap_.end(), order);
        }
        keys_ = {};
        return kCounted;
    }
    const std::vector<step::support::OrderClause>& clauses_;
    std::vector<std::optional<step::support::StoredKey>> stored_;
    std::vector<std::optional<physical::KeptHopCount>> hops_;
    bool later_hops_ = false;  // a clause after the first counts its child from the kept degrees
    std::optional<step::support::StoredLabel> labels_;
    std::vector<std::uint8_t> descending_;
    std::vector<std::uint8_t> quiet_from_;
    std::vector<std::optional<value::ElementProperty>> label_keys_;
    absl::InlinedVector<value::ElementProperty, 3> keys_;
    std::vector<Entry> heap_;
    bool sure_ = false;  // enough vertices kept that the general path selects (keep < kept / 4)
};


}  // namespace

std::optional<bool> StepOrder::sorts_values_by_number() const {
    const auto& clauses = clauses_.clauses;
    if (clauses_.by_check.rejected_reason || clauses.size() > 1) return std::nullopt;
    if (clauses.empty()) return false;
    if (clauses[0].projection || clauses[0].sort_order == Order::Shuffle) return std::nullopt;
    return clauses[0].sort_order == Order::Desc;
}

std::optional<std::pair<const By*, bool>> StepOrder::sorts_by_one_key() const {
    const auto& clauses = clauses_.clauses;
    if (clauses_.by_check.rejected_reason || clauses.size() != 1 || !clauses[0].projection) return std::nullopt;
    if (clauses[0].sort_order == Order::Shuffle) return std::nullopt;
    return std::make_pair(&*clauses[0].projection, clauses[0].sort_order == Order::Desc);
}

std::optional<std::vector<std::pair<const By*, bool>>> StepOrder::sorts_by_keys() const {
    const auto& clauses = clauses_.clauses;
    if (clauses_.by_check.rejected_reason || clauses.empty()) return std::nullopt;
    std::vector<std::pair<const By*, bool>> keys;
    for (const auto& clause : clauses) {
        if (!clause.projection || clause.sort_order == Order::Shuffle) return std::nullopt;
        keys.emplace_back(&*clause.projection, clause.sort_order == Order::Desc);
    }
    return keys;
}

TResult<std::vector<Traverser>> StepOrder::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    return sorted(ctx, std::move(batch), UINT64_MAX);
}

TResult<std::vector<Traverser>> StepOrder::process_leading(TraverserContext& ctx, std::vector<Traverser> batch,
                                                           std::uint64_t n) const {
    return sorted(ctx, std::move(batch), n);
}

// The sorted stream, or its first `keep` traversers: a stable sort, or for a
// short prefix a partial sort whose ties fall back on the position before
// sorting, which selects what the stable sort puts first.
TResult<std::vector<Traverser>> StepOrder::sorted(TraverserContext& ctx, std::vector<Traverser> batch,
                                                  std::uint64_t keep) const {
    if (auto e = clauses_.by_check.check("order")) return std::unexpected(std::move(*e));
    const auto& clauses = clauses_.clauses;

    // Values that are plain integers, sorted by themselves, are read in place.
    if (clauses.size() <= 1 && (clauses.empty() || (!clauses[0].projection && clauses[0].sort_order != Order::Shuffle))) {
        std::vector<std::pair<std::int64_t, std::size_t>> ints;
        ints.reserve(batch.size());
        for (std::size_t at = 0; at < batch.size(); ++at) {
            if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
            const auto* c = batch[at].value.as<value::tv::Computed>();
            const value::Number* n = c ? integer_key(c->value) : nullptr;
            if (!n) break;
            ints.emplace_back(n->as_int(), at);
        }
        if (ints.size() == batch.size()) {
            const bool desc = !clauses.empty() && clauses[0].sort_order == Order::Desc;
            return order_by_integers(ctx, std::move(batch), std::move(ints), desc, keep);
        }
    }

    // One key that is a count of a child level run straight down its steps:
    // the counts are the integer keys the general path below would make, read
    // without a key value per traverser. Given up at the first traverser the
    // direct run declines; the general path then computes every key afresh.
    if (clauses.size() == 1 && clauses[0].projection && clauses[0].sort_order != Order::Shuffle) {
        const auto* child = clauses[0].projection->as<By::Traversal>();
        if (child && child->level.direct_countable()) {
            std::vector<std::pair<std::int64_t, std::size_t>> ints;
            ints.reserve(batch.size());
            const auto ahead = property_prefetch::Ahead::for_by(ctx.graph, *clauses[0].projection);
            for (std::size_t at = 0; at < batch.size(); ++at) {
                if (ahead) ahead->at(batch, at);
                if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
                auto n = child->level.direct_count_of(ctx, batch[at]);
                if (!n) break;
                ints.emplace_back(*n, at);
            }
            if (ints.size() == batch.size()) {
                return order_by_integers(ctx, std::move(batch), std::move(ints),
                                         clauses[0].sort_order == Order::Desc, keep);
            }
        }
    }

    // One key of an edge's end (by(__.in_v().values(k))) that is a plain integer: each end's key
    // is read in place with no child run, an edge whose end lacks it dropped as the general path
    // drops it. Given up at the first edge the read leaves to the child (or whose end holds
    // another kind of value); the general path then computes every key afresh.
    if (clauses.size() == 1 && clauses[0].projection && clauses[0].sort_order != Order::Shuffle) {
        const auto* child = clauses[0].projection->as<By::Traversal>();
        if (child && (child->level.level_runs & physical::kEndKeyRun)) {
            physical::EndKeyRead end_keys(ctx, child->level, batch.size());
            if (end_keys.active()) {
                using step::support::HeldKey;
                constexpr std::size_t kAhead = 16;
                // The ends' maps are asked for as the general key's read asks for them.
                const auto ahead = end_keys.in_column()
                                       ? std::optional<property_prefetch::Ahead>()
                                       : property_prefetch::Ahead::for_by(ctx.graph, *clauses[0].projection);
                std::vector<std::pair<std::int64_t, std::size_t>> ints;
                ints.reserve(batch.size());
                std::size_t at = 0;
                for (; at < batch.size(); ++at) {
                    if (ahead) {
                        ahead->at(batch, at);
                    } else {
                        if (at + 2 * kAhead < batch.size()) end_keys.prefetch(batch[at + 2 * kAhead], false);
                        if (at + kAhead < batch.size()) end_keys.prefetch(batch[at + kAhead], true);
                    }
                    if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
                    const auto held = end_keys.read(batch[at]);
                    if (!held || (held->kind != HeldKey::kInteger && held->kind != HeldKey::kMissing)) break;
                    if (!end_keys.answered(*held)) break;
                    if (held->kind == HeldKey::kInteger) ints.emplace_back(held->integer, at);
                }
                if (at == batch.size()) {
                    return order_by_integers(ctx, std::move(batch), std::move(ints),
                                             clauses[0].sort_order == Order::Desc, keep);
                }
            }
        }
    }

    // One by(T.label) of the store's elements: each label is read by number, and the sort
    // compares the ranks of the labels' texts among those met, integers that order as the
    // texts do. Given up at the first traverser that is not a live element; the general path
    // then computes every key afresh.
    if (clauses.size() == 1 && clauses[0].projection && clauses[0].projection->as<By::Label>() &&
        clauses[0].sort_order != Order::Shuffle && ctx.graph.store()) {
        auto ranked = label_ranks(ctx, batch);
        if (!ranked) return std::unexpected(std::move(ranked.error()));
        if (*ranked) {
            return order_by_integers(ctx, std::move(batch), std::move(**ranked), clauses[0].sort_order == Order::Desc,
                                     keep);
        }
    }

    // Several stored keys, labels or child counts of the store's vertices, of which only the
    // leading few are read: selected as they come, keys compared where they are stored. Given
    // up where the general path must tell; it then computes every key afresh.
    if (keep > 0 && keep < batch.size() / 4 && ctx.graph.store() && LeadingByKeys::takes(clauses)) {
        LeadingByKeys leaders(ctx, clauses, batch.size());
        auto places = leaders.run(ctx, batch, keep);
        if (!places) return std::unexpected(std::move(places.error()));
        if (*places) {
            if (ctx.deadline) {
                if (auto s = ctx.deadline->check(); !s) return std::unexpected(std::move(s.error()));
            }
            std::vector<Traverser> out;
            out.reserve((*places)->size());
            for (std::size_t i : **places) out.push_back(std::move(batch[i]));
            return out;
        }
    }

    // Each key is computed once, before sorting, into one flat list of `stride`
    // keys per kept traverser; a traverser for which a projection yields
    // nothing is dropped.
    const std::size_t stride = std::max<std::size_t>(clauses.size(), 1);
    const auto& g = ctx.reader();
    std::vector<value::ElementProperty> flat;
    flat.reserve(batch.size() * stride);
    std::size_t kept = 0;
    // A property key of the store's vertices is read where it is stored, numbered once; from
    // the key's column only where the column key read is open for the step.
    // An edge's key is read in its map. A by(T.label) of the store's elements reads each
    // label by number, and its key is made once per label.
    std::vector<std::optional<step::support::StoredKey>> stored(clauses.size());
    std::vector<std::uint8_t> by_label(clauses.size(), 0);
    std::optional<step::support::StoredLabel> labels;
    for (std::size_t c = 0; c < clauses.size() && ctx.graph.store(); ++c) {
        if (clauses[c].projection && clauses[c].projection->as<By::Label>()) {
            by_label[c] = 1;
            if (!labels) labels.emplace(*ctx.graph.store());
        }
        const auto* key = clauses[c].projection ? clauses[c].projection->as<By::Property>() : nullptr;
        if (!key) continue;
        stored[c].emplace(*ctx.graph.store(), key->key);
        if (ctx.column_keys) stored[c]->take_column(batch.size());
    }
    LabelKeys label_keys;
    ValueKeys value_keys(ctx, batch.size());
    const bool first_by_value = clauses.empty() || !clauses[0].projection;
    // What the first by() reads of each traverser is asked for a few traversers ahead.
    const bool first_in_column = !stored.empty() && stored[0] && stored[0]->has_column();
    const bool first_by_label = !by_label.empty() && by_label[0];
    const bool first_stored = !stored.empty() && stored[0].has_value();
    const auto ahead = !clauses.empty() && clauses[0].projection && !first_in_column && !first_by_label
                           ? property_prefetch::Ahead::for_by(ctx.graph, *clauses[0].projection)
                           : std::optional<property_prefetch::Ahead>();
    constexpr std::size_t kHeldAhead = 16;
    for (std::size_t at = 0; at < batch.size(); ++at) {
        if (ahead) ahead->at(batch, at);
        if (first_by_value && at + kHeldAhead < batch.size()) value_keys.prefetch(batch[at + kHeldAhead].value);
        if (at + kHeldAhead < batch.size() && (first_in_column || first_by_label || first_stored)) {
            const TraverserValue& next = batch[at + kHeldAhead].value;
            if (const auto* v = next.as<value::tv::Vertex>()) {
                if (first_by_label) {
                    labels->prefetch_vertex(v->handle.index);
                } else if (first_in_column) {
                    stored[0]->prefetch_held(v->handle.index);
                }
            } else if (const auto* e = next.as<value::tv::Edge>()) {
                if (first_by_label) {
                    labels->prefetch_edge(e->handle.index);
                } else if (first_stored) {
                    stored[0]->prefetch_edge(e->handle.index);
                }
            }
        }
        Traverser& t = batch[at];
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        bool dropped = false;
        for (std::size_t c = 0; c < stride && !dropped; ++c) {
            const By* projection = c < clauses.size() && clauses[c].projection ? &*clauses[c].projection : nullptr;
            if (!projection) {
                if (auto key = value_keys.of(t.value)) {
                    flat.push_back(std::move(*key));
                    continue;
                }
                auto p = t.value.into_node_property(g);
                if (!p) return std::unexpected(std::move(p.error()));
                flat.push_back(std::move(*p));
                continue;
            }
            if (stored[c]) {
                std::optional<std::optional<value::ElementProperty>> key;
                if (const auto* vertex = t.value.as<value::tv::Vertex>()) {
                    key = step::support::stored_sort_key(stored[c]->read(vertex->handle));
                } else if (const auto* edge = t.value.as<value::tv::Edge>()) {
                    key = step::support::stored_sort_key(stored[c]->read(edge->handle));
                }
                if (key) {
                    if (!*key) {
                        dropped = true;
                        break;
                    }
                    flat.push_back(std::move(**key));
                    continue;
                }
            }
            if (by_label[c]) {
                if (const value::ElementProperty* key = label_keys.of(*labels, t.value)) {
                    if (key->is_null()) {
                        dropped = true;
                        break;
                    }
                    flat.push_back(*key);
                    continue;
                }
            }
            auto v = step::support::fetch_by(ctx, t, *projection);
            if (!v) return std::unexpected(std::move(v.error()));
            if (!*v) {
                dropped = true;
                break;
            }
            auto p = (*v)->into_node_property(g);
            if (!p) return std::unexpected(std::move(p.error()));
            flat.push_back(std::move(*p));
        }
        if (dropped) {
            flat.resize(kept * stride);
            continue;
        }
        // A traverser moved onto itself would lose a list value.
        if (kept != at) batch[kept] = std::move(t);
        ++kept;
    }
    batch.resize(kept);
    const auto key = [&](std::size_t item, std::size_t clause) -> const value::ElementProperty& {
        return flat[item * stride + clause];
    };

    // The sort compares an index permutation, so traversers move once at the end.
    std::vector<std::size_t> order(kept);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::size_t first_clause = 0;
    std::optional<std::size_t> shuffle_at;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (clauses[i].sort_order == Order::Shuffle) shuffle_at = i;
    }
    if (shuffle_at) {
        if (kept >= 2) {
            auto& rng = ctx.rng();
            for (std::size_t i = kept - 1; i >= 1; --i) std::swap(order[i], order[rng.below(i + 1)]);
        }
        first_clause = *shuffle_at + 1;
    }
    const std::size_t clause_count = stride;
    const auto descending = [&](std::size_t c) { return c < clauses.size() && clauses[c].sort_order == Order::Desc; };
    if (!shuffle_at && kept >= 2 && clause_count == 1) {
        // One integer key: integers compare by value alone, so a plain
        // comparison gives the same order as the general one.
        bool all_integers = true;
        for (std::size_t i = 0; all_integers && i < kept; ++i) all_integers = integer_key(key(i, 0)) != nullptr;
        if (all_integers) {
            std::vector<std::pair<std::int64_t, std::size_t>> ints;
            ints.reserve(kept);
            for (std::size_t i = 0; i < kept; ++i) ints.emplace_back(integer_key(key(i, 0))->as_int(), i);
            return order_by_integers(ctx, std::move(batch), std::move(ints), descending(0), keep);
        }
    }
    // Selecting pays when the prefix is a small part of the stream.
    const std::size_t leading = keep < kept / 4 ? std::size_t(keep) : kept;
    if (leading < kept && first_clause < clause_count) {
        std::vector<std::size_t> positions(kept);
        std::iota(positions.begin(), positions.end(), std::size_t(0));
        std::partial_sort(positions.begin(), positions.begin() + std::ptrdiff_t(leading), positions.end(),
                          [&](std::size_t a, std::size_t b) {
                              for (std::size_t c = first_clause; c < clause_count; ++c) {
                                  auto ord = value::compare_element_property(key(order[a], c), key(order[b], c));
                                  if (descending(c)) ord = 0 <=> ord;
                                  if (ord != 0) return ord < 0;
                              }
                              return a < b;
                          });
        std::vector<std::size_t> chosen(leading);
        for (std::size_t i = 0; i < leading; ++i) chosen[i] = order[positions[i]];
        order = std::move(chosen);
    } else if (leading < kept) {
        // Nothing to sort by after a shuffle: the stream keeps its order.
        order.resize(leading);
    } else if (kept >= 2 && first_clause < clause_count) {
        // Every clause's keys as ranks where they are few distinct values: the sort compares integers.
        std::vector<std::vector<std::uint32_t>> ranks;
        for (std::size_t c = first_clause; c < clause_count; ++c) {
            auto r = key_ranks(kept, [&](std::size_t i) -> const value::ElementProperty& { return key(i, c); });
            if (!r) break;
            ranks.push_back(std::move(*r));
        }
        if (ranks.size() == clause_count - first_clause) {
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                for (std::size_t c = first_clause; c < clause_count; ++c) {
                    const std::uint32_t x = ranks[c - first_clause][a], y = ranks[c - first_clause][b];
                    if (x != y) return descending(c) ? x > y : x < y;
                }
                return false;
            });
        } else {
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                for (std::size_t c = first_clause; c < clause_count; ++c) {
                    auto ord = value::compare_element_property(key(a, c), key(b, c));
                    if (descending(c)) ord = 0 <=> ord;
                    if (ord != 0) return ord < 0;
                }
                return false;
            });
        }
    }
    if (ctx.deadline) {
        if (auto s = ctx.deadline->check(); !s) return std::unexpected(std::move(s.error()));
    }
    std::vector<Traverser> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(std::move(batch[i]));
    return out;
}

bool StepOrder::push_modulator_by(By by, std::string_view) {
    clauses_.push_by(std::move(by));
    return false;
}

PathRequirement StepOrder::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return clauses_.analyze_paths(analysis);
}

GraphStep order_step() { return GraphStep::make<StepOrder>("order"); }

}  // namespace step_order

AnonymousTraversal AnonymousTraversal::order() && {
    push_step(step_order::order_step());
    return std::move(*this);
}

}  // namespace marrowvine::traversal
