// Bulk walks: a run of walks to vertices, filters of one vertex at a time, lazy barriers and
// dedup() carried as a count per vertex slot instead of a list of the walks' ends. Level k+1's
// count of a vertex is the sum of level k's counts over the entries that reach it, so each
// level costs one pass over the edges of the vertices reached, whatever the number of walks.
// The walk fold switches to it where its list has grown large and only a tail that reads
// counts is left (walk_fold.cpp): count(), dedup() then count(), a group_count(), a sum() of
// small integers.
//
// Two counts are kept per slot: the traversers the plain run holds there and the bulk they
// carry. They are equal until a lazy barrier merges; after one the traversers are one a slot.
// Every level's length (the traversers) is known before the next begins, so the plain run's
// limits are asked of it as that run asks them, and the run goes on only where they pass.
// Whether a lazy barrier merges hangs on the leading traversers of its batch in the plain
// run's order: those are walked again from the start, in order, as far as the barrier's
// sample reads, through the verdicts and merged bulks this run kept for each level.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::navigation {
class VertexWalkStep;
}
namespace marrowvine::traversal::step_barrier {
class StepLazyBarrier;
}

namespace marrowvine::traversal::physical {

class BulkWalks {
 public:
    // On: the run goes on. Plain: the plain run meets a limit or the deadline here, or a bulk
    // past 2^64 (the fold declines and that run meets it). Off: this run cannot say (the
    // caller goes on its own way from where it switched).
    enum class Go : std::uint8_t { On, Plain, Off };

    BulkWalks(TraverserContext& ctx, const graph::TraversalGraph& g);
    ~BulkWalks();
    BulkWalks(const BulkWalks&) = delete;
    BulkWalks& operator=(const BulkWalks&) = delete;

    // The plain run's batch as slots in its order, entry i one traverser of bulk bulks[i]
    // (`bulks` empty: 1). The spans must outlive this object: a barrier walks them again.
    void start(std::span<const std::uint32_t> slots, std::span<const std::uint64_t> bulks);

    // A walk to vertices, whose output the plain run holds (its limits apply).
    Go walk(const step::navigation::VertexWalkStep& w);
    // A filter of one vertex at a time: `keep` keeps, in order, the slots of the list it is
    // handed that pass, false where it fails; `held`: the plain run holds its output.
    template <class Keep>
    Go filter(Keep&& keep, bool held) {
        reached(scratch_);
        kept_ = scratch_;
        if (!keep(kept_)) return Go::Off;
        return filtered(held);
    }
    Go barrier(const step_barrier::StepLazyBarrier& b);
    Go dedup(bool held);

    // The traversers the slots stand for, and their bulk; none past 2^64.
    std::uint64_t length() const { return length_; }
    std::optional<std::uint64_t> units() const;
    // The slots reached.
    std::uint64_t distinct() const;
    // The ends of a last walk `w` whose ends only a count() reads: their bulk, none past 2^64.
    std::optional<std::uint64_t> count_walk(const step::navigation::VertexWalkStep& w);
    // The slots reached, in slot order, and the bulk of each.
    void reached(std::vector<std::uint32_t>& slots) const;
    std::uint64_t bulk_at(std::uint32_t slot) const { return c_[slot]; }
    std::uint64_t traversers_at(std::uint32_t slot) const { return same_ ? c_[slot] : t_[slot]; }
    // The first `want` distinct slots the plain run's last batch holds, in its order (fewer
    // where it holds fewer); false where finding them would cost too much.
    bool first_met(std::size_t want, std::vector<std::uint32_t>& out);
    // The sum of the small integers the column holds for the slots reached, each times its
    // bulk, and the number of values (traversers that hold one); none where a slot holds any
    // other value or the sum might pass the largest integer in some order of adding.
    std::optional<std::pair<std::uint64_t, std::int64_t>> small_sum(const graph::VertexColumn& column) const;

    // Whether a lazy barrier combined traversers (the plain run is bulked from there on).
    bool merged() const { return merged_; }

    // Where the count per slot pays: a batch of `length` traversers out of the store's slots.
    static bool pays(const graph::TraversalGraph& g, std::uint64_t length);

 private:
    struct Level;
    class Replay;

    Go filtered(bool held);
    bool checked(std::uint64_t length) const;
    bool sample(std::uint64_t n) const;
    template <bool kTwo>
    bool push(const step::navigation::VertexWalkStep& w, std::uint64_t& total);

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    std::uint32_t n_ = 0;  // the store's vertex slots
    std::span<const std::uint32_t> start_slots_;
    std::span<const std::uint64_t> start_bulks_;
    // Per slot: the bulk (c_) and the traversers (t_, read only where !same_).
    std::vector<std::uint64_t> c_, t_, next_c_, next_t_;
    bool same_ = true;
    bool merged_ = false;
    std::uint64_t length_ = 0;
    // What each level did, for walking the plain run's order again.
    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<std::uint32_t> scratch_, kept_;
};

}  // namespace marrowvine::traversal::physical
