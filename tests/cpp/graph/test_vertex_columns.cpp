// Vertex columns: made on the second ask in one state of the graph, holding each
// slot's first label number and the key's value as the slots hold them, and never
// handed out again once any write, removal, label change or rollback has changed a
// vertex.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/storage.hpp"
#include "value/key_table.hpp"

namespace mg = marrowvine::graph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using mg::TraversalGraph;
using mg::VertexColumn;
using mg::VertexHandle;

namespace {

// Stores values of different kinds under the key "w", asks vertex_column() for that key, and
// compares the column's kinds, values, floats, texts and labels with what went in. The first ask
// in a new state of the graph returns null and the second builds the column, so the tests ask
// twice or call column(), which copes with both cases. Columns are indexed by slot, which is why
// expectations go through handle indexes and vacant slots are checked as well. The retirement test
// applies changes one after another to the same graph and compares each rebuilt column with the
// slots themselves.
struct Columns : ::testing::Test {
  TraversalGraph g;
  // Members are initialised in the order of declaration, so the graph has to stand above the
  // handles: add() writes to it.
  VertexHandle a = add("a", {"p"}, ElementProperty::integer(3));
  // 2^40 does not fit in 32 bits, so the column can only mark it as another kind. "q" stands first
  // here to show which of two labels is kept.
  VertexHandle b = add("b", {"q", "p"}, ElementProperty::integer(std::int64_t{1} << 40));
  VertexHandle c = add("c", {"p"}, ElementProperty::floating(2.5));
  VertexHandle d = add("d", {"q"}, std::nullopt);
  // The lowest integer the column holds, -2147483647. The next vertex takes the value one below,
  // which the column uses as a mark.
  VertexHandle e = add("e", {"p"}, ElementProperty::integer(std::numeric_limits<std::int32_t>::min() + 1));
  VertexHandle f = add("f", {"p"}, ElementProperty::integer(std::numeric_limits<std::int32_t>::min()));
  // Comes after the vertices because find() only looks a key up; adding them has given "w" its
  // number.
  marrowvine::value::KeyId w = marrowvine::value::key_table::find("w");

