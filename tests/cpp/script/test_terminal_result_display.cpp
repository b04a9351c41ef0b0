// Display options: the session defaults of the source options and the options
// of one rendering call, with their option errors.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "error/diagnostic.hpp"
#include "script/terminal/display.hpp"
#include "test_terminal_result_support.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script {
namespace {

using render::RenderOptions;
using terminal_result_testing::value_of;

// Drops the "Error:" and "Help:" framing that format_diagnostic adds, so the case tables compare
// one line of text and the help is checked apart from them.
std::string message_of(const error::BoxedTraverserError& e) { return e->message(); }

// The options are script source, so a string value needs its own quotes: "\"table\"" evaluates to
// a string, while "5" evaluates to an integer.
struct OptionCase {
    std::string options;  // script text of the display options
    std::string message;  // the option error's message, empty when accepted
};

// Evaluates each script text and converts it over a default record. Only the limits, no_limit and
// the outer type of the value can fail; the other keys are accepted with odd values.
TEST(TerminalDisplayOptions, CallOptionErrors) {
    // Entries are checked in key order and the first bad one is reported, so with both limits at 0
    // the message names max_items. The clash of no_limit with a limit is reported only when the
    // limit itself is valid: max_rows: 5 gives the clash, max_rows: 0 gives the row error. A camel
    // case key such as maxItems is reported under its snake case name.
    const OptionCase cases[] = {
        {"#{max_rows: 0}", "Invalid value for option 'max_rows': 0 is not a positive number of rows"},
        {"#{maxItems: -3}", "Invalid value for option 'max_items': -3 is not a positive number of items"},
        {"#{max_rows: 2.5}", "Invalid value for option 'max_rows': expected a positive integer, got float64"},
        {"#{max_rows: \"20\"}", "Invalid value for option 'max_rows': expected a positive integer, got string"},
        {"#{max_rows: 0, max_items: 0}",
         "Invalid value for option 'max_items': 0 is not a positive number of items"},
        {"#{no_limit: true, max_rows: 5}",
         "Invalid value for option 'no_limit': no_limit: true removes every display limit and cannot be combined "
         "with max_rows or max_items"},
        {"#{no_limit: true, max_rows: 0}", "Invalid value for option 'max_rows': 0 is not a positive number of rows"},
        {"#{no_limit: \"yes\"}", "Invalid value for option 'no_limit': expected true or false, got string"},
        {"\"table\"",
         "Invalid value for option 'options': expected an array of columns or an options map, got string"},
        {"5", "Invalid value for option 'options': expected an array of columns or an options map, got int64"},
        {"()", "Invalid value for option 'options': expected an array of columns or an options map, got ()"},
        {"#{columns: \"name\", row_numbers: 1, max_width: -1, truncate: 2.0, colour: \"red\"}", ""},
        {"[\"name\", \"age\"]", ""},
        {"#{}", ""},
    };
    for (const auto& c : cases) {
        auto parsed = render::dynamic_to_render_options(value_of(c.options), RenderOptions{});
        if (c.message.empty()) {
            EXPECT_TRUE(parsed) << c.options << ": " << (parsed ? "" : message_of(parsed.error()));
        } else {
            // Must be fatal, because error() below may be read only when the conversion failed. It
            // also ends the test, so later cases don't run.
            ASSERT_FALSE(parsed) << c.options;
            EXPECT_EQ(message_of(parsed.error()), c.message) << c.options;
        }
    }
}

// Compares the full diagnostic for a bad limit, so a change to the wording of either the message
// or the help shows up here.
TEST(TerminalDisplayOptions, HelpOfEachKey) {
    auto rows = render::dynamic_to_render_options(value_of("#{max_rows: 0}"), RenderOptions{});
    ASSERT_FALSE(rows);
    EXPECT_EQ(error::format_diagnostic(*rows.error()),
              "Error: Invalid value for option 'max_rows': 0 is not a positive number of rows\n"
              "Help: Set 'max_rows' to a positive integer for this call, for example "
              "g.v().to_table(#{max_rows: 20}). To show everything, remove both display limits with no_limit: "
              "true instead, for example g.v().to_table(#{no_limit: true}); 0 is not a way to say \"unlimited\".");
    auto options = render::dynamic_to_render_options(value_of("\"table\""), RenderOptions{});
    ASSERT_FALSE(options);
    // Matches a part of the help, so text after "or a list of columns" can change without failing
    // this check.
    EXPECT_NE(error::format_diagnostic(*options.error())
                  .find("Help: Pass the display options as a map, for example g.v().to_table(#{max_rows: 20, "
                        "columns: [\"name\", \"age\"]}), or a list of columns"),
              std::string::npos);
}

// The base fills fields of both kinds: the two limits, which a call inherits, and columns and
// row_numbers, which it must not. A conversion that copied the whole base would fail on the
// latter.
TEST(TerminalDisplayOptions, AcceptedValuesFillTheRecord) {
    RenderOptions base;
    base.max_rows = 5;
    base.max_items = 7;
    base.columns = std::vector<std::string>{"x"};
    base.row_numbers = true;

    // Each entry here has a value its key doesn't take, or an unknown key: a bare string for
    // columns, 1 for a flag, a negative width, a float for truncate. They are skipped without an
    // error and their fields stay unset, while a limit of the wrong type is refused.
    auto same = render::dynamic_to_render_options(
        value_of("#{columns: \"name\", row_numbers: 1, max_width: -1, truncate: 2.0, colour: \"red\"}"), base);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->max_rows, 5u);
    EXPECT_EQ(same->max_items, 7u);
    EXPECT_FALSE(same->columns);  // a new record: only the limits come from the base
    EXPECT_FALSE(same->row_numbers);
    EXPECT_FALSE(same->max_width);
    EXPECT_FALSE(same->truncate);

