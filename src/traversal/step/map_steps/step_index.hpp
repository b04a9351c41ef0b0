// index(): the items of one collection paired with their positions, as
// [item, index] lists or, with the map indexer, as a map from index to item.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "traversal/step/map_steps/step_local_collection.hpp"

namespace marrowvine::traversal::map_steps {

class StepIndex final : public LocalValueStep {
 public:
    void fmt(std::string& out) const override;
    std::optional<std::string> push_with_option(WithOption option) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepIndex>(*this); }

 protected:
    TResult<TraverserValue> apply(TraverserContext& ctx, TraverserValue v) const override;

 private:
    bool as_map_ = false;
};

}  // namespace marrowvine::traversal::map_steps
