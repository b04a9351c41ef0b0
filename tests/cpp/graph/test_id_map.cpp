// Id maps: lookups by id text through the map's two states (positions equal to slots, which
// lets a lookup skip the entry list, and positions that differ after an out-of-order removal).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "graph/compact_index.hpp"
#include "graph/traversal_graph.hpp"

namespace mg = marrowvine::graph;
using mg::IdMap;
using mg::RollbackReason;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::PropertyMap;

namespace {

VertexHandle add_v(TraversalGraph& g, const std::string& id) { return *g.add_vertex(id, {"x"}, PropertyMap{}); }

std::vector<std::string> strs(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

// Every id is found with its own handle, and none of `absent` is found.
void expect_lookups(const TraversalGraph& g, const std::vector<std::pair<std::string, VertexHandle>>& present,
                    const std::vector<std::string>& absent) {
  for (const auto& [id, h] : present) {
    const auto found = g.find_vertex(id);
    ASSERT_TRUE(found.has_value()) << "'" << id << "'";
    EXPECT_EQ(*found, h) << "'" << id << "'";
  }
  for (const auto& id : absent) EXPECT_FALSE(g.find_vertex(id).has_value()) << "'" << id << "'";
  // The same ids looked up as one batch, present and absent ones interleaved and each named
  // many times (a list longer than the batch fetches ahead, and than the blocks it hands on):
  // the live vertices come in the list's order, repeats included, and a visitor that says stop
  // gets no more blocks.
  constexpr std::size_t kLong = 600;
  std::vector<std::string> list;
  std::vector<VertexHandle> expected;
  for (std::size_t round = 0; round < 3 || (!present.empty() && expected.size() < kLong); ++round) {
    for (std::size_t i = 0; i < std::max(present.size(), absent.size()); ++i) {
      if (i < absent.size()) list.push_back(absent[(i + round) % absent.size()]);
      if (i < present.size()) {
        const auto& [id, h] = present[(i + round) % present.size()];
        list.push_back(id);
        expected.push_back(h);
      }
    }
  }
  const std::vector<std::string_view> views(list.begin(), list.end());
  std::vector<VertexHandle> got;
  std::vector<std::size_t> sizes;
  g.find_vertices(views, [&](std::span<const VertexHandle> block) {
    got.insert(got.end(), block.begin(), block.end());
    sizes.push_back(block.size());
    return true;
  });
  EXPECT_EQ(got, expected);
  for (const std::size_t size : sizes) EXPECT_GT(size, 0u);
  if (sizes.size() > 1) {
    got.clear();
    g.find_vertices(views, [&](std::span<const VertexHandle> block) {
      got.insert(got.end(), block.begin(), block.end());
      return false;
    });
    EXPECT_EQ(got, std::vector<VertexHandle>(expected.begin(), expected.begin() + std::ptrdiff_t(sizes[0])));
  }
}

}  // namespace

// Short ids sit inside the slot, longer ones outside it; ids that share a prefix or differ in
// length by one byte must never be taken for each other.
TEST(IdMapLookup, IdsOfEveryShapeAreFoundExactly) {
  const std::vector<std::string> ids = {
      "",         "a",        "ab",      "abc",     "1234567", "12345678", "123456", "id-1", "id-10",
      "id-100",   "id-1000x", std::string("x\0y", 3),    std::string(40, 'k'), std::string(41, 'k'), std::string(24, 'z'),
      "\xff\xfe", "A",        "1234568"};
  TraversalGraph g;
  std::vector<std::pair<std::string, VertexHandle>> present;
  for (const auto& id : ids) present.emplace_back(id, add_v(g, id));
  EXPECT_TRUE(g.graph_index().vertex_ids.positions_are_slots());
  expect_lookups(g, present,
                 {"id-", "id-1000", "1234", "123456789", "abcd", "x", std::string(39, 'k'), std::string(42, 'k'),
                  std::string(25, 'z'), "B", "\xff"});
  EXPECT_FALSE(g.add_vertex("id-10", {}, PropertyMap{}).has_value());
  EXPECT_FALSE(g.add_vertex("", {}, PropertyMap{}).has_value());
}

// Removing the newest entry keeps positions equal to slots (the freed slot is reused next);
// removing any other moves the last entry into its place, and lookups then read the entry list.
TEST(IdMapLookup, RemovalsKeepEveryRemainingIdReachable) {
  struct Case {
    const char* name;
    std::vector<int> removed;  // indexes of the ids removed, in this order
    bool positions_stay_slots;
  };
  const std::vector<Case> cases = {
      {"newest", {99}, true},
      {"newest several, newest first", {99, 98, 97}, true},
      {"oldest", {0}, false},
      {"middle", {50}, false},
      {"middle then newest", {50, 99}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraversalGraph g;
    std::vector<VertexHandle> hs;
    for (int i = 0; i < 100; ++i) hs.push_back(add_v(g, "v" + std::to_string(i)));
    for (int r : c.removed) ASSERT_TRUE(g.drop_vertex(hs[r]));
    EXPECT_EQ(g.graph_index().vertex_ids.positions_are_slots(), c.positions_stay_slots);
    std::vector<std::pair<std::string, VertexHandle>> present;
    std::vector<std::string> absent;
    for (int i = 0; i < 100; ++i) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
      if (gone) {
        absent.push_back("v" + std::to_string(i));
      } else {
        present.emplace_back("v" + std::to_string(i), hs[i]);
      }
    }
    expect_lookups(g, present, absent);
    // New ids take freed slots; every id stays reachable either way.
    for (int i = 100; i < 110; ++i) present.emplace_back("v" + std::to_string(i), add_v(g, "v" + std::to_string(i)));
    expect_lookups(g, present, absent);
    EXPECT_EQ(g.vertex_ids_in_order().size(), g.vertex_count());
  }
}

TEST(IdMapLookup, OrderFollowsTheMoveLastIntoTheGapRule) {
  TraversalGraph g;
  const VertexHandle a = add_v(g, "a");
  add_v(g, "b");
  const VertexHandle c = add_v(g, "c");
  add_v(g, "d");
  ASSERT_TRUE(g.drop_vertex(a));
  EXPECT_EQ(strs(g.vertex_ids_in_order()), (std::vector<std::string>{"d", "b", "c"}));
  ASSERT_TRUE(g.drop_vertex(c));
  EXPECT_EQ(strs(g.vertex_ids_in_order()), (std::vector<std::string>{"d", "b"}));
  add_v(g, "e");  // takes slot 2, the last freed
  EXPECT_EQ(strs(g.vertex_ids_in_order()), (std::vector<std::string>{"d", "b", "e"}));
  EXPECT_EQ(g.find_vertex("e")->index, 2u);
  EXPECT_EQ(g.find_vertex("d")->index, 3u);
}

// A unit that is rolled back removes its elements newest first and puts back what it removed:
// lookups must answer as before the unit, in both states of the map.
TEST(IdMapLookup, RollbackRestoresLookups) {
  for (const bool remove_old_vertex : {false, true}) {
    SCOPED_TRACE(remove_old_vertex ? "unit also removes an old vertex" : "unit only adds");
    TraversalGraph g;
    std::vector<std::pair<std::string, VertexHandle>> before;
    for (int i = 0; i < 50; ++i) before.emplace_back(std::to_string(i), add_v(g, std::to_string(i)));
    const auto e = g.add_edge("e0", std::string("l"), before[1].second, before[2].second, PropertyMap{});
    ASSERT_TRUE(e.has_value());

    const std::uint64_t pos = g.begin_undo_unit();
    for (int i = 50; i < 3000; ++i) ASSERT_TRUE(g.add_vertex("new-" + std::to_string(i), {}, PropertyMap{}));
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(g.add_edge(std::nullopt, std::string("l"), before[3].second, before[4].second, PropertyMap{}));
    if (remove_old_vertex) {
      ASSERT_TRUE(g.drop_vertex(before[1].second));
    }
    g.rollback_undo_unit(pos, RollbackReason::panic());

    EXPECT_EQ(g.vertex_count(), 50u);
    EXPECT_EQ(g.edge_count(), 1u);
    EXPECT_EQ(g.graph_index().edge_ids.positions_are_slots(), !remove_old_vertex);
    std::vector<std::string> absent = {"new-50", "new-2999"};
    if (remove_old_vertex) {
      // The restored vertex is a new occupant of its slot.
      const auto again = g.find_vertex("1");
      ASSERT_TRUE(again.has_value());
      before.erase(before.begin() + 1);
    } else {
      EXPECT_TRUE(g.graph_index().vertex_ids.positions_are_slots());
    }
    expect_lookups(g, before, absent);
    ASSERT_TRUE(g.find_edge("e0").has_value());
    EXPECT_FALSE(g.find_edge("1").has_value());
    // The automatic ids the rolled-back unit used are free again only if the counter says so:
    // the next edge takes the next number, and it must be findable.
    const auto next = g.add_edge(std::nullopt, std::string("l"), before[2].second, before[3].second, PropertyMap{});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(g.find_edge(*g.edge_id(*next)), *next);
  }
}

// Growth rebuilds the table many times; each state must survive it, and so must shrinking.
TEST(IdMapLookup, GrowthAndShrinkKeepEveryIdInBothStates) {
  for (const bool break_positions : {false, true}) {
    SCOPED_TRACE(break_positions ? "after a middle removal" : "positions are slots");
    TraversalGraph g;
    std::vector<std::pair<std::string, VertexHandle>> present;
    std::vector<std::string> absent;
    for (int i = 0; i < 30000; ++i) {
      const std::string id = (i % 5 == 0 ? std::string(30, 'p') : std::string()) + std::to_string(i);
      present.emplace_back(id, add_v(g, id));
      if (break_positions && i == 10) {
        ASSERT_TRUE(g.drop_vertex(present[3].second));
        absent.push_back(present[3].first);
        present.erase(present.begin() + 3);
      }
    }
    EXPECT_EQ(g.graph_index().vertex_ids.positions_are_slots(), !break_positions);
    expect_lookups(g, present, absent);
    g.shrink_to_fit();
    expect_lookups(g, present, absent);
  }
}

// Bulk loads append first and index later; an appended slot that is not its position must
// switch the map to reading its entry list.
TEST(IdMapLookup, UnindexedAppendsOfOtherSlotsAreFound) {
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
  auto key_of = [&](std::uint32_t slot) { return std::string_view(keys[slot]); };
  for (const auto& order : std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 7, 3, 4, 5, 6, 2}}) {
    IdMap map;
    map.insert("k0", order[0], key_of);
    for (std::size_t i = 1; i < order.size(); ++i) map.append_unindexed(order[i]);
    EXPECT_FALSE(map.get("k1", key_of).has_value());  // not indexed yet
    map.index_appended(key_of);
    EXPECT_EQ(map.positions_are_slots(), order[2] == 2);
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(map.at(i), order[i]);
      EXPECT_EQ(map.get(keys[order[i]], key_of), order[i]);
    }
    EXPECT_FALSE(map.get("k8", key_of).has_value());
    ASSERT_TRUE(map.remove("k7", key_of));
    EXPECT_FALSE(map.get("k7", key_of).has_value());
    for (std::uint32_t s : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(map.get(keys[s], key_of), s);
  }
}

