// Id maps keep entries whose ids count up with their positions out of the hash index. Every
// way the counting can break off (another id, a gap, a removal, an out-of-order slot, a bulk
// append) must leave each id found at its own slot, absent ones absent and the order intact;
// each scenario runs against a plain model of the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graph/compact_index.hpp"
#include "graph/traversal_graph.hpp"

namespace mg = marrowvine::graph;
using mg::IdMap;
using marrowvine::value::PropertyMap;

namespace {

// The map beside what it must answer: ids by slot, the order, and slots freed for reuse
// (last freed first, as the graph reuses them).
class NumberedMap {
 public:
  void insert(const std::string& id) {
    const std::uint32_t slot = take_slot();
    keys_[slot] = id;
    slot_of_[id] = slot;
    map_.insert(id, slot, key_of_);
    order_.push_back(slot);
  }
  // A slot the caller names, as a store that restores slots does.
  void insert_at(const std::string& id, std::uint32_t slot) {
    if (slot >= keys_.size()) keys_.resize(slot + 1);
    std::erase(free_, slot);
    keys_[slot] = id;
    slot_of_[id] = slot;
    map_.insert(id, slot, key_of_);
    order_.push_back(slot);
  }
  void append_unindexed(const std::string& id) { append_unindexed_at(id, take_slot()); }
  void append_unindexed_at(const std::string& id, std::uint32_t slot) {
    if (slot >= keys_.size()) keys_.resize(slot + 1);
    std::erase(free_, slot);
    keys_[slot] = id;
    slot_of_[id] = slot;
    map_.append_unindexed(slot);
    order_.push_back(slot);
    unindexed_.insert(id);
  }
  void index_appended(std::size_t parts) {
    if (parts <= 1) {
      map_.index_appended(key_of_);
    } else {
      map_.index_appended_split(key_of_, parts, [](std::size_t n, auto&& part) {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < n; ++k) threads.emplace_back([&part, k] { part(k); });
        for (auto& t : threads) t.join();
      });
    }
    unindexed_.clear();
  }
  bool remove(const std::string& id) {
    const bool removed = map_.remove(id, key_of_);
    const auto known = slot_of_.find(id);
    EXPECT_EQ(removed, known != slot_of_.end()) << id;
    if (known == slot_of_.end()) return removed;
    const std::uint32_t slot = known->second;
    slot_of_.erase(known);
    const auto it = std::find(order_.begin(), order_.end(), slot);
    *it = order_.back();  // the last entry takes the gap
    order_.pop_back();
    keys_[slot] = "\x01gone";
    free_.push_back(slot);
    return removed;
  }

  // Every id at its slot and in its place of the order; `absent` and removed ids not found.
  void check(const std::vector<std::string>& absent) const {
    ASSERT_EQ(map_.size(), order_.size());
    for (std::size_t p = 0; p < order_.size(); ++p) {
      ASSERT_EQ(map_.at(p), order_[p]) << "position " << p;
      const std::string& id = keys_[order_[p]];
      if (unindexed_.contains(id)) continue;
      const auto found = map_.get(id, key_of_);
      ASSERT_TRUE(found.has_value()) << "'" << id << "'";
      EXPECT_EQ(*found, order_[p]) << "'" << id << "'";
      std::optional<std::uint32_t> seen;
      EXPECT_EQ(map_.get_hashed(id, mg::text_hash(id), key_of_, [&](std::uint32_t s) { seen = s; }), order_[p]);
      EXPECT_TRUE(seen.has_value()) << "'" << id << "'";
    }
    for (const auto& id : absent) EXPECT_FALSE(map_.get(id, key_of_).has_value()) << "'" << id << "'";
  }

  IdMap& map() { return map_; }
  const std::function<std::string_view(std::uint32_t)>& key_of() const { return key_of_; }
  std::size_t size() const { return order_.size(); }
  std::string id_at(std::size_t p) const { return keys_[order_[p]]; }

