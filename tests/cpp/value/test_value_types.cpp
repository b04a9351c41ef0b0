// The type words of stored values: type_of, flatten_union and value_type_name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/property_map.hpp"
#include "value/uuid.hpp"
#include "value/value_type.hpp"

namespace {

using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using marrowvine::value::ValueType;
namespace types = marrowvine::value::types;

// The vector is taken by value and moved on, so nested braces in the case table can build arrays
// inside arrays.
ElementProperty vt_arr(std::vector<ElementProperty> v) { return ElementProperty::array(std::move(v)); }
ElementProperty vt_i(std::int64_t v) { return ElementProperty::integer(v); }
ElementProperty vt_s(std::string_view s) { return ElementProperty::string(s); }
// Wraps a small map holding id 1 as a vertex reference, the kind of value that makes type_of come
// back empty below.
ElementProperty vt_vertex() { return ElementProperty::vertex_ref(PropertyMap({{"id", vt_i(1)}})); }

}  // namespace

TEST(ValueTypes, TypeWordsOfValues) {
  struct Case {
    ElementProperty value;
    const char* word;
  };
  // Array words come from the distinct member types in order of first appearance. One distinct
  // type stands bare, so {1, 1, 1} gives array<int64>; several are joined, so {1, "a", 1} gives
  // array<union<int64|string>>; an empty array has none and gives union<>. Null counts as a member
  // type of its own.
  const std::vector<Case> cases{
      {vt_i(5), "int64"},
      {ElementProperty::floating(5.0), "float64"},
      {vt_s("x"), "string"},
      {ElementProperty::uuid(*marrowvine::value::uuid::parse_canonical("123e4567-e89b-12d3-a456-426614174000")), "uuid"},
      {ElementProperty::null(), "null"},
      {ElementProperty::boolean(true), "boolean"},
      {ElementProperty::property_map(PropertyMap({{"a", vt_i(1)}})), "object"},
      {vt_arr({}), "array<union<>>"},
      {vt_arr({vt_i(1), ElementProperty::floating(2.5)}), "array<union<int64|float64>>"},
      {vt_arr({ElementProperty::null(), vt_i(1)}), "array<union<null|int64>>"},
      {vt_arr({vt_arr({vt_i(1)}), vt_arr({vt_s("a")})}), "array<union<array<int64>|array<string>>>"},
      {vt_arr({ElementProperty::property_map(PropertyMap({{"a", vt_i(1)}}))}), "array<object>"},
      {vt_arr({vt_i(1), vt_i(1), vt_i(1)}), "array<int64>"},
      {vt_arr({vt_i(1), vt_s("a"), vt_i(1)}), "array<union<int64|string>>"},
      {vt_arr({vt_arr({})}), "array<array<union<>>>"},
      // References have no schema type; their containers are named by kind alone.
      {vt_vertex(), "vertex"},
      {ElementProperty::edge_ref(PropertyMap({{"id", vt_i(2)}})), "edge"},
      {vt_arr({vt_i(1), vt_vertex()}), "array"},
      {ElementProperty::property_map(PropertyMap({{"e", ElementProperty::edge_ref(PropertyMap({{"id", vt_i(2)}}))}})),
       "object"},
      {vt_arr({ElementProperty::property_map(PropertyMap({{"v", vt_vertex()}}))}), "array"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed word tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(types::value_type_name(c.value), c.word) << c.word;
  // The reference sits two levels down, in a map inside an array, and still leaves the whole array
  // without a type. That is why the last row above expects plain "array" and not array<object>.
  EXPECT_FALSE(types::type_of(vt_arr({ElementProperty::property_map(PropertyMap({{"v", vt_vertex()}}))})));
}

TEST(ValueTypes, FlattenUnionSkipsRepeatsAndNesting) {
  using K = ValueType::Kind;
  // Starts with Int64 already present, so that the incoming union brings one new type, String, and
  // one repeat. The union is spliced in member by member: String is appended, Int64 is skipped,
  // and the list ends as Int64, String.
  std::vector<ValueType> members{ValueType::of(K::Int64)};
  types::flatten_union(members, ValueType::union_of({ValueType::of(K::String), ValueType::of(K::Int64)}));
  // ASSERT stops the test here on a wrong size, before the lines below index the vector.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], ValueType::of(K::Int64));
  EXPECT_EQ(members[1], ValueType::of(K::String));
  // Member order matters for equality.
  EXPECT_NE(ValueType::union_of({ValueType::of(K::Int64), ValueType::of(K::String)}),
            ValueType::union_of({ValueType::of(K::String), ValueType::of(K::Int64)}));
}
