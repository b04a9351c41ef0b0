// The keyed property filters: has(key, value), has(key, P), has(key) and has_not(key).
#pragma once

#include <optional>

#include "traversal/step/filter/common.hpp"
#include "traversal/step/start_steps.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::step::filter {

class StepHas final : public GraphStepFilter {
 public:
    StepHas(std::string key, ElementProperty value);
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::optional<PropertyFilter> property_equality() const override { return PropertyFilter{key_, value_}; }
    std::optional<std::string_view> held_value_key() const override { return key_; }
    TResult<bool> test_held_number(TraverserContext&, const ElementProperty& held) const override {
        return held.eq(value_);
    }
    // A number is tested in place as process() tests it: an integer never equals a float.
    std::optional<StoredNumberTest> stored_number_test() const override {
        if (!number_test_) return std::nullopt;
        return StoredNumberTest{key_, *number_test_};
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHas>(*this); }
    bool reads_properties() const override { return true; }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }

 private:
    std::string key_;
    StepKeyId key_id_;
    ElementProperty value_;
    // For a number value whose equality a numeric test can state (value::P::same_number).
    std::optional<value::P> number_test_;
};

class StepHasP final : public GraphStepFilter {
 public:
    StepHasP(P predicate, std::string key);
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    PathRequirement path_requirement() const override { return predicate_requirement(predicate_); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasP>(*this); }
    bool reads_properties() const override { return true; }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }
    // When no operand names a step label and the predicate is numeric only, process() tests
    // every stored number in place; a number too goes through the general test otherwise.
    std::optional<StoredNumberTest> stored_number_test() const override {
        if (!plain_operands_ || !predicate_.numeric_only()) return std::nullopt;
        return StoredNumberTest{key_, predicate_};
    }
    // An operand naming a step label reads the traverser's path, not only the value.
    std::optional<std::string_view> held_value_key() const override {
        if (!plain_operands_) return std::nullopt;
        return key_;
    }
    std::optional<std::string_view> pathless_value_key() const override { return key_; }
    TResult<bool> test_held_number(TraverserContext& ctx, const ElementProperty& held) const override;

 private:
    P predicate_;
    std::string key_;
    StepKeyId key_id_;
    // No operand names a step label, so a stored scalar may be tested as a plain value.
    bool plain_operands_;
};

// has(key) keeps what holds the key; has_not(key) what lacks it.
class StepHasPresence : public GraphStepFilter {
 public:
    StepHasPresence(std::string key, bool present) : keys_{std::move(key)}, present_(present) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    const LabelList* keys() const override { return &keys_; }
    bool reads_properties() const override { return true; }
    FilterCost cost() const override { return FilterCost::Presence; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }
    // has(key) rather than has_not(key).
    bool present() const { return present_; }
    // Whether no property map holds the key, so that no vertex does.
    bool never_held() const { return key_id_.never_held(keys_.front()); }

 private:
    LabelList keys_;
    StepKeyId key_id_;
    bool present_;
};

class StepHasProperty final : public StepHasPresence {
 public:
    explicit StepHasProperty(std::string key) : StepHasPresence(std::move(key), true) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasProperty>(*this); }
};

class StepHasNot final : public StepHasPresence {
 public:
    explicit StepHasNot(std::string key) : StepHasPresence(std::move(key), false) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasNot>(*this); }
};

// For a filter by one property key (has(key), has(key, value), has(key, P), has_not(key)):
// its verdict on a live edge without a property map. None for every other filter.
std::optional<bool> verdict_without_map(const GraphStepFilter& filter);
// Whether such a filter gives every live edge of `store` its verdict_without_map(): no edge's
// map holds the one key it reads. The store counts its maps' keys for this only with `make`
// (for a reader of every edge); else it answers from counts kept already, or says no.
bool edges_lack_key(const graph::TraversalGraph& store, const GraphStepFilter& filter, bool make);

}  // namespace marrowvine::traversal::step::filter