 private:
  std::uint32_t take_slot() {
    if (!free_.empty()) {
      const std::uint32_t s = free_.back();
      free_.pop_back();
      return s;
    }
    keys_.emplace_back();
    return static_cast<std::uint32_t>(keys_.size() - 1);
  }

  std::vector<std::string> keys_;
  std::vector<std::uint32_t> order_, free_;
  std::unordered_map<std::string, std::uint32_t> slot_of_;
  std::set<std::string> unindexed_;  // lookups miss these until index_appended()
  std::function<std::string_view(std::uint32_t)> key_of_ = [this](std::uint32_t s) {
    return std::string_view(keys_[s]);
  };
  IdMap map_;
};

std::vector<std::string> counted_ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

}  // namespace

// Each case builds a map its own way; afterwards every id is found and none of `absent` is,
// and `unhashed` says how many entries the index was spared.
TEST(IdMapNumbered, EveryWayTheCountingBreaksOffKeepsLookupsExact) {
  struct Case {
    const char* name;
    std::function<void(NumberedMap&)> build;
    std::vector<std::string> absent;
    std::size_t unhashed;
  };
  const auto add = [](NumberedMap& f, const std::vector<std::string>& ids) {
    for (const auto& id : ids) f.insert(id);
  };
  const std::vector<Case> cases = {
      {"from one", [&](NumberedMap& f) { add(f, counted_ids(1, 200)); }, {"0", "200", "01", "+1", "1.0", ""}, 199},
      {"from zero", [&](NumberedMap& f) { add(f, counted_ids(0, 50)); }, {"50", "00", "-1"}, 50},
      {"from a large number",
       [&](NumberedMap& f) { add(f, {"999999999999999998", "999999999999999999"}); },
       {"999999999999999997", "1000000000000000000"},
       2},
      {"first id is a name", [&](NumberedMap& f) { add(f, {"a", "1", "2", "3"}); }, {"0", "4", "b"}, 0},
      {"names between numbers",
       [&](NumberedMap& f) { add(f, {"1", "2", "x", "4", "y", "6"}); },
       {"3", "5", "7", "x1"},
       4},
      {"a number out of turn",
       [&](NumberedMap& f) { add(f, {"1", "2", "3", "9", "5", "4"}); },
       {"6", "7", "8", "10"},
       4},
      {"leading zeros are names", [&](NumberedMap& f) { add(f, {"1", "02", "3", "004"}); }, {"2", "4"}, 2},
      {"too many digits to count",
       [&](NumberedMap& f) { add(f, {"1234567890123456789", "1234567890123456790"}); },
       {"1234567890123456791"},
       0},
      {"newest removed, its slot reused by the next number",
       [&](NumberedMap& f) {
         add(f, counted_ids(1, 10));
         f.remove("9");
         add(f, {"9", "10"});
       },
       {"11", "0"},
       10},
      {"newest removed, slot reused by another number",
       [&](NumberedMap& f) {
         add(f, counted_ids(1, 10));
         f.remove("9");
         add(f, {"12", "10"});
       },
       {"9", "11"},
       9},
      {"a middle number removed",
       [&](NumberedMap& f) {
         add(f, counted_ids(1, 20));
         f.remove("5");
         add(f, {"20", "21"});
       },
       // "19" leaves its numbered position for 5's and joins the index; "20" and "21" come
       // one position short of their numbers.
       {"5", "22"},
       17},
      {"a name removed between numbers",
       [&](NumberedMap& f) {
         add(f, {"1", "2", "n", "4", "5"});
         f.remove("n");
         add(f, {"6"});
       },
       {"n", "3", "7"},
       3},
      {"a number moved onto its own position leaves the index",
       [&](NumberedMap& f) {
         add(f, {"1", "2", "x", "3"});
         f.remove("x");
         add(f, {"4"});
       },
       {"x", "5", "0"},
       4},
      {"every entry removed, then names",
       [&](NumberedMap& f) {
         add(f, counted_ids(1, 6));
         for (const auto& id : {"5", "4", "3", "2", "1"}) f.remove(id);
         add(f, {"a", "2", "3"});
       },
       {"1", "4", "5"},
       0},
      {"every entry removed, then numbers from elsewhere",
       [&](NumberedMap& f) {
         add(f, {"a", "b"});
         f.remove("b");
         f.remove("a");
         add(f, counted_ids(7, 12));
       },
       {"a", "b", "6", "12"},
       5},
      {"a slot out of order",
       [&](NumberedMap& f) {
         add(f, counted_ids(1, 8));
         f.insert_at("8", 20);
         add(f, {"9"});
       },
       {"10", "0"},
       9},
      {"absent removals change nothing",
       [&](NumberedMap& f) {
         add(f, counted_ids(1, 8));
         EXPECT_FALSE(f.remove("8"));
         EXPECT_FALSE(f.remove("0"));
         EXPECT_FALSE(f.remove("x"));
       },
       {"8", "0", "x"},
       7},
      // Positions reach 2^8 past a first table made for 101 of them (8 position bits), and
      // "t4511800"'s hash ends in 24 one bits: its bucket word at position 255 would be all
      // ones, the empty bucket's word, were a fragment allowed to be.
      {"a name whose bucket word would read as empty",
       [&](NumberedMap& f) {
         add(f, counted_ids(0, 100));
         add(f, {"x"});
         add(f, counted_ids(101, 255));
         add(f, {"t4511800", "256"});
       },
       {"255", "t4511801"},
       255},
      {"many, with names sprinkled in (the index grows around the numbered entries)",
       [&](NumberedMap& f) {
         for (int i = 1; i < 20000; ++i) f.insert(i % 97 == 0 ? "n" + std::to_string(i) : std::to_string(i));
       },
       {"97", "20000", "n98"},
       20000 - 1 - 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedMap f;
    c.build(f);
    f.check(c.absent);
    EXPECT_EQ(f.map().numbered_entries(), c.unhashed);
    // Shrinking and reserving rebuild the index around the numbered entries.
    f.map().shrink_to_fit(f.key_of());
    f.check(c.absent);
    f.map().reserve(f.size() + 5000, f.key_of());
    f.check(c.absent);
    EXPECT_EQ(f.map().numbered_entries(), c.unhashed);
  }
}

// Bulk loads append unindexed and index at once, on one thread or several: entries already
// indexed stay found meanwhile, and the numbered ones among the new stay out of the index.
TEST(IdMapNumbered, BulkIndexingCountsTheNumberedEntriesAmongTheNew) {
  struct Case {
    const char* name;
    int before;      // numbered entries inserted one by one first
    int appended;    // then appended unindexed
    int name_every;  // every name_every-th appended id is a name (0: none)
    std::size_t parts;
  };
  const std::vector<Case> cases = {
      {"all numbered, one part", 10, 9000, 0, 1},
      {"all numbered, four parts", 0, 9000, 0, 4},
      {"names among them, four parts", 5, 9000, 7, 4},
      {"names among them, one part", 5, 9000, 7, 1},
      {"few, more parts than entries", 3, 2, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedMap f;
    for (int i = 1; i <= c.before; ++i) f.insert(std::to_string(i));
    std::size_t names = 0;
    for (int i = c.before + 1; i <= c.before + c.appended; ++i) {
      const bool name = c.name_every > 0 && i % c.name_every == 0;
      names += name;
      f.append_unindexed(name ? "n" + std::to_string(i) : std::to_string(i));
    }
    f.check({std::to_string(c.before + c.appended + 1)});  // the indexed ones meanwhile
    f.index_appended(c.parts);
    f.check({std::to_string(c.before + c.appended + 1), "0"});
    EXPECT_EQ(f.map().numbered_entries(), static_cast<std::size_t>(c.before + c.appended) - names);
    // One more by the single path, and a removal from the middle afterwards: only the removed
    // entry and the last one, moved off its numbered position, leave the numbered entries.
    f.insert(std::to_string(c.before + c.appended + 1));
    const std::size_t numbered = f.map().numbered_entries();
    const std::string middle = f.id_at(f.size() / 2);
    const bool middle_numbered = middle[0] != 'n';
    const bool last_moves = f.size() / 2 + 1 < f.size();
    ASSERT_TRUE(f.remove(middle));
    EXPECT_EQ(f.map().numbered_entries(), numbered - middle_numbered - last_moves);
    f.check({"0"});
  }
}

// Appended entries whose slots are not their positions keep the numbering: numbers name
// positions, whatever slots those hold. The numbered entries before them stay found meanwhile.
// Slots freed newest first and taken back in turn keep positions as slots too.
TEST(IdMapNumbered, BulkAppendsKeepTheNumberingInAnySlots) {
  NumberedMap out_of_order;
  for (int i = 1; i <= 6; ++i) out_of_order.insert(std::to_string(i));
  out_of_order.append_unindexed_at("7", 10);
  out_of_order.append_unindexed("8");
  out_of_order.check({"0", "9"});
  out_of_order.index_appended(1);
  out_of_order.check({"0", "9"});
  EXPECT_FALSE(out_of_order.map().positions_are_slots());
  EXPECT_EQ(out_of_order.map().numbered_entries(), 8u);

  NumberedMap in_turn;
  for (int i = 1; i <= 6; ++i) in_turn.insert(std::to_string(i));
  in_turn.remove("6");
  in_turn.remove("5");  // slots 5, then 4 free: the appends take 4, then 5
  in_turn.append_unindexed("5");
  in_turn.append_unindexed("7");
  in_turn.check({"6"});
  in_turn.index_appended(1);
  in_turn.check({"6", "8"});
  EXPECT_TRUE(in_turn.map().positions_are_slots());
  EXPECT_EQ(in_turn.map().numbered_entries(), 5u);
}

// A long random run of inserts, removals, bulk appends and rebuilds against the model.
TEST(IdMapNumbered, RandomOperationsAgreeWithTheModel) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    NumberedMap f;
    std::uint64_t next = seed;  // the counter automatic ids come from
    std::vector<std::string> gone;
    for (int step = 0; step < 2000; ++step) {
      const unsigned op = rng() % 100;
      if (op < 60) {
        f.insert(std::to_string(next++));
      } else if (op < 65) {
        f.insert("n" + std::to_string(step));
      } else if (op < 68) {
        f.insert(std::to_string(next + 3 + rng() % 5));  // a number ahead of the counter
        next += 9;
      } else if (op < 80 && f.size() > 0) {
        const std::size_t p = rng() % 4 == 0 ? rng() % f.size() : f.size() - 1;
        const std::string id = f.id_at(p);
        ASSERT_TRUE(f.remove(id));
        gone.push_back(id);
      } else if (op < 90) {
        const int n = 1 + static_cast<int>(rng() % 100);
        for (int i = 0; i < n; ++i) f.append_unindexed(std::to_string(next++));
        f.index_appended(1 + rng() % 3);
      } else if (op < 95) {
        f.map().shrink_to_fit(f.key_of());
      } else if (op < 97) {
        f.map().reserve(f.size() + rng() % 1000, f.key_of());
      } else {
        f.check({});
      }
    }
    f.check(gone);  // no id comes twice
  }
}