  VertexHandle add(std::string id, std::vector<std::string> labels, std::optional<ElementProperty> value) {
    PropertyMap props;
    if (value) props.insert(marrowvine::value::SmallString("w"), *value);
    auto h = g.add_vertex(std::string_view(id), std::move(labels), std::move(props));
    // Throws because the function returns a handle and runs in member initialisers, where the
    // ASSERT macros, which need a void function, cannot be used.
    if (!h) throw std::runtime_error(h.error().message());
    return *h;
  }
  // The column as a second ask in the current state gives it.
  std::shared_ptr<const VertexColumn> column() {
    // If a column for this state exists, the first ask returns it. If not, that ask counts as the
    // first and the one below builds the column.
    if (auto kept = g.vertex_column(w)) return kept;
    return g.vertex_column(w);
  }
};

TEST_F(Columns, MadeOnTheSecondAskAndReadAsTheSlotsHoldIt) {
  // Without a number for "w" both asks would give null, and the checks below would fail for an
  // unrelated reason.
  ASSERT_NE(w, marrowvine::value::kNoKeyId);
  EXPECT_EQ(g.vertex_column(w), nullptr);
  const auto col = g.vertex_column(w);
  ASSERT_NE(col, nullptr);
  // Compares pointers: while the graph is unchanged, further asks hand out the same object and do
  // not rebuild it.
  EXPECT_EQ(g.vertex_column(w), col);
  ASSERT_EQ(col->size(), g.vertex_slot_count());
  EXPECT_EQ(col->kinds[a.index], VertexColumn::kSmallInt);
  EXPECT_EQ(col->value_at(a.index), 3);
  EXPECT_EQ(col->kinds[b.index], VertexColumn::kOther);
  EXPECT_EQ(col->kinds[c.index], VertexColumn::kFloat);
  EXPECT_EQ(col->float_at(c.index), 2.5);
  EXPECT_EQ(col->kinds[d.index], VertexColumn::kAbsent);
  EXPECT_EQ(col->kinds[e.index], VertexColumn::kSmallInt);
  EXPECT_EQ(col->value_at(e.index), std::numeric_limits<std::int32_t>::min() + 1);
  // INT32_MIN marks the values the column does not hold.
  EXPECT_EQ(col->kinds[f.index], VertexColumn::kOther);
  // value_at() gives the same answer for a float, an absent value and an integer out of range;
  // only kinds tells these apart.
  for (const VertexHandle h : {b, c, d, f}) EXPECT_EQ(col->value_at(h.index), VertexColumn::kNotHeld);
  // The first label is the one kept: b's is q, as d's.
  EXPECT_EQ(col->labels[a.index], col->labels[c.index]);
  EXPECT_EQ(col->labels[b.index], col->labels[d.index]);
  EXPECT_NE(col->labels[a.index], col->labels[b.index]);
  // A key no vertex holds has a column of absences; a key without a number none.
  const auto other = marrowvine::value::key_table::intern("column-test-unheld");
  // Asks are counted per key: the column for "w" exists already, but this key still starts with a
  // null.
  EXPECT_EQ(g.vertex_column(other), nullptr);
  const auto none = g.vertex_column(other);
  ASSERT_NE(none, nullptr);
  for (std::uint32_t i = 0; i < none->size(); ++i) EXPECT_EQ(none->kinds[i], VertexColumn::kAbsent);
  EXPECT_EQ(g.vertex_column(marrowvine::value::kNoKeyId), nullptr);
  EXPECT_EQ(g.vertex_column(marrowvine::value::kNoKeyId), nullptr);
}

TEST_F(Columns, ValuesThatAllFitAByteAreKeptAsBytes) {
  ASSERT_FALSE(column()->values.empty()) << "wide values are kept as 32-bit integers";
  TraversalGraph small;
  // 127 and -127 are the ends of what the byte form can hold, since -128 is kept as its mark for
  // values not held.
  const std::vector<std::optional<std::int64_t>> held = {127, -127, std::nullopt, 0, 5};
  std::vector<VertexHandle> handles;
  for (std::size_t i = 0; i < held.size(); ++i) {
    PropertyMap props;
    if (held[i]) props.insert(marrowvine::value::SmallString("w"), ElementProperty::integer(*held[i]));
    handles.push_back(*small.add_vertex("s" + std::to_string(i), {"p"}, std::move(props)));
  }
  // A text is not an integer, so it does not force the wide form; its slot just holds the mark.
  PropertyMap text;
  text.insert(marrowvine::value::SmallString("w"), ElementProperty::string("x"));
  const VertexHandle t = *small.add_vertex("t", {"p"}, std::move(text));
  ASSERT_EQ(small.vertex_column(w), nullptr);
  const auto col = small.vertex_column(w);
  ASSERT_NE(col, nullptr);
  // An empty values array shows that the byte form is in use; only one of the two arrays is
  // filled.
  EXPECT_TRUE(col->values.empty());
  ASSERT_EQ(col->bytes.size(), small.vertex_slot_count());
  for (std::size_t i = 0; i < held.size(); ++i) {
    // value_at() hides the form in use: 127 reads as 127, and a gap reads as kNotHeld, not as the
    // byte mark -128.
    EXPECT_EQ(col->value_at(handles[i].index), held[i] ? std::int32_t(*held[i]) : VertexColumn::kNotHeld) << i;
  }
  EXPECT_EQ(col->value_at(t.index), VertexColumn::kNotHeld);
  EXPECT_EQ(col->kinds[t.index], VertexColumn::kText);
  EXPECT_TRUE(col->text_at(t.index).eq(ElementProperty::string("x")));
  // -128 is the byte form's mark: the column goes back to 32-bit integers.
  ASSERT_TRUE(small.set_vertex_property(handles[4], "w", ElementProperty::integer(-128)));
  (void)small.vertex_column(w);
  const auto wide = small.vertex_column(w);
  ASSERT_NE(wide, nullptr);
  EXPECT_FALSE(wide->values.empty());
  EXPECT_EQ(wide->value_at(handles[4].index), -128);
  // The values that did fit in a byte must read the same after the move to the wide form.
  EXPECT_EQ(wide->value_at(handles[0].index), 127);
}

TEST_F(Columns, EveryChangeToAVertexRetiresTheColumn) {
  // The changes run in this order on one graph, each on the result of the one before, and the
  // checks after the loop depend on that. Writing the key "x" is included because it retires the
  // column of "w" too.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"set", [&] { ASSERT_TRUE(g.set_vertex_property(a, "w", ElementProperty::integer(4))); }},
      {"set other key", [&] { ASSERT_TRUE(g.set_vertex_property(d, "x", ElementProperty::integer(1))); }},
      {"drop", [&] { ASSERT_TRUE(g.drop_vertex_property(c, "w")); }},
      {"add label", [&] { ASSERT_TRUE(g.add_vertex_label(d, "r")); }},
      {"remove label", [&] { ASSERT_TRUE(g.remove_vertex_label(b, "q")); }},
      {"add vertex", [&] { add("n", {"r"}, ElementProperty::integer(9)); }},
      {"drop vertex", [&] { ASSERT_TRUE(g.drop_vertex(e)); }},
      {"rolled back", [&] {
         const auto pos = g.begin_undo_unit();
         ASSERT_TRUE(g.set_vertex_property(a, "w", ElementProperty::integer(100)));
         // Builds a column inside the unit, holding 100. If it outlived the rollback, readers
         // would get 100 for a slot that is back at 4.
         ASSERT_EQ(column()->value_at(a.index), 100);
         g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
       }},
  };
  for (const auto& [name, change] : changes) {
    // Makes sure that a column exists for the present state; otherwise the null expected after the
    // change would prove nothing.
    const auto before = column();
    ASSERT_NE(before, nullptr) << name;
    change();
    EXPECT_EQ(g.vertex_column(w), nullptr) << name;
    const auto after = g.vertex_column(w);
    ASSERT_NE(after, nullptr) << name;
    // The old column is still held by `before`, so its address cannot have been reused and
    // different pointers do mean different objects.
    EXPECT_NE(after, before) << name;
    ASSERT_EQ(after->size(), g.vertex_slot_count()) << name;
    // What the new column holds is what the slots hold now.
    for (std::uint32_t i = 0; i < after->size(); ++i) {
      // A vacant slot is recognised by its label entry; its properties are not read.
      if (!g.vertex_slot_occupied(i)) {
        EXPECT_EQ(after->labels[i], VertexColumn::kVacant) << name;
        continue;
      }
      // The expected kind is worked out from the stored value: integers above INT32_MIN and up to
      // INT32_MAX are small, floats are floats, and what remains, such as 2^40 in b, is another
      // kind.
      const auto* stored = g.vertex_properties_at(i).get("w");
      if (!stored) {
        EXPECT_EQ(after->kinds[i], VertexColumn::kAbsent) << name << " " << i;
      } else if (stored->is_number() && stored->number().is_int() &&
                 stored->number().as_int() > std::numeric_limits<std::int32_t>::min() &&
                 stored->number().as_int() <= std::numeric_limits<std::int32_t>::max()) {
        EXPECT_EQ(after->kinds[i], VertexColumn::kSmallInt) << name << " " << i;
        EXPECT_EQ(after->value_at(i), stored->number().as_int()) << name << " " << i;
      } else if (stored->is_number() && stored->number().is_float()) {
        EXPECT_EQ(after->kinds[i], VertexColumn::kFloat) << name << " " << i;
        EXPECT_EQ(after->float_at(i), stored->number().as_float()) << name << " " << i;
      } else {
        EXPECT_EQ(after->kinds[i], VertexColumn::kOther) << name << " " << i;
      }
      if (after->kinds[i] != VertexColumn::kSmallInt) {
        EXPECT_EQ(after->value_at(i), VertexColumn::kNotHeld) << name;
      }
    }
  }
  // a holds 4 from the first change, as the 100 written in the last one was rolled back.
  EXPECT_EQ(column()->value_at(a.index), 4);
  // The new vertex was added before e was dropped, so it did not take over e's slot and the slot
  // is still vacant.
  EXPECT_EQ(column()->labels[e.index], VertexColumn::kVacant);
  // With "q" removed, "p" has become the first label of b, the same as a's.
  EXPECT_EQ(column()->labels[b.index], column()->labels[a.index]);
}

