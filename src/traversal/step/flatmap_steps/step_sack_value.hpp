// sack(Operator): folds one operand per traverser into its sack. The operand is
// what the step's single by() gives, or the traverser's own value.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal::step_sack_value {

class StepSackValue final : public GraphStepFlatMap {
 public:
    explicit StepSackValue(value::Operator op) : operator_(op) {}

    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    // The one output is the traverser with its sack merged; a by() giving nothing drops it.
    bool updates_in_place() const override { return true; }
    TResult<bool> process_in_place(TraverserContext& ctx, Traverser& t) const override;
    // Takes every by(); an unusable or second one is remembered and raised when the step runs.
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    // The sack changes, the position does not: no new path step.
    bool extends_path() const override { return false; }
    // A by(key) operand is read from the traverser's own property map.
    bool reads_properties() const override { return by_ && by_->as<By::Property>(); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSackValue>(*this); }

    value::Operator op() const { return operator_; }
    const std::optional<By>& by() const { return by_; }
    // The key an arithmetic sack(Operator.sum/minus/mult/div).by(key) merges, its one by()
    // usable; none for any other form.
    std::optional<std::string_view> arithmetic_key() const;

 private:
    std::optional<By> by_;
    ByModulatorCheck by_check_;
    value::Operator operator_;
};

}  // namespace marrowvine::traversal::step_sack_value