// Through the graph: automatic edge ids are numbered entries, and every edge stays found
// as edges are removed, rolled back and added again.
TEST(IdMapNumbered, AutomaticEdgeIdsStayFoundThroughRemovalsAndRollback) {
  mg::TraversalGraph g;
  const auto a = *g.add_vertex(std::string("a"), {"x"}, PropertyMap{});
  const auto b = *g.add_vertex(std::string("b"), {"x"}, PropertyMap{});
  std::vector<mg::EdgeHandle> edges;
  for (int i = 0; i < 300; ++i) edges.push_back(*g.add_edge(std::nullopt, std::string("l"), a, b, PropertyMap{}));
  EXPECT_EQ(g.graph_index().edge_ids.numbered_entries(), 300u);
  const std::uint64_t pos = g.begin_undo_unit();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(g.add_edge(std::nullopt, std::string("l"), b, a, PropertyMap{}));
  g.rollback_undo_unit(pos, mg::RollbackReason::panic());
  EXPECT_EQ(g.graph_index().edge_ids.numbered_entries(), 300u);
  // An explicit id that is a number ahead of the counter, then automatic ones after it.
  edges.push_back(*g.add_edge(std::string("400"), std::string("l"), a, b, PropertyMap{}));
  for (int i = 0; i < 5; ++i) edges.push_back(*g.add_edge(std::nullopt, std::string("l"), a, b, PropertyMap{}));
  EXPECT_FALSE(g.add_edge(std::string("401"), std::string("l"), a, b, PropertyMap{}).has_value());
  EXPECT_FALSE(g.add_edge(std::string("7"), std::string("l"), a, b, PropertyMap{}).has_value());
  ASSERT_TRUE(g.drop_edge(edges[10]).has_value());
  const auto dropped = edges[10];
  edges.erase(edges.begin() + 10);
  for (const auto& e : edges) {
    const auto id = g.edge_id(e);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(g.find_edge(*id), e) << *id;
  }
  EXPECT_FALSE(g.find_edge("11").has_value());
  EXPECT_FALSE(g.is_live(dropped));
  EXPECT_FALSE(g.find_edge("301").has_value());  // used by the rolled-back unit
}

