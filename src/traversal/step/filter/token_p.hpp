// has_id(P), has_label(P) and has_key(P): a predicate over the texts a value is
// known by. Those texts are strings, so the tested predicate compares numbers
// by their literal text.
#pragma once

#include "traversal/step/filter/common.hpp"

namespace marrowvine::traversal::step::filter {

enum class Token : std::uint8_t { Id = 0, Label = 1, Key = 2 };

// The predicate with number operands written as their literal text; with
// `equality_only` only eq, neq, within and without are rewritten.
P numbers_as_text(const P& p, bool equality_only);
// Whether the predicate orders against a number (lt .. gte, inside, outside, between).
bool orders_by_number(const P& p);
// A text as the string value a predicate sees.
TraverserValue string_value(std::string_view text);

class StepHasTokenP final : public GraphStepFilter {
 public:
    StepHasTokenP(P predicate, Token token)
        : predicate_(std::move(predicate)), test_predicate_(numbers_as_text(predicate_, token == Token::Id)),
          token_(token) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::optional<BoxedError> plan_check() const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasTokenP>(*this); }
    FilterCost cost() const override { return FilterCost::Value; }
    bool streams_on_store() const override { return true; }

 private:
    P predicate_;
    P test_predicate_;
    Token token_;
};

}  // namespace marrowvine::traversal::step::filter