// Floats as stored, bit for bit; texts by code into a table of the distinct texts in
// the order the slots first hold them; other kinds (booleans, lists, compressed texts)
// read from the slots.
TEST(ColumnValues, FloatsAndTextsAreHeldAndOtherKindsAreNot) {
  TraversalGraph g;
  // The long texts share 40 characters and differ only in the last one, so a comparison that stops
  // at a prefix would give them the same code.
  const std::string long_a(40, 'p');
  const std::vector<ElementProperty> held = {
      ElementProperty::floating(-0.0),
      ElementProperty::floating(std::numeric_limits<double>::quiet_NaN()),
      ElementProperty::string("b"),
      ElementProperty::floating(1.0),
      ElementProperty::string(""),
      ElementProperty::string(long_a + "1"),
      ElementProperty::string("b"),
      ElementProperty::string(long_a + "2"),
      ElementProperty::boolean(true),
      ElementProperty::integer(1),
      ElementProperty::floating(std::numeric_limits<double>::infinity()),
      ElementProperty::string(long_a + "1"),
  };
  std::vector<VertexHandle> hs;
  for (std::size_t i = 0; i < held.size(); ++i) {
    PropertyMap props;
    props.insert(marrowvine::value::SmallString("w"), held[i]);
    hs.push_back(*g.add_vertex("v" + std::to_string(i), {"p"}, std::move(props)));
  }
  const auto w = marrowvine::value::key_table::find("w");
  (void)g.vertex_column(w);
  const auto col = g.vertex_column(w);
  ASSERT_NE(col, nullptr);
  ASSERT_EQ(col->floats.size(), g.vertex_slot_count());
  ASSERT_EQ(col->codes.size(), g.vertex_slot_count());
  // One code per distinct text, however long and whatever it shares with another.
  ASSERT_EQ(col->texts.size(), 4u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    const std::uint32_t slot = hs[i].index;
    const ElementProperty& v = held[i];
    if (v.is_number() && v.number().is_float()) {
      EXPECT_EQ(col->kinds[slot], VertexColumn::kFloat) << i;
      const double d = col->float_at(slot);
      // Compares bits because == would accept 0.0 for -0.0 and would reject NaN against itself.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(v.number().as_float())) << i;
    } else if (v.is_string()) {
      EXPECT_EQ(col->kinds[slot], VertexColumn::kText) << i;
      EXPECT_TRUE(col->text_at(slot).eq(v)) << i;
    } else if (v.is_number()) {
      EXPECT_EQ(col->kinds[slot], VertexColumn::kSmallInt) << i;
    } else {
      EXPECT_EQ(col->kinds[slot], VertexColumn::kOther) << i;
    }
    if (col->kinds[slot] != VertexColumn::kSmallInt) {
      EXPECT_EQ(col->value_at(slot), VertexColumn::kNotHeld) << i;
    }
    // NaN equals nothing, itself included: its bits are checked above.
    if (col->kinds[slot] != VertexColumn::kOther && i != 1) {
      EXPECT_TRUE(col->held_at(slot).eq(v)) << i;
    }
  }
  EXPECT_EQ(col->codes[hs[2].index], col->codes[hs[6].index]);
  EXPECT_EQ(col->codes[hs[5].index], col->codes[hs[11].index]);
  EXPECT_NE(col->codes[hs[5].index], col->codes[hs[7].index]);
  // Codes follow the order of the slots: "b" is the first text met, so it gets 0 although two
  // floats come before it.
  EXPECT_EQ(col->codes[hs[2].index], 0u);
  // A lower bound of 13 bytes for each slot, not the exact size.
  EXPECT_GT(col->footprint(), g.vertex_slot_count() * (2 + 1 + 8 + 2));
}

