// Property compression on 1,000,000 vertices whose "bio" holds generated English sentences
// (words from /usr/share/dict/words, Debian's wamerican, drawn by Zipf's law): the graph without and with a
// compression rule on person.bio. Reports memory per vertex, the compression ratio and the
// time of g.V().values("bio") with every text read, against the uncompressed graph.
// MV_BENCH_VERTICES sets another vertex count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/bench_env.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/memory.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;

namespace {

using marrowvine::bench::vertex_total;

std::vector<std::string> words() {
  std::vector<std::string> out;
  std::ifstream in("/usr/share/dict/words");
  for (std::string w; std::getline(in, w);)
    if (!w.empty() && w.find('\'') == std::string::npos && w.size() <= 12) out.push_back(w);
  if (out.size() < 1000) throw std::runtime_error("no word list: install wamerican (scripts/install-deps)");
  return out;
}

// Word ranks follow Zipf's law (the r-th word with weight 1/r), as in English text, over a
// shuffled vocabulary of 20,000 words led by the common function words.
std::vector<std::string> vocabulary(std::mt19937_64& rng) {
  std::vector<std::string> all = words();
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<std::string> v = {"the", "of", "and", "to", "a", "in", "is", "that", "for", "it",
                                "was", "on", "with", "as", "his", "her", "at", "by", "from", "they"};
  for (std::size_t i = 0; v.size() < 20000 && i < all.size(); ++i) v.push_back(all[i]);
  return v;
}

// A few sentences of 6 to 14 words; bios run from about 60 to 600 bytes.
std::string sentence_bio(std::mt19937_64& rng, const std::vector<std::string>& w) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double log_n = std::log(double(w.size()));
  std::string s;
  const int sentences = 2 + int(rng() % 5);
  for (int i = 0; i < sentences; ++i) {
    const int n = 6 + int(rng() % 9);
    for (int j = 0; j < n; ++j) {
      const std::size_t rank = std::min(w.size() - 1, std::size_t(std::exp(unit(rng) * log_n)) - 1);
      std::string word = w[rank];
      if (j == 0) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
      s += word;
      s += j + 1 == n ? ". " : " ";
    }
  }
  return s;
}

graph::TraversalGraph build(bool compressed) {
  graph::TraversalGraph g;
  std::mt19937_64 rng(11);
  const auto w = vocabulary(rng);
  const std::uint32_t n = vertex_total();
  if (compressed) {
    graph::compression::CompressionDefinition d;
    d.label = "person";
    d.path = *value::json_path::JsonPath::from_str("bio");
    d.min_bytes = 64;
    if (auto r = g.set_definition(graph::definition::Definition::compression("bio", d)); !r)
      throw std::runtime_error(r.error().message());
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    value::PropertyMap p;
    p.insert(value::SmallString("bio"), value::ElementProperty::string(sentence_bio(rng, w)));
    if (!g.add_vertex(std::to_string(i), {"person"}, std::move(p))) throw std::runtime_error("add_vertex failed");
  }
  // The rule's dictionary from the label's values, then every value encoded with it.
  if (compressed && !g.recompress("bio")) throw std::runtime_error("recompress failed");
  return g;
}

graph::TraversalGraph& plain_graph() {
  static graph::TraversalGraph* g = new graph::TraversalGraph(build(false));
  return *g;
}
graph::TraversalGraph& compressed_graph() {
  static graph::TraversalGraph* g = new graph::TraversalGraph(build(true));
  return *g;
}

// g.V().values("bio"), every text read out; the total of their lengths.
std::uint64_t read_bios(const graph::TraversalGraph& g) {
  TraversalGraphRun run(g);
  GraphTraversalSource s(run);
  s.steps.push_back(GraphStep::make<StepV>("v"));
  s.steps.push_back(GraphStep::make<step_values::StepValues>("values",
                                                             std::vector<std::string>{"bio"}));
  auto out = s.run();
  if (!out.result) throw std::runtime_error("the traversal failed");
  std::uint64_t total = 0;
  for (const auto& t : *out.result) {
    auto p = t.value.into_node_property(run.reader());
    if (!p) throw std::runtime_error("a value could not be read");
    auto text = p->text();
    if (!text) throw std::runtime_error("not a text");
    total += text->view().size();
  }
  return total;
}

void report(benchmark::State& state, const graph::TraversalGraph& g) {
  const auto u = graph::memory::compute(g);
  const double n = double(g.vertex_count());
  state.counters["bytes_per_vertex"] = double(u.total()) / n;
  state.counters["property_bytes_per_vertex"] = double(u.property_bytes) / n;
  state.counters["dictionary_bytes"] = double(u.compression_dictionary_bytes);
  state.counters["compressed_values"] = double(u.compressed.compressed_values);
  if (u.compressed.compressed_stored_bytes > 0)
    state.counters["ratio_plain_over_stored"] =
        double(u.compressed.compressed_plain_bytes) / double(u.compressed.compressed_stored_bytes);
}

void BM_ValuesBio(benchmark::State& state, bool compressed) {
  const graph::TraversalGraph& g = compressed ? compressed_graph() : plain_graph();
  std::uint64_t total = 0;
  for (auto _ : state) {
    total = read_bios(g);
    benchmark::DoNotOptimize(total);
  }
  state.counters["text_bytes"] = double(total);
  report(state, g);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ValuesBio, uncompressed, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ValuesBio, compressed, true)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
