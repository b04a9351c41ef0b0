// properties(): property objects of an element; and the key-path forms of
// values() and properties(), whose keys may be JSON paths into property values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/step.hpp"
#include "value/prop_key.hpp"

namespace marrowvine::traversal::step_properties {

// On a vertex or an edge the step emits property references marked as
// property objects; the value is read where it is used.
class StepProperties final : public GraphStepFlatMap {
 public:
    explicit StepProperties(std::optional<std::vector<std::string>> keys = std::nullopt);

    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    bool produces_unknown_keys() const override { return true; }
    bool reads_properties() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepProperties>(*this); }

    const std::optional<std::vector<std::string>>& keys() const { return keys_; }
    // The named keys in the step's order, each numbered as it is now; empty with no list.
    std::vector<value::ResolvedKey> resolved_keys() const;

 private:
    std::optional<std::vector<std::string>> keys_;
    // The keys' numbers when the step was made (none for a key not yet numbered then).
    std::vector<value::KeyId> key_ids_;
};

GraphStep properties_step(value::PropKeys keys);

}  // namespace marrowvine::traversal::step_properties

namespace marrowvine::traversal::step_values_path {

// One key argument: a plain name runs the plain step on that one name; a path reads below the value.
struct KeyPlan {
    value::PropKey key;
    std::optional<step_values::StepValues> plain_values;
    std::optional<step_properties::StepProperties> plain_properties;
};

std::vector<KeyPlan> plan_values(std::vector<value::PropKey> keys);

class StepValuesKeys final : public GraphStepFlatMap {
 public:
    explicit StepValuesKeys(std::vector<KeyPlan> plans) : plans_(std::move(plans)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepValuesKeys>(*this); }

 private:
    std::vector<KeyPlan> plans_;
};

class StepPropertiesKeys final : public GraphStepFlatMap {
 public:
    explicit StepPropertiesKeys(std::vector<KeyPlan> plans) : plans_(std::move(plans)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepPropertiesKeys>(*this); }

 private:
    std::vector<KeyPlan> plans_;
};

}  // namespace marrowvine::traversal::step_values_path
