// The one-value map steps: id, label, labels, key, value, constant, identity,
// sack, loops, map and math, and sack(Operator), which folds into the sack.
#include <memory>
#include <string>

#include "script/lower/lower_rules.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_key_value.hpp"
#include "traversal/step/map_steps/step_loops.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_sack.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace map_steps = traversal::map_steps;

// Like the other rules here that leave the recorded step unnamed, this one has no arguments to
// carry over and just appends a fixed step.
void label(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepLabel>("label"));
}

void labels(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepLabels>("labels"));
}

void id(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepId>("id"));
}

// The step is really appended and not dropped as a no-op, so it takes a place in level.steps like
// the others.
void identity(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepIdentity>("identity"));
}

// Reads the sack. sack_with below uses the same step name "sack" for another type, so code that
// needs to tell them apart has to look at the type.
void sack(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepSack>("sack"));
}

void key(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepKey>("key"));
}

// The function shares its name with the namespace value. Uses such as value::Scope still work in
// this namespace, because lookup of a name before :: skips functions.
void value(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepValue>("value"));
}

void constant(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepConstant>("constant", s.as<step::Constant>()->value));
}

// A malformed expression lowers all the same: the step keeps the parse error
// and reports it when the traversal is checked or runs.
void math(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // The explicit std::string makes an owned copy, so the step does not depend on the recorded
    // script's lifetime.
    append(level, GraphStep::make<traversal::step_math::StepMath>("math", std::string(s.as<step::Math>()->expression)));
}

void loops(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& name = s.as<step::Loops>()->name;
    // A null pointer stands for loops() without a name. The conditional mixes a shared_ptr with
    // nullptr, and its common type is the shared_ptr, so auto deduces the pointer type the step
    // takes. repeat encodes its optional name in the same way.
    auto shared = name ? std::make_shared<const std::string>(name->str()) : nullptr;
    append(level, GraphStep::make<map_steps::StepLoops>("loops", std::move(shared)));
}

void map(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // The branch is lowered to a complete child before the step is made, then moved in, so the
    // step owns it.
    AnonymousTraversal child = lower_child(s.as<step::Map>()->branch);
    append(level, GraphStep::make<map_steps::StepMap>("map", std::move(child)));
}

// Builds the step that carries the recorded operator.
void sack_with(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level,
           GraphStep::make<traversal::step_sack_value::StepSackValue>("sack", s.as<step::SackWith>()->operator_));
}

}  // namespace marrowvine::script::lower::rules
