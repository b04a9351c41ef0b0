// The anchor queries Q1-Q3, Q7 and Q8 of the anchors harness (its generated data:
// vertices.csv with id,label,w and edges.csv with src,dst,label) run by the
// engine beside the harness's hand-written single-thread CSR loops, in one
// process, so the "ratio" counter is the engine's time over the loop's in the
// same machine state. The store is filled the way the harness's loading
// scripts fill it: vertices then edges in file order, through the checked
// writes, in units of 5,000. MV_ANCHORS_DATA names the data directory (default
// /tmp/anchors-data/small; without its files every benchmark reports an
// error), MV_ANCHORS_ITERATIONS the timed runs of each query (default 7).
#include <benchmark/benchmark.h>

#include "../support/count_step.hpp"
#include "../support/engine_vs_loop.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>
#include <functional>

#include "graph/traversal_graph.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/literal/literal.hpp"
#include "value/predicate/predicate.hpp"

#include "bench_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using bench_steps::out;
using bench_steps::v;

namespace anchors_bench {
namespace {

constexpr std::size_t kUnit = 5000;
// This is read during static initialization. The registrations at the end of the file use it, so
// it has to stay defined above them.
const int kIterations = std::getenv("MV_ANCHORS_ITERATIONS") ? std::atoi(std::getenv("MV_ANCHORS_ITERATIONS")) : 7;

// The same graph is held twice: as a store for the engine and as flat arrays for the loops. Both
// are filled from the same rows, and a comparison only means something while they agree.
struct Anchors {
    bool ok = false;
    graph::TraversalGraph store;
    // The CSR of the harness's loop: label byte and w per vertex, out-edges by source.
    std::vector<std::uint8_t> label, w;
    // The out-edges of vertex v are adj[off[v]] up to, but not including, adj[off[v + 1]], so off
    // has one entry more than there are vertices.
    std::vector<std::int64_t> off;
    std::vector<std::int32_t> adj;
};

// The rows of a CSV file, header skipped, split at commas.
template <class Row>
bool read_rows(const std::string& path, Row row) {
    // False means only that the file could not be opened; an empty file or one with just a header
    // still gives true.
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    std::vector<std::string> f;
    while (std::getline(in, line)) {
        f.clear();
        std::size_t start = 0;
        // The index runs one past the last character so that the end of the line closes the final
        // field: "12,b,7" gives "12", "b" and "7".
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ',') {
                f.push_back(line.substr(start, i - start));
                start = i + 1;
            }
        }
        // Shorter rows, blank lines among them, are dropped, so the callbacks may index the first
        // three fields without checking.
        if (f.size() >= 3) row(f);
    }
    return true;
}

Anchors& anchors() {
    // The load runs once, on the first call, and the object is never deleted, so no time goes into
    // tearing down the store at exit.
    static Anchors* a = [] {
        auto* x = new Anchors();
        const char* env = std::getenv("MV_ANCHORS_DATA");
        const std::string dir = env ? env : "/tmp/anchors-data/small";
        graph::TraversalGraph& g = x->store;
        std::size_t in_unit = 0;
        std::uint64_t unit = g.begin_undo_unit();
        const auto step_unit = [&] {
            // With 12,000 rows this commits after rows 5,000 and 10,000; the remaining 2,000 are
            // committed by the explicit call after read_rows.
            if (++in_unit < kUnit) return;
            (void)g.commit_undo_unit(unit);
            unit = g.begin_undo_unit();
            in_unit = 0;
        };
        bool ok = read_rows(dir + "/vertices.csv", [&](const std::vector<std::string>& f) {
            value::PropertyMap props;
            props.insert(value::SmallString("w"), value::ElementProperty::integer(std::atoi(f[2].c_str())));
            (void)g.add_vertex(f[0], {f[1]}, std::move(props));
            // The label is reduced to its first letter, so "a" becomes 0 and "c" becomes 2. The
            // weight below is kept in one byte, so w must lie in 0 to 255 for the arrays to match
            // the store.
            x->label.push_back(std::uint8_t(f[1][0] - 'a'));
            x->w.push_back(std::uint8_t(std::atoi(f[2].c_str())));
            step_unit();
        });
        (void)g.commit_undo_unit(unit);
        // A new unit starts here, so no unit mixes vertices with edges, and the row count restarts
        // with it.
        unit = g.begin_undo_unit();
        in_unit = 0;
        std::vector<std::int32_t> src, dst;
        ok = ok && read_rows(dir + "/edges.csv", [&](const std::vector<std::string>& f) {
            const auto from = g.find_vertex(f[0]);
            const auto to = g.find_vertex(f[1]);
            if (from && to) (void)g.add_edge(std::nullopt, f[2], *from, *to, value::PropertyMap());
            // The store looks vertices up by id text, while the arrays use the same field as a row
            // index. The ids therefore have to be 0, 1, 2 and so on, in file order.
            src.push_back(std::atoi(f[0].c_str()));
            dst.push_back(std::atoi(f[1].c_str()));
            step_unit();
        });
        (void)g.commit_undo_unit(unit);
        const std::size_t n = x->label.size();
        x->off.assign(n + 1, 0);
        // Counting sort by source. Each edge is counted one place to the right, so the running sum
        // turns counts into start offsets. For edges 0→1, 2→0 and 0→2 over three vertices, the
        // counts 0,2,0,1 become the offsets 0,2,2,3.
        for (std::int32_t s : src) x->off[std::size_t(s) + 1]++;
        for (std::size_t i = 0; i < n; ++i) x->off[i + 1] += x->off[i];
        x->adj.resize(src.size());
        // The fill advances a copy of the start offsets, since off itself must stay intact. The
        // three edges above give adj = 1,2,0, with the edges of one source kept in file order.
        std::vector<std::int64_t> pos(x->off.begin(), x->off.end() - 1);
        for (std::size_t i = 0; i < src.size(); ++i) x->adj[std::size_t(pos[std::size_t(src[i])]++)] = dst[i];
        x->ok = ok;
        if (!ok) std::fprintf(stderr, "no anchors data in %s\n", dir.c_str());
        return x;
    }();
    return *a;
}

