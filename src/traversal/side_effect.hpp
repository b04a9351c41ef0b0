// What side-effect keys hold during a run, and how readers see it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "graph/handle.hpp"
#include "traversal/failure.hpp"
#include "value/operator/operator.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::graph::shared {
class Graph;
}

namespace marrowvine::traversal {

class RunGraph;

struct TraverserValueHash {
    std::size_t operator()(const TraverserValue& v) const { return std::size_t(v.hash_value()); }
};
struct TraverserValueEq {
    bool operator()(const TraverserValue& a, const TraverserValue& b) const { return a.eq(b); }
};

struct GroupSlot {
    struct Count { std::uint64_t count = 0; };
    struct List { std::vector<TraverserValue> values; };
    struct Value { TraverserValue value; };
    struct Reduced {
        std::optional<TraverserValue> value;
        std::vector<Traverser> collected;
        bool pending = false;
    };
    std::variant<Count, List, Value, Reduced> form;
};

class GroupBucket {
 public:
    using Map = tsl::ordered_map<TraverserValue, GroupSlot, TraverserValueHash, TraverserValueEq>;
    Map slots;

    // An object map from key to the slot's value; a reduced slot without a
    // value leaves its key out.
    TraverserValue to_map() const;
};

class SideEffectValue {
 public:
    struct SingleValue { TraverserValue value; };
    struct List { std::vector<TraverserValue> values; };
    struct Set { tsl::ordered_set<TraverserValue, TraverserValueHash, TraverserValueEq> values; };
    struct ReducedValue {
        value::Operator op = value::Operator::sum;
        value::ElementProperty value;
        std::vector<value::ElementProperty> pending;
    };
    struct Subgraph {
        // The graph the edges are copied into after each batch; null: none, the edges are kept.
        std::shared_ptr<graph::shared::Graph> graph;
        tsl::ordered_set<graph::EdgeHandle, graph::HandleHash> edges;
    };
    struct GroupMap { GroupBucket bucket; };

    using Kind = std::variant<SingleValue, List, Set, ReducedValue, Subgraph, GroupMap>;
    Kind kind;

    template <class K>
        requires std::constructible_from<Kind, K&&>
    SideEffectValue(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: every variant converts

    // "single value", "list", "set", "reduced value", "subgraph", "group map".
    std::string_view kind_name() const;
    TraverserValue to_traverser_value() const;
    // As to_traverser_value, except that a subgraph reads as a graph value.
    TResult<TraverserValue> read(const RunGraph& graph) const;
};

}  // namespace marrowvine::traversal
