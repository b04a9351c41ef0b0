// group(key) and group_count(key): every traverser is grouped into the group
// map under the side-effect key and passes on. Grouping is that of the barrier
// form; group steps naming one key share its map.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {
class GroupBucket;
}

namespace marrowvine::traversal::step_group_side_effect {

class StepGroupSideEffect final : public GraphStepSideEffect {
 public:
    StepGroupSideEffect(std::string key, bool is_count) : key_(std::move(key)), is_count_(is_count) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, const Traverser& t) const override;
    Status finish_batch(TraverserContext& ctx) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    std::optional<std::string> declares_side_effect_key() const override { return key_; }
    void declare_side_effect(TraverserContext& ctx) const override;
    bool produces_unknown_keys() const override { return !is_count_; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepGroupSideEffect>(*this); }

    // The group map under the key, made when absent; another kind fails.
    TResult<GroupBucket*> bucket(TraverserContext& ctx) const;
    BoxedError mixed_slots() const;

 private:
    std::string_view name() const { return is_count_ ? "group_count" : "group"; }
    const By& key_by() const;
    const By& value_by() const;
    std::vector<By> by_args_;
    std::string key_;
    ByModulatorCheck by_check_;
    bool is_count_;
};

GraphStep group_side_effect_step(std::string key, bool is_count);

}  // namespace marrowvine::traversal::step_group_side_effect
