// Token literals and the bounded debug text of script values.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "script/terminal/message_text.hpp"
#include "script/terminal/render_terminals.hpp"
#include "test_terminal_result_support.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script {
namespace {

using lang::ScriptValue;
using render::ItemLimit;
using terminal_result_testing::value_of;

// Checks the two text forms the render code gives a script value: the source spelling of a token,
// and a debug text bounded by nesting depth and by item count. Table scripts pass through
// value_of, which evaluates without a graph and fails the test on an error, so a row needs only a
// script and its text. The debug helper builds a new ItemLimit for each call, so the cut flag of
// one case cannot reach the next.
TEST(TerminalLiteral, TokenLiterals) {
    struct Case {
        std::string script;
        // nullopt stands for a value that has no literal. The string "Order.asc" and a list
        // holding Order.asc are both such values, so the answer depends on what the value is and
        // not on how its text reads.
        std::optional<std::string> literal;
    };
    const Case cases[] = {
        {"Order.shuffle", "Order.shuffle"},
        {"WithOptions.indexer", "WithOptions.indexer"},
        {"V.PlantUML", "V.PlantUML"},
        {"V.Auto", "V.Auto"},
        {"Scope.local", "Scope.local"},
        {"Column.keys", "Column.keys"},
        {"Pop.mixed", "Pop.mixed"},
        {"Direction.BOTH", "Direction.BOTH"},
        {"Merge.onCreate", "Merge.onCreate"},
        {"Cardinality.set", "Cardinality.set"},
        {"Barrier.normSack", "Barrier.normSack"},
        {"Operator.addAll", "Operator.addAll"},
        {"P.gt(30)", "P.gt(30)"},
        {"Scope", "Scope"},
        {"V", "V"},
        {"5", std::nullopt},
        {"\"Order.asc\"", std::nullopt},
        {"[Order.asc]", std::nullopt},
        {"#{a: 1}", std::nullopt},
        {"g", std::nullopt},
        {"g.v()", std::nullopt},
        {"__.out()", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(render::token_literal(value_of(c.script)), c.literal) << c.script;
    // A captured variable reads through to its value.
    EXPECT_EQ(render::token_literal(ScriptValue::shared_cell(value_of("Pop.first"))), "Pop.first");
}

std::string debug(const ScriptValue& v, std::uint64_t depth, std::optional<std::size_t> max_items = {},
                  bool* cut = nullptr) {
    ItemLimit limit;
    limit.limit = max_items;
    std::string out = render::debug_at_depth(v, limit, depth);
    // Rendering sets the flag on the limit object, so it can be read only after debug_at_depth
    // returns.
    if (cut) *cut = limit.cut;
    return out;
}

TEST(TerminalLiteral, DebugTexts) {
    struct Case {
        std::string script;
        // Levels of containers that are opened. At 1, [1, [2, [3]]] opens the outer list and
        // writes the inner one as […]; at 0 even an empty list or map is elided.
        std::uint64_t depth;
        // Applies to each container by itself: [[1, 2, 3]] at 2 still shows 1 and 2, as the outer
        // list's one item does not count against the inner list. Map keys are sorted first, so
        // #{c: 1, b: 2, a: 3} at 1 keeps a.
        std::optional<std::size_t> max_items;
        std::string text;
        // True only when the item limit dropped something. An exactly full [1, 2] at 2 leaves it
        // false, and so does text elided for depth.
        bool cut;
    };
    const Case cases[] = {
        {"[1, [2, [3]]]", 1, {}, "[1, [\u2026]]", false},
        {"[1, [2, [3]]]", 128, {}, "[1, [2, [3]]]", false},
        {"[1, 2]", 0, {}, "[\u2026]", false},
        {"[]", 0, {}, "[\u2026]", false},
        {"#{}", 0, {}, "#{\u2026}", false},
        {"[1, 2, 3]", 128, 2, "[1, 2, \u2026]", true},
        {"[1, 2]", 128, 2, "[1, 2]", false},
        {"[[1, 2, 3]]", 128, 2, "[[1, 2, \u2026]]", true},
        {"#{b: 1, a: \"x\"}", 128, {}, "#{\"a\": \"x\", \"b\": 1}", false},
        {"#{c: 1, b: 2, a: 3}", 128, 1, "#{\"a\": 3, \u2026}", true},
        {"#{\"a\\nb\": 1}", 128, {}, "#{\"a\\nb\": 1}", false},
        {"#{\"q\\\"t\\\\\": [P.gt(30)]}", 128, {}, "#{\"q\\\"t\\\\\": [P.gt(30)]}", false},
        {"P.gt(30)", 128, {}, "P.gt(30)", false},
        {"[Order.desc, Scope.global]", 128, {}, "[Order.desc, Scope.global]", false},
        {"\"a\"", 128, {}, "\"a\"", false},
        {"2.5", 128, {}, "2.5", false},
        {"true", 128, {}, "true", false},
        {"()", 128, {}, "()", false},
    };
    for (const auto& c : cases) {
        bool cut = false;
        EXPECT_EQ(debug(value_of(c.script), c.depth, c.max_items, &cut), c.text) << c.script;
        EXPECT_EQ(cut, c.cut) << c.script;
    }
}

TEST(TerminalLiteral, DebugTextsOfObjectsWithTheirOwnText) {
    EXPECT_EQ(debug(value_of("jpath(\"$.a\")"), 128), "$.a");
    EXPECT_EQ(debug(value_of("UUID.from_string(\"00000000-0000-0000-0000-0000000000ab\")"), 128),
              "00000000-0000-0000-0000-0000000000ab");
    EXPECT_EQ(debug(ScriptValue::custom(terminal::RenderedText("a\"b\n")), 128), "\"a\\\"b\\n\"");
    EXPECT_EQ(debug(ScriptValue::shared_cell(value_of("[1, [2]]")), 1), "[1, [\u2026]]");
    // A map whose keys need not be strings shows its own text, under the same limit.
    value::ValueMap m;
    // 29 goes in before 27, so seeing 29 under a limit of one rules out the ascending key order
    // that script maps show.
    m.insert(value::ElementProperty::integer(29), value::ElementProperty::integer(1));
    m.insert(value::ElementProperty::integer(27), value::ElementProperty::integer(2));
    bool cut = false;
    EXPECT_EQ(debug(ScriptValue::custom(tokens::ScriptMap{std::move(m)}), 128, 1, &cut), "{29: 1, \u2026}");
    EXPECT_TRUE(cut);
}

TEST(TerminalLiteral, QuotedText) {
    EXPECT_EQ(render::quoted_text("plain"), "\"plain\"");
    EXPECT_EQ(render::quoted_text("t\tr\rn\n"), "\"t\\tr\\rn\\n\"");
    EXPECT_EQ(render::quoted_text(std::string("\x01") + "\u00e9"), "\"\\u{1}\u00e9\"");
}

}  // namespace
}  // namespace marrowvine::script