std::uint64_t run_count(std::vector<GraphStep> steps) {
    return marrowvine::bench::run_count(anchors().store, std::move(steps));
}

std::uint64_t engine_q1() {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(out());
    s.push_back(out());
    return run_count(std::move(s));
}

std::uint64_t engine_q2() {
    std::vector<GraphStep> s;
    s.push_back(v());
    // The label condition is set on the start step itself, not added as a separate filter step.
    s.back().init().set_labels(LabelList{"a"});
    s.push_back(out());
    return run_count(std::move(s));
}

std::uint64_t engine_q3() {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(out());
    s.push_back(GraphStep::make<step::filter::StepHasP>("has_p",
                                                        value::P::gt(value::PValue::integer(5)), "w"));
    return run_count(std::move(s));
}

std::uint64_t loop_q1() {
    const Anchors& a = anchors();
    std::uint64_t c = 0;
    const std::size_t n = a.label.size();
    // Each edge v→x adds the out-degree of x, which counts two-step paths without walking the
    // second step. With offsets 0,2,2,3 and adj 1,2,0 this gives 0 + 1 + 2 = 3.
    for (std::size_t v = 0; v < n; ++v)
        for (std::int64_t i = a.off[v]; i < a.off[v + 1]; ++i) c += a.off[a.adj[i] + 1] - a.off[a.adj[i]];
    return c;
}

std::uint64_t loop_q2() {
    const Anchors& a = anchors();
    std::uint64_t c = 0;
    const std::size_t n = a.label.size();
    for (std::size_t v = 0; v < n; ++v)
        if (a.label[v] == 0) c += a.off[v + 1] - a.off[v];
    return c;
}

std::uint64_t loop_q3() {
    const Anchors& a = anchors();
    std::uint64_t c = 0;
    // The source of an edge does not matter here, so the target array is scanned alone. A vertex
    // with w above 5 counts once for each edge that enters it.
    for (std::int32_t x : a.adj) c += a.w[x] > 5;
    return c;
}

// The value of the one result of a level run on the store, as a script literal.
std::string run_text(AnonymousTraversal level) {
    // The text is compared character by character with what loop_q7 and loop_q8 build, so the ";"
    // between results and the literal format have to match on both sides.
    TraversalGraphRun run(anchors().store);
    GraphTraversalSource s(run);
    for (auto& step : level.steps) s.steps.push_back(std::move(step));
    auto out = s.run();
    if (!out.result) throw std::runtime_error("the traversal failed");
    std::string text;
    for (const auto& t : *out.result) {
        auto p = t.value.into_node_property(run.reader());
        if (!p) throw std::runtime_error("the result does not read");
        if (!text.empty()) text += ";";
        value::literal::write_literal(text, *p);
    }
    return text;
}

