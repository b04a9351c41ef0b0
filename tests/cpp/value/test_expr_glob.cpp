/*
 * Checks how glob patterns are compiled into segments and then matched against chains of texts.
 * Compilation either gives a pattern or an error with a position and a reason. Matching works on
 * two levels: tokens decide whether one text fits one segment, and a 64-bit state is carried from
 * text to text along the chain and judged only at the end. The helpers below wrap these steps, so
 * each table row needs no more than a pattern and its input.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value/glob_path/glob_pattern.hpp"

namespace gp = marrowvine::value::glob_path;

namespace {

// Walks a chain of texts ("nothing" written as a null pointer) and says whether it matched.
bool walk(const gp::GlobPattern& g, std::vector<const char*> chain) {
    std::uint64_t state = g.start();
    // The walk does not stop early: once a chain has failed, further steps must not bring it back
    // to an accepting state.
    for (const char* t : chain) state = g.step(state, t ? std::optional<std::string_view>(t) : std::nullopt);
    return g.accepts(state);
}

gp::GlobPattern compiled(std::string_view text) {
    auto g = gp::GlobPattern::compile(text);
    EXPECT_TRUE(g.has_value()) << text;
    // EXPECT_TRUE records the failure but does not stop, so a known good pattern is returned to
    // avoid dereferencing a failed result.
    return g ? std::move(*g) : *gp::GlobPattern::compile("x");
}

std::vector<gp::Token> tokens_of(std::string_view text) {
    auto g = compiled(text);
    // Returned by value because the pattern is local. Only the first segment is read, so the token
    // tests use patterns without a separator.
    return g.segments().at(0).tokens;
}

}  // namespace

TEST(GlobCompile, Failures) {
    struct Case { std::string text; std::size_t position; std::string reason; };
    std::string sixty_four;
    // Builds "a/a/a" and so on with 64 segments. Segment i, counted from zero, starts at character
    // 2*i, so the first one over the limit is reported at 2*63 = 126.
    for (int i = 0; i < 64; ++i) sixty_four += i ? "/a" : "a";
    // Nine two-way groups give 512 combinations. Eight give exactly 256, which is allowed, so the
    // error points at the ninth group, at 8*5 = 40.
    const Case cases[] = {
        {"", 0, "the pattern is empty"},
        {"/a", 0, "a pattern cannot start with '/'"},
        {"a//b", 2, "empty segment between two '/'"},
        {"a/", 1, "a pattern cannot end with '/'"},
        {sixty_four, 126, "the pattern has more than 63 segments"},
        {"a**", 1, "'**' must be a whole segment"},
        {"**a", 0, "'**' must be a whole segment"},
        {"***", 0, "'**' must be a whole segment"},
        {"{**}", 1, "'**' must be a whole segment"},
        {".", 0, "'.' and '..' are reserved as whole segments"},
        {"a/..", 2, "'.' and '..' are reserved as whole segments"},
        {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", 40, "a segment expands to more than 256 alternatives"},
        {"{a{b}}", 2, "alternatives '{..}' cannot be nested"},
        {"{a/b}", 2, "alternatives '{..}' cannot contain '/'"},
        {"{a", 0, "unclosed alternatives '{'"},
        {"[a/b]", 0, "unclosed character class '['"},
        {"x[", 1, "unclosed character class '['"},
        {"[]", 0, "empty character class"},
        {"[z-a]", 1, "inverted character range"},
        {"a\\", 1, "a trailing '\\' escapes nothing"},
        {"[a\\", 2, "a trailing '\\' escapes nothing"},
        {"\u00e9[", 1, "unclosed character class '['"},  // positions count characters
    };
    for (const auto& c : cases) {
        auto g = gp::GlobPattern::compile(c.text);
        ASSERT_FALSE(g) << c.text;
        auto* e = g.error().as<marrowvine::error::ValueError::InvalidGlobPattern>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pattern, c.text);
        EXPECT_EQ(e->position, c.position) << c.text;
        EXPECT_EQ(e->reason, c.reason) << c.text;
    }
}

TEST(GlobCompile, SegmentForms) {
    using K = gp::Segment::Kind;
    struct Case { const char* text; std::vector<K> kinds; };
    // A group with one choice is treated as its content, so "{*}" becomes Any. Adjacent globstars
    // merge into one. An escaped or braced dot is an ordinary literal, although a bare "." is
    // refused.
    const Case cases[] = {
        {"a/*/c", {K::Literal, K::Any, K::Literal}},
        {"**/**/a", {K::Globstar, K::Literal}},
        {"{*}", {K::Any}},
        {"{a}", {K::Literal}},
        {"{}", {K::Literal}},
        {"\\*", {K::Literal}},
        {"\\.", {K::Literal}},
        {"{.}", {K::Literal}},
        {"...", {K::Literal}},
        {"a\\/b", {K::Literal}},
        {"x{a,b}", {K::Alternatives}},
        {"*.md", {K::Glob}},
    };
    for (const auto& c : cases) {
        auto g = compiled(c.text);
        std::vector<K> kinds;
        for (const auto& s : g.segments()) kinds.push_back(s.kind);
        EXPECT_EQ(kinds, c.kinds) << c.text;
    }
    EXPECT_EQ(compiled("a\\/b").segments()[0].text, "a/b");
    EXPECT_EQ(compiled("{}").segments()[0].text, "");
    // Groups expand like nested loops with the leftmost outermost, so "a" is paired with both "c"
    // and "d" before "b" is used.
    auto alts = compiled("{a,b}{c,d}").segments()[0].alternatives;
    std::vector<std::string> texts;
    for (const auto& a : alts) texts.push_back(a.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"ac", "ad", "bc", "bd"}));
    std::string sixty_three;
    for (int i = 0; i < 63; ++i) sixty_three += i ? "/a" : "a";
    EXPECT_TRUE(gp::GlobPattern::compile(sixty_three));
    // The two globstars merge into one segment, which still brings the total to 64, one too many.
    EXPECT_TRUE(gp::GlobPattern::compile(sixty_three + "/**/**").has_value() == false);
    // Dropping the leading "a/" leaves 62 segments, and the merged globstar makes 63, exactly the
    // limit.
    EXPECT_TRUE(gp::GlobPattern::compile(sixty_three.substr(2) + "/**/**"));  // merged globstars count once
    auto star = compiled("**");
    EXPECT_EQ(star.start(), 1u);
    EXPECT_EQ(star.text_mask(), 0u);
}

