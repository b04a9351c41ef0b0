// The optimizer's result for one level: where each plan step came from and the
// user's form of the steps a rule changed. Used for error frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal {

struct StepOrigin {
    std::uint32_t user_position = 0;
    // Mostly one or two steps folded in: kept in the origin.
    absl::InlinedVector<std::uint32_t, 2> merged;

    // Appends the other origin's position, then its merged positions.
    void merge(StepOrigin other);
    // Own and merged user positions, ascending, without duplicates.
    std::vector<std::uint32_t> positions() const;
};

// The user's form of a step a rule changed in place: a copy of the step as it
// was, rendered only when an error names it.
struct UserForm {
    GraphStep step;
};

// A user step as it was written, before a rule changed it: its text, a step a
// rule removed, or the copy of a step a rule changed.
using Rewritten = std::variant<std::string, GraphStep, UserForm>;

// The text of a remembered user form (text or copy); none for a removed step.
inline std::optional<std::string> user_text(const Rewritten& r) {
    if (const auto* text = std::get_if<std::string>(&r)) return *text;
    if (const auto* form = std::get_if<UserForm>(&r)) return form->step.get_name();
    return std::nullopt;
}

// Most levels are short and a rule changes few of their steps: both lists
// mostly stay in the plan itself.
struct LevelPlan {
    absl::InlinedVector<StepOrigin, 4> origins;
    absl::InlinedVector<std::pair<std::uint32_t, Rewritten>, 2> rewritten;
    std::uint32_t user_step_count = 0;
};

}  // namespace marrowvine::traversal
