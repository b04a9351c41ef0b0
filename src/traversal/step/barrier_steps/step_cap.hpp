// cap(): ends a stream with the current contents of named side effects,
// whatever reached it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_cap {

// One key gives that side effect itself; any other number of keys a map from
// key to side effect in the order written.
class StepCap final : public GraphStepBarrier {
 public:
    // No list is a cap() that cannot run; lowering always gives one.
    explicit StepCap(std::optional<std::vector<std::string>> keys) : keys_(std::move(keys)) {}

    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool always_emits() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCap>(*this); }

    const std::optional<std::vector<std::string>>& keys() const { return keys_; }

 private:
    std::optional<std::vector<std::string>> keys_;
};

}  // namespace marrowvine::traversal::step_cap
