// concat(): the incoming text followed by literal strings or the first result
// of each child traversal. A null incoming value does not stop the parts.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/element_property.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::map_steps {

struct ConcatPart {
    struct Text {
        value::SmallString text;
    };
    struct Null {};
    // A literal that is neither a string nor null: refused by the plan check.
    struct Value {
        value::ElementProperty value;
    };
    struct Traversal {
        AnonymousTraversal child;
    };
    std::variant<Text, Null, Value, Traversal> part;
};

namespace step_concat {
BoxedError argument_error(std::string_view operand, std::string actual);
}  // namespace step_concat

class StepConcat final : public GraphStepMap {
 public:
    explicit StepConcat(std::vector<ConcatPart> parts) : parts_(std::move(parts)) {}
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool may_filter() const override { return true; }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    std::optional<BoxedError> plan_check() const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepConcat>(*this); }

    const std::vector<ConcatPart>& parts() const { return parts_; }

 private:
    std::vector<ConcatPart> parts_;
};

}  // namespace marrowvine::traversal::map_steps