// A key holding floats alone is read from `floats` without the kinds: a slot without one
// (a vertex lacking the key, a vacant slot) holds the stand-in bits. Any other kind, or a
// float whose bits are the stand-in's, leaves the column read by kind.
TEST(ColumnValues, FloatsAloneAreReadWithoutKinds) {
  // A stored float with exactly these bits looks the same as a missing one, so the second row
  // expects the column to fall back to reading by kind.
  const double stand_in = std::bit_cast<double>(VertexColumn::kNoFloat);
  struct Row {
    const char* what;
    std::vector<std::optional<ElementProperty>> held;
    bool floats_only;
  };
  const std::vector<Row> rows = {
      {"floats and gaps",
       {ElementProperty::floating(-0.0), std::nullopt, ElementProperty::floating(std::numeric_limits<double>::quiet_NaN()),
        ElementProperty::floating(1.5), std::nullopt},
       true},
      {"a float with the stand-in's bits", {ElementProperty::floating(1.0), ElementProperty::floating(stand_in)}, false},
      {"an integer among the floats", {ElementProperty::floating(1.0), ElementProperty::integer(2)}, false},
      {"a text among the floats", {ElementProperty::floating(1.0), ElementProperty::string("t")}, false},
      {"a boolean among the floats", {ElementProperty::floating(1.0), ElementProperty::boolean(true)}, false},
      {"no float at all", {ElementProperty::integer(1), std::nullopt}, false},
  };
  const auto w = marrowvine::value::key_table::find("w");
  for (const Row& row : rows) {
    TraversalGraph g;
    // A vacant slot before them.
    const VertexHandle gone = *g.add_vertex("gone", {"p"}, PropertyMap{});
    std::vector<VertexHandle> hs;
    for (std::size_t i = 0; i < row.held.size(); ++i) {
      PropertyMap props;
      if (row.held[i]) props.insert(marrowvine::value::SmallString("w"), *row.held[i]);
      hs.push_back(*g.add_vertex("v" + std::to_string(i), {"p"}, std::move(props)));
    }
    // Dropped only after the others were added; had it gone earlier, one of them could have taken
    // its slot and there would be no gap to check.
    ASSERT_TRUE(g.drop_vertex(gone));
    ASSERT_LT(gone.index, g.vertex_slot_count());
    (void)g.vertex_column(w);
    const auto col = g.vertex_column(w);
    ASSERT_NE(col, nullptr) << row.what;
    EXPECT_EQ(col->floats_only, row.floats_only) << row.what;
    // The checks below read floats without looking at kinds first, which is valid only when
    // floats_only is set.
    if (!col->floats_only) continue;
    EXPECT_TRUE(col->no_float_at(gone.index)) << row.what;
    for (std::size_t i = 0; i < row.held.size(); ++i) {
      const std::uint32_t slot = hs[i].index;
      EXPECT_EQ(col->no_float_at(slot), !row.held[i].has_value()) << row.what << " " << i;
      if (!row.held[i]) continue;
      EXPECT_EQ(col->kinds[slot], VertexColumn::kFloat) << row.what << " " << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(col->float_at(slot)),
                std::bit_cast<std::uint64_t>(row.held[i]->number().as_float()))
          << row.what << " " << i;
    }
  }
}

