// is(P), all(P), any(P) and none(P): the traverser's value, or the items of the
// list it holds, tested by a predicate.
#pragma once

#include "traversal/step/filter/common.hpp"

namespace marrowvine::traversal::step::filter {

enum class Quantifier : std::uint8_t { Is, All, Any, None };

class StepValuePredicate : public GraphStepFilter {
 public:
    StepValuePredicate(Quantifier q, P predicate) : q_(q), predicate_(std::move(predicate)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    PathRequirement path_requirement() const override { return predicate_requirement(predicate_); }
    // is(P) tests the value alone; all, any and none walk a list.
    FilterCost cost() const override;
    bool is_simple() const override { return q_ == Quantifier::Is; }
    // is(P) whose predicate reads the value alone (no label of the path): a stored value may
    // be tested where it lies, by test_stored().
    bool tests_value_alone() const;
    TResult<bool> test_stored(TraverserContext& ctx, const value::ElementProperty& v) const;

 private:
    Quantifier q_;
    P predicate_;
};

template <Quantifier Q>
class StepQuantified final : public StepValuePredicate {
 public:
    explicit StepQuantified(P predicate) : StepValuePredicate(Q, std::move(predicate)) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepQuantified>(*this); }
};

using StepIs = StepQuantified<Quantifier::Is>;
using StepAll = StepQuantified<Quantifier::All>;
using StepAny = StepQuantified<Quantifier::Any>;
using StepNone = StepQuantified<Quantifier::None>;

// The static step name of is(P): "is_type_of" for a type test, else "is".
std::string_view is_step_name(const P& predicate);

}  // namespace marrowvine::traversal::step::filter
