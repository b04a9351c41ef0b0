/*
 * Checks reading, writing and removing values at a JSON path inside nested properties. A path is
 * parsed into segments, and each operation follows them from a given starting point. Reads give
 * nothing when a step does not fit, while writes return a fault that names the place and leave the
 * data as it was. Most tests work on a fresh copy of one sample tree and compare its literal text
 * afterwards.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value/json_path/path_access.hpp"
#include "value/literal/literal.hpp"
#include "value_test_values.hpp"

namespace jp = marrowvine::value::json_path;
using marrowvine::error::PathWriteFault;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using marrowvine::value::TraverserValue;
using marrowvine::value::ValueMap;

using value_test::I;
using value_test::S;
using value_test::lit;

namespace {
ElementProperty list(std::vector<ElementProperty> items) { return ElementProperty::array(std::move(items)); }
// Dereferences the parse result directly, so it is meant for well-formed paths only.
std::vector<jp::JsonPathSegment> path(std::string_view text) { return *jp::parse_json_path(text); }

// #{p: #{items: [1, 2, 3], m: <value map with "k">, s: "str"}}
ElementProperty sample() {
    // A value map with a string key can be read through a path but not written to, and the tests
    // below rely on that difference.
    ValueMap vm;
    vm.insert(S("k"), I(5));
    PropertyMap p{{"items", list({I(1), I(2), I(3)})}, {"m", ElementProperty::value_map(std::move(vm))},
                  {"s", S("str")}};
    return ElementProperty::property_map(PropertyMap{{"p", ElementProperty::property_map(std::move(p))}});
}
}  // namespace

TEST(JsonPathAccess, ResolveIndex) {
    // For length 3 the valid range is -3 to 2. Negative indexes count from the end, so -1 becomes
    // 3 - 1 = 2.
    for (int i = -3; i <= 2; ++i) EXPECT_TRUE(jp::resolve_index(i, 3).has_value()) << i;
    EXPECT_EQ(jp::resolve_index(-1, 3), 2u);
    EXPECT_FALSE(jp::resolve_index(-4, 3));
    EXPECT_FALSE(jp::resolve_index(3, 3));
    // The smallest 64-bit value has no positive counterpart, so it checks that the range test does
    // not depend on negating the index.
    EXPECT_FALSE(jp::resolve_index(INT64_MIN, 3));
}

TEST(JsonPathAccess, Reading) {
    auto root = sample();
    struct Case { const char* path; const char* found; };
    const Case cases[] = {
        {"$.p.items[0]", "1"}, {"$.p.items[-1]", "3"}, {"$.p.items[3]", nullptr}, {"$.p.m.k", "5"},
        {"$.p.s", "\"str\""}, {"$.p.s.x", nullptr}, {"$.q", nullptr}, {"$[0]", nullptr},
    };
    for (const auto& c : cases) {
        auto segs = path(c.path);
        // The result points into root and is not a copy, so root has to stay alive and unchanged
        // while found is used.
        const ElementProperty* found = jp::descend_properties(root.map(), segs);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(lit(*found), c.found) << c.path;
        }
        // The walk over traverser values must agree with the property descent on which paths lead
        // somewhere.
        auto walked = jp::walk_json_path(TraverserValue::computed(root), segs);
        EXPECT_EQ(walked.has_value(), c.found != nullptr) << c.path;
    }
    // An empty path yields the starting value itself, even when that is a plain number that could
    // not be descended into.
    EXPECT_TRUE(jp::walk_json_path(TraverserValue::computed(I(1)), {}).has_value());
}

TEST(JsonPathAccess, WalkRecordsArraysAndElements) {
    // Record keys are held apart from the values and matched by position: "b" is the second key,
    // so it selects the second value.
    auto keys = std::make_shared<const std::vector<marrowvine::value::SmallString>>(
        std::vector<marrowvine::value::SmallString>{"a", "b"});
    auto rec = TraverserValue::record(keys, {TraverserValue::computed(I(1)), TraverserValue::computed(I(2))});
    auto b = jp::walk_json_path(rec, path("$.b"));
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, TraverserValue::computed(I(2)));
    auto arr = TraverserValue::array({TraverserValue::computed(I(7))});
    EXPECT_EQ(*jp::walk_json_path(arr, path("$[-1]")), TraverserValue::computed(I(7)));
    // A vertex met after the first segment yields nothing: the graph is never read.
    auto with_vertex = TraverserValue::array({TraverserValue::vertex({})});
    EXPECT_FALSE(jp::walk_json_path(with_vertex, path("$[0].name")));
}

TEST(JsonPathAccess, Writing) {
    struct Case { const char* path; std::string after; };
    // Index 3 equals the array length and therefore appends, while -1 replaces the last element.
    // Missing keys on the way are created as nested maps, and an existing value may be replaced by
    // one of another kind.
    const Case ok[] = {
        {"$.p.items[3]", "#{p: #{items: [1, 2, 3, 9], m: #{k: 5}, s: \"str\"}}"},
        {"$.p.items[-1]", "#{p: #{items: [1, 2, 9], m: #{k: 5}, s: \"str\"}}"},
        {"$.p.a.b.c", "#{p: #{items: [1, 2, 3], m: #{k: 5}, s: \"str\", a: #{b: #{c: 9}}}}"},
        {"$.p.s", "#{p: #{items: [1, 2, 3], m: #{k: 5}, s: 9}}"},
    };
    for (const auto& c : ok) {
        auto root = sample();
        auto segs = path(c.path);
        // The "p" value has already been looked up, so writing starts at segment 1; starting at 0
        // would search for "p" inside itself.
        auto r = jp::write_below(*root.map_mut().get_mut("p"), segs, 1, I(9));
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(lit(root), c.after) << c.path;
    }
    struct Fail { const char* path; PathWriteFault fault; };
    // Index 4 would leave a gap after three elements. Appending at 3 is refused when more segments
    // follow, and a missing array is not created. Each fault holds the path up to the container
    // that could not be entered.
    const Fail fails[] = {
        {"$.p.items[4]", {PathWriteFault::IndexOutOfRange{"$.p.items", 4, 3}}},
        {"$.p.items[-4]", {PathWriteFault::IndexOutOfRange{"$.p.items", -4, 3}}},
        {"$.p.items[3].x", {PathWriteFault::IndexOutOfRange{"$.p.items", 3, 3}}},
        {"$.p.a.list[0]", {PathWriteFault::MissingArray{"$.p.a.list"}}},
        {"$.p.s.x", {PathWriteFault::KeyOnNonObject{"$.p.s", "string"}}},
        {"$.p.m.k", {PathWriteFault::KeyOnNonObject{"$.p.m", "map"}}},
        {"$.p.s[0]", {PathWriteFault::IndexOnNonArray{"$.p.s", "string"}}},
    };
    for (const auto& c : fails) {
        auto root = sample();
        std::string before = lit(root);
        auto segs = path(c.path);
        auto r = jp::write_below(*root.map_mut().get_mut("p"), segs, 1, I(9));
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.fault) << c.path;
        // A refused write must leave no trace. For "$.p.a.list[0]" this means that the missing "a"
        // is not left behind as an empty map.
        EXPECT_EQ(lit(root), before) << c.path;
    }
    auto root = sample();
    // The start of 5 lies beyond the single segment, so nothing is left to follow and the given
    // value itself is replaced.
    ASSERT_TRUE(jp::write_below(root, path("$.p"), 5, S("replaced")));
    EXPECT_EQ(lit(root), "\"replaced\"");
}

TEST(JsonPathAccess, Removing) {
    auto root = sample();
    auto& p = *root.map_mut().get_mut("p");
    // The return value tells whether something was removed, so a missing key and an index past the
    // end give false without being errors.
    EXPECT_TRUE(jp::remove_below(p, path("$.p.items[0]"), 1));
    EXPECT_TRUE(jp::remove_below(p, path("$.p.m"), 1));
    EXPECT_FALSE(jp::remove_below(p, path("$.p.missing"), 1));
    EXPECT_FALSE(jp::remove_below(p, path("$.p.items[5]"), 1));
    EXPECT_EQ(lit(root), "#{p: #{items: [2, 3], s: \"str\"}}");
    auto m = ElementProperty::property_map(PropertyMap{{"a", I(1)}, {"b", I(2)}, {"c", I(3)}});
    EXPECT_TRUE(jp::remove_below(m, path("$.b"), 0));
    // Removing the middle key keeps the remaining entries in their original order.
    EXPECT_EQ(lit(m), "#{a: 1, c: 3}");
}
