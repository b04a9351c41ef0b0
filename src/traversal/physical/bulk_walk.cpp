#include "traversal/physical/bulk_walk.hpp"

#include <algorithm>
#include <type_traits>

#include "absl/container/flat_hash_set.h"

#include "base/prefetch.hpp"
#include "traversal/bulk.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::physical {

using graph::AdjRange;
using step::navigation::EdgeLabelTest;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;
using step_barrier::StepLazyBarrier;

namespace {

// How many slots a pass works on between two deadline samples.
constexpr std::uint32_t kSampleEvery = 4096;
// How far ahead of the slot it works on a pass asks for the slot's arrays.
constexpr std::uint32_t kArrayAhead = 8;
// The most entries a walk of the plain run's order again may read for one question: past
// that the run does not say, and the caller goes its own way.
constexpr std::uint64_t kReplayBudget = std::uint64_t{1} << 24;
// A walk from fewer reached slots than this share of the store's pushes their ends; from
// more, each slot gathers what reaches it.
constexpr std::uint32_t kPushShare = 8;
// The fewest traversers a list must hold before counts per slot take it over.
constexpr std::uint64_t kFewest = 1024;

bool vacant(const graph::TraversalGraph& g, std::uint32_t slot) {
    return g.slots().vertex_label_byte(slot) == graph::kByteVacant;
}

}  // namespace

struct BulkWalks::Level {
    // Pass: a lazy barrier that did not merge. Merge: one that did, the traversers of each
    // slot becoming the first of them, with the bulk `bulks` holds. Dedup: the first of each
    // slot, of bulk 1.
    enum class Kind : std::uint8_t { Walk, Filter, Pass, Merge, Dedup };
    Kind kind;
    const VertexWalkStep* walk = nullptr;
    std::vector<std::uint64_t> kept;   // Filter: one bit a slot
    std::vector<std::uint64_t> bulks;  // Merge
};

// The plain run's batch after the first levels, in its order, made again one traverser at
// a time from the start: each walk's ends in its entries' order, each filter's verdicts as
// this run found them, each merge keeping the first traverser of a slot.
class BulkWalks::Replay {
 public:
    struct Item {
        std::uint32_t slot;
        std::uint64_t bulk;
    };

    Replay(const BulkWalks& b, std::size_t levels) : b_(b), states_(levels) {
        for (std::size_t i = 0; i < levels; ++i) {
            if (const VertexWalkStep* w = b.levels_[i]->walk) states_[i].test.emplace(b.g_, *w);
        }
    }

    // The next traverser after `level` levels; false at the end or past the budget.
    bool next(std::size_t level, Item& out) {
        if (level == 0) {
            if (at_ >= b_.start_slots_.size()) return false;
            out = {b_.start_slots_[at_], b_.start_bulks_.empty() ? 1 : b_.start_bulks_[at_]};
            ++at_;
            return true;
        }
        const Level& l = *b_.levels_[level - 1];
        State& s = states_[level - 1];
        Item in{};
        switch (l.kind) {
            case Level::Kind::Walk:
                for (;;) {
                    while (s.it != s.range.end()) {
                        const graph::AdjEntry& e = *s.it;
                        ++s.it;
                        if (++work_ > kReplayBudget) return over();
                        if (s.test->all() || s.test->pass(e)) {
                            out = {e.other, s.parent.bulk};
                            return true;
                        }
                    }
                    // both(): a start's out-entries, then its in-entries.
                    if (s.outs && l.walk->walk() == Walk::Both) {
                        s.outs = false;
                        s.range = b_.g_.in_edges_at(s.parent.slot);
                        s.it = s.range.begin();
                        continue;
                    }
                    if (!next(level - 1, s.parent)) return false;
                    s.outs = l.walk->walk() != Walk::In;
                    s.range = s.outs ? b_.g_.out_edges_at(s.parent.slot) : b_.g_.in_edges_at(s.parent.slot);
                    s.it = s.range.begin();
                }
            case Level::Kind::Filter:
                while (next(level - 1, in)) {
                    if (++work_ > kReplayBudget) return over();
                    if ((l.kept[in.slot >> 6] >> (in.slot & 63)) & 1) {
                        out = in;
                        return true;
                    }
                }
                return false;
            case Level::Kind::Pass: return next(level - 1, out);
            case Level::Kind::Merge:
            case Level::Kind::Dedup:
                while (next(level - 1, in)) {
                    if (++work_ > kReplayBudget) return over();
                    if (!s.seen.insert(in.slot).second) continue;
                    out = {in.slot, l.kind == Level::Kind::Merge ? l.bulks[in.slot] : 1};
                    return true;
                }
                return false;
        }
        return false;
    }

    bool exhausted() const { return over_; }

