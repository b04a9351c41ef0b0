// merge_e(): the upsert of edges. Each traverser resolves the ends its merge
// map names (by id, or through the outV/inV options), finds the matching
// edges and passes them on (after writing the onMatch map), or creates one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "traversal/step/mutation/merge_map.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step::mutation {

using value::direction::Direction;

// One end of the edge for one traverser.
struct EndpointResolution {
    struct NotSpecified {};
    struct UnknownId {
        std::string id;
    };
    std::variant<graph::VertexHandle, NotSpecified, UnknownId, BoxedError> form;
};

class StepMergeE final : public GraphStepSideEffectMut, public MergeStep {
 public:
    StepMergeE(merge_map::MergeArg merge, std::optional<merge_map::MergeProblem> problem, bool start)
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
        return visit(data_access(error::ActionKind::Create, ElementKind::Edge)) ||
               visit(data_access(error::ActionKind::Update, ElementKind::Edge));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepMergeE>(*this); }

    void set_option(merge_map::Merge token, merge_map::MergeInput input,
                    std::optional<merge_map::Cardinality> cardinality) override;

    static EndpointResolution vertex_by_id(const graph::TraversalGraph* g, std::string_view id);
    EndpointResolution resolve(const std::optional<merge_map::EndpointRef>& ref, Direction direction,
                               TraverserContext& ctx, const Traverser& t) const;
    static TResult<graph::VertexHandle> require(const EndpointResolution& r, Direction direction);

 private:
    merge_map::MergeArg merge_;
    std::optional<merge_map::MergeOption> on_create_;
    std::optional<merge_map::MergeOption> on_match_;
    std::optional<merge_map::MergeArg> out_v_option_;
    std::optional<merge_map::MergeArg> in_v_option_;
    // Merge argument, onCreate, onMatch, outV, inV.
    std::array<std::optional<merge_map::MergeProblem>, 5> problems_;
    bool start_;
};

}  // namespace marrowvine::traversal::step::mutation
