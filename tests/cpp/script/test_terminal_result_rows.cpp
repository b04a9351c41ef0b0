// A terminal's rows: texts of their own are kept bare (no cells) until a row of another form
// comes, which turns them into cells without losing or moving a row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lang/map.hpp"
#include "lang/value.hpp"
#include "script/terminal/result_rows.hpp"

namespace marrowvine::script::terminal {
namespace {

using lang::ScriptValue;

// Writes rows of several forms into ResultRows and reads them back as bare texts, as cells and as
// the script values that fill makes. A row is built by calls to text, value or list and exists
// once end_row closes it, so the helper here always pairs the two. The tests then check that
// changing the storage form, or ending a part between two rows, leaves the count, the order and
// the content of the rows as they were.
void add_text(ResultRows& rows, std::string_view t) {
    rows.text(ResultRows::kItem, t);
    rows.end_row();
}

std::vector<ScriptValue> filled(const ResultRows& rows) {
    std::vector<ScriptValue> out;
    rows.fill(out);
    return out;
}

TEST(ResultRows, TextsAloneStayBare) {
    ResultRows rows;
    rows.expect(4);
    // The empty text has to keep its place, so that "c" stays at index 2, and the multi-byte "déf"
    // shows that a text comes back whole when its byte length differs from its character count.
    for (std::string_view t : {"ab", "", "c", "déf"}) add_text(rows, t);
    ASSERT_TRUE(rows.bare());
    ASSERT_EQ(rows.rows(), 4u);
    EXPECT_EQ(rows.bare_text(0), "ab");
    EXPECT_EQ(rows.bare_text(1), "");
    EXPECT_EQ(rows.bare_text(3), "déf");
    const auto values = filled(rows);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].as_string(), "ab");
    EXPECT_EQ(values[1].as_string(), "");
    EXPECT_EQ(values[2].as_string(), "c");
    EXPECT_EQ(values[3].as_string(), "déf");
}

TEST(ResultRows, AnotherFormAfterBareTextsKeepsEveryRow) {
    // A map row, a value row, a second text in an open row and an empty row, each after bare texts.
    for (int form = 0; form < 4; ++form) {
        ResultRows rows;
        // The number is only an expectation: 8 are announced, 4 rows are written, and rows() must
        // answer 4.
        rows.expect(8);
        add_text(rows, "one");
        add_text(rows, "two");
        if (form == 0) {
            rows.value(rows.key("k", 0), ScriptValue::integer(7));
            rows.text(rows.key("s", 1), "x");
            rows.end_row();
        } else if (form == 1) {
            rows.value(ResultRows::kItem, ScriptValue::integer(7));
            rows.end_row();
        } else if (form == 2) {
            // After the first text this row still looks like one that could stay bare. The second
            // arrives before end_row, so the open row has to become cells as well, with both texts
            // in it.
            rows.text(ResultRows::kItem, "a");
            rows.text(ResultRows::kItem, "b");
            rows.end_row();
        } else {
            // Closing a row into which nothing was written still adds a row, one without cells.
            rows.end_row();
        }
        // A plain text after the change of form goes into a cell too; the rows do not become bare
        // again.
        add_text(rows, "three");
        EXPECT_FALSE(rows.bare());
        ASSERT_EQ(rows.rows(), 4u) << form;
        // Row 2 is the one that differs by form and is checked on its own below.
        for (std::size_t r : {0u, 1u, 3u}) {
            const auto cells = rows.row(r);
            ASSERT_TRUE(ResultRows::is_item(cells)) << form << " " << r;
            EXPECT_EQ(rows.text_of(cells[0]), r == 0 ? "one" : r == 1 ? "two" : "three");
        }
        const auto middle = rows.row(2);
        if (form == 0) {
            ASSERT_EQ(middle.size(), 2u);
            // A cell stores an index into keys(), not the key's name.
            EXPECT_EQ(rows.keys()[middle[0].key], "k");
            EXPECT_EQ(rows.text_of(middle[1]), "x");
            const auto values = filled(rows);
            ASSERT_EQ(values.size(), 4u);
            EXPECT_EQ(values[0].as_string(), "one");
            // Keyed cells make the row a map, here k to 7 and s to "x", where a single kItem cell
            // gives the value itself.
            EXPECT_EQ(values[2].as_map().size(), 2u);
            EXPECT_EQ(values[3].as_string(), "three");
        } else if (form == 1) {
            ASSERT_TRUE(ResultRows::is_item(middle));
            EXPECT_EQ(rows.value_of(middle[0]).as_int(), 7);
            const auto values = filled(rows);
            EXPECT_EQ(values[1].as_string(), "two");
            EXPECT_EQ(values[2].as_int(), 7);
        } else if (form == 2) {
            ASSERT_EQ(middle.size(), 2u);
            EXPECT_EQ(rows.text_of(middle[0]), "a");
            EXPECT_EQ(rows.text_of(middle[1]), "b");
        } else {
            EXPECT_TRUE(middle.empty());
        }
    }
}

