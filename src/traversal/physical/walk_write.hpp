// A walk whose ends only a write reads (walk_write): a one-hop walk from vertices (out(), in(),
// both() and their _e forms, with or without labels) whose ends go to a property() of a constant
// key read only by the count() right after it, to a side_effect() of such a property() read only
// by that count(), or to a properties() of named keys read only by a drop(). The walk's ends are
// kept as slots in the walk's order, with no traverser made, and handed to the write one by one.
// A property() or side_effect() that ends the level (its outputs are the level's), or whose outputs
// go to a values() of one key and a reduction after it, over a walk to vertices hands the ends on
// afterwards, each the vertex traverser the walk would have made. Before a values() and a
// reduction (with no count() after it) each end's value is read once every end is written and
// folded by the reduction's own fold, with the two steps' checks and ticks; where the fold will
// not take a value as stored, the ends are handed on and the two steps run plainly. A
// drop of keys that no vertex holds counts the walk's ends and reads none.
//
// Why it gives the plain answer: the plain walk runs over its whole batch before the write sees
// any end, so the operator walks the whole batch first too, with the walk's ticks (one per start,
// then one per end it makes) and, past the traverser limit, the walk's own failure once it is
// done, before anything is written. The write then takes each end as the plain step takes its
// traverser: the step's entry check, its ticks, its writer or dropper (the same objects the plain
// batch runs use: their undo records, checks and errors are theirs), so every change, failure and
// its place is the plain run's. Each end is written through the handle the walk would have made
// (its slot's generation, read at the write, which nothing between changes). The count() after
// a write is handed the number of ends, as the write's fused count is.
//
// It declines, before anything is written and with its ticks given back, where the plain steps
// could meet something it does not make: a start that is not a vertex of bulk 1, a path or a
// memory budget to keep, a profiled or traced run (whose rows and events show each step), a
// write with no batch writer for the run (a computed key, a cardinality, a path key, a read-only
// store), a side_effect() whose child the effect write would not take, fewer ends than it takes,
// an edge end without a property map before a drop (the plain properties() fails on it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether a walk write may start at list place `i`: the walk, then right after it (no modulator
// between, no path kept) a property() or a side_effect() read only by a count() right after it,
// by a values() of one key and a reduction, or ending the level, or a properties() and drop()
// the property drop takes.
bool walk_write_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

struct WalkWritten {
    // The next batch: the count's one traverser, the ends written where the write ends the
    // level or is read by a values() and a reduction, the reduction's answer, or empty after a drop.
    std::vector<Traverser> batch;
    // The list places the run covered, from the walk's.
    std::size_t covered = 0;
    // The count() after the write is handed `count` (the write's fused count).
    bool counted = false;
    std::uint64_t count = 0;
};

// The walk at the call's step and the write after it, over `batch`: none when it declines (the
// batch is then as it was, and the ticks it took are the caller's to give back).
std::optional<TResult<WalkWritten>> run_walk_write(TraverserContext& ctx, const executor::StepCall& call,
                                                   std::span<const PathRequirement> path_plan,
                                                   std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