// Removals leave tombstones in the index; inserts reuse them and a rebuild clears them. Long
// runs of removals and inserts in turn, on a full table and through growth, with removed ids
// coming back and ids that were never there removed, keep every lookup exact.
TEST(IdMapNumbered, RemovalsAndInsertsInTurnKeepLookupsExact) {
  struct Case {
    const char* name;
    int size;      // entries held while ids come and go
    int turns;     // removals, each followed by an insert
    int grow_to;   // then grown to this many
  };
  const std::vector<Case> cases = {
      {"small table", 5, 400, 40},
      {"a table just full (13 of 16 buckets)", 13, 2000, 13},
      {"larger, then grown eightfold", 700, 6000, 5600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<unsigned>(c.size));
    NumberedMap f;
    int made = 0;
    const auto fresh = [&] { return "k" + std::to_string(made++); };
    for (int i = 0; i < c.size; ++i) f.insert(fresh());
    std::vector<std::string> gone;
    for (int turn = 0; turn < c.turns; ++turn) {
      const std::string id = f.id_at(rng() % f.size());
      ASSERT_TRUE(f.remove(id));
      switch (rng() % 4) {
        case 0: f.insert(id); break;  // the same id back, at another slot or position
        case 1:
          EXPECT_FALSE(f.remove(id));
          EXPECT_FALSE(f.remove("never" + std::to_string(turn)));
          f.insert(fresh());
          gone.push_back(id);
          break;
        default: f.insert(fresh()); gone.push_back(id);
      }
      if (turn % 97 == 0) f.check(gone);
    }
    f.check(gone);
    while (static_cast<int>(f.size()) < c.grow_to) f.insert(fresh());
    f.check(gone);
    // Emptied from the front (every removal moves the last entry), then filled again.
    while (f.size() > 1) ASSERT_TRUE(f.remove(f.id_at(0)));
    f.check(gone);
    for (int i = 0; i < c.size; ++i) f.insert(gone[static_cast<std::size_t>(i) % gone.size()] + "+");
    f.check(gone);
  }
}