// Decimal ids given in numbering order let a lookup try the slot the numbering points to
// before the index. Each case builds a graph whose numbering breaks off in its own way; every
// id must still be found with its own handle (also through find_vertex_slot), and an id whose
// guessed slot holds another vertex, or none, must not be taken for that slot's vertex.
TEST(IdMapLookup, NumberedIdsAreFoundWhereverTheirNumberingBreaksOff) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> removed;  // dropped after all are added, then one more is added
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"from zero", {"0", "1", "2", "3", "4"}, {}, {"5", "00", "01", "+1", "-1", "10"}},
      {"from a hundred", {"100", "101", "102", "103"}, {}, {"0", "1", "99", "104", "1010"}},
      {"a jump", {"0", "1", "2", "50", "51", "52", "3"}, {}, {"4", "49", "53"}},
      {"out of order", {"3", "2", "1", "0", "4", "5"}, {}, {"6", "03"}},
      {"mixed with names", {"0", "1", "a", "2", "b", "3", "4"}, {}, {"5", "c"}},
      {"leading zeros", {"00", "01", "02", "1", "2"}, {}, {"0", "3", "001"}},
      {"slot reused", {"0", "1", "2", "3"}, {"1"}, {"1"}},
      {"last removed", {"0", "1", "2", "3"}, {"3"}, {"3"}},
      // Numbers past 32 bits, whose slots' ids are compared as text, beside one just below.
      {"wide numbers", {"4294967292", "4294967293", "4294967294", "4294967295", "4294967296"}, {},
       {"4294967297", "4294967291", "0", "4", "04294967293", "18446744073709551616"}},
      {"wide slot reused", {"4294967293", "4294967294", "4294967295"}, {"4294967294"}, {"4294967294", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraversalGraph g;
    std::vector<std::pair<std::string, VertexHandle>> present;
    for (const auto& id : c.ids) present.emplace_back(id, add_v(g, id));
    for (const auto& id : c.removed) {
      ASSERT_TRUE(g.drop_vertex(*g.find_vertex(id)).has_value());
      std::erase_if(present, [&](const auto& p) { return p.first == id; });
    }
    if (!c.removed.empty()) present.emplace_back("7", add_v(g, "7"));  // takes the freed slot
    expect_lookups(g, present, c.absent);
    for (const auto& [id, h] : present) {
      const auto slot = g.find_vertex_slot(id);
      ASSERT_TRUE(slot.has_value()) << id;
      EXPECT_EQ(*slot, h.index) << id;
    }
    for (const auto& id : c.absent) EXPECT_FALSE(g.find_vertex_slot(id).has_value()) << id;
    // A lookup that carries its guess from an earlier fetch finds the same vertex, and so
    // does one handed a wrong guess (another vertex's slot, a slot past the end) or none.
    // A guess carries the id's key; a wrong slot with the right key must not match either.
    const std::uint32_t other = present.empty() ? 0 : present.front().second.index;
    const auto guesses = [&](const std::string& id) {
      const std::uint32_t key = mg::vertex_id_key_of(mg::numbered_id(id));
      return std::vector<TraversalGraph::VertexGuess>{g.prefetch_vertex_guess(id, false), {other, key},
                                                      {1000u, key}, {}};
    };
    for (const auto& [id, h] : present) {
      for (const TraversalGraph::VertexGuess guess : guesses(id)) {
        const auto found = g.find_vertex_guessed(id, guess);
        ASSERT_TRUE(found.has_value()) << id << " guess " << guess.slot;
        EXPECT_EQ(*found, h) << id << " guess " << guess.slot;
      }
    }
    for (const auto& id : c.absent) {
      for (const TraversalGraph::VertexGuess guess : guesses(id)) {
        EXPECT_FALSE(g.find_vertex_guessed(id, guess).has_value()) << id << " guess " << guess.slot;
      }
    }
  }
}

