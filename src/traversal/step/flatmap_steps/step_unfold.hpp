// element(): the vertex or edge that owns a property; unfold(): one traverser
// per item of a list, entry of a map or record, or position of a path.
#pragma once

#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/element_property.hpp"

namespace marrowvine::traversal::step_unfold {

class StepElement final : public GraphStepFlatMap {
 public:
    void fmt(std::string& out) const override { out += "element()"; }
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepElement>(); }
};

class StepUnfold final : public GraphStepFlatMap {
 public:
    void fmt(std::string& out) const override { out += "unfold()"; }
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepUnfold>(); }
};

// Appends the items or entries of a property map, an array or a value map.
void unfold_stored(value::ElementProperty value, PathRef path, std::uint64_t bulk, SackRef sack,
                   std::vector<Traverser>& out);

}  // namespace marrowvine::traversal::step_unfold
