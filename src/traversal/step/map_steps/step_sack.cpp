#include "traversal/step/map_steps/step_sack.hpp"

#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {

TResult<TraverserValue> StepSack::process(TraverserContext& ctx, const Traverser& t) const {
    // A list or map sack stays one computed value; it is not spread into a traverser list.
    return TraverserValue(value::tv::Computed{ctx.sacks.get(t.sack), {}});
}

}  // namespace marrowvine::traversal::map_steps
