/*
 * Builds the step record through which count() enters a plan.
 */
#include "traversal/step/barrier_steps/step_count.hpp"

namespace marrowvine::traversal::step_count {

GraphStep count_step() { return GraphStep::make<StepCount>("count"); }

}  // namespace marrowvine::traversal::step_count
