// Script values into graph values and back, their texts and their JSON form.
#include <gtest/gtest.h>

#include "lang/map.hpp"
#include "value/compressed.hpp"

#include <cmath>

#include "lang/value.hpp"
#include "script/dynamic.hpp"
#include "script/tokens/cardinality.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/uuid.hpp"
#include "script_values.hpp"
#include "value/operator/operator.hpp"
#include "value/property_map.hpp"
#include "value/tokens/tokens.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script {
namespace {

using lang::ScriptValue;
using value::ElementProperty;

using test_values::arr;
using test_values::map;
using test_values::num;
using test_values::str;

// Each row is run through both the conversion and the depth check, which have to agree: a value
// passes one exactly when it passes the other.
TEST(ConvertBounded, DepthTable) {
    struct Case {
        ScriptValue value;
        uint64_t depth;
        bool too_deep;
    };
    std::vector<Case> cases;
    cases.push_back({num(42), 0, false});
    cases.push_back({str("a"), 0, false});
    cases.push_back({ScriptValue::unit(), 0, false});
    // An empty container already uses one level, so it is refused at depth 0, where scalars and
    // unit still pass.
    cases.push_back({arr({}), 0, true});
    cases.push_back({map({}), 0, true});
    cases.push_back({arr({num(1), num(2)}), 1, false});
    // Two nested lists count as two levels whatever they hold: refused at 1 here, accepted at 2
    // further down.
    cases.push_back({arr({arr({num(1)})}), 1, true});
    // Maps and lists draw on the same count, so a list inside a map is at level 2.
    cases.push_back({map({{"a", arr({num(1)})}}), 1, true});
    cases.push_back({map({{"a", num(1)}}), 1, false});
    cases.push_back({arr({arr({num(1)})}), 2, false});
    // A shared cell cannot hide nesting: the two lists inside it are counted and exceed 1.
    cases.push_back({ScriptValue::shared_cell(arr({arr({})})), 1, true});
    for (size_t i = 0; i < cases.size(); ++i) {
        // The row index is printed on failure, and the non-fatal checks let the remaining rows
        // run.
        const auto& c = cases[i];
        EXPECT_EQ(!dynamic::convert_bounded(c.value, c.depth).has_value(), c.too_deep) << i;
        EXPECT_EQ(dynamic::dynamic_exceeds_depth(c.value, c.depth), c.too_deep) << i;
    }
}

TEST(ConvertBounded, ScalarsMapsAndTokens) {
    auto neg_zero = dynamic::convert_bounded(ScriptValue::floating(-0.0), 8);
    ASSERT_TRUE(neg_zero);
    // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would pass even if
    // the sign had been kept.
    EXPECT_FALSE(std::signbit(neg_zero->number().as_float()));
    // NaN survives this conversion, while the JSON conversion turns it into null.
    auto nan = dynamic::convert_bounded(ScriptValue::floating(NAN), 8);
    EXPECT_TRUE(std::isnan(nan->number().as_float()));

    // The keys are given as b, a and must be stored as a, b; the positions below depend on that
    // order.
    auto m = dynamic::convert_bounded(map({{"b", num(1)}, {"a", num(2)}}), 8);
    ASSERT_TRUE(m && m->is_map_like());
    EXPECT_EQ(m->map().at(0).key.view(), "a");
    EXPECT_EQ(m->map().at(1).key.view(), "b");

    // Tokens become text, but not in one style: a direction keeps its type name in front, while an
    // operator gives its bare name.
    EXPECT_EQ(*dynamic::convert_bounded(ScriptValue::custom(value::direction::Direction::OUT), 8),
              ElementProperty::string("Direction.OUT"));
    EXPECT_EQ(*dynamic::convert_bounded(ScriptValue::custom(value::operator_::Operator::sum), 8),
              ElementProperty::string("sum"));
    // Outside a property write the tag is not applied; the tagged value turns into text that shows
    // both the cardinality and the value.
    tokens::cardinality::CardinalityValue tagged;
    tagged.value = str("x");
    tagged.cardinality = value::Cardinality::list;
    EXPECT_EQ(*dynamic::convert_bounded(ScriptValue::custom(tagged), 8), ElementProperty::string("Cardinality.list(x)"));
    EXPECT_EQ(*dynamic::convert_bounded(ScriptValue::character(U'c'), 8), ElementProperty::string("c"));
    value::Uuid u{};
    // A uuid keeps its own type here instead of falling back to text as the tokens above do.
    EXPECT_TRUE(dynamic::convert_bounded(ScriptValue::custom(tokens::uuid::ScriptUuid{u}), 8)->is_uuid());
}

TEST(ConvertBounded, ScriptMapKeepsNonStringKeysAndHonoursDepth) {
    value::ValueMap vm;
    // The integer key is the point: a property map is keyed by strings, so this map has to convert
    // to a value map to keep its key.
    vm.insert(ElementProperty::integer(1), ElementProperty::integer(2));
    ScriptValue sm = ScriptValue::custom(tokens::map::ScriptMap{vm});
    auto converted = dynamic::convert_bounded(sm, 4);
    ASSERT_TRUE(converted);
    EXPECT_TRUE(converted->is_value_map());
    // The map itself takes one level, as a plain script map does, so a bound of 0 refuses it even
    // though its content is scalar.
    EXPECT_FALSE(dynamic::convert_bounded(sm, 0));
    EXPECT_TRUE(dynamic::dynamic_exceeds_depth(sm, 0));
    // Back into a script value: the same kind of map.
    ScriptValue back = dynamic::element_property_to_dynamic(*converted);
    EXPECT_TRUE(back.try_cast<tokens::map::ScriptMap>());
}

TEST(ValueTooDeep, NamesTheLimitAndBound) {
    auto e = dynamic::value_too_deep_error(128);
    EXPECT_EQ(e.kind(), lang::ErrorKind::Runtime);
    // The error is built from the limit alone and carries no script position.
    EXPECT_TRUE(e.position().is_none());
    const std::string text = e.text();
    // Only the start of the message is fixed, so text may follow the limit without breaking this
    // test.
    EXPECT_TRUE(text.starts_with("Error: Resource limit 'script.max_value_depth' exceeded (limit 128)")) << text;
}

TEST(ElementPropertyToDynamic, MapsSortByKeyAndFloatsKeepTheirBits) {
    value::PropertyMap pm;
    pm.insert(value::SmallString("b"), ElementProperty::integer(1));
    // A null stays in the map as an entry whose value is unit; dropping it would lose the fact
    // that the key exists.
    pm.insert(value::SmallString("a"), ElementProperty::null());
    ScriptValue v = dynamic::element_property_to_dynamic(ElementProperty::property_map(std::move(pm)));
    ASSERT_TRUE(v.is_map());
    EXPECT_EQ(v.as_map().begin()->first, "a");
    EXPECT_TRUE(v.as_map().begin()->second.is_unit());
    // This direction keeps the sign of -0.0, whereas convert_bounded clears it, so a round trip
    // does not restore the sign.
    ScriptValue f = dynamic::element_property_to_dynamic(ElementProperty::floating(-0.0));
    EXPECT_TRUE(std::signbit(f.as_float()));
}

TEST(ElementPropertyToDynamic, ReferencesCompressedTextAndNull) {
    value::PropertyMap vertex;
    // A reference becomes an ordinary map with just the entries it was given; the size check below
    // makes sure nothing is added, such as a label.
    vertex.insert(value::SmallString("id"), ElementProperty::integer(1));
    ScriptValue v = dynamic::element_property_to_dynamic(ElementProperty::vertex_ref(std::move(vertex)));
    ASSERT_TRUE(v.is_map());
    EXPECT_EQ(v.as_map().size(), 1u);
    EXPECT_EQ(v.as_map().begin()->first, "id");
    value::PropertyMap edge;
    edge.insert(value::SmallString("id"), ElementProperty::integer(7));
    edge.insert(value::SmallString("_from"), ElementProperty::integer(1));
    edge.insert(value::SmallString("label"), ElementProperty::string("knows"));
    edge.insert(value::SmallString("_to"), ElementProperty::integer(2));
    ScriptValue e = dynamic::element_property_to_dynamic(ElementProperty::edge_ref(std::move(edge)));
    ASSERT_TRUE(e.is_map());
    std::vector<std::string> keys;
    for (const auto& [k, item] : e.as_map()) keys.push_back(k);
    // Keys come out in byte order, not insertion order: the underscore sorts before lower-case
    // letters, which puts "_from" and "_to" ahead of "id".
    EXPECT_EQ(keys, (std::vector<std::string>{"_from", "_to", "id", "label"}));
    // A long run of one letter compresses well, and the script must still get the full 400
    // characters back as an ordinary string, with no sign of how it was stored.
    const std::string long_text(400, 'z');
    auto compressed = value::CompressedText::compress(long_text);
    ASSERT_TRUE(compressed);
    ScriptValue c = dynamic::element_property_to_dynamic(ElementProperty::compressed(std::move(*compressed)));
    ASSERT_TRUE(c.is_string());
    EXPECT_EQ(c.as_string(), long_text);
    EXPECT_TRUE(dynamic::element_property_to_dynamic(ElementProperty::null()).is_unit());
}

TEST(DynamicText, ContainersLiteralsAndNesting) {
    // Strings are quoted inside a container but bare at the top level, as the "x" case shows. Map
    // keys are quoted only when needed: b stays bare, "a b" does not.
    EXPECT_EQ(dynamic::dynamic_text(arr({num(1), str("a"), map({{"b", arr({num(2)})}})})), "[1, \"a\", #{b: [2]}]");
    EXPECT_EQ(dynamic::dynamic_text(map({{"a b", num(1)}})), "#{\"a b\": 1}");
    EXPECT_EQ(dynamic::dynamic_text(str("x")), "x");
    EXPECT_EQ(dynamic::dynamic_text(ScriptValue::character(U'c')), "c");
    ScriptValue deep = num(1);
    // Wraps the number in 130 lists. The text prints 128 opening brackets and then shortens the
    // 129th list to an ellipsis, hence the match at offset 128.
    for (int i = 0; i < 130; ++i) deep = arr({deep});
    const std::string text = dynamic::dynamic_text(deep);
    EXPECT_EQ(text.find("[\u2026]"), 128u);
}

TEST(TextArguments, CompactStringsAndNullable) {
    EXPECT_EQ(dynamic::dynamic_to_compact_string(num(42)).view(), "42");
    EXPECT_EQ(dynamic::dynamic_to_compact_string(arr({num(1), num(2)})).view(), "[1, 2]");
    EXPECT_EQ(dynamic::dynamic_to_string(ScriptValue::shared_cell(str("in cell"))), "in cell");
    // Two layers are checked: the outer result holds no error, and the inner optional is empty, so
    // unit is a valid way to pass null.
    auto none = dynamic::nullable_string("split", ScriptValue::unit());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto bad = dynamic::nullable_string("split", num(3));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("Argument mismatch for step 'split': expected a string or (), got int64"),
              std::string::npos)
        << bad.error().text();
    EXPECT_TRUE(bad.error().position().is_none());
}