// Rows that are lists of their own (an empty one too) among texts, maps and values: each is a
// list, not an item, and gives the same script values whole or ended in parts part way.
TEST(ResultRows, ListRowsAmongOtherForms) {
    const auto add_list = [](ResultRows& rows, bool empty) {
        // The count is given ahead of the items, and exactly that many cells follow before
        // end_row: 3 here, or none for the empty list.
        rows.list(ResultRows::kItem, empty ? 0 : 3);
        if (!empty) {
            rows.value(ResultRows::kItem, ScriptValue::integer(1));
            rows.text(ResultRows::kItem, "ab");
            rows.value(ResultRows::kItem, ScriptValue::floating(2.5));
        }
        rows.end_row();
    };
    // Split 0 keeps all rows in one object; splits 1 to 5 end a part after that many rows, which
    // covers each boundary between the six rows.
    for (std::size_t split = 0; split < 6; ++split) {
        auto rows = std::make_unique<ResultRows>();
        std::vector<std::shared_ptr<const ResultRows>> ended;
        const auto at = [&](std::size_t r) {
            if (r != split || split == 0) return;
            ended.emplace_back();
            // The rows so far are moved into next_part, which leaves them as a shared constant
            // part in the slot added just above and returns the object that takes the rows to
            // come. The lambda holds rows by reference, so the calls after it write to the new
            // object.
            rows = ResultRows::next_part(std::move(rows), 4, ended.back());
        };
        add_text(*rows, "one");
        at(1);
        add_list(*rows, false);
        at(2);
        add_list(*rows, true);
        at(3);
        // The list is announced under a key, so it becomes the value of k inside a map row and the
        // row itself is not a list.
        rows->list(rows->key("k", 0), 1);
        rows->value(ResultRows::kItem, ScriptValue::integer(3));
        rows->end_row();
        at(4);
        rows->value(ResultRows::kItem, ScriptValue::integer(7));
        rows->end_row();
        at(5);
        add_text(*rows, "two");
        // Rows of an ended part still count: split 2 puts two rows in the part and four after it,
        // and the answer remains 6.
        ASSERT_EQ(rows->rows(), 6u) << split;
        const auto values = filled(*rows);
        ASSERT_EQ(values.size(), 6u) << split;
        EXPECT_EQ(values[0].as_string(), "one");
        ASSERT_TRUE(values[1].is_array()) << split;
        ASSERT_EQ(values[1].as_array().size(), 3u);
        EXPECT_EQ(values[1].as_array()[0].as_int(), 1);
        EXPECT_EQ(values[1].as_array()[1].as_string(), "ab");
        EXPECT_EQ(values[1].as_array()[2].as_float(), 2.5);
        ASSERT_TRUE(values[2].is_array()) << split;
        EXPECT_TRUE(values[2].as_array().empty());
        ASSERT_TRUE(values[3].is_map());
        EXPECT_EQ(values[3].as_map().at("k").as_array()[0].as_int(), 3);
        EXPECT_EQ(values[4].as_int(), 7);
        EXPECT_EQ(values[5].as_string(), "two");
    }
    ResultRows rows;
    rows.list(ResultRows::kItem, 0);
    rows.end_row();
    EXPECT_TRUE(ResultRows::is_list(rows.row(0)));
    EXPECT_FALSE(ResultRows::is_item(rows.row(0)));
}

}  // namespace
}  // namespace marrowvine::script::terminal
