#include "traversal/physical/edge_end_presence.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "graph/edge_label_degrees.hpp"
#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

std::optional<std::uint64_t> distinct_edge_ends(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                const GraphStepInit& init, bool sources) {
    const auto& labels = init.labels();
    if (!labels || init.ids() || !init.property_filters().empty() || ctx.graph.store() != &g) return std::nullopt;
    const auto degrees = g.edge_label_degrees();
    if (!degrees || degrees->size() != g.vertex_slot_count()) return std::nullopt;
    // The scan finds each label's members in turn, a label listed twice twice over; its ends are
    // the same vertices either way.
    std::uint64_t edges = 0;
    std::vector<std::string_view> seen;
    std::vector<std::uint32_t> columns;
    for (const std::string& label : *labels) {
        edges += g.statistics().edge_label_count(label);
        if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
        seen.push_back(label);
        const auto number = g.label_number(label);
        if (!number) continue;  // no edge ever had it
        const auto column = degrees->column(*number);
        if (!column) return std::nullopt;
        if (std::find(columns.begin(), columns.end(), *column) == columns.end()) columns.push_back(*column);
    }
    const auto fits = [&](std::uint64_t n) {
        return n <= ctx.options.max_traversers && executor::memory_check(ctx, n).has_value();
    };
    if (!fits(edges)) return std::nullopt;
    const std::vector<std::uint32_t>& by_slot = sources ? degrees->out : degrees->in;
    const std::uint32_t width = degrees->width;
    const std::uint32_t slots = g.vertex_slot_count();
    std::uint64_t count = 0;
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        const std::uint32_t* row = by_slot.data() + std::size_t{slot} * width;
        std::uint32_t any = 0;
        for (const std::uint32_t c : columns) any |= row[c];
        count += any != 0;
    }
    // The scan and the end step each sample once an edge; the dedup() once a traverser it is handed.
    if (!executor::sample_many(ctx, 3 * edges).has_value() || !fits(count)) return std::nullopt;
    return count;
}

}  // namespace marrowvine::traversal::physical
