// Merge checkpoints give the snapshot a full checkpoint of the same state
// gives: a table of histories (inserts, updates, drops, label, schema and
// definition changes, ids at chunk boundaries, runs left empty) and a seeded
// generator of random histories, each merged and compared element by element.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "graph/compression/definition.hpp"
#include "merge_support.hpp"
#include "persist/store/checkpoint/merge/merge_checkpoint.hpp"
#include "value/json_path/json_path.hpp"

namespace merge_equivalence_test {

using namespace merge_support;
namespace md = marrowvine::graph::definition;

using Step = std::function<bool(mg::TraversalGraph&, const std::string& store)>;

// Pads the number to three digits, so 7 gives "v007" and 40 gives "v040", which makes byte order
// and numeric order agree up to 999. The min keeps the unsigned subtraction from wrapping for
// longer numbers: 1234 gets no zeros.
std::string vid(int i) {
    std::string s = std::to_string(i);
    return "v" + std::string(3 - std::min<std::size_t>(3, s.size()), '0') + s;
}
// Not padded, unlike the vertex ids, so in byte order "e10" comes before "e2".
std::string eid(int i) { return "e" + std::to_string(i); }

// The property "k" repeats the vertex's own id, so a row that ended up under the wrong id would
// show in a comparison.
bool add_v(mg::TraversalGraph& g, const std::string& id, std::vector<std::string> labels = {"n"}) {
    return g.add_vertex(id, std::move(labels), PropertyMap{{"k", ElementProperty::string(id)}}).has_value();
}
// Both endpoints must already exist; a missing one gives false before the graph is touched.
bool add_e(mg::TraversalGraph& g, const std::string& id, const std::string& a, const std::string& b) {
    auto x = g.find_vertex(a);
    auto y = g.find_vertex(b);
    if (!x || !y) return false;
    return g.add_edge(id, std::string("r"), *x, *y, PropertyMap{{"w", ElementProperty::integer(1)}}).has_value();
}
// A vertex that is not there counts as a failure here, so a fixed history cannot drop nothing
// unnoticed.
bool drop_v(mg::TraversalGraph& g, const std::string& id) {
    auto v = g.find_vertex(id);
    return v && g.drop_vertex(*v).has_value();
}
bool set_vp(mg::TraversalGraph& g, const std::string& id, const std::string& key, ElementProperty value) {
    auto v = g.find_vertex(id);
    return v && g.set_vertex_property(*v, key, std::move(value)).has_value();
}

// 40 vertices and 40 edges, a ring and chords.
bool base_graph(mg::TraversalGraph& g, const std::string&) {
    for (int i = 0; i < 40; ++i)
        if (!add_v(g, vid(i))) return false;
    // Edge i runs from vertex i to vertex (7i + 1) mod 40: e0 joins v000 to v001, e39 joins v039
    // to v034. As 7 and 40 share no factor, each vertex has exactly one edge out and one in.
    for (int i = 0; i < 40; ++i)
        if (!add_e(g, eid(i), vid(i), vid((i * 7 + 1) % 40))) return false;
    return true;
}

// The chunk rows of the newest snapshot of the store.
std::vector<marrowvine::persist::manifest::ChunkRow> newest_chunks(const std::string& store, std::uint8_t kind) {
    // An unreadable or absent snapshot gives an empty list, not an error. The steps that call this
    // therefore check the row count before they index into it.
    std::vector<marrowvine::persist::manifest::ChunkRow> out;
    auto snaps = ps::list_snapshots(fs_path(store));
    if (!snaps || snaps->empty()) return out;
    auto m = ps::read_manifest(snaps->back().second);
    if (!m) return out;
    // A chunk row carries no kind of its own; its segment index leads to the segment that has it.
    // The callers look up the ids of kind 1 as vertices and those of kind 2 as edges.
    for (const auto& c : m->manifest.chunks)
        if (m->manifest.segments[c.segment].kind == kind) out.push_back(c);
    return out;
}

// The phases run in order on one store, so a later phase merges onto the snapshot that the phase
// before it left.
struct History {
    std::string name;
    std::vector<std::vector<Step>> phases;  // each phase's units, then a checkpoint
};

std::vector<History> histories() {
    // Sets "p" on the vertices from `from` up to but not including `to`: props(3, 6) touches v003,
    // v004 and v005. The inner lambda captures by value because it is stored in the table and runs
    // after this function has returned.
    auto props = [](int from, int to) -> Step {
        return [=](mg::TraversalGraph& g, const std::string&) {
            for (int i = from; i < to; ++i)
                if (!set_vp(g, vid(i), "p", ElementProperty::integer(i))) return false;
            return true;
        };
    };
    // In the first history "v999" sorts after the stored ids, "v0155" between v015 and v016, and
    // "a" before all of them. "v020x" then falls between v020 and v021 in a later merge.
    return {
        {"inserts after, between and before the stored ids",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string&) { return add_v(g, "v999") && add_v(g, "v0155"); },
           [](mg::TraversalGraph& g, const std::string&) { return add_v(g, "a") && add_e(g, "e99", "a", "v999"); }},
          {[](mg::TraversalGraph& g, const std::string&) { return add_v(g, "v020x"); }}}},
        {"property updates of vertices and edges",
         {{base_graph},
          {props(3, 6)},
          {[](mg::TraversalGraph& g, const std::string&) {
               // Three changes to one edge in one unit: "w" is overwritten and then dropped, and
               // "z" is new. The merged edge must show only the outcome, with "z" and without "w".
               auto e = g.find_edge(eid(7));
               return e && g.set_edge_property(*e, "w", ElementProperty::string("changed")).has_value() &&
                      g.drop_edge_property(*e, "w").has_value() &&
                      g.set_edge_property(*e, "z", ElementProperty::floating(0.5)).has_value();
           },
           [](mg::TraversalGraph& g, const std::string&) {
               // Removes the only property the vertex was created with.
               auto v = g.find_vertex(vid(30));
               return v && g.drop_vertex_property(*v, "k").has_value();
           }}}},
        {"drops of vertices with their edges and of single edges",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string&) { return drop_v(g, vid(1)) && drop_v(g, vid(22)); }},
          {[](mg::TraversalGraph& g, const std::string&) {
              // e30 runs from v030 to v011, so it does not touch v001 or v022, dropped in the
              // phase before, and can still be found.
              auto e = g.find_edge(eid(30));
              return e && g.drop_edge(*e).has_value();
          }}}},
        {"label changes",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string&) {
               // One vertex gains a second label while the other loses "n", the only label it was
               // created with.
               auto v = g.find_vertex(vid(4));
               auto w = g.find_vertex(vid(5));
               return v && w && g.add_vertex_label(*v, "extra").has_value() &&
                      g.remove_vertex_label(*w, "n").has_value();
           },
           [](mg::TraversalGraph& g, const std::string&) {
               auto e = g.find_edge(eid(11));
               return e && g.set_edge_label(*e, "relabelled").has_value();
           }}}},
        {"schema and definition changes without element changes",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string&) {
               // No vertex or edge changes in this phase, so the new snapshot differs from the
               // last one in schema and definitions alone.
               return g
                   .set_schema(mg::schema::GraphSchema::with_meta(
                       ElementProperty::property_map(PropertyMap{{"note", ElementProperty::string("doc")}})))
                   .has_value();
           },
           [](mg::TraversalGraph& g, const std::string&) {
               return g
                   .set_definition(md::Definition{
                       md::DefinitionKind::Query, "q1",
                       ElementProperty::property_map(PropertyMap{{"source", ElementProperty::string("g.V()")}})})
                   .has_value();
           },
           [](mg::TraversalGraph& g, const std::string&) {
               return g
                   .set_definition(md::Definition{md::DefinitionKind::PropertyIndex, "ix",
                                                  ElementProperty::property_map(PropertyMap{})})
                   .has_value();
           }},
          {[](mg::TraversalGraph& g, const std::string&) {
              // "q1" was already stored by the previous phase's checkpoint, so the merge has to
              // leave out something the older snapshot contains.
              return g.remove_definition(md::DefinitionKind::Query, "q1").has_value();
          }}}},
        {"compressed text after a compression definition",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string&) {
               // The definition is set in a unit of its own before any "bio" text exists, so the
               // values written by the next unit come under it.
               marrowvine::graph::compression::CompressionDefinition d;
               d.label = "n";
               d.path = *marrowvine::value::json_path::JsonPath::from_str("bio");
               d.min_bytes = 16;
               d.dictionary = false;
               return g.set_definition(md::Definition::compression("bio", d)).has_value();
           },
           [](mg::TraversalGraph& g, const std::string&) {
               // The two values lie on either side of min_bytes, which is 16: one has 200 bytes,
               // "short" has 5.
               return set_vp(g, vid(8), "bio", ElementProperty::string(std::string(200, 'q'))) &&
                      set_vp(g, vid(9), "bio", ElementProperty::string("short"));
           }}}},
        {"ids at chunk boundaries and between chunks",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string& store) {
              // The boundaries are read from the snapshot the last phase wrote, since they depend
              // on how the writer split the elements and cannot be fixed in the table.
              const auto rows = newest_chunks(store, 1);
              // With fewer than three chunks the step returns false rather than passing without a
              // boundary tested. Three also guarantee that rows[1] has a chunk on each side.
              if (rows.size() < 3) return false;
              for (const auto& r : rows) {
                  // In a chunk with a single element first_id and last_id are the same, and the
                  // second write, false, is the one that stays.
                  if (!set_vp(g, r.first_id, "edge_of_chunk", ElementProperty::boolean(true))) return false;
                  if (!set_vp(g, r.last_id, "edge_of_chunk", ElementProperty::boolean(false))) return false;
              }
              // After one chunk's last id and before the next chunk's first.
              return add_v(g, rows[1].last_id + "~") && add_v(g, rows[0].first_id + "0");
          }},
          {[](mg::TraversalGraph& g, const std::string& store) {
              // The same for edges: the changed element is the last one of the last chunk, where
              // nothing follows it.
              const auto rows = newest_chunks(store, 2);
              if (rows.size() < 2) return false;
              auto e = g.find_edge(rows.back().last_id);
              return e && g.set_edge_property(*e, "last", ElementProperty::integer(1)).has_value();
          }}}},
        {"a run whose elements are all removed", {{base_graph}, {[](mg::TraversalGraph& g, const std::string& store) {
                                                      const auto rows = newest_chunks(store, 1);
                                                      // Chunks 1 and 2 are emptied, so a fourth is needed
                                                      // for the gap to have stored vertices on both sides.
                                                      // The string comparison below picks the right
                                                      // vertices because the ids are padded.
                                                      if (rows.size() < 4) return false;
                                                      // Every vertex from the second chunk to the third chunk's end.
                                                      for (int i = 0; i < 40; ++i)
                                                          if (vid(i) >= rows[1].first_id && vid(i) <= rows[2].last_id &&
                                                              !drop_v(g, vid(i)))
                                                              return false;
                                                      return true;
                                                  }}}},
        {"byte order of ids: 10 before 9",
         {{[](mg::TraversalGraph& g, const std::string&) {
              // Inserted out of order on purpose of the case: by bytes the ids sort as 1, 10, 100,
              // 2, 20, 9. The later "19" falls between "100" and "2".
              for (int i : {1, 9, 10, 100, 2, 20})
                  if (!add_v(g, std::to_string(i))) return false;
              // The edge ids "10" and "9" put the same ordering question to the edges.
              return add_e(g, "10", "9", "10") && add_e(g, "9", "10", "1");
          }},
          {[](mg::TraversalGraph& g, const std::string&) { return add_v(g, "19") && drop_v(g, "2"); }},
          {[](mg::TraversalGraph& g, const std::string&) { return set_vp(g, "100", "x", ElementProperty::null()); }}}},
        {"changes that cancel out within a unit",
         {{base_graph}, {[](mg::TraversalGraph& g, const std::string&) {
              // The net effect is nothing, yet the table test still demands a new merged snapshot
              // after this unit. The unchecked dereference below relies on set_vp having just
              // found the same vertex.
              return set_vp(g, vid(12), "tmp", ElementProperty::integer(1)) &&
                     g.drop_vertex_property(*g.find_vertex(vid(12)), "tmp").has_value() && add_v(g, "gone") &&
                     drop_v(g, "gone");
          }}}},
        {"everything dropped",
         {{base_graph},
          {[](mg::TraversalGraph& g, const std::string&) {
              // After this phase no vertex is left, so the next phase merges its single insert
              // onto an empty graph.
              for (int i = 0; i < 40; ++i)
                  if (!drop_v(g, vid(i))) return false;
              return true;
          }},
          {[](mg::TraversalGraph& g, const std::string&) { return add_v(g, "again"); }}}},
    };
}

