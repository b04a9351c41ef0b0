// subgraph(key): records the edges that reach it (or own the properties that
// do) in the subgraph side effect under the key; with a target graph seeded by
// with_side_effect(key, graph) the edges are copied into it after each batch.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_subgraph {

class StepSubgraph final : public GraphStepSideEffect {
 public:
    explicit StepSubgraph(std::string key) : key_(std::move(key)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, const Traverser& t) const override;
    Status finish_batch(TraverserContext& ctx) const override;
    std::optional<std::string> declares_side_effect_key() const override { return key_; }
    void declare_side_effect(TraverserContext& ctx) const override;
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Read, ElementKind::Vertex));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSubgraph>(*this); }

 private:
    std::string key_;
};

GraphStep subgraph_step(std::string key);

}  // namespace marrowvine::traversal::step_subgraph
