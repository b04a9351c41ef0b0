// count() closing a traversal that a benchmark builds step by step.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::bench {

class CountStep final : public traversal::GraphStepCount {
 public:
    void fmt(std::string& out) const override { out += "count()"; }
    std::unique_ptr<traversal::StepBase> clone_box() const override { return std::make_unique<CountStep>(); }
};

// Runs `steps` then count() on `store`; throws when the run fails.
inline std::uint64_t run_count(const graph::TraversalGraph& store, std::vector<traversal::GraphStep> steps) {
    traversal::TraversalGraphRun run(store);
    traversal::GraphTraversalSource s(run);
    for (auto& step : steps) s.steps.push_back(std::move(step));
    s.steps.push_back(traversal::GraphStep::make<CountStep>("count"));
    auto out = s.run();
    if (!out.result || out.result->size() != 1) throw std::runtime_error("the traversal failed");
    return std::uint64_t((*out.result)[0].value.as<value::tv::Computed>()->value.number().as_int());
}

}  // namespace marrowvine::bench