    // Both spellings set the same field and the later entry in key order wins. In ASCII "R" sorts
    // before "_", so maxRows: 3 is applied first and max_rows: 4 replaces it.
    auto set = render::dynamic_to_render_options(
        value_of("#{maxRows: 3, max_rows: 4, columns: [\"a\", 1], rowNumbers: true, maxWidth: 0, truncate: 9}"),
        base);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->max_rows, 4u);  // "max_rows" comes after "maxRows" in key order
    EXPECT_EQ(set->max_items, 7u);
    ASSERT_TRUE(set->columns);
    // A column entry that isn't a string is turned into text, here the integer 1 into "1".
    EXPECT_EQ(*set->columns, (std::vector<std::string>{"a", "1"}));
    EXPECT_TRUE(set->row_numbers);
    // Zero is an accepted width, unlike a zero limit. The field must hold 0 and not be left empty.
    EXPECT_EQ(set->max_width, 0u);
    EXPECT_EQ(set->truncate, 9u);

    // A bare list stands for the columns alone, so the limits still come from the base.
    auto columns = render::dynamic_to_render_options(value_of("[\"name\", \"age\"]"), base);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->max_rows, 5u);
    EXPECT_EQ(*columns->columns, (std::vector<std::string>{"name", "age"}));

    // The limits inherited from the base are cleared and don't count as a clash. The refusal in
    // CallOptionErrors concerns a limit given in the same map as no_limit: true.
    auto unlimited = render::dynamic_to_render_options(value_of("#{no_limit: true}"), base);
    ASSERT_TRUE(unlimited);
    EXPECT_FALSE(unlimited->max_rows);
    EXPECT_FALSE(unlimited->max_items);
    // A false value changes nothing, so the base limits of 5 and 7 survive.
    auto kept = render::dynamic_to_render_options(value_of("#{noLimit: false}"), base);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->max_rows, 5u);
    EXPECT_EQ(kept->max_items, 7u);
}

