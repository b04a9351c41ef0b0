// PropertyMap lookups by key number and by text, across the scan and index forms, for keys
// that have a number and keys that never get one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST(PropertyMapTest, MaskOfHeldKeysAgreesWithTheEntriesThroughEveryChange) {
  namespace key_table = marrowvine::value::key_table;
  using marrowvine::value::KeyId;
  // Keys numbered once the table holds more than 63 (sharing the mask's top bit), keys with no
  // number (sharing it too), a key resolved before any map held it, and keys with numbers below
  // 63 (each its own bit). Those are given numbers no other key of the test has, since the
  // process numbers its first keys before this test runs; they are looked up by that number.
  struct Key {
    std::string text;
    KeyId given = kNoKeyId;
    ResolvedKey resolved() const { return given == kNoKeyId ? ResolvedKey(text) : ResolvedKey(text, given); }
  };
  std::vector<Key> pool;
  for (int i = 0; key_table::numbered() < 70; ++i) key_table::intern("pm_mask_fill_" + std::to_string(i));
  for (int i = 0; i < 3; ++i) pool.push_back({"pm_mask_late_" + std::to_string(i)});
  for (char c : {'m', 'n'}) pool.push_back({long_key(c)});
  pool.push_back({"pm_mask_never_held"});
  const ResolvedKey early_resolved(pool.back().text);
  for (KeyId id = 0; pool.size() < 10; ++id) {
    bool taken = false;
    for (const Key& k : pool) taken = taken || key_table::find(k.text) == id;
    if (!taken) pool.push_back({"pm_mask_low_" + std::to_string(id), id});
  }

  // Every lookup of every key, by number, near every guess and from the mask (and by text for
  // the keys the table numbers), must give what a walk over the entries' texts gives.
  const auto check = [&](const PropertyMap& m, const std::string& step) {
    const std::vector<std::string> held = keys_of(m);
    for (const Key& k : pool) {
      std::optional<std::size_t> want;
      for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i] == k.text) want = i;
      const ResolvedKey resolved = k.resolved();
      EXPECT_EQ(m.position(resolved), want) << step << " " << k.text;
      if (k.given == kNoKeyId) {
        EXPECT_EQ(m.position(k.text), want) << step << " " << k.text;
      }
      if (want) {
        EXPECT_TRUE(m.may_hold(resolved.id())) << step << " " << k.text;
      }
      for (std::uint32_t guess = 0; guess <= held.size(); ++guess) {
        std::uint32_t moved = guess;
        EXPECT_EQ(m.position_near(resolved, moved), want) << step << " " << k.text << " " << guess;
      }
    }
    EXPECT_EQ(m.get(early_resolved), m.get(pool[5].text)) << step;
  };
  const auto insert = [](PropertyMap& m, const Key& k, std::int64_t v) {
    if (k.given == kNoKeyId) m.insert(SmallString(k.text), num(v));
    else m.insert_numbered(SmallString(k.text), k.given, num(v));
  };
  const auto remove = [](PropertyMap& m, const Key& k) {
    const auto pos = m.position(k.resolved());
    ASSERT_TRUE(pos.has_value()) << k.text;
    m.remove_at(*pos);
  };

  // A fixed walk through inserts, removals from every place, inserts at a place, copies and
  // moves, and a map grown past the scan limit and back.
  PropertyMap m;
  std::size_t step = 0;
  const auto checked = [&](const char* what) { check(m, std::to_string(step++) + " " + what); };
  for (const Key& k : pool) {
    insert(m, k, 1);
    checked("insert");
  }
  for (std::size_t i : {1u, 6u, 3u, 0u, 9u, 7u}) {  // late, low, long, late, low (the last), low
    remove(m, pool[i]);
    checked("remove");
  }
  m.insert_at(0, SmallString(pool[1].text), num(2));
  checked("insert_at");
  m.insert_at(2, SmallString(pool[3].text), num(2));
  checked("insert_at");
  insert(m, pool[6], 2);
  PropertyMap copy = m;
  remove(copy, pool[1]);
  remove(copy, pool[6]);
  check(copy, "copy");
  checked("original after the copy changed");
  PropertyMap moved = std::move(copy);
  check(moved, "moved");
  check(copy, "moved from");  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  m = moved;
  checked("assigned");
  while (!m.empty()) {
    m.remove_at(m.size() / 2);
    checked("remove_at");
  }
  for (const Key& k : pool) insert(m, k, 3);
  for (int i = 0; i < 12; ++i) m.insert(SmallString("pm_mask_bulk_" + std::to_string(i)), num(i));  // indexed
  checked("indexed");
  for (const Key& k : pool) {
    remove(m, k);
    checked("indexed remove");
  }
  EXPECT_EQ(std::move(m).into_entries().size(), 12u);
  checked("emptied");
}
