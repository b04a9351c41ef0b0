// PropertyMap lookups by key number and by text, across the scan and index forms, for keys
// that have a number and keys that never get one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "base/block_pool.hpp"
#include "value/key_table.hpp"
#include "value/property_map.hpp"

using marrowvine::value::ElementProperty;
using marrowvine::value::key_table::kMaxKeyBytes;
using marrowvine::value::kNoKeyId;
using marrowvine::value::PropertyMap;
using marrowvine::value::ResolvedKey;
using marrowvine::value::SmallString;

namespace {

ElementProperty num(std::int64_t v) { return ElementProperty::integer(v); }

std::vector<std::string> keys_of(const PropertyMap& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.key.str());
  return out;
}

// A key too long to be numbered: found by its text alone.
std::string long_key(char c) { return std::string(kMaxKeyBytes + 1, c); }

}  // namespace

TEST(PropertyMapTest, LookupsAgreeAcrossSizesAndKeyKinds) {
  // Sizes on both sides of the scan limit; every third key is too long for a number.
  for (std::size_t n : {1u, 3u, 8u, 9u, 40u}) {
    PropertyMap m;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
      keys.push_back(i % 3 == 2 ? long_key(char('a' + i % 26)) + std::to_string(i) : "pm_k" + std::to_string(i));
      EXPECT_FALSE(m.insert(SmallString(keys.back()), num(std::int64_t(i))).has_value());
    }
    ASSERT_EQ(m.size(), n);
    EXPECT_EQ(keys_of(m), keys);
    for (std::size_t i = 0; i < n; ++i) {
      const ElementProperty* by_text = m.get(keys[i]);
      const ElementProperty* by_key = m.get(ResolvedKey(keys[i]));
      ASSERT_NE(by_text, nullptr) << n << " " << i;
      EXPECT_EQ(by_text, by_key);
      EXPECT_EQ(by_text->number().as_int(), std::int64_t(i));
      EXPECT_EQ(m.position(keys[i]), i);
    }
    EXPECT_EQ(m.get("pm_absent_key"), nullptr);
    EXPECT_EQ(m.get(long_key('z')), nullptr);
    // Replacing keeps the place; the previous value comes back.
    auto old = m.insert(SmallString(keys[0]), num(100));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->number().as_int(), 0);
    EXPECT_EQ(m.position(keys[0]), 0u);
    EXPECT_EQ(m.size(), n);
  }
}

TEST(PropertyMapTest, RemoveAndInsertAtKeepOrderAndIndex) {
  PropertyMap m;
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) {
    keys.push_back(i == 5 ? long_key('q') : "pm_r" + std::to_string(i));
    m.insert(SmallString(keys.back()), num(i));
  }
  // Down across the scan limit and back up.
  for (int i : {0, 5, 11, 3}) {
    ASSERT_TRUE(m.remove(keys[i]).has_value());
    EXPECT_EQ(m.get(keys[i]), nullptr);
    EXPECT_FALSE(m.remove(keys[i]).has_value());
  }
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"pm_r1", "pm_r2", "pm_r4", "pm_r6", "pm_r7", "pm_r8", "pm_r9",
                                                  "pm_r10"}));
  m.insert_at(1, SmallString(long_key('q')), num(50));
  m.insert_at(0, SmallString("pm_r0"), num(0));
  m.insert_at(99, SmallString("pm_r11"), num(11));
  m.insert_at(0, SmallString("pm_r9"), num(90));  // existing: replaced where it is
  ASSERT_EQ(m.size(), 11u);
  EXPECT_EQ(m.at(0).key.view(), "pm_r0");
  EXPECT_EQ(m.at(2).key.view(), long_key('q'));
  EXPECT_EQ(m.at(10).key.view(), "pm_r11");
  EXPECT_EQ(m.get("pm_r9")->number().as_int(), 90);
  EXPECT_EQ(m.get(long_key('q'))->number().as_int(), 50);
  for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m.position(m.at(i).key.view()), i);
}

