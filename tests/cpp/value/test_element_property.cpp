/*
 * Pins down equality, hashing, debug text and map behaviour of the dynamic property value. The
 * central rule is that values which compare equal must hash equal, across insertion order of maps,
 * signed zeros, NaN forms and compressed against plain strings. The two map types are tested both
 * directly and through the conversions that choose between them by the kind of their keys. Shared
 * helpers build the property maps and compressed strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "value/element_property.hpp"
#include "value_test_values.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;
using mv::PropertyMap;
using mv::ValueMap;

using value_test::compressed_of;
using value_test::pm;

namespace {

// Too long to fit inside the 25-byte SmallString, so it must be stored elsewhere and can be
// shared, and repetitive enough to compress.
const std::string kLong = "abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc";

}  // namespace

TEST(ElementProperty, SizesStaySmall) {
  // A fixed budget: a member or alignment change that grows either type fails here before it makes
  // every stored property larger.
  EXPECT_EQ(sizeof(ElementProperty), 32u);
  EXPECT_EQ(sizeof(mv::SmallString), 25u);
}

// The expected hashes are literal constants, so a change to the algorithm, to how a kind is mixed
// in or to the order of mixing shows up even when all values still agree with each other.
TEST(ElementProperty, HashesMatchReferenceValues) {
  struct Case {
    const char* name;
    ElementProperty value;
    std::uint64_t hash;
  };
  PropertyMap ab;
  ab.insert("a", ElementProperty::integer(1));
  ab.insert("b", ElementProperty::integer(2));
  // Same entries as above in the opposite order; both maps must reach one hash because map
  // equality ignores order.
  PropertyMap ba;
  ba.insert("b", ElementProperty::integer(2));
  ba.insert("a", ElementProperty::integer(1));
  std::vector<Case> cases;
  cases.push_back({"null", ElementProperty(), 0xaf63bd4c8601b7dfULL});
  cases.push_back({"true", ElementProperty::boolean(true), 0x0835ef07b4ee54c9ULL});
  cases.push_back({"int 1", ElementProperty::integer(1), 0xccae0de7a0b8ba64ULL});
  cases.push_back({"float 1.0", ElementProperty::floating(1.0), 0x9bd0632897d8ac30ULL});
  cases.push_back({"0.0", ElementProperty::floating(0.0), 0x9c082328980934e0ULL});
  // Zero and negative zero compare equal but differ in their bits, so the hash has to fold them
  // together before it looks at the bits.
  cases.push_back({"-0.0", ElementProperty::floating(-0.0), 0x9c082328980934e0ULL});
  cases.push_back({"NaN", ElementProperty::floating(std::nan("")), 0x9bb5e62897c2c311ULL});
  // Sign and payload differ from the plain NaN above, yet the hash is the same: all NaN forms
  // count as one value.
  cases.push_back({"NaN payload", ElementProperty::floating(-std::nan("7")), 0x9bb5e62897c2c311ULL});
  cases.push_back({"\"a\"", ElementProperty::string("a"), 0xd1130e1867854ff8ULL});
  cases.push_back({"\"\"", ElementProperty::string(""), 0x082fc907b4e9a889ULL});
  cases.push_back({"{}", ElementProperty::property_map(PropertyMap()), 0xc3c5f925b1be8760ULL});
  cases.push_back({"[]", ElementProperty::array({}), 0xbf2fd77efb5a3d99ULL});
  cases.push_back({"value map {}", ElementProperty::value_map(ValueMap()), 0x75dd28cacbe114c4ULL});
  cases.push_back({"{a:1,b:2}", ElementProperty::property_map(ab), 0xeaa4ab3f533d0bcbULL});
  cases.push_back({"{b:2,a:1}", ElementProperty::property_map(ba), 0xeaa4ab3f533d0bcbULL});
  cases.push_back({"uuid 0", ElementProperty::uuid({}), 0x129d3d1e1e96bdd3ULL});
  for (const auto& c : cases) EXPECT_EQ(c.value.hash_value(), c.hash) << c.name;
}

TEST(ElementProperty, EqualityRules) {
  // Numerically equal values of different kinds stay distinct, and the hashes differ too, so 1 and
  // 1.0 can be separate map keys.
  EXPECT_NE(ElementProperty::integer(1), ElementProperty::floating(1.0));
  EXPECT_NE(ElementProperty::integer(1).hash_value(), ElementProperty::floating(1.0).hash_value());
  EXPECT_EQ(ElementProperty::floating(0.0), ElementProperty::floating(-0.0));
  // Unlike the == of the language on doubles, NaN equals NaN here; without that, a NaN key could
  // be stored in a map but not found again.
  EXPECT_EQ(ElementProperty::floating(std::nan("")), ElementProperty::floating(-std::nan("3")));
  auto arr12 = ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)});
  auto arr21 = ElementProperty::array({ElementProperty::integer(2), ElementProperty::integer(1)});
  EXPECT_NE(arr12, arr21);
  // Elements are mixed into the hash by position, in contrast to map entries, whose order must not
  // matter.
  EXPECT_NE(arr12.hash_value(), arr21.hash_value());
  auto m = pm({{"a", ElementProperty::integer(1)}});
  auto v = ElementProperty::vertex_ref(PropertyMap({{"a", ElementProperty::integer(1)}}));
  EXPECT_NE(m, v);
  // The vertex reference wraps the very same entries as the map, so only the kind can separate the
  // two hashes.
  EXPECT_NE(m.hash_value(), v.hash_value());
  EXPECT_NE(ElementProperty::string("1"), ElementProperty::integer(1));
}

TEST(ElementProperty, CompressedStringStandsForItsText) {
  auto plain = ElementProperty::string(kLong);
  auto comp = compressed_of(kLong);
  EXPECT_EQ(plain, comp);
  EXPECT_EQ(comp, plain);
  EXPECT_EQ(plain.hash_value(), comp.hash_value());
  EXPECT_EQ(comp, compressed_of(kLong));
  // as_str() gives nothing because no plain characters are stored to point at. Callers that must
  // handle both forms use text(), which decompresses.
  EXPECT_FALSE(comp.as_str().has_value());
  ASSERT_TRUE(comp.text().has_value());
  EXPECT_EQ(comp.text()->view(), kLong);
  EXPECT_EQ(comp.debug(), "\"" + kLong + "\"");
}

TEST(ElementProperty, UnreadableCompressedStringHashesAsEmptyButEqualsNothingPlain) {
  auto bad = ElementProperty::compressed(mv::CompressedText::from_parts({0xFF, 0x00}, nullptr, 5));
  // Hashing goes through the reader that falls back to empty text, while equality needs a
  // successful decode. The hash rule still holds, since unequal values are allowed to collide.
  EXPECT_EQ(bad.hash_value(), ElementProperty::string("").hash_value());
  EXPECT_NE(bad, ElementProperty::string(""));
  // This text has the claimed length of five, so a length check alone cannot reject it.
  EXPECT_NE(bad, ElementProperty::string("abcde"));
  EXPECT_EQ(bad.debug(), "\"\"");
}

TEST(ElementProperty, DebugText) {
  struct Case {
    ElementProperty value;
    std::string text;
  };
  // The label is present but null and the target end is absent; the edge text below prints null
  // for both, so it does not tell the two apart.
  PropertyMap edge;
  edge.insert("id", ElementProperty::string("7"));
  edge.insert("_from", ElementProperty::string("1"));
  edge.insert("label", ElementProperty());
  std::vector<Case> cases;
  // A quote inside a string value is written as it stands, while the same quote inside a map key,
  // in the next case, gets a backslash.
  cases.push_back({ElementProperty::string("a\"b"), "\"a\"b\""});
  cases.push_back({pm({{"a\"b", ElementProperty::integer(1)}}), "{\"a\\\"b\": 1}"});
  // A whole float prints without a decimal point, so its text is the same as that of the integer
  // 100.
  cases.push_back({ElementProperty::floating(100.0), "100"});
  cases.push_back({ElementProperty::floating(-0.0), "-0"});
  // Floats are written out in full and never in exponent form: a one followed by 300 zeros here,
  // and six zeros after the point for 1e-7 below.
  cases.push_back({ElementProperty::floating(1e300), "1" + std::string(300, '0')});
  cases.push_back({ElementProperty::floating(1e-7), "0.0000001"});
  cases.push_back({ElementProperty::floating(0.1), "0.1"});
  cases.push_back({ElementProperty::floating(2.5), "2.5"});
  cases.push_back({ElementProperty::floating(std::nan("")), "NaN"});
  cases.push_back({ElementProperty::floating(-std::numeric_limits<double>::infinity()), "-inf"});
  cases.push_back({ElementProperty::integer(-42), "-42"});
  cases.push_back({ElementProperty::edge_ref(edge), "e[\"7\"][\"1\"-null->null]"});
  cases.push_back({ElementProperty::vertex_ref(PropertyMap()), "v[null]"});
  cases.push_back({ElementProperty::array({ElementProperty::boolean(true), ElementProperty()}), "[true, null]"});
  ValueMap vm;
  vm.insert(ElementProperty::integer(1), ElementProperty::string("x"));
  cases.push_back({ElementProperty::value_map(vm), "{1: \"x\"}"});
  for (const auto& c : cases) EXPECT_EQ(c.value.debug(), c.text);
}

TEST(ElementProperty, FromEntries) {
  std::vector<std::pair<ElementProperty, ElementProperty>> p1;
  p1.emplace_back(ElementProperty::string("k"), ElementProperty::integer(1));
  EXPECT_EQ(ElementProperty::from_entries(std::move(p1)).kind(), mv::PropertyKind::PropertyMap);
  std::vector<std::pair<ElementProperty, ElementProperty>> p2;
  p2.emplace_back(ElementProperty::integer(1), ElementProperty::string("k"));
  EXPECT_EQ(ElementProperty::from_entries(std::move(p2)).kind(), mv::PropertyKind::ValueMap);
  std::vector<std::pair<ElementProperty, ElementProperty>> p3;
  // The key has string content but is stored compressed, and only plain string keys lead to a
  // property map, so the result stays a value map.
  p3.emplace_back(compressed_of(kLong), ElementProperty::integer(1));
  EXPECT_EQ(ElementProperty::from_entries(std::move(p3)).kind(), mv::PropertyKind::ValueMap);
}

TEST(ElementProperty, LongStringsAreSharedOnCopy) {
  auto a = ElementProperty::string(kLong);
  auto b = a;
  // Copies of a long string point at the same characters, which makes copying cheap; a short
  // string lives inside the object, so each copy has its own address.
  EXPECT_EQ(a.str().data(), b.str().data());
  auto s = ElementProperty::string("short");
  auto t = s;
  EXPECT_NE(s.str().data(), t.str().data());
  EXPECT_EQ(s, t);
}

TEST(PropertyMap, InsertKeepsOrderAndReturnsPrevious) {
  PropertyMap m;
  EXPECT_FALSE(m.insert("a", ElementProperty::integer(1)));
  EXPECT_FALSE(m.insert("b", ElementProperty::integer(2)));
  // Replacing a value hands back the old one and leaves the key in its first position, so the map
  // still has two entries with "a" in front.
  auto old = m.insert("a", ElementProperty::integer(3));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, ElementProperty::integer(1));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(0).key, "a");
  EXPECT_EQ(m.at(0).value, ElementProperty::integer(3));
  EXPECT_EQ(mv::text_key_hash(""), 0xaf64724c8602eb6eULL);
}

TEST(PropertyMap, RemoveAndInsertAtKeepOrderAcrossIndexThreshold) {
  // One size falls on each side of the point where the map begins to use an index, so that both
  // ways of looking up a key go through the same steps.
  for (int n : {3, 20}) {
    PropertyMap m;
    for (int i = 0; i < n; ++i) m.insert(std::to_string(i), ElementProperty::integer(i));
    // Removal has to close the gap by shifting. Moving the last entry into the hole would put "19"
    // at position 1 in the larger map.
    m.remove("1");
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n - 1));
    EXPECT_EQ(m.at(0).key, "0");
    EXPECT_EQ(m.at(1).key, "2");
    // Entries after the removed one have moved down by one position, so a lookup succeeds here
    // only if stored positions were adjusted too.
    for (int i = 0; i < n; ++i) EXPECT_EQ(m.get(std::to_string(i)) != nullptr, i != 1) << i;
    // Putting the key back at position 1 moves the later entries up again, and the loop below
    // checks both the order and the lookups.
    m.insert_at(1, "1", ElementProperty::integer(1));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(m.at(static_cast<std::size_t>(i)).key, std::to_string(i));
      ASSERT_NE(m.get(std::to_string(i)), nullptr);
      EXPECT_EQ(*m.get(std::to_string(i)), ElementProperty::integer(i));
    }
  }
}

TEST(ValueMap, KeysAndConversion) {
  ValueMap m;
  m.insert(ElementProperty::integer(1), ElementProperty::string("i"));
  m.insert(ElementProperty::floating(1.0), ElementProperty::string("f"));
  EXPECT_EQ(m.size(), 2u);

  ValueMap strs;
  strs.insert(ElementProperty::string("x"), ElementProperty::integer(1));
  strs.insert(ElementProperty::string("y"), ElementProperty::integer(2));
  // Conversion gives a property map only if all keys are plain strings. One integer key keeps the
  // value map, and an empty map counts as a property map.
  EXPECT_EQ(std::move(strs).into_property().kind(), mv::PropertyKind::PropertyMap);
  ValueMap mixed;
  mixed.insert(ElementProperty::string("x"), ElementProperty::integer(1));
  mixed.insert(ElementProperty::integer(1), ElementProperty::integer(2));
  EXPECT_EQ(std::move(mixed).into_property().kind(), mv::PropertyKind::ValueMap);
  EXPECT_EQ(ValueMap().into_property().kind(), mv::PropertyKind::PropertyMap);

  ValueMap comp;
  comp.insert(compressed_of(kLong), ElementProperty::integer(1));
  // get_str() matches plain string keys only, while get() compares by value and therefore finds
  // the compressed key through its text.
  EXPECT_EQ(comp.get_str(kLong), nullptr);
  EXPECT_NE(comp.get(ElementProperty::string(kLong)), nullptr);
  // A plain key that equals a stored compressed key keeps the stored key.
  comp.insert(ElementProperty::string(kLong), ElementProperty::integer(2));
  EXPECT_EQ(comp.size(), 1u);
  EXPECT_TRUE(comp.at(0).key.is_compressed());
  EXPECT_EQ(std::move(comp).into_property().kind(), mv::PropertyKind::ValueMap);
}

TEST(ValueMap, EqualityIgnoresOrder) {
  ValueMap a, b;
  // Filled upwards here and downwards below, so no more than the order differs between the two
  // maps.
  for (int i = 0; i < 12; ++i) a.insert(ElementProperty::integer(i), ElementProperty::integer(i * 2));
  for (int i = 11; i >= 0; --i) b.insert(ElementProperty::integer(i), ElementProperty::integer(i * 2));
  EXPECT_EQ(a, b);
  EXPECT_EQ(ElementProperty::value_map(a).hash_value(), ElementProperty::value_map(b).hash_value());
  b.insert(ElementProperty::integer(99), ElementProperty());
  EXPECT_NE(a, b);
}

namespace {

// A schema that writes its own document.
struct DocumentSchema {
  // Any type with a to_value() like this one should be accepted by ElementProperty::from(), which
  // must return that document unchanged.
  ElementProperty to_value() const { return pm({{"$schema", ElementProperty::string("x")}, {"mode", ElementProperty::string("open")}}); }
};

}  // namespace

TEST(ElementProperty, FromGraphSchema) {
  EXPECT_EQ(ElementProperty::from(DocumentSchema{}), DocumentSchema{}.to_value());
}
