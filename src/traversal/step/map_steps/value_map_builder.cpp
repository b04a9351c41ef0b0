// The value_map() builder method of a traversal level.
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/map_steps/step_value_map.hpp"

namespace marrowvine::traversal {

AnonymousTraversal AnonymousTraversal::value_map_impl(value::PropKeys keys, bool with_tokens) && {
    auto [names, paths] = step::support::PathKeys::split(std::move(keys));
    // with_tokens sets the id and label bits together; zero leaves both off.
    const std::uint8_t tokens = with_tokens ? (map_steps::StepValueMap::kIds | map_steps::StepValueMap::kLabels) : 0;
    push_step(GraphStep::make<map_steps::StepValueMap>("value_map", std::move(names), std::move(paths), tokens));
    // `*this` is an lvalue even in a `&&` method, so the move is needed to pass the level on.
    return std::move(*this);
}

}  // namespace marrowvine::traversal
