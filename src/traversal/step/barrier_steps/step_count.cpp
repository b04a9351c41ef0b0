#include "traversal/step/barrier_steps/step_count.hpp"

namespace marrowvine::traversal::step_count {

GraphStep count_step() { return GraphStep::make<StepCount>(StepKind::Count, "count"); }

}  // namespace marrowvine::traversal::step_count
