// property() with a key and a value: writes one property on the vertex or edge
// each traverser carries and passes the traverser on. Also the one cardinality
// rule every property-writing step shares, and the token forms property(T.id, v)
// and property(T.label, v), which set the id or label of a preceding add step.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/start_steps.hpp"
#include "traversal/step/step.hpp"
#include "value/element_property.hpp"
#include "value/prop_key.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::traversal::step_property {

using value::cardinality::Cardinality;

// The graph keeps one value per key: on a vertex only Cardinality.single (or
// none) is accepted, on an edge no cardinality at all.
Status check_cardinality(std::string_view step, std::optional<Cardinality> cardinality, bool on_edge);

enum class Token : std::uint8_t { Id, Label };

// The text a token takes from `value` (a non-empty string; for T.id also an
// integer as decimal text), or none when the value does not fit the token.
std::optional<std::string> token_value(Token token, const value::ElementProperty& value);

// Sets the id or label of the nearest preceding add step of `steps` (passing
// over as(), modulators and other property() steps); otherwise appends a
// placeholder step that fails when a traverser reaches it. Never fails.
void attach_token(std::vector<GraphStep>& steps, Token token, const value::ElementProperty& value);

}  // namespace marrowvine::traversal::step_property

namespace marrowvine::traversal::step::mutation {

using value::cardinality::Cardinality;

class StepProperty final : public GraphStepSideEffectMut {
 public:
    using Value = std::variant<value::ElementProperty, AnonymousTraversal>;

    StepProperty(Value value, std::optional<AnonymousTraversal> key_traversal, value::PropKey key,
                 std::optional<Cardinality> cardinality)
        : value_(std::move(value)), key_traversal_(std::move(key_traversal)), key_(std::move(key)),
          cardinality_(cardinality) {}

    void fmt(std::string& out) const override;
    // Without a traverser (the start call) the default emits nothing and writes nothing.
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    // A constant key, and a constant value or one a child traversal gives each traverser: the
    // batch is written through one run of the store.
    std::unique_ptr<UnitWriter> batch_writer(TraverserContext& ctx) const override;
    // The value the child traversal gives `t` (its first result), none where it gives nothing;
    // `results` is room for the child's results, left holding them.
    // `reads_key`: whether the child's one key may be read from the vertex's map (what
    // reads_key_directly() answers), where the caller has asked it once for many traversers.
    TResult<std::optional<value::ElementProperty>> child_value(TraverserContext& ctx, const Traverser& t,
                                                               std::vector<Traverser>& results,
                                                               std::optional<bool> reads_key = std::nullopt) const;
    // Whether the child, one values() of one key, may be read from each vertex's map as its direct
    // run reads it, as the run stands: the same for every traverser of a batch run without a
    // memory budget (none with one, whose room changes as the batch goes).
    std::optional<bool> reads_key_directly(const TraverserContext& ctx) const;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    std::optional<PropertyFilter> constant_property() const override;
    bool passes_add_modulators() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepProperty>(*this); }

 private:
    Value value_;
    std::optional<AnonymousTraversal> key_traversal_;
    value::PropKey key_;
    std::optional<Cardinality> cardinality_;
};

// What property(T.id, v) or property(T.label, v) leaves when no add step takes
// it, or when the value itself does not fit the token.
class StepTokenPropertyRejected final : public GraphStepSideEffectMut {
 public:
    StepTokenPropertyRejected(std::optional<value::ElementProperty> value, std::string text,
                              step_property::Token token)
        : value_(std::move(value)), text_(std::move(text)), token_(token) {}

    void fmt(std::string& out) const override { out += text_; }
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    bool passes_add_modulators() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override {
        return std::make_unique<StepTokenPropertyRejected>(*this);
    }

 private:
    BoxedError error() const;
    std::optional<value::ElementProperty> value_;
    std::string text_;
    step_property::Token token_;
};


}  // namespace marrowvine::traversal::step::mutation