 private:
    struct State {
        Item parent{};
        AdjRange range;
        AdjRange::Iterator it;
        bool outs = false;  // the range is the parent's out-entries
        std::optional<EdgeLabelTest> test;
        absl::flat_hash_set<std::uint32_t> seen;
    };

    bool over() {
        over_ = true;
        return false;
    }

    const BulkWalks& b_;
    std::vector<State> states_;
    std::size_t at_ = 0;
    std::uint64_t work_ = 0;
    bool over_ = false;
};

BulkWalks::BulkWalks(TraverserContext& ctx, const graph::TraversalGraph& g)
    : ctx_(ctx), g_(g), n_(g.vertex_slot_count()) {}

BulkWalks::~BulkWalks() = default;

// Each level works over arrays of every slot: a list of a quarter of them or more costs its
// walks about as much. A short list is walked as fast as the arrays are made.
bool BulkWalks::pays(const graph::TraversalGraph& g, std::uint64_t length) {
    return length >= kFewest && length * 4 >= g.vertex_slot_count();
}

void BulkWalks::start(std::span<const std::uint32_t> slots, std::span<const std::uint64_t> bulks) {
    start_slots_ = slots;
    start_bulks_ = bulks;
    c_.assign(n_, 0);
    same_ = bulks.empty();
    if (!same_) t_.assign(n_, 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Each entry's bulk is at most the plain run's total, which a merge kept below 2^64.
        c_[slots[i]] += bulks.empty() ? 1 : bulks[i];
        if (!same_) ++t_[slots[i]];
    }
    length_ = slots.size();
}

bool BulkWalks::checked(std::uint64_t length) const {
    return length <= ctx_.options.max_traversers && executor::memory_check(ctx_, length).has_value();
}

bool BulkWalks::sample(std::uint64_t n) const { return executor::sample_many(ctx_, n).has_value(); }

void BulkWalks::reached(std::vector<std::uint32_t>& slots) const {
    slots.clear();
    for (std::uint32_t u = 0; u < n_; ++u) {
        if (c_[u] != 0) slots.push_back(u);
    }
}

std::uint64_t BulkWalks::distinct() const {
    std::uint64_t n = 0;
    for (std::uint32_t u = 0; u < n_; ++u) n += c_[u] != 0;
    return n;
}

std::optional<std::uint64_t> BulkWalks::units() const {
    std::uint64_t n = 0;
    for (std::uint32_t u = 0; u < n_; ++u) {
        if (__builtin_add_overflow(n, c_[u], &n)) return std::nullopt;
    }
    return n;
}

