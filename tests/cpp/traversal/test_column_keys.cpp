// The column key read: it answers a vertex's key from the column only where the
// column holds the value of that very vertex, asks the store for a column only
// after enough reads in a run, and leaves every other read to the plain path.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/storage.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "value/key_table.hpp"

namespace mg = marrowvine::graph;
namespace mv = marrowvine::value;
using marrowvine::traversal::TraverserValue;
using marrowvine::traversal::physical::ColumnKeys;

namespace {

struct ColumnKeysRead : ::testing::Test {
  mg::TraversalGraph g;
  mg::VertexHandle small = add("s", mv::ElementProperty::integer(3));
  mg::VertexHandle floating = add("f", mv::ElementProperty::floating(2.5));
  mg::VertexHandle text = add("t", mv::ElementProperty::string("t"));
  mg::VertexHandle absent = add("a", std::nullopt);
  mg::VertexHandle wide = add("x", mv::ElementProperty::integer(std::int64_t{1} << 40));
  mg::VertexHandle lowest = add("m", mv::ElementProperty::integer(std::numeric_limits<std::int32_t>::min()));

  mg::VertexHandle add(std::string id, std::optional<mv::ElementProperty> value) {
    mv::PropertyMap props;
    if (value) props.insert(mv::SmallString("ck"), *value);
    auto h = g.add_vertex(std::string_view(id), {"v"}, std::move(props));
    if (!h) throw std::runtime_error(h.error().message());
    return *h;
  }
  static std::optional<TraverserValue> read(ColumnKeys& keys, mg::VertexHandle h, std::string_view key = "ck") {
    return keys.read(mv::tv::Vertex{h}, key);
  }
  // The value a read gave, as the stored property it stands for.
  static const mv::ElementProperty& held(const std::optional<TraverserValue>& v) {
    return v->as<mv::tv::Computed>()->value;
  }
};

}  // namespace

TEST_F(ColumnKeysRead, AnswersOnlyWhatTheColumnHolds) {
  const auto key = mv::key_table::find("ck");
  ASSERT_NE(key, mv::kNoKeyId);
  ASSERT_EQ(g.vertex_column(key), nullptr);
  ASSERT_NE(g.vertex_column(key), nullptr);
  ColumnKeys keys(g);
  ASSERT_TRUE(read(keys, small));
  EXPECT_EQ(held(read(keys, small)).number_if()->as_int(), 3);
  EXPECT_EQ(held(read(keys, floating)).number_if()->as_float(), 2.5);
  EXPECT_EQ(held(read(keys, text)).str().view(), "t");
  // Absent, too wide for the column or its marker value: the plain read answers.
  for (const mg::VertexHandle h : {absent, wide, lowest}) EXPECT_FALSE(read(keys, h)) << h.index;
  // A handle of an earlier occupant of the slot, and a slot past the end.
  EXPECT_FALSE(read(keys, mg::VertexHandle{small.index, small.generation + 1}));
  EXPECT_FALSE(read(keys, mg::VertexHandle{g.vertex_slot_count() + 5, 1}));
  // A key no vertex was ever given.
  EXPECT_FALSE(read(keys, small, "ck-never-numbered"));
}

TEST_F(ColumnKeysRead, AskForAColumnOnlyAfterManyReads) {
  const auto key = mv::key_table::find("ck");
  ColumnKeys keys(g);
  // A few reads never make a column, however often a run repeats them.
  for (int run = 0; run < 3; ++run) {
    ColumnKeys fresh(g);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(read(fresh, small));
  }
  EXPECT_EQ(g.kept_vertex_column(key), nullptr);
  // Many reads ask the store, which makes the column on its second ask; the reads then use it.
  std::size_t answered = 0;
  for (int i = 0; i < 3 * 4096; ++i) answered += read(keys, small).has_value();
  EXPECT_NE(g.kept_vertex_column(key), nullptr);
  EXPECT_GT(answered, 0u);
  // A later run finds the kept column at once.
  ColumnKeys later(g);
  EXPECT_TRUE(read(later, small));
}

// dedup() and order() read a key of every vertex they are given only through a by(key), and
// select() of the last labelled objects applies its by(key) to those objects: the plan marks
// those steps, so the column read in them goes under the guard and the switch, and no other
// form of the steps.
TEST(ColumnKeysPlan, MarksTheBarriersThatReadAKey) {
  namespace tr = marrowvine::traversal;
  using tr::By;
  const auto with = [](tr::GraphStep step, std::vector<By> bys) {
    for (By& by : bys) dynamic_cast<tr::ModulatedStep&>(step.object()).push_modulator_by(std::move(by), "by");
    return step;
  };
  const auto key = [](const char* k) { return By(By::Property{k}); };
  const auto select = [](marrowvine::value::Pop pop) {
    return tr::GraphStep::make<tr::map_steps::StepSelect>("select", std::vector<std::string>{"a", "b"}, pop);
  };
  struct Case {
    const char* name;
    tr::GraphStep step;
    bool marked;
  };
  Case cases[] = {
      {"dedup() by a key", with(tr::step_dedup::dedup_step(), {key("w")}), true},
      {"dedup() by itself (of what values() refers to)", tr::step_dedup::dedup_step(), true},
      {"dedup() by the label", with(tr::step_dedup::dedup_step(), {By(By::Label{})}), false},
      {"dedup() of labels by a key",
       with(tr::GraphStep::make<tr::step_dedup::StepDedup>("dedup", std::vector<std::string>{"a"}), {key("w")}),
       false},
      {"order() by a key", with(tr::step_order::order_step(), {key("w")}), true},
      {"order() by the id, then a key", with(tr::step_order::order_step(), {By(By::Id{}), key("w")}), true},
      {"order() by itself (of what values() refers to)", tr::step_order::order_step(), true},
      {"order() by itself, descending", with(tr::step_order::order_step(), {By(By::OrderBy{tr::Order::Desc})}), true},
      {"order() shuffled", with(tr::step_order::order_step(), {By(By::OrderBy{tr::Order::Shuffle})}), false},
      {"order() by the id", with(tr::step_order::order_step(), {By(By::Id{})}), false},
      {"select() of the last by a key", with(select(marrowvine::value::Pop::last), {key("w")}), true},
      {"select() of the last by the label, then a key",
       with(select(marrowvine::value::Pop::last), {By(By::Label{}), key("w")}), true},
      {"select() of the last by itself", select(marrowvine::value::Pop::last), false},
      {"select() of the last by the id", with(select(marrowvine::value::Pop::last), {By(By::Id{})}), false},
      {"select() of the first by a key", with(select(marrowvine::value::Pop::first), {key("w")}), false},
      {"select() of all by a key", with(select(marrowvine::value::Pop::all), {key("w")}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(marrowvine::traversal::physical::column_keys_at(c.step), c.marked) << c.name;
}
