// A properties() of named keys whose references only the drop() right after it reads
// (property_drop): each vertex's or edge's keys are dropped where the step finds them, in the
// order the step would hand them on, and no reference is made. The two steps take one pass over
// the elements instead of one each, and the drop itself is the store's, so the changes, their undo
// records and their failures are the plain drop()'s. The run declines, before it drops anything,
// wherever the plain steps could meet something between them: a batch of other values than
// vertices alone or edges alone, an edge without a property map (the plain properties() fails on
// it), a memory budget, more references than the traverser limit admits, no store it may write.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether a property drop may start at list place `i`: a properties() of named keys, then drop()
// right after it with no modulator between, neither keeping paths, and no count() or modulator
// after the drop().
bool property_drop_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The properties() at the call's step and the drop() after it, run over `batch`: none when it
// declines (the batch is then as it was), else what the drop() met; done, the batch is empty.
std::optional<Status> run_property_drop(TraverserContext& ctx, const executor::StepCall& call,
                                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
