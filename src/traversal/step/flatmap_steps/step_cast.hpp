// as_number(), as_string(), as_bool() and cast(): each traverser's value
// converted to a number, a text, a boolean or a declared type, under a cast
// policy; with Scope.local each item of a list.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::step_cast {

struct CastTarget {
    struct Type {
        value::ValueType type;
    };
    struct Number {};
    struct Boolean {};
    struct Int64 {};
    struct Unsupported {
        value::GType gtype;
        std::string_view reason;
    };
    std::variant<Type, Number, Boolean, Int64, Unsupported> form;

    // The target of as_number() for its optional type token.
    static CastTarget numeric(const std::optional<value::GType>& gtype);
    // The target of cast() for its type token.
    static CastTarget of_cast(const value::GType& gtype);
    // The type token shown in the call text; none for Number and Boolean.
    std::optional<std::string> rendered() const;
    bool is_string() const;
};

// The expected-type text of a target in cast errors.
std::string target_name(const CastTarget& target);

// The text of a vertex, an edge or a property object; none for every other value.
TResult<std::optional<value::ElementProperty>> element_text(const value::GraphReader& g, const TraverserValue& v);
// The text of a property value in an element text ("null" when absent).
TResult<std::string> property_text(const value::ElementProperty* p);

TResult<value::ElementProperty> to_natural_number(const value::ElementProperty& p);
TResult<value::ElementProperty> truncate_to_int64(const value::ElementProperty& p);
TResult<value::ElementProperty> truthy(const value::ElementProperty& p);

class StepCast final : public GraphStepFlatMap {
 public:
    StepCast(std::string_view name, CastTarget target, value::CastPolicy policy, bool show_target, bool local);

    // The converted value, none when the Skip policy dropped it, or the failure.
    TResult<std::optional<value::ElementProperty>> convert(std::uint64_t limit, const value::GraphReader& g,
                                                           const TraverserValue& v) const;
    static BoxedError convert_element_error(std::uint64_t index);

    void fmt(std::string& out) const override { out += call_text_; }
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCast>(*this); }

 private:
    CastTarget target_;
    value::CastPolicy policy_;
    std::string call_text_;
    bool null_is_error_;
    bool local_;
};

GraphStep cast_step(std::string_view name, CastTarget target, value::CastPolicy policy, bool show_target, bool local);

}  // namespace marrowvine::traversal::step_cast
