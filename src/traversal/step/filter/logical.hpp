// and(), or(), not() and filter(): keep a traverser whole when its child
// traversals yield (and: all, or: one, not: none, filter: the one child).
// and/or/not at the head of a where() child test their children through
// where-scope labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/step/filter/common.hpp"
#include "traversal/step/filter/where_scope.hpp"

namespace marrowvine::traversal::step::filter {

// The choice sets the printed name, the child result that ends process() early, and how
// existence_test() combines the children.
enum class Connective : std::uint8_t { And, Or };

// and() and or() share this one class and differ only in the Connective. It has two states, before
// and after configure_where_scope(), and methods that read children_ must allow for labels that
// have been moved to scope_labels_.
class StepConnective final : public GraphStepFilter {
 public:
    StepConnective(Connective c, std::vector<AnonymousTraversal> children) : c_(c), children_(std::move(children)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    void configure_where_scope(const LabelList&) override;
    std::optional<BoxedError> plan_check() const override;
    // The pointers lead to the stored children, so changes made through them alter this step. They
    // last only as long as the vector is not resized.
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    // The scope labels are read from the path, though no as() step shows them any more.
    PathRequirement path_requirement() const override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepConnective>(*this); }
    FilterCost cost() const override { return FilterCost::Child; }
    std::optional<ExistenceTest> existence_test() const override;

    const std::vector<ScopeLabels>& scope_labels() const { return scope_labels_; }

 private:
    Connective c_;
    std::vector<AnonymousTraversal> children_;
    // Either empty or exactly as long as children_, with entry i belonging to child i.
    std::vector<ScopeLabels> scope_labels_;
    // Set when a child's labels could not be extracted. It makes plan_check() fail and
    // existence_test() return nothing. As a view it does not own its text, which must outlive the
    // step and its clones.
    std::optional<std::string_view> scope_error_;
};

// Passes a traverser when its one child yields nothing. The scope labels work as in
// StepConnective, but for a single child.
class StepNot final : public GraphStepFilter {
 public:
    explicit StepNot(AnonymousTraversal child) : child_(std::move(child)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    void configure_where_scope(const LabelList&) override;
    std::optional<BoxedError> plan_check() const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&child_}; }
    PathRequirement path_requirement() const override { return scope_labels_.requirement(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepNot>(*this); }
    FilterCost cost() const override { return FilterCost::Child; }
    std::optional<ExistenceTest> existence_test() const override {
        // Labels or a failed extraction mean that the child alone does not describe the test, so a
        // caller has to use process().
        if (scope_labels_.any() || scope_error_) return std::nullopt;
        return ExistenceTest{ExistenceTest::Combine::None, {&child_}};
    }

    const ScopeLabels& scope_labels() const { return scope_labels_; }

 private:
    AnonymousTraversal child_;
    // Used by process() and fmt() whether or not scope was configured, so a default value must act
    // as having no labels.
    ScopeLabels scope_labels_;
    std::optional<std::string_view> scope_error_;
};

// Keeps a traverser when the child yields at least one result. It does not override
// configure_where_scope(), so it takes no labels out of its child.
class StepFilter final : public GraphStepFilter {
 public:
    explicit StepFilter(AnonymousTraversal child) : child_(std::move(child)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&child_}; }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepFilter>(*this); }
    FilterCost cost() const override { return FilterCost::Child; }
    std::optional<ExistenceTest> existence_test() const override {
        // With one child, All comes to the same as that child's own answer. The pointer is valid
        // only while this step lives.
        return ExistenceTest{ExistenceTest::Combine::All, {&child_}};
    }

 private:
    AnonymousTraversal child_;
};

}  // namespace marrowvine::traversal::step::filter
