/*
 * Turns what a side-effect key holds into a value that traversers can carry. Plain conversion
 * needs no graph and shows a subgraph as its list of edges; reading with the run's graph differs
 * for subgraphs alone, which become graph values. Group maps are converted slot by slot through
 * their bucket. The stored side effect is left unchanged.
 */
#include "traversal/side_effect.hpp"

#include "graph/shared/graph.hpp"
#include "traversal/run_graph.hpp"

namespace marrowvine::traversal {

TraverserValue GroupBucket::to_map() const {
    auto map = value::StreamMap::with_capacity(slots.size());
    for (const auto& [key, slot] : slots) {
        std::optional<TraverserValue> v;
        if (const auto* c = std::get_if<GroupSlot::Count>(&slot.form)) {
            // Property integers are signed, so a count of 2^63 or more is capped at 2^63 - 1.
            const std::uint64_t n = std::min<std::uint64_t>(c->count, 9223372036854775807ull);
            v = TraverserValue::computed(value::ElementProperty::integer(std::int64_t(n)));
        } else if (const auto* l = std::get_if<GroupSlot::List>(&slot.form)) {
            v = TraverserValue::array(l->values);
        } else if (const auto* val = std::get_if<GroupSlot::Value>(&slot.form)) {
            v = val->value;
        } else if (const auto* r = std::get_if<GroupSlot::Reduced>(&slot.form)) {
            v = r->value;
        }
        // Only a reduced slot can leave v empty; a list slot without values still maps its key to
        // an empty array.
        if (v) map.insert(key, std::move(*v));
    }
    return TraverserValue::object(std::move(map));
}

std::string_view SideEffectValue::kind_name() const {
    // Indexed by the variant's position, so the order must match Kind: index 4 is Subgraph,
    // "subgraph". A new alternative needs its name at the same place.
    static constexpr std::string_view names[] = {"single value", "list", "set", "reduced value", "subgraph",
                                                 "group map"};
    return names[kind.index()];
}

TraverserValue SideEffectValue::to_traverser_value() const {
    return std::visit(
        [](const auto& k) -> TraverserValue {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, SingleValue>) {
                return k.value;
            } else if constexpr (std::is_same_v<K, List>) {
                return TraverserValue::array(k.values);
            } else if constexpr (std::is_same_v<K, Set>) {
                // The ordered set yields its values in insertion order, already free of
                // duplicates.
                return TraverserValue::array(std::vector<TraverserValue>(k.values.begin(), k.values.end()));
            } else if constexpr (std::is_same_v<K, ReducedValue>) {
                return TraverserValue::from(k.value);
            } else if constexpr (std::is_same_v<K, Subgraph>) {
                std::vector<TraverserValue> edges;
                edges.reserve(k.edges.size());
                for (const auto& h : k.edges) edges.push_back(TraverserValue::edge(h));
                return TraverserValue::array(std::move(edges));
            } else {
                // Only GroupMap is left for this branch; another alternative added to Kind would
                // land here too and compile only if it had such a bucket.
                return k.bucket.to_map();
            }
        },
        kind);
}

TResult<TraverserValue> SideEffectValue::read(const RunGraph& graph) const {
    const auto* sub = std::get_if<Subgraph>(&kind);
    if (!sub) return to_traverser_value();
    // The edges were copied into this graph during the run, so the reader shares it and nothing is
    // built.
    if (sub->graph) return TraverserValue::graph(sub->graph);
    // Without a target graph, each read builds a new one from the kept edges, even when there are
    // none; a build error goes to the caller.
    std::vector<graph::EdgeHandle> edges(sub->edges.begin(), sub->edges.end());
    auto built = graph.build_subgraph(edges);
    if (!built) return std::unexpected(std::move(built.error()));
    return TraverserValue::graph(std::move(*built));
}

}  // namespace marrowvine::traversal