// Checkpoints by merge and compares the new snapshot with a full snapshot of the live graph.
// A unit that changed nothing commits nothing: then only `must_write` asks for a new snapshot.
void checkpoint_and_compare(ps::Store& store, const std::string& path, const std::string& what,
                            bool must_write = true) {
    auto report = store.core->shared()->checkpoint(std::nullopt, true);
    ASSERT_TRUE(report) << report.error().display() << "; " << what;
    // Must come before the check of `merged`: without a new snapshot there is nothing to load and
    // compare.
    if (!must_write && !report->written) return;
    // Without this a checkpoint that fell back to a full write would be compared with another full
    // write and prove nothing about merging.
    ASSERT_TRUE(report->merged) << what;
    // The merged side is loaded back from its directory on disk, not taken from memory.
    auto merged = load_dir(snapshot_dir(path, report->snapshot.commit_seq));
    ASSERT_TRUE(merged) << merged.error().display() << "; " << what;
    std::uint64_t full_bytes = 0;
    // The reference is made from the live graph, so nothing may commit between the checkpoint
    // above and this call. The threaded test calls this helper only after joining its writer.
    auto full = full_round_trip(*store.graph, &full_bytes);
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(graph_text(*merged), graph_text(*full)) << what;
    EXPECT_EQ(merged->get_schema(), full->get_schema()) << what;
    EXPECT_EQ(merged->graph_id_if_set(), full->graph_id_if_set()) << what;
    // Never more than a full snapshot writes, give or take the header and footer a split run adds.
    const std::uint64_t own = own_bytes(path + "/snapshots/" + ps::seq_name(report->snapshot.commit_seq));
    // The allowance grows by 200 bytes per unit of values[4], plus 200 in any case: a value of 3
    // allows 800 bytes more than the full snapshot.
    EXPECT_LE(own, full_bytes + 200 * (report->statistics.values[4] + 1)) << what;
}