// Numbered vertices added in a unit that rolls back are gone for lookups, and the slots they
// held serve the vertices added next.
TEST(IdMapLookup, NumberedIdsOfARolledBackUnitAreGone) {
  TraversalGraph g;
  std::vector<std::pair<std::string, VertexHandle>> present;
  for (int i = 0; i < 4; ++i) present.emplace_back(std::to_string(i), add_v(g, std::to_string(i)));
  const std::uint64_t pos = g.begin_undo_unit();
  for (int i = 4; i < 8; ++i) add_v(g, std::to_string(i));
  g.rollback_undo_unit(pos, RollbackReason::panic());
  expect_lookups(g, present, {"4", "5", "6", "7"});
  present.emplace_back("x", add_v(g, "x"));
  present.emplace_back("9", add_v(g, "9"));
  present.emplace_back("10", add_v(g, "10"));
  expect_lookups(g, present, {"4", "5", "6", "7", "8", "11"});
}

// The number of a decimal id, read a word at a time up to 8 digits: every byte of every length
// must be checked (a byte just outside '0'..'9', a high or zero byte, at each position), and
// the value must match a digit-by-digit reading on both sides of the 8-digit boundary.
TEST(IdMapLookup, NumberedIdReadsExactlyTheDecimalIds) {
  const auto reference = [](std::string_view id) -> std::optional<std::uint64_t> {
    if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : id) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  // Each id is read out of the middle of a larger buffer of digits, so a read past its end
  // would see digits and could only hide a fault, never show one.
  const std::string digits = "98765432109876543210987654321";
  for (std::size_t size = 1; size <= 19; ++size) {
    std::string id = digits.substr(3, size);
    const std::string_view view = std::string_view(digits).substr(3, size);
    EXPECT_EQ(mg::numbered_id(view), reference(view)) << view;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char bad : {'/', ':', '\0', ' ', '-', '+', 'a', '\x80', '\xb0', '\xff', '\x49'}) {
        std::string changed = id;
        changed[at] = bad;
        EXPECT_EQ(mg::numbered_id(changed), std::nullopt) << "size " << size << " at " << at << " byte " << int(bad);
      }
      std::string zeroed = id;
      zeroed[at] = '0';
      EXPECT_EQ(mg::numbered_id(zeroed), reference(zeroed)) << zeroed;
    }
  }
  for (const char* id : {"0", "00", "01", "0000000", "00000001", "9", "10", "99999999", "100000000",
                         "12345678", "1234567", "123456789012345678", "1234567890123456789"})
    EXPECT_EQ(mg::numbered_id(id), reference(id)) << id;
  EXPECT_EQ(mg::numbered_id(""), std::nullopt);
  EXPECT_EQ(mg::numbered_id("99999999"), 99999999u);
  EXPECT_EQ(mg::numbered_id("10203"), 10203u);
  // Every number below 10^5 and a spread of longer ones, with their text.
  for (std::uint64_t n = 0; n < 100000; ++n) ASSERT_EQ(mg::numbered_id(std::to_string(n)), n);
  for (std::uint64_t n = 1; n < 1000000000000000000ull; n = n * 7 + 3) ASSERT_EQ(mg::numbered_id(std::to_string(n)), n);
}

