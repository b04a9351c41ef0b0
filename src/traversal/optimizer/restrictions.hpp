// The pre-run permission state of a traversal source: declared requests, the
// authorizer, the option values in force and the waiver switch.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traversal/option_map.hpp"
#include "traversal/failure.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::graph::authorization {
class Authorizer;
}  // namespace marrowvine::graph::authorization

namespace marrowvine::traversal {

using Authorizer = graph::authorization::Authorizer;

// What the authorizer says of one access a step implies: none when allowed, else its reason.
std::optional<std::string> refusal(const Authorizer& authorizer, const StepAccess& request);

struct Restrictions {
    std::vector<std::pair<std::string, StepAccess>> declared;
    std::shared_ptr<const Authorizer> authorizer;
    std::shared_ptr<const OptionMap> options_in_force;
    bool waiver = false;

    Status authorize(std::string_view operation, const StepAccess& request) const;
    Status authorize_once(std::vector<StepAccess>& granted, std::string_view operation,
                          const StepAccess& request) const;
    // Every step and every step of its child traversals; the first refusal.
    Status check_steps(std::vector<GraphStep>& steps, std::vector<StepAccess>& granted) const;
    // True for a step whose own accesses the authorizer refuses.
    bool check(const GraphStep& step) const;
};

// Access for setting an option: Update on Option(key).
StepAccess option_access(std::string_view key);

}  // namespace marrowvine::traversal