TEST(MergeEquivalence, TableOfHistoriesGivesTheFullSnapshotsGraph) {
    for (const auto& h : histories()) {
        SCOPED_TRACE(h.name);
        FastScratch scratch;
        const std::string path = scratch / "store";
        auto store = create_and_open(path);
        ASSERT_TRUE(store) << store.error().display();
        for (std::size_t p = 0; p < h.phases.size(); ++p) {
            for (std::size_t u = 0; u < h.phases[p].size(); ++u) {
                const auto& step = h.phases[p][u];
                // The store path goes to the step so that it can read the snapshot of the phase
                // before. All units of a phase commit before its one checkpoint.
                ASSERT_TRUE(unit(*store->graph, [&](mg::TraversalGraph& g) { return step(g, path); }))
                    << "phase " << p << " unit " << u;
            }
            checkpoint_and_compare(*store, path, h.name + ", phase " + std::to_string(p));
            // A failed ASSERT inside the helper returns only from the helper, so the test has to
            // look for it here to stop.
            if (::testing::Test::HasFatalFailure()) return;
        }
        // The store opens from the merged snapshot to the same graph.
        auto before = full_round_trip(*store->graph);
        // The graph's state is recorded before the shutdown, to be compared with what a fresh open
        // reads from the same directory.
        ASSERT_TRUE(before) << before.error().display();
        ASSERT_TRUE(store->core->shutdown());
        auto again = ps::Store::open_at(fs_path(path), merge_options());
        ASSERT_TRUE(again) << again.error().display();
        auto reopened = full_round_trip(*again->graph);
        ASSERT_TRUE(reopened) << reopened.error().display();
        EXPECT_EQ(graph_text(*reopened), graph_text(*before));
        EXPECT_TRUE(again->core->shutdown());
    }
}