// One walk over the counts into next_c_ (and next_t_ where kTwo); `total` the traversers it
// makes. False past 2^64 or at the deadline.
template <bool kTwo>
bool BulkWalks::push(const VertexWalkStep& w, std::uint64_t& total) {
    EdgeLabelTest test(g_, w);
    next_c_.assign(n_, 0);
    if constexpr (kTwo) next_t_.assign(n_, 0);
    total = 0;
    if (test.none()) return true;
    const bool outs = w.walk() != Walk::In;
    const bool ins = w.walk() != Walk::Out;
    const bool all = test.all();
    std::uint32_t reached = 0;
    for (std::uint32_t u = 0; u < n_; ++u) reached += c_[u] != 0;
    bool over = false;
    std::uint64_t entries = 0;
    if (std::uint64_t{reached} * kPushShare < n_) {
        // Few slots: each sends its counts along its entries.
        for (std::uint32_t u = 0; u < n_; ++u) {
            const std::uint64_t cu = c_[u];
            if (cu == 0) continue;
            const std::uint64_t tu = kTwo ? t_[u] : cu;
            std::uint64_t made = 0;
            const auto send = [&](AdjRange r) {
                for (const graph::AdjEntry& e : r) {
                    if (!all && !test.pass(e)) continue;
                    ++made;
                    over |= __builtin_add_overflow(next_c_[e.other], cu, &next_c_[e.other]);
                    if constexpr (kTwo) next_t_[e.other] += tu;
                }
                entries += r.size();
            };
            if (outs) send(g_.out_edges_at(u));
            if (ins) send(g_.in_edges_at(u));
            std::uint64_t weighted = 0;
            over |= __builtin_mul_overflow(made, tu, &weighted) || __builtin_add_overflow(total, weighted, &total);
            if (entries >= kSampleEvery) {
                if (!sample(entries)) return false;
                entries = 0;
            }
        }
    } else {
        // Many: each slot gathers the counts of the slots whose entries reach it, along its
        // own entries of the other way (an edge's two entries carry its label alike).
        // The arrays of a slot some way ahead are asked for whole: a slot's entries then read no
        // line that waits for another.
        const auto fetch_arrays = [](AdjRange r) {
            if (r.empty()) return;
            const auto* first = reinterpret_cast<const char*>(&*r.begin()) + sizeof(graph::AdjEntry);
            for (const char* at = first - r.size() * sizeof(graph::AdjEntry); at < first; at += 64) base::prefetch(at);
            base::prefetch(first - 1);
        };
        // No count passes 2^64 where the level's bulk times the entries of every array cannot.
        std::uint64_t units = 0;
        bool bounded = true;
        for (std::uint32_t u = 0; u < n_ && bounded; ++u) bounded = !__builtin_add_overflow(units, c_[u], &units);
        bounded = bounded && units <= UINT64_MAX / std::max<std::uint64_t>(1, 2 * g_.edge_count());
        const auto pass = [&](auto checks) {
            for (std::uint32_t v = 0; v < n_; ++v) {
                if (v + kArrayAhead < n_ && !vacant(g_, v + kArrayAhead)) {
                    if (ins) fetch_arrays(g_.out_edges_at(v + kArrayAhead));
                    if (outs) fetch_arrays(g_.in_edges_at(v + kArrayAhead));
                }
                if (vacant(g_, v)) continue;
                std::uint64_t c = 0, t = 0;
                const auto gather = [&](AdjRange r) {
                    for (const graph::AdjEntry& e : r) {
                        if (!all && !test.pass(e)) continue;
                        if constexpr (decltype(checks)::value) {
                            over |= __builtin_add_overflow(c, c_[e.other], &c);
                        } else {
                            c += c_[e.other];
                        }
                        if constexpr (kTwo) t += t_[e.other];
                    }
                    entries += r.size();
                };
                if (outs) gather(g_.in_edges_at(v));
                if (ins) gather(g_.out_edges_at(v));
                next_c_[v] = c;
                if constexpr (kTwo) {
                    next_t_[v] = t;
                    over |= __builtin_add_overflow(total, t, &total);
                } else {
                    over |= __builtin_add_overflow(total, c, &total);
                }
                if ((v & (kSampleEvery - 1)) == kSampleEvery - 1) {
                    if (!sample(entries + kSampleEvery)) return false;
                    entries = 0;
                }
            }
            return true;
        };
        if (!(bounded ? pass(std::false_type()) : pass(std::true_type()))) return false;
    }
    if (over || !sample(entries)) return false;
    c_.swap(next_c_);
    if constexpr (kTwo) t_.swap(next_t_);
    return true;
}

BulkWalks::Go BulkWalks::walk(const VertexWalkStep& w) {
    std::uint64_t total = 0;
    // A total past 2^64 is a batch no plain run holds, nor a bulk it merges.
    if (!(same_ ? push<false>(w, total) : push<true>(w, total))) return Go::Plain;
    auto level = std::make_unique<Level>();
    level->kind = Level::Kind::Walk;
    level->walk = &w;
    levels_.push_back(std::move(level));
    length_ = total;
    return checked(length_) ? Go::On : Go::Plain;
}

BulkWalks::Go BulkWalks::filtered(bool held) {
    auto level = std::make_unique<Level>();
    level->kind = Level::Kind::Filter;
    level->kept.assign((std::size_t{n_} + 63) / 64, 0);
    for (const std::uint32_t u : kept_) level->kept[u >> 6] |= std::uint64_t{1} << (u & 63);
    std::uint64_t total = 0;
    for (const std::uint32_t u : scratch_) {
        if ((level->kept[u >> 6] >> (u & 63)) & 1) {
            total += traversers_at(u);
            continue;
        }
        c_[u] = 0;
        if (!same_) t_[u] = 0;
    }
    levels_.push_back(std::move(level));
    length_ = total;
    return !held || checked(length_) ? Go::On : Go::Plain;
}

BulkWalks::Go BulkWalks::dedup(bool held) {
    for (std::uint32_t u = 0; u < n_; ++u) c_[u] = c_[u] != 0;
    same_ = true;
    auto level = std::make_unique<Level>();
    level->kind = Level::Kind::Dedup;
    levels_.push_back(std::move(level));
    length_ = distinct();
    if (!sample(length_)) return Go::Plain;
    return !held || checked(length_) ? Go::On : Go::Plain;
}

