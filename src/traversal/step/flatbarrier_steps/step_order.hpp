// order() over the whole stream: sort keys per by() clause, an optional
// shuffle with the run's generator, then a stable sort by the clauses after
// the last shuffle. Traversers leave unchanged, bulks included.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/step/support/order_clauses.hpp"

namespace marrowvine::traversal::step_order {

class StepOrder final : public GraphStepFlatBarrier {
 public:
    const StepOrder* as_order() const override { return this; }
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    // The first n of the sorted stream, selected without sorting the rest.
    TResult<std::vector<Traverser>> process_leading(TraverserContext& ctx, std::vector<Traverser> batch,
                                                    std::uint64_t n) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return clauses_.traversals_mut(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool selects_among_batch() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepOrder>(*this); }

    const step::support::OrderClauses& clauses() const { return clauses_; }
    // Whether the step sorts values by themselves (no projection, no shuffle),
    // so that plain integer values sort by their number alone: none when it
    // does not, else whether it sorts descending.
    std::optional<bool> sorts_values_by_number() const;
    // The one projection the step sorts by (one by() clause, no shuffle), and
    // whether it sorts descending: none for any other sort.
    std::optional<std::pair<const By*, bool>> sorts_by_one_key() const;
    // The projections the step sorts by, in clause order, each with whether it sorts
    // descending, where every clause has one and none shuffles: none for any other sort.
    std::optional<std::vector<std::pair<const By*, bool>>> sorts_by_keys() const;

 private:
    TResult<std::vector<Traverser>> sorted(TraverserContext& ctx, std::vector<Traverser> batch,
                                           std::uint64_t keep) const;

    step::support::OrderClauses clauses_;
};

GraphStep order_step();

}  // namespace marrowvine::traversal::step_order
