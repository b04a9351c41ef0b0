// Laying the edge arrays out in one block after edges were inserted one by one: when it is
// due, what it may cost, and that walks see the same edges in the same order before and after,
// through the writes that follow it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_live_bytes_support.hpp"
#include "base/alloc_tracking.hpp"
#include "base/block_pool.hpp"
#include "graph/shared/graph.hpp"
#include "test_unit_support.hpp"

namespace mg = marrowvine::graph;
namespace ms = marrowvine::graph::shared;
using mg::EdgeHandle;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::PropertyMap;
using unit_support::I;

namespace {

// What a walk reads: per vertex slot, (edge slot, other end, label tag) newest first, both ways.
using Walks = std::map<std::uint32_t, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>>>;

Walks walks_of(const TraversalGraph& g, bool out) {
  Walks w;
  for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
    if (!g.vertex_slot_occupied(v)) continue;
    auto& list = w[v];
    for (const mg::AdjEntry& e : out ? g.out_edges_at(v) : g.in_edges_at(v)) list.emplace_back(e.edge, e.other, e.label);
  }
  return w;
}

// A graph of `nv` vertices; add_edges() inserts edges between random ends, some unlabelled.
struct Fixture {
  TraversalGraph g;
  std::vector<VertexHandle> vs;
  std::mt19937 rng{11};
  int made = 0;

  explicit Fixture(int nv, TraversalGraph graph = TraversalGraph()) : g(std::move(graph)) {
    for (int i = 0; i < nv; ++i) vs.push_back(*g.add_vertex("v" + std::to_string(i), {"n"}, PropertyMap{}));
  }
  void add_edges(int n) {
    static const std::optional<std::string> labels[] = {"e", "f", std::nullopt};
    std::uniform_int_distribution<std::size_t> pick(0, vs.size() - 1);
    for (int i = 0; i < n; ++i) {
      const auto& label = labels[made % 3];
      ASSERT_TRUE(g.add_edge("e" + std::to_string(made++), label, vs[pick(rng)], vs[pick(rng)], PropertyMap{}));
    }
  }
  // Drops every `nth` live edge.
  void drop_edges(int nth) {
    std::vector<EdgeHandle> drop;
    int i = 0;
    g.for_each_edge([&](EdgeHandle h) {
      if (i++ % nth == 0) drop.push_back(h);
    });
    for (EdgeHandle h : drop) ASSERT_TRUE(g.drop_edge(h));
  }
  void expect_walks_unchanged(const Walks& out, const Walks& in, const std::string& where) const {
    EXPECT_EQ(walks_of(g, true), out) << where;
    EXPECT_EQ(walks_of(g, false), in) << where;
  }
};

constexpr int kDue = static_cast<int>(TraversalGraph::Slots::kMinCompactedEntries / 2);  // edges

}  // namespace

TEST(AdjacencyCompaction, DueAfterGrowthAndKeepsEveryWalk) {
  Fixture f(300);
  f.add_edges(kDue - 1);
  EXPECT_FALSE(f.g.adjacency_compaction_due()) << "too few entries to be worth a pass over the slots";
  EXPECT_FALSE(f.g.compact_adjacency_if_due());
  f.add_edges(1);
  ASSERT_TRUE(f.g.adjacency_compaction_due());
  f.add_edges(2 * kDue);
  const Walks out = walks_of(f.g, true), in = walks_of(f.g, false);
  ASSERT_TRUE(f.g.compact_adjacency_if_due());
  EXPECT_TRUE(f.g.slots().adjacency_compact());
  EXPECT_FALSE(f.g.adjacency_compaction_due());
  f.expect_walks_unchanged(out, in, "after the compaction");

  // Due again only once half as many entries as were compacted have been added.
  f.add_edges(3 * kDue / 2 - 1);
  EXPECT_FALSE(f.g.adjacency_compaction_due());
  f.add_edges(1);
  EXPECT_TRUE(f.g.adjacency_compaction_due());
}

// Writes into compacted arrays (which then move to blocks of their own, or shrink in place),
// compactions between them, and undo: walks always match the ones of a graph never compacted.
TEST(AdjacencyCompaction, WritesAfterCompactionMatchAGraphNeverCompacted) {
  Fixture a(200), b(200);
  for (int round = 0; round < 6; ++round) {
    const std::string where = "round " + std::to_string(round);
    for (Fixture* f : {&a, &b}) {
      f->add_edges(kDue + 500 * round);
      f->drop_edges(7 + round);
    }
    // A unit rolled back puts dropped edges back as fresh inserts, and removes the ones it added.
    for (Fixture* f : {&a, &b}) {
      const auto pos = f->g.begin_undo_unit();
      f->drop_edges(3);
      f->add_edges(50);
      f->g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
    }
    // Every other round lays the arrays out afresh: the comparison below then meets compacted arrays.
    if (round % 2 == 0) {
      EXPECT_TRUE(a.g.compact_adjacency_if_due()) << where;
    }
    EXPECT_EQ(walks_of(a.g, true), walks_of(b.g, true)) << where;
    EXPECT_EQ(walks_of(a.g, false), walks_of(b.g, false)) << where;
  }
}

