// The builder methods of the scoped string steps.
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/map_steps/step_case.hpp"
#include "traversal/step/map_steps/step_length.hpp"
#include "traversal/step/map_steps/step_substring.hpp"
#include "traversal/step/map_steps/step_trim.hpp"

namespace marrowvine::traversal {

namespace {
// Reduces the scope to the flag the steps store; any scope other than local gives false.
bool string_builder_is_local(value::Scope scope) { return scope == value::Scope::local; }
}  // namespace

// Callable only on an rvalue: the step is appended to this traversal, which is then moved into the
// result. Chained calls thus hand one traversal along, and the object called on should not be used
// afterwards.
AnonymousTraversal AnonymousTraversal::l_trim_scoped(value::Scope scope) && {
    push_step(GraphStep::make<map_steps::StepLTrim>("l_trim", string_builder_is_local(scope)));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::r_trim_scoped(value::Scope scope) && {
    push_step(GraphStep::make<map_steps::StepRTrim>("r_trim", string_builder_is_local(scope)));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::trim_scoped(value::Scope scope) && {
    push_step(GraphStep::make<map_steps::StepTrim>("trim", string_builder_is_local(scope)));
    return std::move(*this);
}

// The name given to make() is separate from the step type, so the two have to be kept in agreement
// by hand.
AnonymousTraversal AnonymousTraversal::length_scoped(value::Scope scope) && {
    push_step(GraphStep::make<map_steps::StepLength>("length", string_builder_is_local(scope)));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::to_lower_scoped(value::Scope scope) && {
    push_step(GraphStep::make<map_steps::StepToLower>("to_lower", string_builder_is_local(scope)));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::to_upper_scoped(value::Scope scope) && {
    push_step(GraphStep::make<map_steps::StepToUpper>("to_upper", string_builder_is_local(scope)));
    return std::move(*this);
}

// Start and end are handed to the step unchecked, negative numbers included. An absent end is
// passed on as absent, not turned into a number, so the step can tell it from an end of 0.
AnonymousTraversal AnonymousTraversal::substring_scoped(value::Scope scope, std::int32_t start,
                                                        std::optional<std::int32_t> end) && {
    push_step(GraphStep::make<map_steps::StepSubstring>("substring", string_builder_is_local(scope), start, end));
    return std::move(*this);
}

}  // namespace marrowvine::traversal
