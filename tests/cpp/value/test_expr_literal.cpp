/*
 * Checks how values are written as script literals, from single numbers and strings up to nested
 * lists, maps and graph references. Each test pairs inputs with the exact text expected. Long
 * output is shortened in the same spirit throughout: strings after 64 characters, lists after 16
 * items, with an ellipsis and the full count. Many rows therefore come in pairs, one exactly at a
 * limit and one just past it.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value/literal/literal.hpp"

namespace literal = marrowvine::value::literal;
using marrowvine::value::ElementProperty;
using marrowvine::value::Number;
using marrowvine::value::PropertyMap;
using marrowvine::value::ValueMap;

namespace {
ElementProperty str_(std::string_view s) { return ElementProperty::string(s); }
// The piece may be several bytes long, which lets the string test build text whose byte and
// character counts differ. A count of zero gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// Counts from 1, so the last number shown equals the number of items shown: a list of 17 is cut
// after 16.
ElementProperty int_list(int n) {
    marrowvine::value::PropertyArray items;
    for (int i = 1; i <= n; ++i) items.push_back(ElementProperty::integer(i));
    return ElementProperty::array(std::move(items));
}
}  // namespace

TEST(ScriptLiteral, Numbers) {
    struct Case { Number n; const char* text; };
    double inf = std::numeric_limits<double>::infinity();
    // Floats keep a ".0" so they can't be mistaken for integers. The rows sit on both sides of the
    // switch to exponent form: 1e15 is written out and 1e16 is not, 1e-6 is written out and 1e-7
    // is not. Negative zero keeps its sign.
    const Case cases[] = {
        {Number::integer(42), "42"}, {Number::integer(-7), "-7"},
        {Number::integer(INT64_MIN), "-9223372036854775808"},
        {Number::floating(1.0), "1.0"}, {Number::floating(0.0), "0.0"}, {Number::floating(-0.0), "-0.0"},
        {Number::floating(1e15), "1000000000000000.0"}, {Number::floating(1e16), "1e16"},
        {Number::floating(1e-6), "0.000001"}, {Number::floating(1e-7), "1e-7"}, {Number::floating(0.1), "0.1"},
        {Number::floating(123.456), "123.456"}, {Number::floating(1.5e-7), "1.5e-7"},
        {Number::floating(1.2345678901234567e19), "1.2345678901234567e19"}, {Number::floating(-2.5), "-2.5"},
        {Number::floating(std::nan("")), "NaN"}, {Number::floating(inf), "inf"}, {Number::floating(-inf), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(literal::script_number(c.n), c.text);
}

TEST(ScriptLiteral, Strings) {
    struct Case { std::string in; std::string out; };
    // The limit counts characters, not bytes. The 65 accented letters take 130 bytes in UTF-8, yet
    // the text is cut after 64 letters and reports 65 chars.
    std::string s64 = repeat("a", 64);
    std::string s65 = repeat("a", 65);
    std::string e65 = repeat("\u00e9", 65);
    const Case cases[] = {
        {"", "\"\""},
        {"a\tb\"c\\d\ne\rf", "\"a\\tb\\\"c\\\\d\\ne\\rf\""},
        {"\x1b", "\"\\u001b\""},
        {"\x07", "\"\\u0007\""},
        {"\u009f\u007f", "\"\\u009f\\u007f\""},
        {"\u00e9", "\"\u00e9\""},
        {s64, "\"" + s64 + "\""},
        {s65, "\"" + s64 + "\u2026\" (65 chars)"},
        {e65, "\"" + repeat("\u00e9", 64) + "\u2026\" (65 chars)"},
    };
    for (const auto& c : cases) EXPECT_EQ(literal::script_string(c.in), c.out) << c.in;
}

TEST(ScriptLiteral, KeysAndCutLists) {
    struct Case { const char* key; const char* out; };
    // A key stays bare if it looks like an identifier. A leading digit, a space or an empty key
    // forces quotes; "let" gets no special treatment.
    const Case keys[] = {{"name", "name"}, {"_x1", "_x1"}, {"Name2", "Name2"}, {"first name", "\"first name\""},
                         {"1a", "\"1a\""}, {"", "\"\""}, {"let", "let"}};
    for (const auto& c : keys) EXPECT_EQ(literal::script_key(c.key), c.out);
    std::vector<std::string_view> names17(17, "x");
    std::vector<std::string_view> names2 = {"a", "b"};
    EXPECT_EQ(literal::script_strings(names2), "\"a\", \"b\"");
    EXPECT_EQ(literal::script_string_array(names2), "[\"a\", \"b\"]");
    // For string arrays the count goes inside the closing bracket. A list value rendered by
    // script_literal puts it after the bracket instead, as the 17-item row in PropertyValues
    // shows.
    EXPECT_EQ(literal::script_string_array(names17), "[" + repeat("\"x\", ", 15) + "\"x\", \u2026 (17 items)]");
    std::vector<std::string> items = {"1", "2"};
    // join_cut takes items already rendered plus the true total. Two items against a total of 20
    // is what makes it add the ellipsis.
    EXPECT_EQ(literal::join_cut(items, 20), "1, 2, \u2026 (20 items)");
}

TEST(ScriptLiteral, PropertyValues) {
    auto uuid = marrowvine::value::uuid::parse_canonical("123e4567-e89b-12d3-a456-426614174000");
    ASSERT_TRUE(uuid.has_value());
    // Keys here may be any value, not just text. The integer key prints as a number, and text keys
    // follow the same bare-or-quoted rule as property names.
    ValueMap vm;
    vm.insert(ElementProperty::integer(1), str_("one"));
    vm.insert(str_("k"), ElementProperty::boolean(true));
    vm.insert(str_("two words"), ElementProperty::null());
    struct Case { ElementProperty value; std::string text; };
    std::vector<Case> cases;
    cases.push_back({ElementProperty::null(), "()"});
    cases.push_back({ElementProperty::boolean(false), "false"});
    cases.push_back({ElementProperty::floating(2.0), "2.0"});
    cases.push_back({str_("hi"), "\"hi\""});
    cases.push_back({ElementProperty::uuid(*uuid), "UUID.from_string(\"123e4567-e89b-12d3-a456-426614174000\")"});
    cases.push_back({ElementProperty::array({}), "[]"});
    cases.push_back({ElementProperty::property_map(PropertyMap()), "#{}"});
    cases.push_back({int_list(16), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]"});
    cases.push_back({int_list(17), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, \u2026] (17 items)"});
    cases.push_back({ElementProperty::property_map(PropertyMap{{"name", str_("x")},
                                                               {"first name", int_list(1)}}),
                     "#{name: \"x\", \"first name\": [1]}"});
    cases.push_back({ElementProperty::value_map(vm), "#{1: \"one\", k: true, \"two words\": ()}"});
    // References print just the id and without quotes, so a string id and an integer id look
    // alike. A missing id leaves the brackets empty, and an edge's label is left out.
    cases.push_back({ElementProperty::vertex_ref(PropertyMap{{"id", str_("1")}}), "v[1]"});
    cases.push_back({ElementProperty::vertex_ref(PropertyMap{{"id", ElementProperty::integer(7)}}), "v[7]"});
    cases.push_back({ElementProperty::vertex_ref(PropertyMap()), "v[]"});
    cases.push_back({ElementProperty::edge_ref(PropertyMap{{"id", str_("e9")},
                                                           {"label", str_("knows")}}),
                     "e[e9]"});
    for (const auto& c : cases) EXPECT_EQ(literal::script_literal(c.value), c.text);
    std::vector<ElementProperty> many;
    for (int i = 0; i < 18; ++i) many.push_back(ElementProperty::integer(i));
    // script_literals writes no brackets around the items. The span of 2 stays whole, while all 18
    // values, which start at 0, are cut after 15.
    EXPECT_EQ(literal::script_literals(std::span<const ElementProperty>(many.data(), 2)), "0, 1");
    EXPECT_EQ(literal::script_literals(many), "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, \u2026 (18 items)");
}