// A small random history: units of a few random changes over a small id space.
class RandomHistory {
 public:
    // Equal seeds give equal number sequences, so a failing history can be run again from its
    // seed.
    explicit RandomHistory(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    // One id in six comes from the special list, the rest are v0 to v59 without padding, so v10
    // sorts before v2. The small range makes later changes hit existing vertices often. "v0" can
    // come from either branch.
    std::string vertex_id() {
        static const char* const kSpecial[] = {"9", "10", "100", "é", "v", "v0", "zz"};
        if (pick(6) == 0) return kSpecial[pick(7)];
        return "v" + std::to_string(pick(60));
    }

    // Returns true when the chosen target is missing or the new id is taken, so a change may do
    // nothing. False means the graph refused a change that was expected to work, and the caller
    // then ends the unit.
    bool change(mg::TraversalGraph& g) {
        switch (pick(12)) {
            case 0:
            // Inserting has two of the twelve cases and dropping one, so the graph tends to grow
            // before the id space fills up.
            case 1: {
                const std::string id = vertex_id();
                if (g.find_vertex(id)) return true;
                return g.add_vertex(id, {pick(2) ? "a" : "b"}, PropertyMap{{"n", ElementProperty::integer(pick(100))}})
                    .has_value();
            }
            case 2: {
                auto v = g.find_vertex(vertex_id());
                return !v || g.drop_vertex(*v).has_value();
            }
            case 3:
            case 4: {
                // Both picks may give the same vertex, which makes the edge a loop.
                auto a = g.find_vertex(vertex_id());
                auto b = g.find_vertex(vertex_id());
                const std::string id = "e" + std::to_string(pick(80));
                if (!a || !b || g.find_edge(id)) return true;
                std::optional<std::string> label;
                // A third of the edges get no label at all; "x" and "y" share the rest evenly.
                if (pick(3) != 0) label = pick(2) ? "x" : "y";
                return g.add_edge(id, label, *a, *b, PropertyMap{}).has_value();
            }
            case 5: {
                auto e = g.find_edge("e" + std::to_string(pick(80)));
                return !e || g.drop_edge(*e).has_value();
            }
            case 6: {
                auto v = g.find_vertex(vertex_id());
                // "n" exists from the insert unless it was dropped, so this mostly overwrites it,
                // while "m" is a property only this case adds.
                return !v ||
                       g.set_vertex_property(*v, pick(2) ? "n" : "m", ElementProperty::integer(pick(1000))).has_value();
            }
            case 7: {
                auto v = g.find_vertex(vertex_id());
                // The vertex may have lost "n" already, so the outcome of the drop is ignored and
                // the unit goes on.
                return !v || g.drop_vertex_property(*v, "n").has_value() || true;
            }
            case 8: {
                auto v = g.find_vertex(vertex_id());
                if (!v) return true;
                // Inserts use only "a" and "b", so "c" comes and goes through this case alone.
                // Removing it where it is absent is accepted as well.
                if (pick(2)) return g.add_vertex_label(*v, "c").has_value();
                return g.remove_vertex_label(*v, "c").has_value() || true;
            }
            case 9: {
                auto e = g.find_edge("e" + std::to_string(pick(80)));
                if (!e) return true;
                if (pick(2)) return g.set_edge_label(*e, pick(2) ? "x" : "z").has_value();
                // The length runs from 0 to 39, so the empty string occurs too.
                return g.set_edge_property(*e, "w", ElementProperty::string(std::string(pick(40), 'w'))).has_value();
            }
            case 10: {
                // Only one in four of these picks acts, about one change in 48. With three
                // possible names, later definitions often replace earlier ones.
                if (pick(4) != 0) return true;
                return g
                    .set_definition(md::Definition{
                        md::DefinitionKind::Query, "q" + std::to_string(pick(3)),
                        ElementProperty::property_map(PropertyMap{
                            {"source", ElementProperty::string("g.V().limit(" + std::to_string(pick(9)) + ")")}})})
                    .has_value();
            }
            // Takes the one remaining value, 11, and acts on one pick in six, about one change in
            // 72.
            default: {
                if (pick(6) != 0) return true;
                return g
                    .set_schema(mg::schema::GraphSchema::with_meta(
                        ElementProperty::property_map(PropertyMap{{"round", ElementProperty::integer(pick(50))}})))
                    .has_value();
            }
        }
    }

 private:
    std::mt19937 rng_;
};

TEST(MergeEquivalence, SeededRandomHistoriesGiveTheFullSnapshotsGraph) {
    constexpr std::uint32_t kStores = 6;
    constexpr std::uint32_t kRounds = 50;
    std::uint32_t merges = 0;
    for (std::uint32_t s = 0; s < kStores; ++s) {
        SCOPED_TRACE("seed " + std::to_string(s));
        FastScratch scratch;
        const std::string path = scratch / "store";
        ps::StoreOptions o = merge_options();
        o.durability = marrowvine::persist::journal::Durability::os();
        auto store = create_and_open(path, o);
        ASSERT_TRUE(store) << store.error().display();
        // The generator's seeds are 1000 to 1005, while the trace prints s: "seed 3" in a failure
        // message means 1003 here.
        RandomHistory history(1000 + s);
        for (std::uint32_t round = 0; round < kRounds; ++round) {
            // The shape of each round is drawn from the same generator as the changes, so an extra
            // pick anywhere shifts everything after it.
            const std::uint32_t units = 1 + history.pick(4);
            bool any = false;
            for (std::uint32_t u = 0; u < units; ++u) {
                const std::uint32_t changes = 1 + history.pick(6);
                // The call stands to the left of || so that it always runs. The other way round,
                // the first successful unit would make the rest of the round be skipped.
                any = unit(*store->graph,
                           [&](mg::TraversalGraph& g) {
                               for (std::uint32_t c = 0; c < changes; ++c)
                                   if (!history.change(g)) return false;
                               return true;
                           }) ||
                      any;
            }
            if (!any) continue;
            // A unit can succeed with changes that all did nothing, so this round may have no new
            // snapshot; false allows that.
            checkpoint_and_compare(*store, path, "round " + std::to_string(round), false);
            if (::testing::Test::HasFatalFailure()) return;
            ++merges;
        }
        EXPECT_TRUE(store->core->shutdown());
    }
    // Of the 6 * 50 = 300 rounds, more than 150 must have got as far as the comparison, so that
    // the test cannot pass by skipping most of them.
    EXPECT_GT(merges, kStores * kRounds / 2);
}

}  // namespace merge_equivalence_test

