// has(jpath(..), value), has(jpath(..), P), has(jpath(..)) and has_not(jpath(..)):
// the value a JSON path addresses inside the traverser's value.
#pragma once

#include "traversal/step/filter/common.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::traversal::step::filter {

using value::json_path::JsonPath;

// The value a path addresses: borrowed from the graph or the traverser value,
// or owned when it had to be converted; none when nothing is addressed.
struct Addressed {
    // Not owned: it must not be used after the graph data or the traverser value it points into
    // has changed or gone.
    const ElementProperty* ref = nullptr;
    // Filled only for records and objects, whose values are converted to a property first.
    std::optional<ElementProperty> owned;
    // The pointer is worked out on each call, so an Addressed can be moved without keeping a
    // pointer into its old place. It is valid only as long as this object is; an owned value takes
    // precedence over ref.
    const ElementProperty* get() const { return owned ? &*owned : ref; }
};
// Tells "nothing there" from failure: the first is a success whose get() is null, the second an
// error.
TResult<Addressed> address(const value::GraphReader& g, const TraverserValue& v, const JsonPath& path);

// Keeps a value when the addressed property equals value_; a path that addresses nothing never
// matches.
class StepHasPath final : public GraphStepFilter {
 public:
    StepHasPath(JsonPath path, ElementProperty value) : path_(std::move(path)), value_(std::move(value)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasPath>(*this); }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }

 private:
    JsonPath path_;
    ElementProperty value_;
};

// Like the equality form, but the predicate decides, and it is given the traverser's path as well.
class StepHasPathP final : public GraphStepFilter {
 public:
    StepHasPathP(JsonPath path, P predicate) : path_(std::move(path)), predicate_(std::move(predicate)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    // The predicate's operands may need the path, so the need is passed on from it; the two
    // sibling steps never look at the path.
    PathRequirement path_requirement() const override { return predicate_requirement(predicate_); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasPathP>(*this); }
    FilterCost cost() const override { return FilterCost::Value; }
    bool is_simple() const override { return true; }

 private:
    JsonPath path_;
    P predicate_;
};

// One class for both has(path) and has_not(path), told apart by exists_.
class StepHasPathExists final : public GraphStepFilter {
 public:
    StepHasPathExists(JsonPath path, bool exists) : path_(std::move(path)), exists_(exists) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasPathExists>(*this); }
    // Only whether something is found matters here, not its value, hence the other cost class than
    // its siblings.
    FilterCost cost() const override { return FilterCost::Presence; }
    bool is_simple() const override { return true; }

 private:
    JsonPath path_;
    bool exists_;
};

}  // namespace marrowvine::traversal::step::filter