BulkWalks::Go BulkWalks::barrier(const StepLazyBarrier& b) {
    const std::uint64_t n = length_;
    bool merges = StepLazyBarrier::may_merge(ctx_) && n >= 2;
    if (merges) {
        // The plain merge's test reads the leading traversers: the barrier's sample, then the
        // merge's own look at whether enough of them merge to go on.
        const std::size_t lead = std::size_t(
            std::min<std::uint64_t>(n, std::max<std::uint64_t>(StepLazyBarrier::kSampleSize, bulk::kLazyLook)));
        std::vector<Replay::Item> items;
        if (n >= StepLazyBarrier::kSampleSize || n > bulk::kLazyLook) {
            Replay replay(*this, levels_.size());
            items.reserve(lead);
            Replay::Item item{};
            while (items.size() < lead && replay.next(levels_.size(), item)) items.push_back(item);
            if (replay.exhausted() || items.size() != lead) return Go::Off;
        }
        if (n >= StepLazyBarrier::kSampleSize) {
            std::vector<Traverser> probes;
            probes.reserve(StepLazyBarrier::kSampleSize);
            for (std::size_t i = 0; i < StepLazyBarrier::kSampleSize; ++i) {
                probes.emplace_back(TraverserValue::vertex(g_.vertex_handle_at(items[i].slot)), PathRef::none(),
                                    items[i].bulk, ctx_.initial_sack);
            }
            merges = b.merge_pays(ctx_, probes);
        }
        if (merges && n > bulk::kLazyLook) {
            // The merge gives up where the first kLazyLook traversers merged too few times.
            absl::flat_hash_set<std::uint32_t> seen;
            seen.reserve(bulk::kLazyLook);
            std::uint64_t repeats = 0;
            for (std::size_t i = 0; i < bulk::kLazyLook; ++i) repeats += !seen.insert(items[i].slot).second;
            merges = repeats >= bulk::kLazyMinMerged;
            if (!sample(bulk::kLazyLook)) return Go::Plain;
        } else if (merges) {
            // A merge that finds no two traversers alike leaves the batch as it was.
            bool twice = false;
            for (std::uint32_t u = 0; u < n_ && !twice; ++u) twice = traversers_at(u) > 1;
            merges = twice;
            if (!sample(n)) return Go::Plain;
        }
    }
    auto level = std::make_unique<Level>();
    if (!merges) {
        level->kind = Level::Kind::Pass;
        levels_.push_back(std::move(level));
        return checked(length_) ? Go::On : Go::Plain;
    }
    if (!sample(n)) return Go::Plain;
    level->kind = Level::Kind::Merge;
    level->bulks = c_;
    levels_.push_back(std::move(level));
    if (same_) t_.assign(n_, 0);
    for (std::uint32_t u = 0; u < n_; ++u) t_[u] = c_[u] != 0;
    same_ = false;
    merged_ = true;
    length_ = distinct();
    return checked(length_) ? Go::On : Go::Plain;
}

std::optional<std::uint64_t> BulkWalks::count_walk(const VertexWalkStep& w) {
    EdgeLabelTest test(g_, w);
    if (test.none()) return 0;
    const bool outs = w.walk() != Walk::In;
    const bool ins = w.walk() != Walk::Out;
    std::uint64_t total = 0, entries = 0;
    for (std::uint32_t u = 0; u < n_; ++u) {
        const std::uint64_t cu = c_[u];
        if (cu == 0) continue;
        const std::uint64_t ends = test.passing_at(u, outs, ins);
        std::uint64_t weighted = 0;
        if (__builtin_mul_overflow(ends, cu, &weighted) || __builtin_add_overflow(total, weighted, &total)) {
            return std::nullopt;
        }
        entries += ends + 1;
        if (entries >= kSampleEvery) {
            if (!sample(entries)) return std::nullopt;
            entries = 0;
        }
    }
    if (!sample(entries)) return std::nullopt;
    return total;
}

bool BulkWalks::first_met(std::size_t want, std::vector<std::uint32_t>& out) {
    out.clear();
    Replay replay(*this, levels_.size());
    absl::flat_hash_set<std::uint32_t> seen;
    Replay::Item item{};
    while (out.size() < want && replay.next(levels_.size(), item)) {
        if (seen.insert(item.slot).second) out.push_back(item.slot);
    }
    return !replay.exhausted();
}

std::optional<std::pair<std::uint64_t, std::int64_t>> BulkWalks::small_sum(const graph::VertexColumn& column) const {
    std::uint64_t values = 0;
    unsigned __int128 magnitude = 0;
    __int128 total = 0;
    for (std::uint32_t u = 0; u < n_; ++u) {
        const std::uint64_t cu = c_[u];
        if (cu == 0) continue;
        const std::int32_t v = column.value_at(u);
        if (v == graph::VertexColumn::kNotHeld) {
            if (column.kinds[u] == graph::VertexColumn::kAbsent) continue;
            return std::nullopt;
        }
        values += traversers_at(u);
        // Each term is below 2^95: the magnitudes cannot wrap before they pass the bound.
        magnitude += static_cast<unsigned __int128>(v < 0 ? -std::int64_t{v} : std::int64_t{v}) * cu;
        total += static_cast<__int128>(v) * cu;
        if (magnitude > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    }
    return std::pair<std::uint64_t, std::int64_t>(values, std::int64_t(total));
}

}  // namespace marrowvine::traversal::physical
