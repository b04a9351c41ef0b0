#pragma once
// The engine steps both traversal benchmarks build by hand.

#include <optional>

#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

namespace bench_steps {

using marrowvine::traversal::GraphStep;
using marrowvine::traversal::LabelList;
using marrowvine::traversal::StepKind;

inline GraphStep v(std::optional<LabelList> ids = std::nullopt) {
    return GraphStep::make<marrowvine::traversal::StepV>("v", std::move(ids));
}
inline GraphStep out() {
    return GraphStep::make<marrowvine::traversal::step::navigation::StepOut>("out");
}

}  // namespace bench_steps
