// has_value(v), has_value(v, w, ..) and has_value(P): a stored value that the
// traverser carries or points at matches.
#pragma once

#include <functional>

#include "traversal/step/filter/common.hpp"

namespace marrowvine::traversal::step::filter {

// One stored value's match: true, false or an error.
using StoredMatch = std::function<TResult<bool>(const ElementProperty&)>;

// Walks the stored values a traverser value carries: a computed value and a
// property element by their one value, an element by each of its properties,
// a record or a map by each of its values.
TResult<bool> walk_values(const value::GraphReader& g, const TraverserValue& v, const StoredMatch& match);

class StepHasValue final : public GraphStepFilter {
 public:
    explicit StepHasValue(ElementProperty value) : value_(std::move(value)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasValue>(*this); }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }

 private:
    ElementProperty value_;
};

class StepHasValueAny final : public GraphStepFilter {
 public:
    explicit StepHasValueAny(std::vector<ElementProperty> values) : values_(std::move(values)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasValueAny>(*this); }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }

 private:
    std::vector<ElementProperty> values_;
};

class StepHasValueP final : public GraphStepFilter {
 public:
    explicit StepHasValueP(P predicate) : predicate_(std::move(predicate)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    PathRequirement path_requirement() const override { return predicate_requirement(predicate_); }
    // has_value(P) whose predicate reads the value alone (no label of the path): a property's
    // stored value may be tested where it lies, by test_stored(), as process() tests it.
    bool tests_value_alone() const { return predicate_requirement(predicate_).is_none(); }
    TResult<bool> test_stored(TraverserContext& ctx, const ElementProperty& v) const;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasValueP>(*this); }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }

 private:
    P predicate_;
};

}  // namespace marrowvine::traversal::step::filter
