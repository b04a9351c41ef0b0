// A terminal's rows: texts of their own are kept bare (no cells) until a row of another form
// comes, which turns them into cells without losing or moving a row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/map.hpp"
#include "lang/value.hpp"
#include "script/terminal/result_rows.hpp"

namespace marrowvine::script::terminal {
namespace {

using lang::ScriptValue;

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
            rows.text(ResultRows::kItem, "a");
            rows.text(ResultRows::kItem, "b");
            rows.end_row();
        } else {
            rows.end_row();
        }
        add_text(rows, "three");
        EXPECT_FALSE(rows.bare());
        ASSERT_EQ(rows.rows(), 4u) << form;
        for (std::size_t r : {0u, 1u, 3u}) {
            const auto cells = rows.row(r);
            ASSERT_TRUE(ResultRows::is_item(cells)) << form << " " << r;
            EXPECT_EQ(rows.text_of(cells[0]), r == 0 ? "one" : r == 1 ? "two" : "three");
        }
        const auto middle = rows.row(2);
        if (form == 0) {
            ASSERT_EQ(middle.size(), 2u);
            EXPECT_EQ(rows.keys()[middle[0].key], "k");
            EXPECT_EQ(rows.text_of(middle[1]), "x");
            const auto values = filled(rows);
            ASSERT_EQ(values.size(), 4u);
            EXPECT_EQ(values[0].as_string(), "one");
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

}  // namespace
}  // namespace marrowvine::script::terminal
