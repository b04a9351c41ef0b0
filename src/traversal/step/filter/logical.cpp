/*
 * Runs child traversals against a traverser and turns whether they yield into true or false. For
 * and(), or() and not(), configure_where_scope() takes the where-scope labels out of the children,
 * after which process(), fmt() and the path analysis must go through scope_labels_ to see them. An
 * extraction that fails is held in scope_error_ until plan_check() reports it, so scope has to be
 * configured before the plan is checked. filter() has no scope labels and asks its child directly.
 */
#include "traversal/step/filter/logical.hpp"

namespace marrowvine::traversal::step::filter {

// ---- and(), or() ----

void StepConnective::fmt(std::string& out) const {
    out += c_ == Connective::And ? "and(" : "or(";
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i) out += ", ";
        // scope_labels_ is empty until configure_where_scope() has run and then has one entry for
        // each child. The same index test in process() picks between the two states.
        if (i < scope_labels_.size()) {
            out += scope_labels_[i].render_child(children_[i]);
        } else {
            children_[i].fmt(out);
        }
    }
    out += ')';
}

TResult<bool> StepConnective::process(TraverserContext& ctx, const Traverser& t) const {
    // and() stops at the first child that fails, or() at the first that passes.
    const bool decides = c_ == Connective::Or;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        auto pass = i < scope_labels_.size() ? scope_labels_[i].test(children_[i], ctx, t) : children_[i].exists(ctx, t);
        // An error ends the step at once, even if a later child would have decided the result.
        if (!pass) return pass;
        if (*pass == decides) return decides;
    }
    // No child decided. With no children at all, and() is therefore true and or() is false.
    return !decides;
}

std::optional<GraphStepFilter::ExistenceTest> StepConnective::existence_test() const {
    if (scope_error_) return std::nullopt;
    for (const ScopeLabels& labels : scope_labels_) {
        // A caller that tests the bare children would miss labels already taken out of them, so
        // such a step offers no existence test.
        if (labels.any()) return std::nullopt;
    }
    ExistenceTest test{c_ == Connective::And ? ExistenceTest::Combine::All : ExistenceTest::Combine::Any, {}};
    // These pointers lead into children_, so the test is usable only while this step lives and the
    // vector is unchanged.
    for (const AnonymousTraversal& child : children_) test.children.push_back(&child);
    return test;
}

void StepConnective::configure_where_scope(const LabelList&) {
    std::vector<ScopeLabels> labels;
    labels.reserve(children_.size());
    for (auto& child : children_) {
        auto extracted = ScopeLabels::extract(child);
        if (auto* l = std::get_if<ScopeLabels>(&extracted)) {
            labels.push_back(std::move(*l));
        } else {
            scope_error_ = std::get<std::string_view>(extracted);
            // The empty entry keeps index i of the labels matched to child i. If several children
            // fail, the last error is the one kept.
            labels.emplace_back();
        }
    }
    scope_labels_ = std::move(labels);
}

std::optional<BoxedError> StepConnective::plan_check() const {
    if (!scope_error_) return std::nullopt;
    return where_scope_error(c_ == Connective::And ? "and" : "or", *scope_error_);
}

std::vector<AnonymousTraversal*> StepConnective::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    out.reserve(children_.size());
    for (auto& c : children_) out.push_back(&c);
    return out;
}

PathRequirement StepConnective::path_requirement() const {
    PathRequirement need = PathRequirement::none();
    for (const auto& s : scope_labels_) need = PathRequirement::union_(need, s.requirement());
    return need;
}

PathRequirement StepConnective::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    PathRequirement need = path_requirement();
    // Each child is analysed with no downstream need, because only whether it yields matters here
    // and its results go nowhere. The labels' own need is added through path_requirement().
    for (auto& c : children_) need = PathRequirement::union_(need, c.analyze_paths(analysis, PathRequirement::none()));
    return need;
}

// ---- not() ----

void StepNot::fmt(std::string& out) const {
    out += "not(";
    out += scope_labels_.render_child(child_);
    out += ')';
}

TResult<bool> StepNot::process(TraverserContext& ctx, const Traverser& t) const {
    auto pass = scope_labels_.test(child_, ctx, t);
    // An error is passed on as it is, and only a real answer is negated.
    if (!pass) return pass;
    return !*pass;
}

void StepNot::configure_where_scope(const LabelList&) {
    auto extracted = ScopeLabels::extract(child_);
    if (auto* l = std::get_if<ScopeLabels>(&extracted)) {
        scope_labels_ = std::move(*l);
    } else {
        scope_error_ = std::get<std::string_view>(extracted);
    }
}

std::optional<BoxedError> StepNot::plan_check() const {
    if (!scope_error_) return std::nullopt;
    return where_scope_error("not", *scope_error_);
}

PathRequirement StepNot::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    // The labels no longer stand in the child, so its analysis alone would miss the path they
    // read.
    return PathRequirement::union_(scope_labels_.requirement(), child_.analyze_paths(analysis, PathRequirement::none()));
}

// ---- filter() ----

void StepFilter::fmt(std::string& out) const {
    out += "filter(";
    child_.fmt(out);
    out += ')';
}

TResult<bool> StepFilter::process(TraverserContext& ctx, const Traverser& t) const { return child_.exists(ctx, t); }

PathRequirement StepFilter::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return child_.analyze_paths(analysis, PathRequirement::none());
}

}  // namespace marrowvine::traversal::step::filter
