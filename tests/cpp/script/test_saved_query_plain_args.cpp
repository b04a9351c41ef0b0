// Saved-query arguments bound as they are: every value the parameter's schema admits unchanged
// must be what the general binding (to a graph value, coerced and checked, and back) gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lang/display_text.hpp"
#include "lang/map.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/saved_query/plain_args.hpp"
#include "script/saved_query/saved_queries.hpp"
#include "script/tokens/uuid.hpp"
#include "script_values.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"
#include "value/uuid.hpp"

namespace marrowvine::script::saved_query {
namespace {

using lang::ScriptValue;
using lang::ValueKind;
using namespace test_values;

// Holds a shortcut to the route it replaces: PlainSchema::admits says whether a value may be bound
// untouched, and for each value it admits the general binding must accept that value and give back
// an identical one. A JSON declaration becomes a QueryParam here, bound_generally takes the long
// route, and identical compares the outcome with the input. The first test crosses kSchemas with
// values() at two depths but skips what is not admitted, so a shortcut taken too rarely would go
// unnoticed there. The second test closes that gap with exact yes or no answers.
QueryParam plain_param(const std::string& json) {
    auto doc = value::read_json(json, 16);
    EXPECT_TRUE(doc.has_value()) << json;
    auto param = parse_param("p", value::physical::lift_untyped(std::move(*doc)));
    EXPECT_TRUE(param.has_value()) << json << ": " << (param ? "" : param.error().message());
    return std::move(*param);
}

// The same value all the way down: kinds, float bits, texts, items, keys.
bool identical(const ScriptValue& a, const ScriptValue& b) {
    // Checked first so that integer 3 and float 3.0 count as different, and so that the accessors
    // below fit both values.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Unit: return true;
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::Int: return a.as_int() == b.as_int();
        case ValueKind::Float:
            // Comparing bits separates 0.0 from -0.0 and lets a NaN equal itself; the == operator
            // would give the opposite answer in both cases.
            return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
        case ValueKind::String: return a.as_string() == b.as_string();
        case ValueKind::Array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            // The loop below indexes y by the length of x, so the sizes must agree first.
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!identical(x[i], y[i])) return false;
            return true;
        }
        case ValueKind::Map: {
            const auto& x = a.as_map();
            const auto& y = b.as_map();
            if (x.size() != y.size()) return false;
            // Entries are paired by position and only i is tested for the end. The size check
            // above keeps j in range, and two maps match only if they also iterate in the same key
            // order.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !identical(i->second, j->second)) return false;
            return true;
        }
        case ValueKind::Custom: {
            // The cast gives null for any other custom type, so two custom values match only when
            // both are uuids.
            const auto* u = a.try_cast<tokens::uuid::ScriptUuid>();
            const auto* v = b.try_cast<tokens::uuid::ScriptUuid>();
            return u && v && *u == *v;
        }
        // A kind with no case above is unequal even to itself. If admits ever let one through, the
        // comparison would fail rather than pass unexamined.
        default: return false;
    }
}

// The argument as the general binding makes it; none when it refuses it.
std::optional<ScriptValue> bound_generally(const QueryParam& param, const ScriptValue& given, std::uint64_t depth) {
    // Three stages: into a graph value within the depth bound, through the schema check, which may
    // also change the value, and back to a script value. A refusal in either of the first two ends
    // in nullopt. With "number", integer 7 comes back as float 7.0, which is why admits has to
    // decline it.
    auto converted = dynamic::convert_bounded(given, depth);
    if (!converted) return std::nullopt;
    auto checked = saved_query::check_value("q", "p", param, std::move(*converted));
    if (!checked) return std::nullopt;
    return dynamic::element_property_to_dynamic(std::move(*checked));
}

ScriptValue flt(double d) { return ScriptValue::floating(d); }
ScriptValue uuid_value() {
    return ScriptValue::custom(tokens::uuid::ScriptUuid{*value::uuid::parse_canonical("123e4567-e89b-12d3-a456-426614174000")});
}
// Each range is an offset and a length into chars. Over "1,2,3" the ranges {0,1}, {2,1}, {4,1}
// pick "1", "2" and "3" and leave out the commas.
ScriptValue pieces(std::string_view chars, std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    return ScriptValue::string_pieces(chars, ranges);
}
// Wraps the integer 1 in the given number of arrays: nested(3) is [[[1]]], and nested(0) would be
// the bare 1.
ScriptValue nested(int levels) {
    ScriptValue v = num(1);
    for (int i = 0; i < levels; ++i) v = arr({v});
    return v;
}

