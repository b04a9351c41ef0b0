// A map() or local() whose child ends in fold(), read only by the count(Scope.local) right after it
// (folded_count): each traverser's list would hold the child's outputs, so its length is the
// count of those outputs, made straight down the child's steps as a count()-tailed child run
// makes it, and no output or list is made. The run declines wherever the plain run could fail
// or stop: a child step that fails, an expansion the fold's batch would hold past the traverser
// limit or the memory budget, the deadline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/executor_support.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::physical {

// A fold() of no seed at `step` as a barrier fold, for a fold that hands it its inputs in the
// plain run's order; null for any other step.
std::unique_ptr<BarrierFold> listing_fold(const GraphStep& step);

// The child of a map() or of a local() at `step`: each runs it on one unit of a traverser, and
// with a fold() closing it, each traverser gets one list. Null for any other step.
const AnonymousTraversal* folding_child(const GraphStep& step);

// Whether a folded count may start at list place `i`: a map() or local() of a child with no side effects
// whose steps before its closing fold() (no seed) take the count()-tailed shape of a direct
// child run, no child step drawing from the generator; then count(Scope.local), with no
// modulator after either and no count() after the count; neither step keeping paths after it.
bool folded_count_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The map() at the call's step and the count(Scope.local) after it, run over `batch` in place:
// false when it declines (the batch is then as it was).
bool run_folded_count(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch);

// The length of the list a fold() makes of one key's stored values on a walk fold's slots, read
// from the key's column: what a values(key).fold() read only by the count(Scope.local) after it
// counts.
// The values of `key` the vertices in `slots` hold, each counted as often as its slot's bulk
// (`bulks` empty: once), where fold() copies every one of them out as often within the run's
// limits, as that step checks before it copies: where some bulk is not 1, every value must be an
// integer (a vertex's copy estimated at no bytes beyond its traverser's) and the whole within
// the expansion limits and the memory budget. The deadline is sampled once a slot, then once a
// copied value where a bulk is not 1. None where a check fails or the count passes 2^64: the
// plain run then answers.
std::optional<std::uint64_t> listed_count(TraverserContext& ctx, const graph::TraversalGraph& g,
                                          const value::ResolvedKey& key, std::span<const std::uint32_t> slots,
                                          std::span<const std::uint64_t> bulks);

}  // namespace marrowvine::traversal::physical
