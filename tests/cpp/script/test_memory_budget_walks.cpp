// The memory budget of multi-hop walks on a dense graph: whatever the walk
// holds (growing batches, the merge tables of its lazy barriers, the bulked
// batches) counts before it is taken, so the live heap never passes the limit
// by more than a small margin, and a walk over the limit fails with the
// memory-limit error. Measured by the allocator's own counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/alloc_tracking.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "lang/value.hpp"
#include "script/eval/eval.hpp"
#include "script/limits.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script {
namespace {

namespace at = base::alloc_tracking;
using value::ElementProperty;
using value::PropertyMap;

constexpr std::uint64_t MiB = 1024 * 1024;
// What may pass the limit: the outputs made between two checks, and the
// counters' publishing step.
constexpr std::uint64_t kMargin = 2 * MiB;

// Every vertex has `degree` out-edges, spread over the others, and an integer "x".
std::shared_ptr<graph::shared::Graph> dense_graph(std::uint32_t vertices, std::uint32_t degree) {
    graph::TraversalGraph g;
    std::vector<graph::VertexHandle> handles;
    handles.reserve(vertices);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        PropertyMap props;
        props.insert("x", ElementProperty::integer(i));
        handles.push_back(*g.add_vertex(std::nullopt, {"v"}, std::move(props)));
    }
    for (std::uint32_t i = 0; i < vertices; ++i) {
        for (std::uint32_t j = 1; j <= degree; ++j) {
            const std::uint32_t to = (i * 7 + j * 13) % vertices;
            (void)*g.add_edge(std::nullopt, std::string("e"), handles[i], handles[to], PropertyMap{});
        }
    }
    return graph::shared::Graph::new_(std::move(g));
}

struct Walk {
    std::string script;
    std::uint64_t extra_mib;  // the limit: the live heap before the walk plus this
    bool fits;                // the walk ends within that limit
};

TEST(MemoryBudgetWalks, TheLiveHeapStaysWithinTheLimitOnDenseWalks) {
    if (at::global_live_bytes() == 0) GTEST_SKIP() << "no allocation counts in this build";
    auto graph = dense_graph(10000, 20);
    const ScriptLimits limits = ScriptLimits::unlimited();
    // Warm the per-thread registrations and caches first, so they are not counted against the walk.
    ASSERT_TRUE(eval::eval_value_with_limits(graph, "g.v().both().count().next()", {}, limits, nullptr));

    const std::string three_hops = "v().both().both().both().values(\"x\").count().next()";
    const std::string thirteen = "v()" + [] {
        std::string s;
        for (int i = 0; i < 13; ++i) s += ".out()";
        return s;
    }() + ".count().next()";
    // A bulked batch made whole again: every unit becomes a value of its own.
    const std::string fanned = "v().both().values(\"x\").fold().next()";
    const Walk walks[] = {
        {three_hops, 4, false},  {three_hops, 12, false}, {three_hops, 20, false}, {three_hops, 200, true},
        {thirteen, 4, false},    {thirteen, 12, false},
        {fanned, 4, false},      {fanned, 100, true},
    };
    for (const auto& w : walks) {
        const std::uint64_t before = at::global_live_bytes();
        const std::uint64_t limit = before + w.extra_mib * MiB;
        const std::string script = "g.with(\"memory.limit\", " + std::to_string(limit) + ")." + w.script;
        at::reset_global_peak();
        auto r = eval::eval_value_with_limits(graph, script, {}, limits, nullptr);
        const std::uint64_t peak = at::global_peak_bytes();
        SCOPED_TRACE(w.script + " with " + std::to_string(w.extra_mib) + " MiB");
        if (w.fits) {
            EXPECT_TRUE(r) << r.error().text();
        } else {
            ASSERT_FALSE(r);
            const std::string text = r.error().text();
            EXPECT_NE(text.find("Resource limit 'memory.limit' exceeded (limit " + std::to_string(limit) + ", reached "),
                      std::string::npos)
                << text;
        }
        EXPECT_LE(peak, limit + kMargin) << "the walk took " << (peak - before) / MiB << " MiB over "
                                         << w.extra_mib << " MiB allowed";
    }
}

}  // namespace
}  // namespace marrowvine::script
