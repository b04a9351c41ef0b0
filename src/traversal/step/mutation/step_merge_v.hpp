// merge_v(): the upsert of vertices. Each traverser finds the vertices its
// merge map describes and passes them on (after writing the onMatch map), or
// creates one from the merge map completed by the onCreate map.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traversal/step/mutation/merge_map.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step::mutation {

// The reporting order of the problems a merge step keeps: its argument, then its options.
enum class MergeSlot : std::uint8_t { Merge = 0, OnCreate = 1, OnMatch = 2, OutV = 3, InV = 4 };

class StepMergeV final : public GraphStepSideEffectMut, public MergeStep {
 public:
    StepMergeV(merge_map::MergeArg merge, std::optional<merge_map::MergeProblem> problem, bool start)
        : merge_(std::move(merge)), start_(start) {
        problems_[0] = std::move(problem);
    }

    void fmt(std::string& out) const override;
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    bool extends_path() const override { return true; }
    MergeStep* as_merge_mut() override { return this; }
    std::optional<BoxedError> plan_check() const override;
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Create, ElementKind::Vertex)) ||
               visit(data_access(error::ActionKind::Update, ElementKind::Vertex));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepMergeV>(*this); }

    void set_option(merge_map::Merge token, merge_map::MergeInput input,
                    std::optional<merge_map::Cardinality> cardinality) override;

 private:
    merge_map::MergeArg merge_;
    std::optional<merge_map::MergeOption> on_create_;
    std::optional<merge_map::MergeOption> on_match_;
    // Merge argument, onCreate, onMatch, and a misplaced outV/inV option.
    std::array<std::optional<merge_map::MergeProblem>, 4> problems_;
    bool start_;
};

// The emitted traversers of a merge step that fails when a process() caller
// asks for exactly one.
TResult<Traverser> single_output(TResult<std::vector<Traverser>> out, std::string_view step);

// What merge_v() and merge_e() do alike, on the parts each keeps.
namespace merge_common {

// "step(merge)" and its onCreate and onMatch options; the lookup is written by lookup().
void fmt_head(std::string& out, std::string_view step, const merge_map::MergeArg& merge,
              const std::optional<merge_map::MergeOption>& on_create,
              const std::optional<merge_map::MergeOption>& on_match);
void fmt_lookup(std::string& out, const merge_map::MergeArg& merge, merge_map::MergeKind kind);

// The traversals of the merge argument and of the onCreate and onMatch options.
std::vector<AnonymousTraversal*> children(merge_map::MergeArg& merge, std::optional<merge_map::MergeOption>& on_create,
                                          std::optional<merge_map::MergeOption>& on_match);

// The first problem kept in reporting order, else a literal onCreate map overriding the literal
// merge map.
std::optional<BoxedError> plan_check(std::span<const std::optional<merge_map::MergeProblem>> problems,
                                     merge_map::MergeKind kind, const merge_map::MergeArg& merge,
                                     const std::optional<merge_map::MergeOption>& on_create);

// The traverser the maps are read against: a copy of the one given, or a start step's
// placeholder; none when a step that does not start has nothing to merge.
std::optional<Traverser> merge_input(const TraverserContext& ctx, const std::optional<Traverser>& given, bool start);

// The matches passed on, each written with the onMatch map (its own for each match when a
// traversal makes it).
TResult<std::vector<Traverser>> matched(TraverserContext& ctx, const std::optional<Traverser>& given,
                                        const std::vector<graph::VertexHandle>& matches,
                                        const std::optional<merge_map::MergeOption>& on_match,
                                        std::optional<merge_map::Cardinality> cardinality, std::string_view step);
TResult<std::vector<Traverser>> matched(TraverserContext& ctx, const std::optional<Traverser>& given,
                                        const std::vector<graph::EdgeHandle>& matches,
                                        const std::optional<merge_map::MergeOption>& on_match,
                                        std::optional<merge_map::Cardinality> cardinality, std::string_view step);

// The merge map completed by the onCreate map, when there is one; none leaves the merge map as it is.
TResult<std::optional<merge_map::ParsedMap>> completed(const std::optional<merge_map::MergeOption>& on_create,
                                                       TraverserContext& ctx, const Traverser& t,
                                                       merge_map::MergeKind kind, const merge_map::ParsedMap& map);

}  // namespace merge_common

}  // namespace marrowvine::traversal::step::mutation
