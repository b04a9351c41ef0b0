// fold() and fold(seed, Operator): one answer holding the list of the input
// values (each repeated by its bulk), or the seed combined with each of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/bulk.hpp"
#include "traversal/step/step.hpp"
#include "value/element_property.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal::step_fold {

struct FoldSeed {
    value::ElementProperty seed;
    value::Operator op = value::Operator::sum;
};

class StepFold final : public GraphStepBarrier {
 public:
    explicit StepFold(std::optional<FoldSeed> seed = std::nullopt) : seed_(std::move(seed)) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool always_emits() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepFold>(*this); }
    bool seeded() const { return seed_.has_value(); }

 private:
    std::optional<FoldSeed> seed_;
};

GraphStep fold_step(std::optional<FoldSeed> seed = std::nullopt);

// The run's limits on materialising bulks, read from its options.
ExpansionLimits run_limits(const TraverserContext& ctx);

}  // namespace marrowvine::traversal::step_fold
