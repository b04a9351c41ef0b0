// A stored key reads what a by(key) of each vertex yields, from its property map and from the
// key's column alike, and nothing for a handle whose vertex is gone, its slot since reused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/storage.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/key_table.hpp"

namespace mg = marrowvine::graph;
using marrowvine::traversal::step::support::HeldKey;
using marrowvine::traversal::step::support::StoredKey;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using mg::VertexHandle;

namespace {

struct StoredKeys : ::testing::Test {
  mg::TraversalGraph g;

  VertexHandle add(std::string id, std::optional<ElementProperty> value) {
    PropertyMap props;
    props.insert(marrowvine::value::SmallString("other"), ElementProperty::integer(1));
    if (value) props.insert(marrowvine::value::SmallString("sk"), *value);
    auto h = g.add_vertex(std::string_view(id), {"v"}, std::move(props));
    if (!h) throw std::runtime_error(h.error().message());
    return *h;
  }
};

TEST_F(StoredKeys, ReadAsTheVerticesHoldThemWithAndWithoutTheColumn) {
  const VertexHandle gone = add("gone", ElementProperty::integer(5));
  ASSERT_TRUE(g.drop_vertex(gone));
  // The next vertex takes the gone one's slot: its old handle must not read the new value.
  const VertexHandle reused = add("reused", ElementProperty::integer(9));
  ASSERT_EQ(reused.index, gone.index);
  ASSERT_NE(reused.generation, gone.generation);
  struct Row {
    VertexHandle h;
    HeldKey::Kind kind;
    std::optional<ElementProperty> value;  // what the read stands for
  };
  const std::vector<Row> rows = {
      {add("int", ElementProperty::integer(3)), HeldKey::kInteger, ElementProperty::integer(3)},
      {add("wide", ElementProperty::integer(std::int64_t{1} << 40)), HeldKey::kInteger,
       ElementProperty::integer(std::int64_t{1} << 40)},
      {add("float", ElementProperty::floating(-0.0)), HeldKey::kFloat, ElementProperty::floating(-0.0)},
      {add("text", ElementProperty("t")), HeldKey::kText, ElementProperty("t")},
      {add("bool", ElementProperty::boolean(true)), HeldKey::kOther, ElementProperty::boolean(true)},
      {add("none", std::nullopt), HeldKey::kMissing, std::nullopt},
      {gone, HeldKey::kMissing, std::nullopt},
  };

  const auto id = marrowvine::value::key_table::find("sk");
  for (const bool column : {false, true}) {
    StoredKey key(g, "sk");
    if (column) {
      // The first ask in this state only marks the key; the second makes the column.
      (void)g.vertex_column(id);
      key.take_column(g.vertex_slot_count());
    } else {
      key.take_column(0);
    }
    ASSERT_EQ(key.has_column(), column);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << row.h.index << (column ? " column" : " map"));
      const HeldKey held = key.read(row.h);
      EXPECT_EQ(held.kind, row.kind);
      switch (held.kind) {
        case HeldKey::kMissing: break;
        case HeldKey::kInteger: EXPECT_TRUE(ElementProperty::integer(held.integer).eq(*row.value)); break;
        case HeldKey::kFloat:
          EXPECT_TRUE(ElementProperty::floating(held.floating).eq(*row.value));
          EXPECT_TRUE(std::signbit(held.floating));
          break;
        default: ASSERT_NE(held.stored, nullptr); EXPECT_TRUE(held.stored->eq(*row.value));
      }
    }
    const HeldKey now = key.read(reused);
    EXPECT_EQ(now.kind, HeldKey::kInteger);
    EXPECT_EQ(now.integer, 9);
  }
}

TEST_F(StoredKeys, ASmallReadTakesOnlyAColumnMadeAlreadyForTheGraphAsItStands) {
  std::vector<VertexHandle> vs;
  for (int i = 0; i < 40; ++i) vs.push_back(add("v" + std::to_string(i), ElementProperty::integer(i)));
  const auto id = marrowvine::value::key_table::find("sk");
  const auto small_read = [&] {
    auto key = std::make_unique<StoredKey>(g, "sk");
    key->take_column(1);
    return key;
  };
  // Small reads never make the column, however often they ask.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(small_read()->has_column());
  EXPECT_EQ(g.kept_vertex_column(id), nullptr);
  // Once a large read has made it, a small read takes it and reads what the maps hold.
  StoredKey large(g, "sk");
  large.take_column(g.vertex_slot_count());
  large.take_column(g.vertex_slot_count());
  ASSERT_TRUE(large.has_column());
  {
    const auto key = small_read();
    EXPECT_TRUE(key->has_column());
    const HeldKey held = key->read(vs[7]);
    EXPECT_EQ(held.kind, HeldKey::kInteger);
    EXPECT_EQ(held.integer, 7);
  }
  // A write leaves the column behind: a small read then takes none, and reads the new value.
  ASSERT_TRUE(g.set_vertex_property(vs[7], "sk", ElementProperty::integer(70)));
  const auto key = small_read();
  EXPECT_FALSE(key->has_column());
  const HeldKey held = key->read(vs[7]);
  EXPECT_EQ(held.kind, HeldKey::kInteger);
  EXPECT_EQ(held.integer, 70);
}

}  // namespace
