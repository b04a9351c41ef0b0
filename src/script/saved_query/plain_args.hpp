// The arguments of a saved query that its parameter's schema lets through as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/schema/schema.hpp"
#include "lang/value.hpp"

namespace marrowvine::script::saved_query {

// What one parameter schema admits unchanged, read once from the schema. A call binds an
// argument by making it a graph value, coercing and checking it against the schema and making
// the result a script value again; for the values admits() accepts, that gives back the same
// value and no refusal, so the argument is bound as it is. admits() refuses whatever it is not
// sure of (it never decides a refusal): those values take the general route, which makes
// their coercions and refusals.
class PlainSchema {
public:
    PlainSchema() = default;
    explicit PlainSchema(const graph::schema::PropertySchema& schema);

    // `depth`: the arrays and maps it looks into, at most (deeper ones are left to the route that
    // refuses them).
    bool admits(const lang::ScriptValue& value, std::uint64_t depth) const;

private:
    // Kinds of value a node lets through unchanged.
    enum Kind : std::uint8_t {
        kNull = 1,
        kBool = 2,
        kInteger = 4,
        kFloat = 8,
        kString = 16,
        kArray = 32,
        kObject = 64,
        kUuid = 128,
    };
    struct Node {
        std::uint8_t kinds = 0;
        // The node of an array's items; kAnyItems when the schema says nothing of them.
        std::int32_t items = kAnyItems;
    };
    static constexpr std::int32_t kAnyItems = -1;

    std::int32_t add(const graph::schema::PropertySchema& node);
    const Node& node_at(std::int32_t at) const;
    bool admits(std::int32_t node, const lang::ScriptValue& value, std::uint64_t depth) const;

    std::vector<Node> nodes_;  // the root first; none admits nothing
};

}  // namespace marrowvine::script::saved_query
