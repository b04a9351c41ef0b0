#include "traversal/step/map_steps/step_constant.hpp"

#include "traversal/step/literal_values.hpp"

namespace marrowvine::traversal::map_steps {

void StepConstant::fmt(std::string& out) const {
    out += "constant(";
    literal::write_literal(out, value_);
    out += ')';
}

TResult<TraverserValue> StepConstant::process(TraverserContext&, const Traverser&) const {
    return TraverserValue::from(value_);
}

TResult<TraverserValue> StepIdentity::process(TraverserContext&, const Traverser& t) const { return t.value.clone(); }

TResult<std::optional<Traverser>> StepIdentity::process_filter(TraverserContext&, Traverser t) const {
    return std::optional<Traverser>(std::move(t));
}

}  // namespace marrowvine::traversal::map_steps
