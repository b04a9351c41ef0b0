#pragma once
// What predicate evaluation reads of the run: the graph, the path arena and, for
// where(), the side effects and the by() projections. The run driver adapts its
// own context to these views.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "value/graph_reader.hpp"
#include "value/path_arena.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::value::predicate {

// One stored side effect, read only.
class SideEffectView {
public:
    enum class Kind : std::uint8_t { OneValue, ValueList, TraverserList, PropertyValue, Subgraph, GroupBucket };
    virtual ~SideEffectView() = default;
    virtual Kind kind() const = 0;
    virtual const TraverserValue* one_value() const = 0;            // OneValue
    virtual std::span<const TraverserValue> value_list() const = 0;  // ValueList
    virtual std::size_t traverser_count() const = 0;                 // TraverserList
    virtual const TraverserValue& traverser_value(std::size_t i) const = 0;
    virtual const ElementProperty* property_value() const = 0;      // PropertyValue
    // The whole side effect as one value: lists become arrays, a subgraph the
    // array of its edges, a group bucket its map.
    virtual TraverserValue to_traverser_value() const = 0;
};

class SideEffectSource {
public:
    virtual ~SideEffectSource() = default;
    virtual bool empty() const = 0;
    // The side effect under the key (matched byte for byte), or null.
    virtual const SideEffectView* find(std::string_view key) const = 0;
};

// Evaluates the by() modulators of a where() step on a value.
class ByProjector {
public:
    virtual ~ByProjector() = default;
    virtual std::size_t count() const = 0;
    // The value projected by by() number `index`, nothing, or an error.
    virtual Fetched project(std::size_t index, const TraverserValue& value) = 0;
};

struct EvalContext {
    const GraphReader& graph;
    const PathArena* paths = nullptr;               // null: no path arena
    const SideEffectSource* side_effects = nullptr;  // null: no side effects
};

}  // namespace marrowvine::value::predicate