namespace merge_equivalence_test {

// Merges while another thread commits: each merge reads the WAL only up to the durable position
// it was given, so the commits after it wait for the next checkpoint and none is lost.
TEST(MergeEquivalence, MergesWhileCommitsGoOnLoseNothing) {
    FastScratch scratch;
    const std::string path = scratch / "store";
    ps::StoreOptions o = merge_options();
    o.wal_segment_bytes = 1500;
    auto store = create_and_open(path, o);
    ASSERT_TRUE(store) << store.error().display();
    std::atomic<bool> done{false};
    // Counts the checkpoints that wrote a snapshot; the writer watches it to know when it may
    // start its next batch.
    std::atomic<std::uint32_t> written{0};
    std::atomic<bool> stop{false};
    std::uint32_t merges = 0;
    // The thread works on this function's locals by reference, so it must be joined before any of
    // them goes away. Nothing between here and the join may return: destroying a joinable
    // std::thread ends the process.
    std::thread writer([&] {
        RandomHistory history(77);
        // Batches of units, each followed by a wait for a checkpoint that wrote after the batch began,
        // so merges and commits overlap however fast either side is.
        for (std::uint32_t batch = 0; batch < 10; ++batch) {
            // Read before the batch's first commit, so a checkpoint that finishes while the batch
            // is still running also ends the wait below.
            const std::uint32_t seen = written.load();
            for (int i = 0; i < 30; ++i)
                (void)unit(*store->graph,
                           [&](mg::TraversalGraph& g) { return history.change(g) && history.change(g); });
            while (written.load() == seen && !stop.load()) std::this_thread::yield();
        }
        // Set only after the tenth wait, so without a failure at least ten checkpoints have
        // written by then.
        done.store(true);
    });
    // The error is kept and asserted after the join, as an ASSERT inside the loop would return
    // with the writer still running.
    std::string failure;
    while (!done.load()) {
        auto r = store->core->shared()->checkpoint(std::nullopt, false);
        if (!r) {
            failure = r.error().display();
            break;
        }
        if (r->merged) ++merges;
        if (r->written) written.fetch_add(1);
    }
    // Needed when the loop ended on an error: no further checkpoint will raise `written`, and
    // without this flag the writer would spin forever and the join would hang.
    stop.store(true);
    writer.join();
    ASSERT_TRUE(failure.empty()) << failure;
    // Each of the ten batches waited for a checkpoint that wrote, so fewer than ten merges means
    // that some of those were not merges.
    EXPECT_GE(merges, 10u);
    // Picks up the commits made after the last checkpoint of the loop. There may be none, hence
    // the false.
    checkpoint_and_compare(*store, path, "after the writer", false);
    auto before = full_round_trip(*store->graph);
    ASSERT_TRUE(before) << before.error().display();
    ASSERT_TRUE(store->core->shutdown());
    auto again = ps::Store::open_at(fs_path(path), o);
    ASSERT_TRUE(again) << again.error().display();
    auto after = full_round_trip(*again->graph);
    ASSERT_TRUE(after) << after.error().display();
    // The live graph holds every commit of the writer, so equal text after reopening shows that
    // none was dropped between two merges.
    EXPECT_EQ(graph_text(*after), graph_text(*before));
    EXPECT_TRUE(again->core->shutdown());
}

}  // namespace merge_equivalence_test
