/*
 * Checks the script values that are neither predicates nor graph elements: sets, UUIDs and maps.
 * Sets and UUIDs are tested by running scripts on the shared engine and comparing texts. Maps are
 * built in C++ instead, then either rendered directly with an item limit or pushed into a scope as
 * custom values for scripts to read. Expected texts are exact in most places, so a change in
 * wording or spacing has to be repeated here.
 */
#include <string>

#include <gtest/gtest.h>

#include "script/tokens/script_map.hpp"
#include "script/tokens/set.hpp"
#include "tokens_fixture.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::testing {
namespace {

class TokenValues : public ::testing::Test {
protected:
    static TokenEngine& engine() { return shared_token_engine(); }
    std::string text(const std::string& s) { return engine().text(s); }
};

TEST_F(TokenValues, SetsPrintTheirCallAndRefuseNonPlainValues) {
    EXPECT_EQ(text("Set.of().to_string()"), "Set.of()");
    EXPECT_EQ(text("Set::of().to_string()"), "Set.of()");
    EXPECT_EQ(text("Set.of_list([]).to_string()"), "Set.of()");
    EXPECT_EQ(text("Set::ofList([]).to_string()"), "Set.of()");
    // Duplicates stay in the printed call, in the order given.
    EXPECT_EQ(text("Set.of(1, 1, 2).to_string()"), "Set.of(1, 1, 2)");
    EXPECT_EQ(text("Set.of(1, \"a\", true, ()).to_debug()"), "Set.of(1, \"a\", true, ())");
    EXPECT_EQ(text("Set.of(-0.0).to_string()"), "Set.of(0.0)");
    EXPECT_EQ(text("Set.of_list(1..=17).to_string()").substr(0, 4), "erro");  // a range is no array
    std::string seventeen = text("let a = []; for i in 1..=17 { a.push(i); } Set.of_list(a).to_string()");
    // Printing stops after sixteen items and then gives the total, so 17 items show 1 to 16, an
    // ellipsis and the count.
    EXPECT_EQ(seventeen, "Set.of(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, \u2026 (17 items))");
    std::string arr = text("Set.of([1, 2])");
    EXPECT_EQ(arr,
              "error: Error: Argument mismatch for step 'Set.of': expected plain values (strings, numbers, booleans, "
              "UUIDs, null), got array\nHelp: Set.of(...) and Set.of_list([...]) take plain values: strings, numbers, "
              "booleans, UUIDs or null (an element or a traversal is not a value of a set). For example "
              "g.with_side_effect(\"a\", Set.of(\"alice\", \"bob\")).v().both().values(\"name\").aggregate(\"a\")"
              ".cap(\"a\") or Set.of_list([\"alice\", \"bob\"]); Set.of() starts an empty set.");
    // The newline after the type name makes sure that the name ends there.
    EXPECT_TRUE(text("Set.of(Set.of(1))").find("got Set\n") != std::string::npos);
    EXPECT_TRUE(text("Set.of(#{a: 1})").find("got map\n") != std::string::npos);
    // of_list reports a bad element under the step name Set.of. The outer array is the list; the
    // inner one is the refused value.
    EXPECT_TRUE(text("Set.of_list([[1]])").find("step 'Set.of'") != std::string::npos);
    EXPECT_EQ(text("Set.of(1,2,3,4,5,6,7,8,9,10).to_string()"), "Set.of(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)");
    // Separate arguments end at ten. Longer sets go through of_list, as the seventeen items above
    // do.
    EXPECT_TRUE(text("Set.of(1,2,3,4,5,6,7,8,9,10,11)").starts_with("error: Function not found"));
    std::string u = text("Set.of(UUID.from_string(\"123e4567-e89b-12d3-a456-426614174000\")).to_string()");
    EXPECT_EQ(u, "Set.of(UUID.from_string(\"123e4567-e89b-12d3-a456-426614174000\"))");
    // x is also captured by the closure f, and must still be accepted as the plain number 5.
    EXPECT_EQ(text("let x = 5; let f = || x; Set.of(x).to_string()"), "Set.of(5)");
}

TEST_F(TokenValues, UuidParsingPrintingAndComparison) {
    const std::string t = "123e4567-e89b-12d3-a456-426614174000";
    EXPECT_EQ(text("UUID.from_string(\"" + t + "\").as_string()"), t);
    // The comparison happens inside the script, so this tests equality of UUID values and not of
    // their texts.
    for (const auto& form : {"UUID.fromString", "UUID::fromString", "UUID::from_string"})
        EXPECT_EQ(text(std::string(form) + "(\"" + t + "\") == UUID.from_string(\"" + t + "\")"), "true") << form;
    // In order: an upper-case digit, a last group one digit short, surrounding braces, and a first
    // hyphen moved by one place, which leaves the length at 36.
    for (const auto& bad : {"123E4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-42661417400",
                            "{123e4567-e89b-12d3-a456-426614174000}", "123e4567e-89b-12d3-a456-426614174000"}) {
        std::string r = text(std::string("UUID.from_string(\"") + bad + "\")");
        EXPECT_TRUE(r.starts_with("error: Error: Cast exception: expected type [uuid], got type 'string'")) << r;
        EXPECT_NE(r.find("A UUID is written in canonical form"), std::string::npos) << r;
    }
    std::string u = text("UUID().as_string()");
    // Stops the test on a wrong length, since the next checks index into the text.
    ASSERT_EQ(u.size(), 36u);
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version, 4 for random UUIDs.
    // Index 19 opens the fourth group, where the variant allows 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    EXPECT_EQ(text("let u = UUID(); u == UUID.from_string(u.as_string())"), "true");
    // A UUID never equals its own text, with either operand first.
    EXPECT_EQ(text("let u = UUID(); u == u.as_string()"), "false");
    EXPECT_EQ(text("let u = UUID(); u.as_string() != u"), "true");
    EXPECT_EQ(text("UUID() != UUID()"), "true");
    EXPECT_EQ(text("let u = UUID(); u.asString() == u.to_string()"), "true");
}

class ScriptMapText : public ::testing::Test {
protected:
    static value::ElementProperty i(int64_t v) { return value::ElementProperty::integer(v); }
    static value::ElementProperty s(const char* v) { return value::ElementProperty::string(v); }
};

TEST_F(ScriptMapText, KeysShowWhetherTheyAreStrings) {
    tokens::ScriptMap m;
    m.map.insert(s("a"), i(1));
    m.map.insert(i(29), s("x"));
    // A limit without a number cuts nothing, so `cut` stays false and the object can be used again
    // below.
    tokens::map::ItemLimit none;
    EXPECT_EQ(tokens::map::script_map_text(m, none), "{\"a\": 1, 29: \"x\"}");
    EXPECT_FALSE(none.cut);
    // A limit equal to the number of entries is not a cut; the ellipsis and the flag appear only
    // when something is left out.
    tokens::map::ItemLimit two{2};
    EXPECT_EQ(tokens::map::script_map_text(m, two), "{\"a\": 1, 29: \"x\"}");
    EXPECT_FALSE(two.cut);
    tokens::map::ItemLimit one{1};
    EXPECT_EQ(tokens::map::script_map_text(m, one), "{\"a\": 1, \u2026}");
    EXPECT_TRUE(one.cut);
    tokens::map::ItemLimit zero{0};
    EXPECT_EQ(tokens::map::script_map_text(m, zero), "{\u2026}");
    tokens::ScriptMap empty;
    EXPECT_EQ(tokens::map::script_map_text(empty, none), "{}");
}

TEST_F(ScriptMapText, ValuesRenderAsDebugTextsSharingTheLimit) {
    tokens::ScriptMap m;
    m.map.insert(s("a"), value::ElementProperty::array({i(1), i(2), i(3)}));
    tokens::ScriptMap inner;
    inner.map.insert(i(1), s("x"));
    m.map.insert(i(2), value::ElementProperty::value_map(inner.map));
    tokens::map::ItemLimit none;
    EXPECT_EQ(tokens::map::script_map_text(m, none), "{\"a\": [1, 2, 3], 2: {1: \"x\"}}");
    tokens::map::ItemLimit two{2};
    // The limit applies to each container on its own: the outer map's two entries fit, the array
    // of three loses one. The flag is still set on the caller's limit, although the cut happened
    // in a nested value.
    EXPECT_EQ(tokens::map::script_map_text(m, two), "{\"a\": [1, 2, \u2026], 2: {1: \"x\"}}");
    EXPECT_TRUE(two.cut);
}

TEST_F(ScriptMapText, ScriptFunctionsOnAMap) {
    TokenEngine& e = shared_token_engine();
    tokens::ScriptMap m;
    // 29 goes in before 27 so that keys() and values() prove insertion order, not sorted order.
    m.map.insert(i(29), i(1));
    m.map.insert(i(27), i(2));
    lang::EngineScope scope;
    scope.push("m", lang::ScriptValue::custom(m));
    tokens::ScriptMap sm;
    sm.map.insert(s("a"), i(1));
    scope.push("sm", lang::ScriptValue::custom(sm));
    // Evaluates against this test's own scope, because the shared engine's scope has no m or sm.
    // The scope is copied per call, so variables declared by one script do not reach the next.
    auto run = [&](const char* script) {
        lang::EngineScope copy = scope;
        auto r = e.engine().eval_text(copy, script);
        if (!r) return "error: " + r.error().text(false);
        return r->is_string() ? std::string(r->as_string()) : lang::display_text(*r);
    };
    EXPECT_EQ(run("m[29]"), "1");
    // The string "29" is a different key from the number 29, and reading an absent key gives ()
    // instead of an error.
    EXPECT_EQ(run("type_of(m[\"29\"])"), "()");
    EXPECT_EQ(run("m.contains(29)"), "true");
    EXPECT_EQ(run("m.contains(\"29\")"), "false");
    EXPECT_EQ(run("m.len()"), "2");
    EXPECT_EQ(run("m.is_empty()"), "false");
    EXPECT_EQ(run("m.keys()"), "[29, 27]");
    EXPECT_EQ(run("m.values()"), "[1, 2]");
    EXPECT_EQ(run("m.to_string()"), "{29: 1, 27: 2}");
    EXPECT_EQ(run("type_of(m)"), "Map");
    // Iteration yields key and value pairs: (29 + 1) + (27 + 2) = 59.
    EXPECT_EQ(run("let n = 0; for p in m { n += p[0] + p[1]; } n"), "59");
    // Looping over m does not use it up; both entries are still there afterwards.
    EXPECT_EQ(run("let x = m; for p in m { } m.len()"), "2");
    EXPECT_EQ(run("m == m"), "true");
    EXPECT_EQ(run("m != sm"), "true");
    EXPECT_EQ(run("sm.to_map()"), "#{\"a\": 1}");
    EXPECT_EQ(run("sm[\"a\"]"), "1");
    // A script map takes string keys only, so m is refused and the message names the offending
    // key, while sm converts above.
    std::string err = run("m.to_map()");
    EXPECT_TRUE(err.starts_with("error: Error: Argument mismatch for step 'to_map': expected a map whose keys are all "
                                "strings, got a map with the non-string key 29"))
        << err;
}

}  // namespace
}  // namespace marrowvine::script::testing
