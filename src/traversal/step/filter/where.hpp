// where(P), where(label, P) and where(traversal): keep a traverser whole or
// drop it, by a predicate over labelled objects or by a child traversal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "traversal/step/by.hpp"
#include "traversal/step/filter/common.hpp"
#include "traversal/step/filter/where_scope.hpp"
#include "traversal/step/support/path_window.hpp"
#include "value/element_handle.hpp"
#include "value/key_table.hpp"

namespace marrowvine::traversal::step::filter {

class StepWhereP final : public GraphStepFilter {
 public:
    StepWhereP(P predicate, std::optional<std::string> start_label)
        : predicate_(std::move(predicate)), start_label_(std::move(start_label)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    std::optional<BoxedError> plan_check() const override { return by_check_.check("where"); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepWhereP>(*this); }
    FilterCost cost() const override { return FilterCost::Child; }
    // A by(key) reads the property map of the traverser's own object.
    bool reads_properties() const override;
    // For where(P.eq(label)) and where(P.neq(label)) with no start label and no by(): the label,
    // and whether an object equal to the labelled one is kept; none for any other.
    std::optional<std::pair<std::string_view, bool>> labelled_equality() const;
    // For where(P.within(key)) and where(P.without(key)) with no start label and no by(): the
    // key, and whether an object the list under it holds is kept; none for any other.
    std::optional<std::pair<std::string_view, bool>> listed_side_effect() const;
    // The by()s given, in order.
    const std::vector<By>& by_modulators() const { return by_modulators_; }
    const P& predicate() const { return predicate_; }
    const std::optional<std::string>& start_label() const { return start_label_; }

 private:
    P predicate_;
    support::ByModulatorCheck by_check_;
    std::vector<By> by_modulators_;
    // The number of each by(key)'s key when the by() was given (kNoKeyId for other by()s and for
    // keys not yet numbered then), so each traverser skips the key table.
    std::vector<value::KeyId> by_key_ids_;
    std::optional<std::string> start_label_;
    // A by() child reads a one-position path holding the projected object.
    bool by_paths_ = false;
};

// The vertices the list side effect under `key` holds, as where(P.within(key)) tests a vertex
// against it; null where that test must compare the values one by one (no such side effect, one
// of another kind, or a list holding other values than vertices and edges).
const absl::flat_hash_set<value::VertexHandle, value::HandleHash>* listed_vertices(TraverserContext& ctx,
                                                                                 std::string_view key);

class StepWhereT final : public GraphStepFilter {
 public:
    // Takes the scope labels out of the child; a several-label as() keeps the
    // child whole and the message for the plan check.
    explicit StepWhereT(AnonymousTraversal child);
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    AnonymousTraversal* as_where_traversal() override { return &child_; }
    bool has_scope_labels() const override { return scope_labels_.any(); }
    std::optional<BoxedError> plan_check() const override;
    std::optional<std::vector<GraphStep>> into_inner_steps() override { return std::move(child_.steps); }
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&child_}; }
    PathRequirement path_requirement() const override { return scope_labels_.requirement(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepWhereT>(*this); }
    FilterCost cost() const override { return FilterCost::Child; }
    std::optional<ExistenceTest> existence_test() const override {
        if (scope_labels_.any() || scope_error_) return std::nullopt;
        return ExistenceTest{ExistenceTest::Combine::All, {&child_}};
    }

    const ScopeLabels& scope_labels() const { return scope_labels_; }
    const AnonymousTraversal& child() const { return child_; }

 private:
    AnonymousTraversal child_;
    ScopeLabels scope_labels_;
    std::optional<std::string_view> scope_error_;
};

}  // namespace marrowvine::traversal::step::filter
