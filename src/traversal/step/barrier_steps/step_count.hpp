// count(): a marker step. The executor counts the traversers that reach it,
// bulk included, and emits the number; the step object only names itself.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_count {

class StepCount final : public GraphStepCount {
 public:
    void fmt(std::string& out) const override { out += "count()"; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCount>(); }
    bool keeps_no_run_state() const override { return true; }
};

// The "count" step record.
GraphStep count_step();

}  // namespace marrowvine::traversal::step_count
