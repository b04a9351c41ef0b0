/*
 * Pins the exact text of traversal tokens, type tokens and cast policies, and checks which value
 * types a GType matches. Each test builds its values in place and shares no state with the others,
 * so the tests can run in any order. Because the expected strings are compared in full, a change
 * in spelling, letter case or prefix shows up here.
 */
#include <string>

#include <gtest/gtest.h>

#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/tokens/tokens.hpp"

using namespace marrowvine::value;
using K = ValueType::Kind;

TEST(Tokens, DisplayDebugAndScriptText) {
    // The script text carries the token's type name as a prefix, while debug gives the capitalised
    // variant name: set becomes "Set" and IN becomes "In". Display differs by token: a direction
    // prints bare, as "IN", but a WithOptions value keeps its prefix.
    EXPECT_EQ(cardinality::token_literal(Cardinality::single), "Cardinality.single");
    EXPECT_EQ(cardinality::debug(Cardinality::set), "Set");
    EXPECT_EQ(direction::display(Direction::IN), "IN");
    EXPECT_EQ(direction::debug(Direction::IN), "In");
    EXPECT_EQ(direction::token_literal(Direction::OUT), "Direction.OUT");
    EXPECT_EQ(pop::token_literal(Pop::mixed), "Pop.mixed");
    EXPECT_EQ(scope::token_literal(Scope::local), "Scope.local");
    EXPECT_EQ(column::token_literal(Column::values), "Column.values");
    EXPECT_EQ(merge::token_literal(Merge::onCreate), "Merge.onCreate");
    EXPECT_EQ(with_options::display(WithOptions::indexer), "WithOptions.indexer");
    EXPECT_EQ(with_options::token_literal(WithOptions::map), "WithOptions.map");
    EXPECT_EQ(barrier::token_literal(barrier::normSack), "Barrier.normSack");
}

TEST(Tokens, GTypeTextsAndMatching) {
    struct Case { GType t; const char* token; const char* display; };
    // Token and display texts can use different names for one type: Int64 is "GType.LONG" in a
    // script but "int64" on display. A union has no GType name, so both texts spell out its
    // members in the order given.
    const Case cases[] = {
        {GType::of_value(ValueType::of(K::Null)), "GType.NULL", "null"},
        {GType::of_value(ValueType::of(K::Int64)), "GType.LONG", "int64"},
        {GType::of_value(ValueType::of(K::Float64)), "GType.DOUBLE", "float64"},
        {GType::of_value(ValueType::of(K::Uuid)), "GType.UUID", "uuid"},
        {GType::number(), "GType.NUMBER", "number"},
        {GType::list(), "GType.LIST", "list"},
        {GType::map(), "GType.MAP", "map"},
        {GType::stream(StreamKind::path), "GType.PATH", "path"},
        {GType::of_value(ValueType::union_of({ValueType::of(K::Int64), ValueType::of(K::String)})),
         "union<int64|string>", "union<int64|string>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.token(), c.token);
        EXPECT_EQ(c.t.display(), c.display);
    }
    EXPECT_TRUE(GType::number().matches(ValueType::of(K::Int64)));
    EXPECT_TRUE(GType::number().matches(ValueType::of(K::Float64)));
    EXPECT_FALSE(GType::number().matches(ValueType::of(K::String)));
    EXPECT_TRUE(GType::list().matches(ValueType::array_of(ValueType::of(K::String))));
    EXPECT_TRUE(GType::map().matches(ValueType::of(K::Object)));
    // Object satisfies the map type just above, yet it does not satisfy the vertex stream type.
    EXPECT_FALSE(GType::stream(StreamKind::vertex).matches(ValueType::of(K::Object)));
    EXPECT_FALSE(GType::of_value(ValueType::of(K::Int64)).matches(ValueType::of(K::Float64)));
    // Two type names may map to one GType. Lookup is case-sensitive, so "long" finds nothing
    // although "Long" is accepted.
    EXPECT_EQ(GType::from_type_name("Integer"), GType::from_type_name("Long"));
    EXPECT_FALSE(GType::from_type_name("long"));
    EXPECT_FALSE(GType::from_type_name("Null"));
    EXPECT_EQ(GType::from_type_name("Edge"), GType::stream(StreamKind::edge));
}

TEST(Tokens, CastPolicyText) {
    // The default value is rendered inside the call: integers bare, strings in quotes and null as
    // "()".
    EXPECT_EQ(CastPolicy::default_(ElementProperty::integer(0)).token_literal(), "CastPolicy.Default(0)");
    EXPECT_EQ(CastPolicy::default_(ElementProperty::string(std::string_view("x"))).token_literal(),
              "CastPolicy.Default(\"x\")");
    EXPECT_EQ(CastPolicy::default_(ElementProperty::null()).token_literal(), "CastPolicy.Default(())");
    EXPECT_EQ(CastPolicy::skip().token_literal(), "CastPolicy.Skip");
    EXPECT_EQ(CastPolicy::error().token_literal(), "CastPolicy.Error");
}
