/*
 * Checks the JSONPath parser from both sides: texts it accepts, each with the one canonical
 * spelling it prints back, and texts it refuses, each with the exact message and position. Two
 * helpers reduce a parse to a plain string, so a table row is one string comparison. The later
 * tests build paths in code to probe the segment limit, equality, prefixes and the text that hides
 * list indexes. Messages are compared word for word, so a change of wording in the parser has to
 * be made here too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value/json_path/json_path.hpp"

namespace jp = marrowvine::value::json_path;

namespace {
// Round trip through from_str and to_string. A refused text records a failure and yields
// "<error>", so the caller's comparison fails as well and the empty result is not dereferenced.
std::string canonical(std::string_view text) {
    auto p = jp::JsonPath::from_str(text);
    EXPECT_TRUE(p.has_value()) << text;
    return p ? p->to_string() : std::string("<error>");
}
// The counterpart for refused texts. It calls parse_json_path because the error there is the bare
// message, while from_str wraps it in a ValueError.
std::string reason(std::string_view text) {
    auto p = jp::parse_json_path(text);
    EXPECT_FALSE(p.has_value()) << text;
    return p ? std::string("<parsed>") : p.error();
}
}  // namespace

TEST(JsonPathSyntax, CanonicalText) {
    struct Case { const char* text; const char* canonical; };
    // Quoting decides the kind of a segment: "$.a.0" is the key '0' and prints as ['0'], while
    // "$.a[0]" is a list index. Keys print after a dot where they can, so "$.a[ 'b' ]" becomes
    // "$.a.b", but "a-b$", "2x" and the empty key stay quoted in brackets.
    const Case cases[] = {
        {"$.a", "$.a"}, {".a", "$.a"}, {"a", "$.a"}, {"$a", "$.a"}, {"$['a']", "$.a"}, {"['a']", "$.a"},
        {"$[0]", "$[0]"}, {"[-1]", "$[-1]"}, {"$.a.0", "$.a['0']"}, {"$.a[0]", "$.a[0]"},
        {"$.a[ 'b' ]", "$.a.b"}, {"$.a[ 2 ]", "$.a[2]"}, {"$['a*b']", "$['a*b']"},
        {"$[\"x\\ty\"]", "$['x\\ty']"}, {"$['\\u0001']", "$['\\u0001']"}, {"$._id", "$._id"},
        {"$.\u00e9", "$.\u00e9"}, {"$['first name']", "$['first name']"}, {"$['']", "$['']"},
        {"$['it\\'s']", "$['it\\'s']"}, {"$['a\"b/c']", "$['a\"b/c']"}, {"$['\\\\']", "$['\\\\']"},
        {"$[9007199254740991]", "$[9007199254740991]"}, {"$[-9007199254740991]", "$[-9007199254740991]"},
        {"$.a-b$", "$['a-b$']"}, {"$.2x", "$['2x']"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical(c.text), c.canonical) << c.text;
    // The two escapes form a surrogate pair and must be joined into one code point: 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    auto emoji = jp::parse_json_path("$['\\uD83D\\uDE00']");
    ASSERT_TRUE(emoji);
    EXPECT_EQ((*emoji)[0].name.view(), "\U0001F600");
}

TEST(JsonPathSyntax, Refusals) {
    struct Case { const char* text; const char* reason; };
    const Case cases[] = {
        {"", "empty JSONPath"},
        {"$", "empty JSONPath"},
        {"$. a", "unexpected ' ' in a dot-notation name at position 2; use bracket notation ['...'] for unusual keys"},
        {"$.a .b", "unexpected ' ' in a dot-notation name at position 3; use bracket notation ['...'] for unusual keys"},
        {"$['a']x", "unexpected 'x' at position 6; expected '.' or '['"},
        {"$..a", "recursive descent ('..') is not supported (at position 1); use a literal path like \"$.a.b\""},
        {"$.", "empty segment: path ends with '.' (at position 1)"},
        {"$.[0]", "unexpected '[' after '.' at position 2; write \"a[0]\" or \"a['b']\", not \"a.[0]\""},
        {"$[*]", "wildcards ('[*]') are not supported (at position 1); name each key explicitly"},
        {"$[1:2]", "slices ('[a:b]') are not supported (at position 1)"},
        {"$[0,1]", "unions ('[a,b]') are not supported (at position 1); a path addresses exactly one value"},
        {"$[?x]", "filter expressions ('[?...]') are not supported (at position 1)"},
        {"$[", "unterminated '[' at position 1"},
        {"$[0", "unterminated '[' at position 1"},
        {"$[0 x", "unexpected 'x' at position 4; expected ']'"},
        {"$[x]", "unexpected 'x' in brackets at position 2; expected an integer index or a quoted name"},
        {"$.a*b",
         "wildcards ('*') are not supported (at position 3); name each key explicitly, or quote a key that contains "
         "'*' as ['a*b']"},
        {"$.a?", "filter expressions ('?') are not supported (at position 3); quote a key that contains '?' as ['a?b']"},
        {"$[-]", "invalid array index '-' at position 2: expected digits after '-'"},
        {"$[-0]", "invalid array index '-0' at position 2: negative zero is not allowed"},
        {"$[007]", "invalid array index '007' at position 2: leading zeros are not allowed"},
        {"$[9007199254740992]", "array index '9007199254740992' at position 2 is out of range (at most +/-9007199254740991)"},
        {"$[99999999999999999999]",
         "array index '99999999999999999999' at position 2 is out of range (at most +/-9007199254740991)"},
        {"$['a", "unterminated quoted name starting at position 1"},
        {"$['a\\", "unterminated quoted name starting at position 1"},
        {"$['\x01']", "unescaped control character in quoted name at position 3"},
        {"$['\\x']", "invalid escape '\\x' at position 3"},
        {"$['\\u12g4']", "invalid '\\u' escape at position 4: expected 4 hex digits"},
        {"$['\\uD83D']", "lone surrogate in '\\u' escape at position 4"},
        {"$['\\uD83Dx']", "lone surrogate in '\\u' escape at position 4"},
        {"$['\\uD83D\\u0041']", "invalid surrogate pair in '\\u' escape at position 4"},
        {"$['\\uDE00']", "invalid unicode escape at position 4: lone surrogate"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(c.text), c.reason) << c.text;
    // from_str reports the same refusals as a typed error that also carries the whole path text.
    auto err = jp::JsonPath::from_str("$[*]");
    ASSERT_FALSE(err);
    auto* e = err.error().as<marrowvine::error::ValueError::InvalidJsonPath>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, "$[*]");
}

TEST(JsonPathSyntax, SegmentLimit) {
    std::string path = "$";
    // Exactly 256 segments must still parse; the ".b" added afterwards is number 257. The reported
    // position is the end of that segment, here the text length 1 + 256 * 2 + 2 = 515.
    for (int i = 0; i < 256; ++i) path += ".a";
    EXPECT_TRUE(jp::parse_json_path(path));
    path += ".b";
    EXPECT_EQ(reason(path), "too many segments: a path has at most 256 (the segment ending at position " +
                                std::to_string(path.size()) + " is number 257)");
}

TEST(JsonPathSyntax, EqualityPrefixAndHiddenIndexes) {
    auto a = jp::JsonPath::from_str("$.a[3].b");
    auto b = jp::JsonPath::from_str("['a'][3]['b']");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The key '3' and the index 3 are different segments, although both hold the same digit.
    EXPECT_FALSE(*a == *jp::JsonPath::from_str("$.a['3'].b"));
    std::string hidden;
    // The flag replaces list indexes with [*], so paths that differ in an index alone give the
    // same text.
    jp::write_segments(hidden, a->segments(), true);
    EXPECT_EQ(hidden, "$.a[*].b");
    // The number is how many leading segments to keep; zero leaves just the root "$".
    EXPECT_EQ(jp::prefix_text(a->segments(), 0), "$");
    EXPECT_EQ(jp::prefix_text(a->segments(), 2), "$.a[3]");
    auto copy = *a;
    EXPECT_EQ(copy.segments().data(), a->segments().data());  // copies share the list
}