// Short texts are compared a word at a time: a difference in any one byte, at every length
// up to the word-compare limit and past it, and a difference of length alone, must show.
TEST(IdMapLookup, SameShortTextSeesEveryByte) {
  const std::string source = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t size = 0; size <= 20; ++size) {
    // Both texts sit inside larger buffers that agree past their ends, so a read past the
    // end could only hide a difference, never invent one.
    const std::string a = source, b = source;
    const std::string_view va = std::string_view(a).substr(2, size), vb = std::string_view(b).substr(2, size);
    EXPECT_TRUE(mg::same_short_text(va, vb)) << size;
    if (size > 0) {
      EXPECT_FALSE(mg::same_short_text(va, vb.substr(0, size - 1))) << size;
      // The same length, shifted by one byte: every byte differs.
      if (size > 1) {
        EXPECT_FALSE(mg::same_short_text(va.substr(1), vb.substr(0, size - 1))) << size;
      }
    }
    for (std::size_t at = 0; at < size; ++at) {
      std::string c = source;
      c[2 + at] ^= 0x20;
      EXPECT_FALSE(mg::same_short_text(va, std::string_view(c).substr(2, size))) << size << " at " << at;
      EXPECT_FALSE(mg::same_short_text(std::string_view(c).substr(2, size), va)) << size << " at " << at;
    }
  }
}