// These defaults are stored property values under keys with a "render." prefix. Their errors quote
// the value itself, such as 2.5, where a call option names its type, float64.
TEST(TerminalDisplayOptions, SourceDefaults) {
    using value::ElementProperty;
    struct Case {
        std::string key;
        ElementProperty value;
        std::string message;  // empty: accepted
    };
    // The last row has a key that is neither limit. Its integer 0 would be refused as a limit but
    // passes here.
    const Case cases[] = {
        {"render.max_rows", ElementProperty::integer(3), ""},
        {"render.max_items", ElementProperty::integer(4), ""},
        {"render.max_rows", ElementProperty::integer(0),
         "Invalid value for option 'render.max_rows': expected a positive integer, got 0"},
        {"render.max_items", ElementProperty::string("10"),
         "Invalid value for option 'render.max_items': expected a positive integer, got \"10\""},
        {"render.max_rows", ElementProperty::floating(2.5),
         "Invalid value for option 'render.max_rows': expected a positive integer, got 2.5"},
        {"render.max_items", ElementProperty::boolean(true),
         "Invalid value for option 'render.max_items': expected a positive integer, got true"},
        {"visualizer", ElementProperty::integer(0), ""},
    };
    for (const auto& c : cases) {
        // A new map for each case holds one key, so the outcome depends on that key alone.
        traversal::OptionMap options;
        options.emplace(c.key, c.value);
        auto parsed = render::render_options_from(options, RenderOptions{});
        if (c.message.empty()) {
            ASSERT_TRUE(parsed) << c.key;
            // Only the field named by the key is checked. The visualizer case has to succeed and
            // nothing more.
            if (c.key == "render.max_rows") {
                EXPECT_EQ(parsed->max_rows, 3u);
            }
            if (c.key == "render.max_items") {
                EXPECT_EQ(parsed->max_items, 4u);
            }
        } else {
            ASSERT_FALSE(parsed) << c.key;
            EXPECT_EQ(message_of(parsed.error()), c.message);
        }
    }
    traversal::OptionMap bad;
    bad.emplace("render.max_rows", ElementProperty::integer(0));
    auto diag = render::render_options_from(bad, RenderOptions{});
    ASSERT_FALSE(diag);
    EXPECT_EQ(error::format_diagnostic(*diag.error()),
              "Error: Invalid value for option 'render.max_rows': expected a positive integer, got 0\n"
              "Help: Set 'render.max_rows' to a positive integer, for example g.with(\"render.max_rows\", 20).v(). "
              "It is the session default of a display limit; to show everything for one call, use "
              "g.v().to_table(#{no_limit: true}).");
}

// Checks one limit value on its own, with the option name supplied by the caller and used in the
// message.
TEST(TerminalDisplayOptions, CallLimit) {
    EXPECT_EQ(render::call_limit("max_rows", lang::ScriptValue::integer(3)).value(), 3);
    // A shared cell is read through to the integer inside it, so a limit held that way counts as
    // 2.
    EXPECT_EQ(render::call_limit("max_items", lang::ScriptValue::shared_cell(lang::ScriptValue::integer(2))).value(), 2);
    auto zero = render::call_limit("limit_rows", lang::ScriptValue::integer(0));
    ASSERT_FALSE(zero);
    EXPECT_EQ(message_of(zero.error()), "Invalid value for option 'limit_rows': 0 is not a positive number of rows");
    // The name decides the noun in the message: max_rows and limit_rows speak of rows, while depth
    // speaks of items.
    auto items = render::call_limit("depth", lang::ScriptValue::integer(-1));
    ASSERT_FALSE(items);
    EXPECT_EQ(message_of(items.error()), "Invalid value for option 'depth': -1 is not a positive number of items");
    // A boolean is refused by its type and is not read as 1.
    auto flag = render::call_limit("max_rows", lang::ScriptValue::boolean(true));
    ASSERT_FALSE(flag);
    EXPECT_EQ(message_of(flag.error()), "Invalid value for option 'max_rows': expected a positive integer, got boolean");
}

}  // namespace
}  // namespace marrowvine::script
