// The list functions combine, difference, disjunct, intersect, merge and
// product: the list (for merge also the map) a traverser carries combined
// with a constant or the first result of a child traversal, items compared by
// their identity key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "traversal/dedup_key.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/map_steps/list_function_kind.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::map_steps {

namespace list_function {
// The items of a list or a path; empty for any other value.
TResult<std::vector<TraverserValue>> list_items(const value::GraphReader& g, TraverserValue v);
// The entries of a map; empty for any other value.
TResult<std::vector<std::pair<TraverserValue, TraverserValue>>> map_entries(const value::GraphReader& g,
                                                                           TraverserValue v);
BoxedError input_error(std::string_view step, std::string_view operand, std::string_view expected,
                       std::string actual);
std::string constant_text(const value::ElementProperty& p);
}  // namespace list_function

struct ListArgument {
    struct ConstantList {
        std::vector<value::ElementProperty> values;
        std::vector<DedupKey> keys;
        DedupKeySet key_set;
    };
    struct ConstantMap {
        value::ElementProperty value;
    };
    struct ConstantOther {
        value::ElementProperty value;
    };
    struct Traversal {
        AnonymousTraversal child;
    };
    std::variant<ConstantList, ConstantMap, ConstantOther, Traversal> form;

    // The form a constant takes: an array, a map, or anything else.
    static ListArgument constant(value::ElementProperty value);
    static ListArgument traversal(AnonymousTraversal child) { return {Traversal{std::move(child)}}; }
};

class StepListFunction final : public GraphStepMap {
 public:
    StepListFunction(ListArgument argument, ListFunctionKind function)
        : argument_(std::move(argument)), function_(function) {}
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool may_filter() const override { return true; }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    std::optional<BoxedError> plan_check() const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepListFunction>(*this); }

 private:
    TResult<TraverserValue> evaluate(TraverserContext& ctx, const Traverser& t) const;

    ListArgument argument_;
    ListFunctionKind function_;
};

}  // namespace marrowvine::traversal::map_steps