// The bare index under keys that share a few hashes, so that probe chains run long: an erase
// in the middle of a chain leaves a tombstone that later lookups must pass and inserts may
// take, one at a chain's end clears the tombstones before it. Taken buckets (entries and
// tombstones) stay within the table's capacity, or a probe for an absent key might not end.
TEST(CompactIndexErase, LongChainsStayExactThroughErasesAndInserts) {
  std::vector<std::uint64_t> keys;  // by position, the owner's entry list
  mg::CompactIndex index;
  const auto hash = [](std::uint64_t k) { return k % 3 == 0 ? 0x9E3779B97F4A7C15ULL * (k % 4) : k * 0xff51afd7ed558ccdULL; };
  const auto hash_at = [&](std::uint32_t p) { return hash(keys[p]); };
  const auto find = [&](std::uint64_t k) {
    return index.find(hash(k), [&](std::uint32_t p) { return keys[p] == k; });
  };
  const auto insert = [&](std::uint64_t k) {
    keys.push_back(k);
    index.insert(hash(k), static_cast<std::uint32_t>(keys.size() - 1), keys.size(), hash_at);
  };
  const auto remove = [&](std::uint64_t k) {
    const std::uint32_t pos = find(k);
    if (pos == mg::CompactIndex::kEmpty) return false;
    index.erase(hash(k), pos, hash_at);
    const auto last = static_cast<std::uint32_t>(keys.size() - 1);
    if (pos != last) {
      index.relocate(hash(keys[last]), last, pos);
      keys[pos] = keys[last];
    }
    keys.pop_back();
    return true;
  };
  std::vector<std::uint64_t> gone;
  const auto check = [&] {
    for (std::uint32_t p = 0; p < keys.size(); ++p) ASSERT_EQ(find(keys[p]), p) << keys[p];
    for (const std::uint64_t k : gone) ASSERT_EQ(find(k), mg::CompactIndex::kEmpty) << k;
    EXPECT_LE(keys.size() + index.tombstones(), index.capacity());
  };
  std::mt19937 rng(7);
  std::uint64_t next = 1;
  for (int i = 0; i < 300; ++i) insert(next++);
  bool tombstones_seen = false, reused = false;
  for (int turn = 0; turn < 4000; ++turn) {
    const std::uint64_t k = keys[rng() % keys.size()];
    ASSERT_TRUE(remove(k));
    EXPECT_FALSE(remove(k));
    tombstones_seen = tombstones_seen || index.tombstones() > 0;
    const std::size_t before = index.tombstones();
    if (rng() % 3 == 0) {
      insert(k);
    } else {
      gone.push_back(k);
      insert(next++);
    }
    reused = reused || index.tombstones() < before;
    if (turn % 50 == 0) check();
  }
  EXPECT_TRUE(tombstones_seen);
  EXPECT_TRUE(reused);
  check();
  // Growth while tombstones stand, then a rebuild of the same size clears them.
  while (keys.size() < 5000) insert(next++);
  check();
  index.reindex(keys.size(), keys.size(), hash_at, mg::CompactIndex::AllKept{});
  EXPECT_EQ(index.tombstones(), 0u);
  check();
  while (!keys.empty()) {
    gone.push_back(keys.front());
    ASSERT_TRUE(remove(keys.front()));
  }
  check();
}