TEST(PropertyMapTest, EqualityIgnoresOrderAndMovesLeaveEmpty) {
  PropertyMap a({{"pm_x", num(1)}, {"pm_y", num(2)}});
  a.insert(SmallString(long_key('e')), num(3));
  PropertyMap b;
  b.insert(SmallString(long_key('e')), num(3));
  b.insert(SmallString("pm_y"), num(2));
  b.insert(SmallString("pm_x"), num(1));
  EXPECT_TRUE(a == b);
  b.insert(SmallString("pm_x"), num(9));
  EXPECT_FALSE(a == b);

  PropertyMap c = a;
  PropertyMap d = std::move(c);
  EXPECT_TRUE(d == a);
  EXPECT_TRUE(c.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  EXPECT_EQ(c.get("pm_x"), nullptr);
  c.insert(SmallString("pm_x"), num(4));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.get("pm_x")->number().as_int(), 4);
  EXPECT_EQ(std::move(d).into_entries().size(), 3u);
  EXPECT_TRUE(d.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(d.get("pm_y"), nullptr);
}

TEST(PropertyMapTest, KeyResolvedBeforeItsFirstUseStillFindsLaterEntries) {
  // A key looked up before any map holds it has no number; a map written later holds it.
  const std::string key = "pm_fresh_key_never_seen";
  const ResolvedKey early(key);
  EXPECT_EQ(early.id(), kNoKeyId);
  PropertyMap m;
  m.insert(SmallString(key), num(1));
  ASSERT_NE(m.get(early), nullptr);
  EXPECT_EQ(m.get(early), m.get(ResolvedKey(key)));
  EXPECT_EQ(m.get(ResolvedKey("pm_other_fresh_key")), nullptr);
}

TEST(PropertyMapTest, KeysFoundWithoutANumberAreFoundOnceAnotherThreadNumbersThem) {
  namespace key_table = marrowvine::value::key_table;
  // More missing texts than this thread remembers, asked twice each so that the second ask
  // may answer from what the first remembered; then every other one is numbered elsewhere.
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) keys.push_back("pm_missing_then_numbered_" + std::to_string(i));
  PropertyMap m;
  m.insert(SmallString("pm_holder"), num(0));
  for (int round = 0; round < 2; ++round) {
    for (const auto& k : keys) {
      EXPECT_EQ(key_table::find(k), kNoKeyId) << k;
      EXPECT_EQ(m.get(k), nullptr) << k;
    }
  }
  std::vector<marrowvine::value::KeyId> ids(keys.size(), kNoKeyId);
  std::thread([&] {
    for (std::size_t i = 0; i < keys.size(); i += 2) ids[i] = key_table::intern(keys[i]);
  }).join();
  PropertyMap numbered;
  for (std::size_t i = 0; i < keys.size(); i += 2) numbered.insert_numbered(SmallString(keys[i]), ids[i], num(std::int64_t(i)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i % 2 == 0) {
      ASSERT_NE(ids[i], kNoKeyId);
      EXPECT_EQ(key_table::find(keys[i]), ids[i]) << keys[i];
      const ElementProperty* found = numbered.get(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(found->number().as_int(), std::int64_t(i));
    } else {
      EXPECT_EQ(key_table::find(keys[i]), kNoKeyId) << keys[i];
      EXPECT_EQ(numbered.get(keys[i]), nullptr) << keys[i];
    }
  }
}

TEST(PropertyMapTest, LookupNearAGuessAgreesWithThePlainLookupForEveryGuess) {
  // Maps on both sides of the scan limit, and one whose keys include one with no number;
  // each key and a missing one asked with every guess from 0 to past the end.
  for (std::size_t n : {1u, 4u, 8u, 9u, 20u}) {
    PropertyMap m;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
      keys.push_back(i == 2 ? long_key('q') : "pm_near_" + std::to_string(i));
      m.insert(SmallString(keys.back()), num(std::int64_t(i)));
    }
    keys.push_back("pm_near_absent");
    for (const auto& key : keys) {
      const ResolvedKey resolved(key);
      for (std::uint32_t guess = 0; guess <= n + 1; ++guess) {
        std::uint32_t moved = guess;
        const auto pos = m.position_near(resolved, moved);
        EXPECT_EQ(pos, m.position(key)) << n << " " << key << " " << guess;
        // Found: the guess is where the key lies; missing: it stays.
        EXPECT_EQ(moved, pos ? std::uint32_t(*pos) : guess) << n << " " << key << " " << guess;
      }
    }
  }
}

