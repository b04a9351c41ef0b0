/*
 * Checks the snake-to-camel conversion from single names up to whole query texts, along with
 * parsing the spelling setting. Results are read through view(), and is_owned() is false where the
 * input was handed back without building a new string.
 */
#include <gtest/gtest.h>

#include "traversal/spelling.hpp"

namespace sp = marrowvine::traversal::spelling;
using marrowvine::traversal::Spelling;

TEST(Spelling, ParseAcceptsOnlyTheTwoWordsInAnyAsciiCase) {
    EXPECT_EQ(sp::parse("Camel"), Spelling::Camel);
    EXPECT_EQ(sp::parse("SNAKE"), Spelling::Snake);
    EXPECT_EQ(sp::parse("camel "), std::nullopt);
    EXPECT_EQ(sp::parse("kebab"), std::nullopt);
    EXPECT_EQ(sp::parse(""), std::nullopt);
}

// Each run of underscores is dropped and the next character raised, so "a__b" gives "aB". A digit
// or non-ASCII byte after it stays as it is.
TEST(Spelling, MechanicalConversion) {
    const std::pair<const char*, const char*> cases[] = {
        {"has_label", "hasLabel"}, {"out_e", "outE"}, {"a__b", "aB"}, {"_x", "X"},
        {"_a", "A"}, {"x_1", "x1"}, {"x_", "x"}, {"a_\xc3\xa9", "a\xc3\xa9"}};
    for (auto [in, out] : cases) EXPECT_EQ(sp::camel_case(in), out) << in;
}

TEST(Spelling, CamelNameOnlyForQualifyingNames) {
    EXPECT_EQ(sp::camel_name("x1_y").view(), "x1Y");
    EXPECT_EQ(sp::camel_name("has_label").view(), "hasLabel");
    for (const char* same : {"hasLabel", "Has_label", "has_label_", "has-label", "_x", ""}) {
        auto r = sp::camel_name(same);
        EXPECT_EQ(r.view(), same);
        EXPECT_FALSE(r.is_owned());
    }
}

// A name counts as a call only when "(" follows directly. Double quotes delimit literals, an
// escaped quote does not end one, and an unclosed one runs to the end; single quotes protect
// nothing.
TEST(Spelling, RespellRewritesOnlyCallsOutsideLiterals) {
    const std::pair<const char*, const char*> cases[] = {
        {"out_e(", "outE("},
        {"out_e (", "out_e ("},
        {"2x_y(", "2x_y("},
        {"_private(", "_private("},
        {"__.out_e()", "__.outE()"},
        {"has_label(\"has_label(\")", "hasLabel(\"has_label(\")"},
        {"x(\"a\\\"b has_label(\") value_map()", "x(\"a\\\"b has_label(\") valueMap()"},
        {"'value_map()' max_rows", "'valueMap()' max_rows"},
        {"\"unclosed has_label(", "\"unclosed has_label("},
    };
    for (auto [in, out] : cases) EXPECT_EQ(sp::respell(in, true).view(), out) << in;
    auto unchanged = sp::respell("has_label(x) out_e()", false);
    EXPECT_EQ(unchanged.view(), "has_label(x) out_e()");
    EXPECT_FALSE(unchanged.is_owned());
}
