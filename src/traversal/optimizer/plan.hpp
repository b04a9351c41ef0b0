// The optimizer's result for one level: where each plan step came from and the
// user's form of the steps a rule changed. Used for error frames.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal {

struct StepOrigin {
    std::uint32_t user_position = 0;
    std::vector<std::uint32_t> merged;

    // Appends the other origin's position, then its merged positions.
    void merge(StepOrigin other);
    // Own and merged user positions, ascending, without duplicates.
    std::vector<std::uint32_t> positions() const;
};

// A user step as it was written, before a rule changed it.
using Rewritten = std::variant<std::string, GraphStep>;

struct LevelPlan {
    std::vector<StepOrigin> origins;
    std::vector<std::pair<std::uint32_t, Rewritten>> rewritten;
    std::uint32_t user_step_count = 0;
};

}  // namespace marrowvine::traversal
