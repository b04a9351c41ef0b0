// count() closing a traversal that a benchmark builds step by step.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"

namespace marrowvine::bench {

class CountStep final : public traversal::GraphStepCount {
 public:
    void fmt(std::string& out) const override { out += "count()"; }
    std::unique_ptr<traversal::StepBase> clone_box() const override { return std::make_unique<CountStep>(); }
};

}  // namespace marrowvine::bench
