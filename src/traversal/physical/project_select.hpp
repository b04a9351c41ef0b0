// A project() read only by the select() of one of its keys right after it (project_select):
// each traverser's value is that key's by() projection, and no record is made. The by()s of
// the other keys are not run, so the plan takes only those that read a key, the label or the
// id of the element at hand, and the run declines wherever one of them could fail or the
// selected one yields nothing (the select() then looks elsewhere): at a value that is no live
// vertex or edge.
#pragma once

#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether `by` reads what an element holds (a key, T.label, T.id): on a live vertex or edge it
// cannot fail, and it reads the same for every traverser at that element while a step runs.
bool reads_element(const By& by);

// Whether a project select may start at list place `i`: a project() of distinct keys, then
// select() of one of them with no by(), neither keeping paths after it, no modulator or
// count() after the select(); the other keys' by()s each read a key, T.label or T.id.
bool project_select_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The by() that gives the selected key's value in a project select at list place `i` (one
// project_select_at() takes); null where the key takes no by() and its value is the element.
const By* selected_by(std::span<const GraphStep> steps, std::size_t i);

// The project() at the call's step and the select() after it, run over `batch` in place:
// false when it declines (the batch is then as it was).
bool run_project_select(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