// The new block sits beside the arrays until the copy ends: a "memory.limit" it would pass
// leaves the arrays where they are, and the compaction is asked for again only after as much growth again.
TEST(AdjacencyCompaction, SkippedWhenTheBlockDoesNotFitTheMemoryLimit) {
  mg::ExecutionPolicy tight;
  tight.set_default("memory.limit", I(1));
  Fixture f(300, TraversalGraph().with_execution_policy(tight));
  f.add_edges(kDue);
  ASSERT_TRUE(f.g.adjacency_compaction_due());
  const Walks out = walks_of(f.g, true), in = walks_of(f.g, false);
  EXPECT_FALSE(f.g.compact_adjacency_if_due());
  EXPECT_FALSE(f.g.slots().adjacency_compact());
  EXPECT_FALSE(f.g.adjacency_compaction_due());
  f.expect_walks_unchanged(out, in, "after the refusal");
  // Writes still succeed: the refusal costs walks their speed, never a write.
  f.add_edges(kDue * 2);
  EXPECT_TRUE(f.g.adjacency_compaction_due());

  mg::ExecutionPolicy roomy;
  roomy.set_default("memory.limit", I(std::int64_t{1} << 50));
  Fixture r(300, TraversalGraph().with_execution_policy(roomy));
  r.add_edges(kDue);
  EXPECT_TRUE(r.g.compact_adjacency_if_due());
  EXPECT_TRUE(r.g.slots().adjacency_compact());
}

// Before a run that only reads, the shared handle compacts only when it can take the write lock
// at once: never while this thread (or another) holds the lock.
TEST(AdjacencyCompaction, BeforeReadsOnlyWhenTheLockIsFree) {
  Fixture f(300);
  f.add_edges(kDue);
  auto shared = ms::Graph::new_(std::move(f.g));
  {
    auto w = shared->write();
    ASSERT_TRUE(w);
    shared->compact_before_reads();
    EXPECT_FALSE(w->graph().slots().adjacency_compact());
  }
  {
    auto r = shared->read();
    ASSERT_TRUE(r);
    shared->compact_before_reads();
    EXPECT_FALSE(r->graph().slots().adjacency_compact());
  }
  shared->compact_before_reads();
  auto r = shared->read();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->graph().slots().adjacency_compact());
  EXPECT_FALSE(r->graph().adjacency_compaction_due());
}

// A graph dropped or cleared gives back every block of its edge arrays: those of the pool and
// the allocator's (a list past the pool's sizes), filled edge by edge, laid out by a compaction
// and grown again after it.
TEST(AdjacencyCompaction, DroppedOrClearedGraphGivesEveryBlockBack) {
  const LiveBytesFloor floor;
  using marrowvine::base::alloc_tracking::global_live_bytes;
  namespace pages = marrowvine::base::block_pool;
  struct Case {
    const char* name;
    bool compact;  // compacted, then more edges added
    bool clear;    // cleared rather than dropped
  };
  {
    // What the first graph of the process makes once (its labels' and keys' records) is made here.
    Fixture warm(10);
    warm.add_edges(10);
  }
  for (const Case c : {Case{"filled", false, false}, Case{"compacted and grown", true, false},
                       Case{"cleared", false, true}, Case{"compacted, grown and cleared", true, true}}) {
    const std::uint64_t live_before = global_live_bytes();
    const std::size_t pool_before = pages::usage().live;
    {
      Fixture f(2000);
      f.add_edges(kDue);
      // A hub whose arrays outgrow the pool's blocks.
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(f.g.add_edge("hub" + std::to_string(i), "e", f.vs[0], f.vs[1 + i], PropertyMap{}));
      }
      if (c.compact) {
        ASSERT_TRUE(f.g.compact_adjacency_if_due()) << c.name;
        f.add_edges(500);
      }
      // The address sanitizer's builds take every block from the allocator: the pool stays empty.
      if (pages::usage().mapped != 0) {
        EXPECT_GT(pages::usage().live, pool_before) << c.name;
      }
      if (c.clear) {
        f.g.clear();
        EXPECT_EQ(pages::usage().live, pool_before) << c.name;
        EXPECT_EQ(f.g.vertex_slot_count(), 0u) << c.name;
        // The cleared graph takes edges again.
        const auto a = f.g.add_vertex("a", {"n"}, PropertyMap{});
        const auto b = f.g.add_vertex("b", {"n"}, PropertyMap{});
        ASSERT_TRUE(a && b && f.g.add_edge("ab", "e", *a, *b, PropertyMap{}));
        EXPECT_EQ(f.g.out_edges_at(a->index).size(), 1u) << c.name;
      }
    }
    EXPECT_EQ(pages::usage().live, pool_before) << c.name;
    EXPECT_EQ(global_live_bytes(), live_before) << c.name;
  }
}