TEST(PropertyMapTest, KeySummaryLetsGoOfExactBitsAndKeepsTheSharedOne) {
  using marrowvine::value::KeyIndex;
  KeyIndex k;
  EXPECT_FALSE(k.indexed());
  for (marrowvine::value::KeyId id : {0u, 5u, 61u, 62u, 100u, kNoKeyId}) EXPECT_TRUE(k.lacks(id)) << id;
  k.add(5);
  k.add(100);
  EXPECT_FALSE(k.lacks(5));
  EXPECT_TRUE(k.lacks(6));
  // Every number from kExact up shares one bit, and so does a key with no number.
  EXPECT_FALSE(k.lacks(62));
  EXPECT_FALSE(k.lacks(kNoKeyId));
  k.remove(5);
  EXPECT_TRUE(k.lacks(5));
  k.remove(100);  // the shared bit may belong to another key: it stays
  EXPECT_FALSE(k.lacks(100));
  k.summarise(std::vector<marrowvine::value::KeyId>{3, 61}, [](marrowvine::value::KeyId id) { return id; });
  EXPECT_FALSE(k.lacks(3));
  EXPECT_FALSE(k.lacks(61));
  EXPECT_TRUE(k.lacks(100));
  // An index answers nothing by itself; copies and moves keep the form.
  k.index(16)[0] = 7;
  EXPECT_TRUE(k.indexed());
  EXPECT_FALSE(k.lacks(3));
  EXPECT_FALSE(k.lacks(4));
  KeyIndex copy = k;
  ASSERT_TRUE(copy.indexed());
  EXPECT_NE(copy.slots(), k.slots());
  EXPECT_EQ((*copy.slots())[0], 7u);
  KeyIndex moved = std::move(copy);
  EXPECT_TRUE(moved.indexed());
  EXPECT_FALSE(copy.indexed());  // NOLINT(bugprone-use-after-move): a moved-from index is an empty summary
  EXPECT_TRUE(copy.lacks(3));    // NOLINT(bugprone-use-after-move)
  k.clear();
  EXPECT_TRUE(k.lacks(3));
}

TEST(PropertyMapTest, EveryLookupAgreesWithAPlainListThroughWritesRemovalsCopiesAndMoves) {
  // A seeded walk of inserts, removals (by key, at a place, at the end) and inserts at a place,
  // across the scan limit and back, over numbered keys and keys with no number; after each step
  // every key's place, the guessed lookup and the summary's verdict agree with a plain list.
  std::vector<std::string> universe;
  for (int i = 0; i < 14; ++i) universe.push_back(i % 5 == 4 ? long_key(char('a' + i)) : "pm_walk" + std::to_string(i));
  // Half the keys numbered before many others and half after, so that the later ones share the
  // summary's last bit whatever this process numbered before (and the earlier ones have bits of
  // their own when it numbered few).
  namespace key_table = marrowvine::value::key_table;
  for (int i = 0; i < 7; ++i) key_table::intern(universe[i]);
  for (int i = 0; i < 64; ++i) key_table::intern("pm_walk_filler" + std::to_string(i));
  std::vector<std::pair<std::string, std::int64_t>> plain;
  PropertyMap m;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  const auto place = [&](const std::string& key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < plain.size(); ++i)
      if (plain[i].first == key) return i;
    return std::nullopt;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string& key = universe[next(universe.size())];
    const std::int64_t v = step;
    switch (next(6)) {
      case 0:
      case 1:
        m.insert(SmallString(key), num(v));
        if (auto at = place(key)) plain[*at].second = v;
        else plain.emplace_back(key, v);
        break;
      case 2:
        EXPECT_EQ(m.remove(key).has_value(), place(key).has_value());
        if (auto at = place(key)) plain.erase(plain.begin() + std::ptrdiff_t(*at));
        break;
      case 3:
        if (!plain.empty()) {
          const std::size_t at = next(plain.size());
          m.erase_at(at);
          plain.erase(plain.begin() + std::ptrdiff_t(at));
        }
        break;
      case 4:
        if (!plain.empty()) {
          EXPECT_EQ(m.remove_at(plain.size() - 1).number().as_int(), plain.back().second);
          plain.pop_back();
        }
        break;
      default: {
        const std::size_t at = next(plain.size() + 2);
        m.insert_at(at, SmallString(key), num(v));
        if (auto found = place(key)) plain[*found].second = v;
        else plain.insert(plain.begin() + std::ptrdiff_t(std::min(at, plain.size())), {key, v});
      }
    }
    if (step % 97 == 0) m = PropertyMap(m);
    if (step % 89 == 0) {
      PropertyMap taken = std::move(m);
      m = std::move(taken);
    }
    ASSERT_EQ(m.size(), plain.size()) << step;
    for (const auto& k : universe) {
      const ResolvedKey resolved(k);
      const auto want = place(k);
      ASSERT_EQ(m.position(k), want) << step << " " << k;
      ASSERT_EQ(m.position(resolved), want) << step << " " << k;
      std::uint32_t guess = std::uint32_t(next(plain.size() + 2));
      const std::size_t near = m.index_near(resolved, guess);
      ASSERT_EQ(near == PropertyMap::npos ? std::nullopt : std::optional<std::size_t>(near), want) << step << " " << k;
      if (want) {
        ASSERT_FALSE(m.surely_lacks(resolved.id())) << step << " " << k;
        ASSERT_EQ(m.get(resolved)->number().as_int(), plain[*want].second);
      }
    }
  }
}

