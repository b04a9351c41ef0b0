// Adding 1,000,000 vertices with three properties under a closed schema against
// mode none, timed in the same run; the counter "ratio" is closed over none.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "graph/schema/operations.hpp"
#include "graph/traversal_graph.hpp"
#include "value/property_map.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

constexpr std::int64_t kVertices = 1'000'000;

ElementProperty bs_m(PropertyMap m) { return ElementProperty::property_map(std::move(m)); }
ElementProperty bs_s(std::string_view s) { return ElementProperty::string(s); }

// Returns the seconds spent on the whole loop, including building each PropertyMap. That cost is
// the same for both graphs, so it pulls the ratio towards 1.
double bs_fill(TraversalGraph& g) {
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < kVertices; ++i) {
    // Every vertex must satisfy the closed schema below: the label, the three keys and their value
    // types have to change together with it. Ages cycle through 0 to 89.
    auto v = g.add_vertex(std::nullopt, {"person"},
                          PropertyMap{{"name", bs_s("Ann")}, {"age", ElementProperty::integer(i % 90)},
                                      {"score", ElementProperty::integer(i)}});
    // A refused vertex ends the process, so a time never covers a partly filled graph.
    if (!v) std::abort();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SchemaClosedVersusNone(benchmark::State& state) {
  const ElementProperty doc = bs_m(
      {{"mode", bs_s("closed")},
       {"vertices",
        bs_m({{"person",
               bs_m({{"schema", bs_m({{"type", bs_s("object")},
                                      {"properties", bs_m({{"name", bs_m({{"type", bs_s("string")}})},
                                                           {"age", bs_m({{"type", bs_s("integer")}})},
                                                           {"score", bs_m({{"type", bs_s("number")}})}})},
                                      {"required", ElementProperty::array({bs_s("name")})}})}})}})}});
  double none = 0, closed = 0;
  for (auto _ : state) {
    TraversalGraph plain;
    none += bs_fill(plain);
    TraversalGraph checked;
    // The schema goes in while the graph is empty and before bs_fill starts its clock, so
    // installing it is not part of closed.
    if (!marrowvine::graph::schema_ops::set_in_unit(checked, *marrowvine::graph::schema::GraphSchema::from_property(doc)))
      std::abort();
    closed += bs_fill(checked);
  }
  state.counters["none_s"] = none / static_cast<double>(state.iterations());
  state.counters["closed_s"] = closed / static_cast<double>(state.iterations());
  // Both sums cover the same iterations, so no division is needed: 3.0 s against 3.6 s gives 1.2.
  state.counters["ratio"] = closed / none;
}
// The count is fixed at three; the reported time per iteration spans both fills and the graphs'
// setup and teardown.
BENCHMARK(BM_SchemaClosedVersusNone)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
