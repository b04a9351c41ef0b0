// A tail() over a start scan whose order the scan itself defines, through at most a values() of
// one key (scan_tail): the scan is read from its end (every vertex in slot order, or the members of
// one label in the label index's order), each vertex taken through the values() until the tail has
// its results, which are handed on in scan order. The plain run checks the scan's whole batch,
// whose length the graph's counts tell; the values() gives at most one result a vertex and fails
// on none, so its batch is no longer. Planned once with the level (plan.hpp marks the scan); it
// declines, leaving the batch as it was, where those checks would fail or the graph is no store.
// Where the store keeps the key's vertex column and the column key read is allowed, the values()
// is told from the column which vertices hold the key (physical/column_keys.hpp), making each the
// same reference to the vertex's property that values() makes; a value the column does not hold
// goes through the values() itself. A sum() right after such a tail (outside a profiled run) adds
// the numbers the column holds in scan order by its own fold, no reference made; any other value
// leaves the whole run to the steps.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether a scan tail may start at list place `i`: a vertex scan of every vertex or of one
// label, with no ids or property filters, perhaps a values() of one key, then a tail(), no
// path kept and no modulator or count() after any of them.
bool scan_tail_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The steps from the scan at the call's step through its tail(), read from the scan's end,
// where the level starts with no traverser given; none where it declines.
std::optional<executor::SinkOutcome> run_scan_tail(TraverserContext& ctx, const executor::StepCall& call,
                                                   const std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