// A map held on the heap and its entries come from the block pool up to its largest block and
// from the allocator past it: both count as live bytes, which the memory budget reads, and
// entries of whole cache lines start on a line. Growing across the pool's largest block and
// shrinking back keeps every entry and its place.
TEST(PropertyMapTest, PooledMapsAndEntriesCountAsLiveAndKeepTheirEntriesAcrossGrowth) {
  using marrowvine::base::alloc_tracking::thread_live_bytes;
  namespace pool = marrowvine::base::block_pool;
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back("pm_pool" + std::to_string(i));
  {
    // Numbered and the pool's bookkeeping made before anything is counted.
    PropertyMap warm;
    for (const auto& k : keys) warm.insert(SmallString(k), num(0));
  }
  const bool pooled = pool::usage().mapped != 0;
  const std::int64_t before = thread_live_bytes();
  auto m = std::make_unique<PropertyMap>();
  const std::size_t pooled_entries = pool::kMaxBytes / sizeof(marrowvine::value::PropertyEntry);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    m->insert(SmallString(keys[i]), num(std::int64_t(i)));
    if (pooled && i >= 1 && m->capacity() <= pooled_entries) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&*m->begin()) % 64, 0u) << i;
    }
    if (i + 1 == pooled_entries) {
      // The map itself and its largest pooled entries, nothing else.
      EXPECT_EQ(thread_live_bytes() - before, std::int64_t(sizeof(PropertyMap) + pool::kMaxBytes));
    }
  }
  // Past the pool the entries are operator new's, which the sanitizer's build leaves uncounted.
  if (MV_COUNTS_OPERATOR_NEW) {
    EXPECT_GT(thread_live_bytes() - before, std::int64_t(sizeof(PropertyMap) + pool::kMaxBytes));
  }
  EXPECT_EQ(keys_of(*m), keys);
  for (std::size_t i = keys.size(); i-- > 3;) m->remove_at(i);
  EXPECT_EQ(keys_of(*m), std::vector<std::string>(keys.begin(), keys.begin() + 3));
  {
    PropertyMap copy = *m;
    EXPECT_EQ(copy, *m);
    PropertyMap moved = std::move(*m);
    EXPECT_EQ(keys_of(moved), keys_of(copy));
    EXPECT_EQ(moved.get(keys[2])->number().as_int(), 2);
    m.reset();
  }
  EXPECT_EQ(thread_live_bytes(), before);
}
