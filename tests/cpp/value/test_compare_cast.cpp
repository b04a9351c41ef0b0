/*
 * Pins down three operations on property values: the ordering used for sorting, which places
 * values of different kinds, the scalar comparison, which may give no answer, and casting. The
 * helper cmp reduces an ordering to -1, 0 or 1, and cast_text turns a cast's value or error into
 * one text, so that expectations can be written as plain numbers and strings. The cast table
 * collects its cases first and checks them in one loop at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "value/cast.hpp"
#include "value/compare.hpp"
#include "value/scalar.hpp"
#include "value_test_values.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;
using mv::PropertyMap;
using mv::ValueType;
using K = mv::ValueType::Kind;

using value_test::compressed_of;
using value_test::pm;

namespace {

// The ordering result is folded to three fixed numbers so that EXPECT_EQ can compare it and print
// it.
int cmp(const ElementProperty& a, const ElementProperty& b) {
  auto c = mv::compare_element_property(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The prefix keeps a successful cast apart from a failed one. Strings show up in quotes after
// "ok:", so the number 5 and the text "5" also stay distinct.
std::string cast_text(const ElementProperty& v, const ValueType& t) {
  auto r = mv::cast_property(v, t);
  if (r) return "ok:" + r->debug();
  return "err:" + r.error()->message();
}

// Used both as plain and as compressed text, to show that the two forms order alike.
const std::string kAbc(60, 'a');

}  // namespace

TEST(Ordering, KindsSortInTheirPlaces) {
  std::vector<ElementProperty> values = {
      ElementProperty::boolean(true), ElementProperty(), ElementProperty::string("b"), ElementProperty::integer(2),
      ElementProperty::array({ElementProperty::integer(1)}), compressed_of(kAbc), ElementProperty::floating(1.5),
      pm({{"k", ElementProperty::integer(1)}})};
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return cmp(a, b) < 0; });
  std::vector<std::string> got;
  for (const auto& v : values) got.push_back(v.debug());
  // Integers and floats share one place and sort by value, hence 1.5 before 2. Compressed text
  // likewise sorts among the plain strings by its content.
  std::vector<std::string> want = {"null", "true", "1.5", "2", "\"" + kAbc + "\"", "\"b\"", "[1]", "{\"k\": 1}"};
  EXPECT_EQ(got, want);
}

TEST(Ordering, Cases) {
  auto arr = [](std::initializer_list<std::int64_t> xs) {
    mv::PropertyArray a;
    for (auto x : xs) a.push_back(ElementProperty::integer(x));
    return ElementProperty::array(std::move(a));
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(cmp(ElementProperty::integer(1), ElementProperty::floating(1.0)), 0);
  // NaN needs a fixed place for sorting to work: it stands above infinity and is level with
  // itself.
  EXPECT_EQ(cmp(ElementProperty::floating(nan), ElementProperty::floating(inf)), 1);
  EXPECT_EQ(cmp(ElementProperty::floating(nan), ElementProperty::floating(nan)), 0);
  EXPECT_EQ(cmp(ElementProperty::floating(-0.0), ElementProperty::floating(0.0)), 0);
  // When one array is a prefix of the other, the shorter one comes first.
  EXPECT_EQ(cmp(arr({1, 2}), arr({1, 2, 0})), -1);
  // The first differing element decides before length does: 2 against 1 at the second place
  // outweighs the longer right side.
  EXPECT_EQ(cmp(arr({1, 2}), arr({1, 1, 9})), 1);
  EXPECT_EQ(cmp(arr({}), arr({0})), -1);
  EXPECT_EQ(cmp(pm({{"a", ElementProperty::integer(1)}}),
                pm({{"a", ElementProperty::integer(1)}, {"b", ElementProperty::integer(0)}})), -1);
  // Keys are compared before values, so a before b decides, although 2 is greater than 1.
  EXPECT_EQ(cmp(pm({{"a", ElementProperty::integer(2)}}), pm({{"b", ElementProperty::integer(1)}})), -1);
  // The same entries in another order do not compare equal, so maps are compared in sequence and
  // not as sets.
  EXPECT_EQ(cmp(pm({{"a", ElementProperty::integer(1)}, {"b", ElementProperty::integer(2)}}),
                pm({{"b", ElementProperty::integer(2)}, {"a", ElementProperty::integer(1)}})), -1);
  // The ids decide here. Compared as ordinary maps, the key z against a would put the first
  // reference last.
  auto v1 = ElementProperty::vertex_ref(PropertyMap({{"z", ElementProperty::integer(9)}, {"id", ElementProperty::string("1")}}));
  auto v2 = ElementProperty::vertex_ref(PropertyMap({{"a", ElementProperty::integer(0)}, {"id", ElementProperty::string("2")}}));
  EXPECT_EQ(cmp(v1, v2), -1);
  mv::ValueMap vm;
  vm.insert(ElementProperty::integer(1), ElementProperty());
  // Between a value map and a property map the kind decides and the contents play no part; a
  // vertex reference ranks above both.
  EXPECT_EQ(cmp(ElementProperty::value_map(vm), pm({{"zz", ElementProperty()}})), 1);
  EXPECT_EQ(cmp(ElementProperty::value_map(vm), v1), -1);
  EXPECT_EQ(cmp(ElementProperty::string(kAbc), compressed_of(kAbc)), 0);
  auto bad = ElementProperty::compressed(mv::CompressedText::from_parts({0xF0}, nullptr, 3));
  EXPECT_EQ(cmp(bad, ElementProperty::string("")), 0);
  EXPECT_EQ(cmp(bad, ElementProperty::string("a")), -1);
  EXPECT_NE(bad, ElementProperty::string("abcd"));
}

TEST(Ordering, MixedNumbersFormAConsistentTotalOrderBeyond2Pow53) {
  std::vector<ElementProperty> values;
  // From 2^53 = 9007199254740992 on, a double can no longer hold each integer: base + 1 rounds to
  // base, and base + 3 rounds to base + 4. The integers and floats pushed below therefore differ
  // in places where converting to double would make them look equal.
  const std::int64_t base = std::int64_t{1} << 53;
  for (std::int64_t d = -3; d <= 3; ++d) {
    values.push_back(ElementProperty::integer(base + d));
    values.push_back(ElementProperty::floating(static_cast<double>(base + d)));
  }
  values.push_back(ElementProperty::integer(std::numeric_limits<std::int64_t>::max()));
  // This is 2^63, one above the largest int64. Converted to double, that integer would round up to
  // the same number.
  values.push_back(ElementProperty::floating(9223372036854775808.0));
  values.push_back(ElementProperty::floating(std::nan("")));
  // The fixed seed makes the shuffles repeat from run to run.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::shuffle(values.begin(), values.end(), rng);
    // A comparison that contradicts itself could give a badly ordered result for some starting
    // orders, which is why many shuffles are sorted and each neighbouring pair is checked.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return cmp(a, b) < 0; });
    for (std::size_t i = 0; i + 1 < values.size(); ++i) EXPECT_LE(cmp(values[i], values[i + 1]), 0);
  }
  // Transitivity over every triple.
  for (const auto& a : values)
    for (const auto& b : values)
      for (const auto& c : values)
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
          EXPECT_LE(cmp(a, c), 0);
        }
  // Comparing these two as doubles would give 0, so the result 1 shows that the integer's exact
  // value is used.
  EXPECT_EQ(cmp(ElementProperty::integer(base + 1), ElementProperty::floating(static_cast<double>(base))), 1);
}

TEST(ScalarCompare, PartialOrder) {
  using mv::scalar::compare_scalars;
  // No answer is something other than equal: two nulls, values of different kinds, arrays and NaN
  // are all left uncompared, even an array against itself. The ordering above, in contrast, places
  // NaN and nulls.
  EXPECT_FALSE(compare_scalars(ElementProperty(), ElementProperty()));
  EXPECT_FALSE(compare_scalars(ElementProperty::integer(1), ElementProperty::string("1")));
  auto one = ElementProperty::array({ElementProperty::integer(1)});
  EXPECT_FALSE(compare_scalars(one, one));
  EXPECT_FALSE(compare_scalars(ElementProperty::floating(std::nan("")), ElementProperty::integer(1)));
  // The result must be dereferenced, because an engaged optional would pass EXPECT_TRUE whatever
  // ordering it holds.
  EXPECT_TRUE(*compare_scalars(ElementProperty::integer(1), ElementProperty::floating(1.0)) == 0);
  EXPECT_TRUE(*compare_scalars(ElementProperty::boolean(false), ElementProperty::boolean(true)) < 0);
  EXPECT_TRUE(*compare_scalars(ElementProperty::string("a"), compressed_of(kAbc)) < 0);
}

TEST(Cast, Table) {
  auto T = [](K k) { return ValueType::of(k); };
  struct Case {
    ElementProperty v;
    ValueType t;
    std::string want;
  };
  std::vector<Case> cases;
  // Null passes through before the target is looked at, so it even succeeds for array and union
  // targets, which are refused for the other values further down.
  cases.push_back({ElementProperty(), ValueType::array_of(T(K::String)), "ok:null"});
  cases.push_back({ElementProperty(), ValueType::union_of({T(K::Int64)}), "ok:null"});
  // The words for booleans are matched by exact case.
  cases.push_back({ElementProperty::string("TRUE"), T(K::Boolean),
                   "err:Cast exception: expected type [boolean], got type 'string'"});
  cases.push_back({ElementProperty::string("true"), T(K::Boolean), "ok:true"});
  cases.push_back({ElementProperty::integer(2), T(K::Boolean), "err:Cast exception: expected type [boolean], got type 'int64'"});
  // Negative zero counts as zero and so becomes false, while the integer 2 is refused instead of
  // becoming true.
  cases.push_back({ElementProperty::floating(-0.0), T(K::Boolean), "ok:false"});
  cases.push_back({ElementProperty::string("+5"), T(K::Int64), "ok:5"});
  cases.push_back({ElementProperty::string("-0"), T(K::Int64), "ok:0"});
  // Integer text must be a whole number in full: blanks, a decimal point, an exponent or a sign
  // without digits are refused, and so is 2^63, which is one too large.
  for (const char* bad : {" 5", "5.0", "1e3", "", "-", "9223372036854775808"})
    cases.push_back({ElementProperty::string(bad), T(K::Int64), "err:Cast exception: expected type [int64], got type 'string'"});
  cases.push_back({ElementProperty::string("-9223372036854775808"), T(K::Int64), "ok:-9223372036854775808"});
  // A float converts only if nothing is lost: 3.0 passes and 3.5 is refused rather than rounded.
  cases.push_back({ElementProperty::floating(3.0), T(K::Int64), "ok:3"});
  cases.push_back({ElementProperty::floating(3.5), T(K::Int64), "err:Cast exception: expected type [int64], got type 'float64'"});
  // The limits are not symmetric: -2^63 is a valid int64 and can be held exactly by a double,
  // whereas 2^63 is out of range.
  cases.push_back({ElementProperty::floating(-9223372036854775808.0), T(K::Int64), "ok:-9223372036854775808"});
  cases.push_back({ElementProperty::floating(9223372036854775808.0), T(K::Int64),
                   "err:Cast exception: expected type [int64], got type 'float64'"});
  cases.push_back({ElementProperty::floating(std::nan("")), T(K::Int64),
                   "err:Cast exception: expected type [int64], got type 'float64'"});
  // Float text that is too large becomes infinity and not an error, unlike integer text out of
  // range.
  cases.push_back({ElementProperty::string("1e400"), T(K::Float64), "ok:inf"});
  cases.push_back({ElementProperty::string("-0"), T(K::Float64), "ok:0"});
  cases.push_back({ElementProperty::string(".5"), T(K::Float64), "ok:0.5"});
  cases.push_back({ElementProperty::string("NaN"), T(K::Float64), "ok:NaN"});
  cases.push_back({ElementProperty::string("INF"), T(K::Float64), "ok:inf"});
  // Hexadecimal text is refused, although strtod would accept it as 16.
  cases.push_back({ElementProperty::string("0x10"), T(K::Float64), "err:Cast exception: expected type [float64], got type 'string'"});
  cases.push_back({ElementProperty::integer(7), T(K::Float64), "ok:7"});
  // A float with a whole value is written without a decimal point.
  cases.push_back({ElementProperty::floating(1.0), T(K::String), "ok:\"1\""});
  cases.push_back({ElementProperty::integer(12), T(K::String), "ok:\"12\""});
  // The two numbers are the high and the low half, so 255 shows up as ff at the very end.
  cases.push_back({ElementProperty::uuid({0, 255}), T(K::String), "ok:\"00000000-0000-0000-0000-0000000000ff\""});
  // Upper-case digits are refused; the same text in lower case is accepted in the next case.
  cases.push_back({ElementProperty::string("00000000-0000-0000-0000-0000000000FF"), T(K::Uuid),
                   "err:Cast exception: expected type [uuid], got type 'string'"});
  cases.push_back({ElementProperty::string("00000000-0000-0000-0000-0000000000ff"), T(K::Uuid),
                   "ok:00000000-0000-0000-0000-0000000000ff"});
  cases.push_back({compressed_of(std::string(40, '4')), T(K::String), "ok:\"" + std::string(40, '4') + "\""});
  cases.push_back({ElementProperty::array({ElementProperty::integer(1)}), T(K::String),
                   "err:Cast exception: expected type [string], got type 'array<int64>'"});
  // Even a value that already has the requested array type is refused, and with another message
  // than a failed conversion: the target itself is unsupported.
  cases.push_back({ElementProperty::array({ElementProperty::integer(1)}), ValueType::array_of(T(K::Int64)),
                   "err:Unsupported cast target 'array<int64>'"});
  cases.push_back({ElementProperty::integer(1), ValueType::union_of({T(K::Int64), T(K::String)}),
                   "err:Unsupported cast target 'union<int64|string>'"});
  cases.push_back({ElementProperty::integer(1), T(K::Null), "err:Cast exception: expected type [null], got type 'int64'"});
  // Value and target are printed on failure, since a mismatch in a loop would otherwise not show
  // which case it came from.
  for (const auto& c : cases) EXPECT_EQ(cast_text(c.v, c.t), c.want) << c.v.debug() << " -> " << c.t.display();
}

// The error is nested: the traverser error wraps a value error, which wraps the cast exception.
// Each layer is checked with ASSERT before it is dereferenced.
TEST(Cast, FailureCarriesAPreview) {
  auto err = mv::cast_failure(ElementProperty::string("x"), ValueType::of(K::Int64));
  const auto* ve = err->as<marrowvine::error::TraverserError::ValueError>();
  ASSERT_NE(ve, nullptr);
  const auto* ce = ve->error.as<marrowvine::error::value_error::CastException>();
  ASSERT_NE(ce, nullptr);
  ASSERT_TRUE(ce->value.has_value());
  // The preview is the display form of the value, so the string keeps its quotes.
  EXPECT_EQ(*ce->value, "\"x\"");
}
