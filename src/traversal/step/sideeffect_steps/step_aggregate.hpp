// aggregate(key) and store(key): every traverser adds its value, or its by()
// projection, to the side effect under the key and passes on. aggregate folds
// a reduced side effect at the end of each batch, store after each traverser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_aggregate {

// Adds a value with bulk n to the side effect under the key.
Status push_side_effect_n(TraverserContext& ctx, const std::string& key, TraverserValue value, std::uint64_t n,
                          std::string_view step);
// Folds the pending values of a reduced side effect into its result.
Status flush_reduced(TraverserContext& ctx, const std::string& key);

class StepAggregate final : public GraphStepSideEffect {
 public:
    StepAggregate(std::string key, bool is_store) : key_(std::move(key)), is_store_(is_store) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, const Traverser& t) const override;
    Status process_each(TraverserContext& ctx, std::span<const Traverser> batch) const override;
    Status finish_batch(TraverserContext& ctx) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    std::optional<std::string> declares_side_effect_key() const override { return key_; }
    void declare_side_effect(TraverserContext& ctx) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepAggregate>(*this); }

    // store() with no by(): each traverser adds its own value under the key.
    bool stores_values() const { return is_store_ && !by_arg_; }
    // aggregate() or store() with no by(): each traverser adds its own value.
    bool adds_own_values() const { return !by_arg_; }
    const std::string& key() const { return key_; }

 private:
    std::string_view name() const { return is_store_ ? "store" : "aggregate"; }
    std::optional<By> by_arg_;
    std::string key_;
    ByModulatorCheck by_check_;
    bool is_store_;
};

GraphStep aggregate_step(std::string key, bool is_store);

}  // namespace marrowvine::traversal::step_aggregate