// Declarations come in two forms, a bare type name as a JSON string and an object with a "schema"
// member. No entry says what it admits, so a new one can be added without working out expected
// answers; the first test derives them from the general route.
const std::vector<std::string> kSchemas = {
    R"("array")", R"("string")", R"("integer")", R"("number")", R"("boolean")", R"("object")", R"("null")",
    R"("uuid")",
    R"({"schema": {}})",
    R"({"schema": {"type": ["integer", "null"]}})",
    R"({"schema": {"type": ["number", "integer"]}})",
    R"({"schema": {"type": ["string", "array", "object"]}})",
    R"({"schema": {"type": "array", "items": {"type": "string"}}})",
    R"({"schema": {"type": "array", "items": {"type": "number"}}})",
    R"({"schema": {"type": "array", "items": {"type": "integer"}}})",
    R"({"schema": {"type": "array", "items": {"type": "string", "format": "uuid"}}})",
    R"({"schema": {"type": "array", "items": {"type": "array", "items": {"type": "integer"}}}})",
    R"({"schema": {"type": "array", "items": {}}})",
    R"({"schema": {"items": {"type": "number"}}})",
    R"({"schema": {"type": "array", "minItems": 1}})",
    R"({"schema": {"type": "array", "maxItems": 1}})",
    R"({"schema": {"type": "string", "maxLength": 2}})",
    R"({"schema": {"type": "string", "pattern": "^a"}})",
    R"({"schema": {"type": "integer", "minimum": 0}})",
    R"({"schema": {"type": "number", "enum": [1, 2.5]}})",
    R"({"schema": {"type": "object", "properties": {"a": {"type": "number"}}}})",
    R"({"schema": {"type": "object", "required": ["a"]}})",
    R"({"schema": {"type": "object", "additionalProperties": false}})",
    R"({"schema": {"type": "object", "additionalProperties": true}})",
    R"({"schema": {"anyOf": [{"type": "string"}, {"type": "integer"}]}})",
    R"({"schema": {"type": "string", "title": "t", "description": "d"}})",
};

// Inputs picked for the places where a conversion could alter a value: signed zeros, NaN, a float
// with a whole value, an integer too large for a double to hold exactly, a string with an embedded
// NUL (hence the explicit length 3), and one uuid both as text and as a custom value. The nested
// arrays lie on both sides of the depths used below: nested(3) and nested(4) straddle 3, while
// nested(40) exceeds 3 but stays under 64.
std::vector<ScriptValue> values() {
    lang::ScriptObjectMap with_cell;
    // A shared cell inside a map, the counterpart of the array in the list below that holds one.
    with_cell.insert_or_assign("a", ScriptValue::shared_cell(num(1)));
    return {
        ScriptValue(), ScriptValue::boolean(true), num(0), num(-5), num(std::numeric_limits<std::int64_t>::max()),
        num(std::int64_t{1} << 60), flt(1.5), flt(0.0), flt(-0.0), flt(NAN), flt(-INFINITY), flt(3.0),
        str(""), str("abc"), str(std::string("a\0b", 3)), str("\xc3\xbc\xf0\x9f\x98\x80"),
        str("123e4567-e89b-12d3-a456-426614174000"), uuid_value(),
        arr({}), pieces("ab", {{0, 1}, {1, 1}}), arr({str("a"), str("b")}), arr({str("a"), num(1)}),
        arr({num(1), num(2)}), arr({flt(1.5), flt(2.0)}), arr({flt(-0.0)}), arr({arr({num(1)}), arr({num(2)})}),
        arr({arr({num(1), str("x")})}), arr({ScriptValue(), str("a")}), arr({uuid_value()}),
        arr({str("123e4567-e89b-12d3-a456-426614174000")}), arr({ScriptValue::shared_cell(num(1))}),
        arr({ScriptValue::character(U'c')}), nested(3), nested(4), nested(40),
        map({}), map({{"a", num(1)}}), map({{"a", flt(-0.0)}}), map({{"a", arr({num(1), str("b")})}}),
        map({{"b", uuid_value()}, {"a", map({{"c", ScriptValue()}})}}), std::move(with_cell).into_value(),
        ScriptValue::character(U'c'), ScriptValue::range(1, 3, false), ScriptValue::shared_cell(num(1)),
    };
}