// Q7: g.v().map(__.in_().count()).order().by(Order.desc).limit(10)
std::string engine_q7() {
    AnonymousTraversal in_count;
    in_count.push_step(GraphStep::make<step::navigation::StepIn>("in"));
    in_count.push_step(GraphStep::make<marrowvine::bench::CountStep>("count"));
    AnonymousTraversal q;
    q.push_step(v());
    q.push_step(GraphStep::make<map_steps::StepMap>("map", std::move(in_count)));
    // Only the counts are returned, not their vertices, so the order of ties cannot change the
    // text.
    return run_text(std::move(q).order().by(Order::Desc).limit(10));
}

// Q8: g.v().group().by(T.label).by(__.values("w").sum())
std::string engine_q8() {
    AnonymousTraversal sum;
    sum.push_step(step_values::values_step(value::PropKeys::one(value::PropKey::name(value::SmallString("w")))));
    sum.push_step(step_reduce::reduce_step(step_reduce::Reduction::Sum));
    AnonymousTraversal q;
    q.push_step(v());
    q.push_step(step_group::group_step(false));
    // The two by calls depend on their order: the first gives the group key, the second the value
    // computed for each group.
    return run_text(std::move(q).by("label").by(std::move(sum)));
}

std::string loop_q7() {
    const Anchors& a = anchors();
    std::vector<std::int64_t> in(a.label.size(), 0);
    for (std::int32_t x : a.adj) ++in[std::size_t(x)];
    // partial_sort needs its middle position inside the range, so graphs with fewer than ten
    // vertices use their own size.
    const std::size_t k = std::min<std::size_t>(10, in.size());
    std::partial_sort(in.begin(), in.begin() + std::ptrdiff_t(k), in.end(), std::greater<>());
    std::string text;
    for (std::size_t i = 0; i < k; ++i) text += (i ? ";" : "") + std::to_string(in[i]);
    return text;
}

std::string loop_q8() {
    const Anchors& a = anchors();
    // There is one slot per label code, so the data may only use labels starting with a, b or c.
    // The text below writes that one letter as the key, so labels must also be one letter long.
    std::int64_t sum[3] = {0, 0, 0};
    // Keys in the order the scan meets them.
    std::vector<int> met;
    for (std::size_t v = 0; v < a.label.size(); ++v) {
        const int l = a.label[v];
        // The order of the keys is part of the compared text. Vertices labelled b, a, b with
        // weights 2, 3, 4 give "#{b: 6, a: 3}".
        if (std::find(met.begin(), met.end(), l) == met.end()) met.push_back(l);
        sum[l] += a.w[v];
    }
    std::string text = "#{";
    for (std::size_t i = 0; i < met.size(); ++i) {
        text += (i ? ", " : "") + std::string(1, char('a' + met[i])) + ": " + std::to_string(sum[met[i]]);
    }
    return text + "}";
}

void anchor_query(benchmark::State& state, std::uint64_t (*engine)(), std::uint64_t (*loop)()) {
    // This check also triggers the load, so it happens before the first timed iteration.
    if (!anchors().ok) {
        state.SkipWithError("no anchors data");
        return;
    }
    marrowvine::bench::engine_vs_loop(state, engine, loop);
}

void anchor_text(benchmark::State& state, std::string (*engine)(), std::string (*loop)()) {
    if (!anchors().ok) {
        state.SkipWithError("no anchors data");
        return;
    }
    marrowvine::bench::engine_vs_loop(state, engine, loop);
}

}  // namespace
}  // namespace anchors_bench

using anchors_bench::anchor_query;
using anchors_bench::anchor_text;
// engine_vs_loop hands only the engine's time to the library, and UseManualTime makes that the
// reported figure. The loop's time appears only in the counters.
BENCHMARK_CAPTURE(anchor_query, q1, anchors_bench::engine_q1, anchors_bench::loop_q1)
    ->UseManualTime()->Iterations(anchors_bench::kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(anchor_query, q2, anchors_bench::engine_q2, anchors_bench::loop_q2)
    ->UseManualTime()->Iterations(anchors_bench::kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(anchor_query, q3, anchors_bench::engine_q3, anchors_bench::loop_q3)
    ->UseManualTime()->Iterations(anchors_bench::kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(anchor_text, q7, anchors_bench::engine_q7, anchors_bench::loop_q7)
    ->UseManualTime()->Iterations(anchors_bench::kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(anchor_text, q8, anchors_bench::engine_q8, anchors_bench::loop_q8)
    ->UseManualTime()->Iterations(anchors_bench::kIterations)->Unit(benchmark::kMillisecond);
