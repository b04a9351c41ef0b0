// project() and path(): a record of by() projections per traverser, and the
// traverser's path cut to a from()/to() window and projected by by().
#pragma once

#include "traversal/step/map_steps/step_select.hpp"

namespace marrowvine::traversal::physical {
class DegreeCountedBys;
}

namespace marrowvine::traversal::map_steps {

class StepProject final : public GraphStepMap {
 public:
    explicit StepProject(std::vector<std::string> keys);

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepProject>(*this); }

    const SharedKeys& record_keys() const { return record_keys_; }
    // The error the step gives every traverser for its by()s, if any.
    std::optional<BoxedError> by_error() const { return by_check_.check("project"); }
    const std::vector<By>& bys() const { return by_modulators_; }
    // The values of the step's record for `t` into `values`, in key order; where a by() yields
    // nothing, the keys of the values kept into `kept` (left empty when every key has its value).
    // With `held`, one per value: a by(key) that a key's column holds as a number or a plain text
    // for `t`'s vertex leaves that there (ColumnKeys::plain()), its value a null; any other holds
    // HeldKey::kMissing. With `counts` as well, a by() child it counts gives its count there as
    // an integer.
    Status project_into(TraverserContext& ctx, const Traverser& t, std::vector<TraverserValue>& values,
                        std::optional<std::vector<value::SmallString>>& kept,
                        std::vector<support::HeldKey>* held = nullptr,
                        const physical::DegreeCountedBys* counts = nullptr) const;

 private:
    std::vector<std::string> keys_;
    std::vector<By> by_modulators_;
    SharedKeys record_keys_;
    support::ByModulatorCheck by_check_;
};

class StepPath final : public GraphStepMap {
 public:
    StepPath() = default;

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    bool push_modulator_args(LabelList args, EndpointSide side) override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override { return PathRequirement::full(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool may_filter() const override { return !by_modulators_.empty(); }
    std::optional<BoxedError> plan_check() const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepPath>(*this); }

    bool by_needs_path() const { return by_needs_path_; }
    const std::vector<By>& bys() const { return by_modulators_; }
    // No from(), to() or by(): the value is the whole path as kept.
    bool whole() const { return by_check_.by_count == 0 && window_.modulator_count == 0; }
    // by() and no from()/to(): each position is its by() projection.
    bool projects_positions() const { return by_check_.by_count != 0 && window_.modulator_count == 0; }
    // Those projections of `path`'s positions, root first, appended to `out`: false, with `out`
    // as it was, where one yields nothing (the step then drops the traverser).
    TResult<bool> project_positions(TraverserContext& ctx, PathRef path, std::vector<TraverserValue>& out) const;

 private:
    TResult<value::TraverserPath> windowed(TraverserContext& ctx, PathRef path) const;
    TResult<std::optional<Traverser>> projected(TraverserContext& ctx, Traverser& t) const;

    std::vector<By> by_modulators_;
    support::PathWindow window_;
    support::ByModulatorCheck by_check_;
    bool by_needs_path_ = false;
};

}  // namespace marrowvine::traversal::map_steps