TEST(ColumnValues, AKeyWithTooManyDistinctTextsHoldsNone) {
  // Tries both sides of the limit: exactly kMaxTexts distinct texts are kept, and one more gives
  // up texts for the whole key.
  for (const std::size_t distinct : {VertexColumn::kMaxTexts, VertexColumn::kMaxTexts + 1}) {
    TraversalGraph g;
    // The texts, a float among them at slot 7.
    for (std::size_t i = 0; i <= distinct; ++i) {
      PropertyMap props;
      // The loop adds distinct + 1 vertices and one of them holds a float, which leaves exactly
      // `distinct` different texts.
      props.insert(marrowvine::value::SmallString("w"), i == 7 ? ElementProperty::floating(0.5)
                                                               : ElementProperty::string("t" + std::to_string(i)));
      ASSERT_TRUE(g.add_vertex("v" + std::to_string(i), {"p"}, std::move(props)));
    }
    const auto w = marrowvine::value::key_table::find("w");
    (void)g.vertex_column(w);
    const auto col = g.vertex_column(w);
    ASSERT_NE(col, nullptr);
    const bool kept = distinct <= VertexColumn::kMaxTexts;
    // Beyond the limit the table is empty instead of cut short, so no text in the column has a
    // code.
    EXPECT_EQ(col->texts.size(), kept ? distinct : 0u) << distinct;
    EXPECT_EQ(col->codes.empty(), !kept) << distinct;
    for (std::uint32_t i = 0; i < col->size(); ++i) {
      // No vertex is dropped, so slot and loop index agree. Giving up the texts turns them into
      // another kind and leaves the float at slot 7 as it was.
      const auto expected = i == 7 ? VertexColumn::kFloat : kept ? VertexColumn::kText : VertexColumn::kOther;
      ASSERT_EQ(col->kinds[i], expected) << distinct << " " << i;
    }
  }
}

TEST_F(Columns, AMovedOrClearedGraphHandsOutNoOldColumn) {
  const auto before = column();
  TraversalGraph moved(std::move(g));
  // The emptied graph keeps columns of its own.
  EXPECT_EQ(g.vertex_column(w), nullptr);
  ASSERT_NE(g.vertex_column(w), nullptr);
  EXPECT_EQ(g.vertex_column(w)->size(), 0u);
  // The column moves along with the vertices it describes, so the new owner returns the same
  // object at the first ask.
  EXPECT_EQ(moved.vertex_column(w), before);
  moved.clear();
  EXPECT_EQ(moved.vertex_column(w), nullptr);
  const auto empty = moved.vertex_column(w);
  ASSERT_NE(empty, nullptr);
  // A graph without slots still gives a real column of size 0; null means only that none has been
  // built yet or that the key has no number.
  EXPECT_EQ(empty->size(), 0u);
}

}  // namespace
