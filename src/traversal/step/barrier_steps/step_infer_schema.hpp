// infer_schema(): the schema inferred from the vertices and edges that reach the
// step (a property stands for its owning element), emitted as one schema value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_infer_schema {

class StepInferSchema final : public GraphStepBarrier {
 public:
    void fmt(std::string& out) const override { out += "infer_schema()"; }
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(StepAccess{error::ActionKind::Read, error::ResourceKind::Schema, {}, {}});
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepInferSchema>(); }
};

GraphStep infer_schema_step();

}  // namespace marrowvine::traversal::step_infer_schema