TEST(TextArguments, ValueMapKeys) {
    // A leading boolean is taken off as the flag and is not counted as a key, which leaves two
    // keys from three arguments.
    auto ok = dynamic::value_map_keys("value_map", {ScriptValue::boolean(true), str("name"), str("age")});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first.size(), 2u);
    EXPECT_TRUE(ok->second);
    auto none = dynamic::value_map_keys("value_map", {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->second);
    // Unit fills the first place, so the boolean comes second and is refused; the flag is not
    // searched for further along.
    auto late = dynamic::value_map_keys("value_map", {ScriptValue::unit(), ScriptValue::boolean(true)});
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().text().find("a boolean (`true`) that is not the first argument"), std::string::npos);
    // Numbers are not turned into keys through their text here, although dynamic_to_compact_string
    // would give "5".
    auto other = dynamic::value_map_keys("value_map", {num(5)});
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().text().find("a value of type int64 (`5`)"), std::string::npos);
}

TEST(JsonValue, ObjectsSortedNonFiniteNullAndDepth) {
    auto j = dynamic::dynamic_to_json_value(map({{"b", num(1)}, {"a", arr({ScriptValue::floating(NAN), ScriptValue::unit()})}}),
                                            128, 128);
    ASSERT_TRUE(j);
    ASSERT_EQ(j->object.size(), 2u);
    EXPECT_EQ(j->object[0].key.view(), "a");
    // JSON has no NaN, so it is written as null rather than failing the whole value.
    EXPECT_EQ(j->object[0].value.array[0].kind, value::PhysicalValue::Kind::Null);
    ScriptValue deep = num(1);
    // Makes 129 nested lists, one more than the 128 allowed, to test just past the limit.
    for (int i = 0; i < 129; ++i) deep = arr({deep});
    auto refused = dynamic::dynamic_to_json_value(deep, 128, 128);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("script.max_value_depth"), std::string::npos);
    value::ValueMap vm;
    // A JSON object needs text keys, so the integer key 29 is refused instead of being turned into
    // "29". The message names property_json although the call passes no step name.
    vm.insert(ElementProperty::integer(29), ElementProperty::integer(1));
    auto keyed = dynamic::dynamic_to_json_value(ScriptValue::custom(tokens::map::ScriptMap{vm}), 128, 128);
    ASSERT_FALSE(keyed);
    EXPECT_NE(keyed.error().text().find("Argument mismatch for step 'property_json'"), std::string::npos);
}

}  // namespace
}  // namespace marrowvine::script
