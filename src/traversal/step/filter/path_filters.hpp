// simple_path() and cyclic_path(): whether some object occurs twice on the
// traverser's path, optionally within a from()/to() window and by projections.
#pragma once

#include "traversal/step/filter/common.hpp"
#include "traversal/step/support/path_window.hpp"

namespace marrowvine::traversal::step::filter {

// Holds all the logic of both steps, which differ only in the flag given to the constructor. For
// the path a, b, a an object repeats, so simple_path() drops the traverser and cyclic_path() keeps
// it. clone_box() is left to the subclasses so that a clone keeps its exact type.
class StepPathSimplicity : public GraphStepFilter {
 public:
    explicit StepPathSimplicity(bool keep_simple) : keep_simple_(keep_simple) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::optional<BoxedError> plan_check() const override { return filter_.plan_check(name()); }
    bool push_modulator_args(LabelList args, EndpointSide side) override {
        filter_.window.push(std::move(args), side);
        return false;
    }
    bool push_modulator_by(By by, std::string_view) override {
        filter_.push_by(std::move(by));
        return false;
    }
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return filter_.child_traversals_mut(); }
    // A repeat can involve any two objects on the path, so no part of it may be left out.
    PathRequirement path_requirement() const override { return PathRequirement::full(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) override {
        // The filter's own answer is none; the children's needs only set its switch.
        PathRequirement nested = PathRequirement::none();
        for (AnonymousTraversal* child : filter_.child_traversals_mut()) {
            nested = PathRequirement::union_(nested, child->analyze_paths(analysis, PathRequirement::none()));
        }
        // Assigned on each analysis, so a later run with other children clears an earlier true. It
        // must happen before process() relies on the switch.
        filter_.projections_need_path = !nested.is_none();
        return nested;
    }
    const support::SimplicityFilter& simplicity() const { return filter_; }

 private:
    // Serves the printed step and is handed to the filter's checks. Both are string literals, so
    // the view stays valid.
    std::string_view name() const { return keep_simple_ ? "simple_path" : "cyclic_path"; }
    bool keep_simple_;
    support::SimplicityFilter filter_;
};

// Keeps traversers whose path has no repeat.
class StepSimplePath final : public StepPathSimplicity {
 public:
    StepSimplePath() : StepPathSimplicity(true) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSimplePath>(*this); }
};

// Keeps traversers whose path has a repeat. One whose projection gives no value is dropped here
// too, so the two steps are not exact opposites.
class StepCyclicPath final : public StepPathSimplicity {
 public:
    StepCyclicPath() : StepPathSimplicity(false) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCyclicPath>(*this); }
};

}  // namespace marrowvine::traversal::step::filter
