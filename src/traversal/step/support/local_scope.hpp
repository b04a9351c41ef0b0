// One view of a value as a collection, for the steps that work inside a
// traverser's value (local scope, list functions, list tests, string steps).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::support::local_scope {

using value::ElementProperty;

struct List {
    std::vector<TraverserValue> items;
};
struct Entries {
    std::vector<std::pair<TraverserValue, TraverserValue>> pairs;
};
struct PathSteps {
    std::vector<value::TraverserPathStep> steps;
};
struct Scalar {
    TraverserValue value;
};
using LocalShape = std::variant<List, Entries, PathSteps, Scalar>;

TResult<LocalShape> classify(const value::GraphReader& g, TraverserValue v);
LocalShape classify_property(ElementProperty p, VertexHandle source);

// The stored value a vertex or edge property names, read in place while its
// element lives; none for every other value.
const ElementProperty* stored_value(const value::GraphReader& g, const TraverserValue& v);

// The value unchanged, or the string-size limit error for a plain string longer than `limit` bytes.
TResult<ElementProperty> bounded_string(std::uint64_t limit, ElementProperty p);

// Keeps positions [start, end) in place.
void keep_map(value::PropertyMap& map, std::uint64_t start, std::uint64_t end);
void keep_vec(value::PropertyArray& items, std::uint64_t start, std::uint64_t end);

// One list member as a member function sees it.
using LocalMember = std::variant<const TraverserValue*, const ElementProperty*>;
using MemberFn = std::function<TResult<ElementProperty>(std::uint64_t, LocalMember)>;
using TextOp = std::function<TResult<ElementProperty>(std::string_view)>;

// The member results as an array, none when the value is not one of the three lists.
TResult<std::optional<ElementProperty>> map_local_elements(const TraverserContext& ctx, const TraverserValue& v,
                                                           const MemberFn& fn);
TResult<ElementProperty> local_string_item(const TraverserContext& ctx, std::string_view step, std::uint64_t index,
                                           LocalMember member, const TextOp& op);
// Null for a null-like value, the array of results for a list, none otherwise.
TResult<std::optional<ElementProperty>> map_local_strings(const TraverserContext& ctx, const TraverserValue& v,
                                                          std::string_view step, const TextOp& op);

}  // namespace marrowvine::traversal::step::support::local_scope