TEST(GlobMatch, Tokens) {
    struct Case { const char* pattern; const char* text; bool matches; };
    // A question mark takes one character, not one byte, so it accepts the two-byte é. A "]"
    // placed first in a class, also after "!", is an ordinary member, and so is a "-" placed last.
    const Case cases[] = {
        {"a*b", "ab", true}, {"a*b", "axxb", true}, {"a*b", "axxbc", false}, {"?", "\u00e9", true},
        {"?", "ab", false}, {"?", "", false}, {"*.txt", ".txt", true}, {"*.TXT", "a.txt", false},
        {"[]]", "]", true}, {"[!]x]y", "ay", true}, {"[!]x]y", "xy", false}, {"[a-]", "-", true},
        {"[a-c]x", "bx", true}, {"[a-c]x", "dx", false}, {"*a*a*a", "aaaa", true}, {"*a*a*a", "aab", false},
    };
    for (const auto& c : cases) {
        auto toks = tokens_of(c.pattern);
        EXPECT_EQ(gp::glob_match(toks, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

TEST(GlobMatch, Chains) {
    struct Case { const char* pattern; std::vector<const char*> chain; bool matches; };
    const Case cases[] = {
        {"a/**/c", {"a", "c"}, true},
        {"a/**/c", {"a", "x", "c"}, true},
        {"a/**/c", {"a", "x", "y", "c"}, true},
        {"a/**/c", {"a", "x"}, false},
        {"a/**", {"a", "x"}, true},
        {"a/**", {"a", "x", "y"}, true},
        {"a/**", {"a"}, false},
        {"**", {"x"}, true},
        {"**", {"x", "y"}, true},
        {"**/b", {"b"}, true},
        {"**/b", {"x", "b"}, true},
        {"a/*/c", {"a", "x", "c"}, true},
        {"a/*/c", {"a", "c"}, false},
        {"a/*", {"a", nullptr}, true},
        {"a/{*,b}", {"a", nullptr}, false},
        {"a/?", {"a", nullptr}, false},
        {"a/**", {"a", nullptr}, true},
        {"src/{lib,bin}/[a-m]*", {"src", "bin", "main.rs"}, true},
        {"src/{lib,bin}/[a-m]*", {"src", "bin", "zed"}, false},
        {"a", {"a", "b"}, false},  // a completed match does not carry on
    };
    for (const auto& c : cases) EXPECT_EQ(walk(compiled(c.pattern), c.chain), c.matches) << c.pattern;
}