TEST(SavedQueryPlainArgs, WhatIsBoundAsItIsIsWhatTheGeneralBindingGives) {
    const auto given = values();
    int admitted = 0;
    // The small bound makes the depth limit matter for the nested values; the large one leaves the
    // schema to decide.
    for (const std::uint64_t depth : {std::uint64_t{3}, std::uint64_t{64}}) {
        for (const std::string& schema : kSchemas) {
            const QueryParam param = plain_param(schema);
            const PlainSchema plain(param.schema);
            for (const ScriptValue& v : given) {
                // Declining is no error, since the value then takes the general route; only
                // admitted values carry an obligation.
                if (!plain.admits(v, depth)) continue;
                ++admitted;
                const auto general = bound_generally(param, v, depth);
                // ASSERT rather than EXPECT, because the next check dereferences general.
                ASSERT_TRUE(general.has_value()) << schema << " refuses " << lang::debug_text(v) << " at depth " << depth;
                EXPECT_TRUE(identical(*general, v))
                    << schema << ": " << lang::debug_text(v) << " becomes " << lang::debug_text(*general);
            }
        }
    }
    // Without this the test would pass if admits declined everything and no comparison ever ran.
    EXPECT_GT(admitted, 0);
}

// The common declarations bind their plain values directly; the ones a coercion or a check
// decides take the general route.
TEST(SavedQueryPlainArgs, WhichValuesAreBoundAsTheyAre) {
    struct Case {
        std::string schema;
        ScriptValue value;
        // The answer expected from admits. False does not mean the value is refused, only that the
        // general route decides.
        bool direct;
    };
    // Several rows decline values that would satisfy the schema: one item under maxItems 5, or a
    // map holding only "b" where just "a" has a declared type. There the presence of the keyword
    // is enough. The array rows show that one unsuitable item, such as the integer in ["a", 1],
    // sends the whole array the other way.
    const std::vector<Case> cases = {
        {R"("array")", pieces("1,2,3", {{0, 1}, {2, 1}, {4, 1}}), true},
        {R"("array")", arr({num(1), arr({str("a"), ScriptValue()}), map({{"k", uuid_value()}})}), true},
        {R"("string")", str("abc"), true},
        {R"("integer")", num(7), true},
        {R"("number")", flt(7.5), true},
        {R"("number")", num(7), false},  // made a float
        {R"("number")", flt(-0.0), false},
        {R"("boolean")", ScriptValue::boolean(false), true},
        {R"("object")", map({{"a", arr({num(1), str("b")})}}), true},
        {R"("uuid")", str("123e4567-e89b-12d3-a456-426614174000"), false},  // made a uuid
        {R"({"schema": {}})", uuid_value(), true},
        {R"({"schema": {"type": "array", "items": {"type": "string"}}})", arr({str("a"), str("b")}), true},
        {R"({"schema": {"type": "array", "items": {"type": "string"}}})", arr({str("a"), num(1)}), false},
        {R"({"schema": {"type": "array", "items": {"type": "number"}}})", arr({num(1)}), false},
        {R"({"schema": {"type": "array", "maxItems": 5}})", arr({num(1)}), false},
        {R"({"schema": {"type": "object", "properties": {"a": {"type": "number"}}}})", map({{"b", num(1)}}), false},
        {R"("string")", num(1), false},  // refused, by the general route
        {R"("array")", arr({ScriptValue::character(U'c')}), false},
        {R"("array")", arr({ScriptValue::shared_cell(num(1))}), false},
    };
    // Depth 64 is far beyond the nesting of these values, so it plays no part in the answers.
    for (const Case& c : cases)
        EXPECT_EQ(PlainSchema(plain_param(c.schema).schema).admits(c.value, 64), c.direct)
            << c.schema << " " << lang::debug_text(c.value);
    // Past the depth bound: left to the route that refuses it.
    EXPECT_TRUE(PlainSchema(plain_param(R"("array")").schema).admits(nested(3), 3));
    // Together with the line above this fixes the bound as inclusive: at depth 3, three nested
    // arrays are admitted and four are not.
    EXPECT_FALSE(PlainSchema(plain_param(R"("array")").schema).admits(nested(4), 3));
}

}  // namespace
}  // namespace marrowvine::script::saved_query
