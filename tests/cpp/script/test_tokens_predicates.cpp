/*
 * Evaluates short scripts that build predicates and compares the outcome with literal text. Every
 * check goes through text() of the engine shared by the test binary, which gives a display text on
 * success and a string starting with "error: " on failure, so both outcomes are tested as strings.
 * Each evaluation works on a copy of the engine's scope, so a `let` in one script is gone in the
 * next and the tests do not depend on their order. Many spellings lead to one printed form, and
 * that form is what most tables here compare.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokens_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

class TokenPredicates : public ::testing::Test {
protected:
    static TokenEngine& engine() { return shared_token_engine(); }
    std::string text(const std::string& s) { return engine().text(s); }
    // Matches calls that no registered function accepts. A call that is found but refuses its
    // operand reads "error: Error: ..." instead, so the two kinds of failure cannot be confused.
    bool not_found(const std::string& s) { return text(s).starts_with("error: Function not found"); }
};

TEST_F(TokenPredicates, EverySpellingBuildsTheSamePredicate) {
    const std::vector<std::string> starting = {
        "TextP.startingWith(\"a\")", "TextP.starting_with(\"a\")", "P.startingWith(\"a\")",
        "P::starting_with(\"a\")",   "P::StartingWith(\"a\")",     "TextP::startingWith(\"a\")",
        "TextP::StartingWith(\"a\")", "startingWith(\"a\")",        "starting_with(\"a\")"};
    for (const auto& s : starting) {
        EXPECT_EQ(text(s + ".to_string()"), "TextP.starting_with(\"a\")") << s;
        EXPECT_EQ(text(s + ".enum_type"), "StartingWith") << s;
    }
    // The items are plain char pointers, so each is wrapped in std::string before the suffix can
    // be appended.
    for (const auto& s : {"P.gt(30)", "P::gt(30)", "P::Gt(30)", "gt(30)"}) EXPECT_EQ(text(std::string(s) + ".to_string()"), "P.gt(30)");
    // Separate arguments and one array argument must end in the same list.
    for (const auto& s : {"P.within(1, 2, 3)", "P.WithIn(1, 2, 3)", "P::within(1, 2, 3)", "P::WithIn(1, 2, 3)",
                          "within(1, 2, 3)", "P.within([1, 2, 3])", "P::within([1, 2, 3])"})
        EXPECT_EQ(text(std::string(s) + ".to_string()"), "P.within([1, 2, 3])") << s;
}

TEST_F(TokenPredicates, TextsOfPredicates) {
    // Script on the left, printed form on the right. Where they differ the text is normalised:
    // within(5) gains a list, negate() becomes P.not(...), and "Integer" and GType.INT both print
    // as GType.LONG.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"P.inside(1, 5)", "P.inside(1, 5)"},
        {"P.typeOf(GType.LONG)", "P.typeOf(GType.LONG)"},
        {"P.gt(1).and(P.lt(5))", "P.gt(1).and(P.lt(5))"},
        {"P.not(P.eq(1))", "P.not(P.eq(1))"},
        {"P.gt(30).negate()", "P.not(P.gt(30))"},
        {"P.startingWith(5)", "TextP.starting_with(5)"},
        {"regex(\"^a\")", "TextP.regex(\"^a\")"},
        {"TextP.not_regex(\"b\")", "TextP.not_regex(\"b\")"},
        {"within(5)", "P.within([5])"},
        {"P.within([])", "P.within([])"},
        {"not(P.gt(1))", "P.not(P.gt(1))"},
        {"P::not(P.gt(1))", "P.not(P.gt(1))"},
        {"typeOf(\"Integer\")", "P.typeOf(GType.LONG)"},
        {"P.typeOf(\"Float\")", "P.typeOf(GType.DOUBLE)"},
        {"typeOf(GType.INT)", "P.typeOf(GType.LONG)"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(text(std::string(s) + ".to_string()"), want) << s;
    EXPECT_EQ(text("to_debug(P.gt(2))"), text("to_string(P.gt(2))"));
}

TEST_F(TokenPredicates, ValueAndVariant) {
    EXPECT_EQ(text("P.eq(\"x\").value"), "x");
    EXPECT_EQ(text("P.gt(1).and(P.lt(5)).enum_type"), "And");
    EXPECT_EQ(text("P.gt(30).negate().enum_type"), "Not");
    EXPECT_EQ(text("P.gt(30).negate().value.enum_type"), "Gt");
    // An array followed by further arguments is kept as one item: [1, 2], 3 gives two items, the
    // first an array. Only an array standing alone is taken as the list itself.
    EXPECT_EQ(text("let v = P.within([1, 2], 3).value; v.len()"), "2");
    EXPECT_EQ(text("let v = P.within([1, 2], 3).value; type_of(v[0])"), "array");
    EXPECT_EQ(text("TextP.regex(\"^a\").value"), "^a");
    EXPECT_EQ(text("TextP.containing(5).value"), "5");
    // and() returns a new predicate and leaves p as it was.
    EXPECT_EQ(text("let p = P.gt(1); let q = p.and(P.lt(5)); p.to_string()"), "P.gt(1)");
    EXPECT_EQ(text("type_of(P.eq(1))"), "Predicate");
}

TEST_F(TokenPredicates, RefusedOperandsAndPatterns) {
    std::string and_err = text("P.gt(1).and(5)");
    EXPECT_TRUE(and_err.starts_with("error: Error: Argument mismatch for step 'and': expected a predicate "
                                    "(P.gt(1), TextP.containing(\"a\"), ...), got int64"))
        << and_err;
    EXPECT_NE(and_err.find("Help: P.and(), P.or(), P.not() and negate() combine predicates only."), std::string::npos);
    EXPECT_TRUE(text("P.not(5)").starts_with("error: Error: Argument mismatch for step 'not'"));
    EXPECT_TRUE(text("not(1)").starts_with("error: Error: Argument mismatch for step 'not'"));
    std::string bad = text("TextP.regex(\"(\")");
    EXPECT_TRUE(bad.starts_with("error: Error: Invalid regular expression '(': ")) << bad;
    std::string unknown = text("typeOf(\"string\")");
    // The closing newline in the prefix pins the end of the message's first line.
    EXPECT_TRUE(unknown.starts_with("error: Error: Argument mismatch for step 'typeOf': expected a GType token "
                                    "(GType.STRING, ...) or a registered type name (String, Integer, Long, Double, "
                                    "Float, Boolean, UUID, Number, List, Map, Vertex, Edge, Path, Graph), got the "
                                    "unknown type name \"string\"\n"))
        << unknown;
    EXPECT_NE(unknown.find("Help: Check function call signature and argument types in script."), std::string::npos);
    // Type names match exactly: no short form, no trimming of the leading space.
    for (const auto& s : {"typeOf(\"Int\")", "typeOf(\" String\")", "typeOf(\"Null\")"})
        EXPECT_TRUE(text(s).starts_with("error: Error: Argument mismatch for step 'typeOf'")) << s;
}

TEST_F(TokenPredicates, SpellingsThatDoNotExist) {
    // Capitalised names depend on the separator: P::Gt(30) works above, P.Gt(30) does not.
    // Argument types count too, as TextP.regex(5) is not found while startingWith(5) is.
    for (const auto& s : {"Gt(30)", "P.Gt(30)", "Eq(1)", "WithIn(1, 2)", "Containing(\"a\")", "TextP.StartingWith(\"a\")",
                          "TextP::Regex(\"a\")", "P.regex(\"a\")", "TextP.regex(5)", "TextP.regex()", "within()",
                          "P::typeOf(\"String\")", "P.within(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)",
                          "within(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)"})
        EXPECT_TRUE(not_found(s)) << s;
    // Ten separate arguments are the most that work; eleven are refused above.
    EXPECT_EQ(text("P.within(1, 2, 3, 4, 5, 6, 7, 8, 9, 10).value.len()"), "10");
    EXPECT_EQ(text("P::WithIn(1).to_string()"), "P.within([1])");
    EXPECT_EQ(text("P::WithOut(1, 2).to_string()"), "P.without([1, 2])");
}

TEST_F(TokenPredicates, DeepCombinationsAreRefusedInsteadOfOverflowing) {
    // Each pass makes the earlier p an operand of a new and(), so nesting grows by one per pass
    // until the depth limit is reported.
    std::string r = text("let p = P.eq(1); for i in 0..500 { p = p.and(P.eq(2)); } p");
    EXPECT_NE(r.find("script.max_value_depth"), std::string::npos) << r.substr(0, 200);
}

}  // namespace
}  // namespace marrowvine::script::testing
