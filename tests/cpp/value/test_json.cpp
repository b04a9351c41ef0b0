/*
 * Checks JSON in both directions: writing property values and physical values as text, and reading
 * text or an already parsed document back. Property values are written in compact, display or
 * tagged form, or are lowered to PhysicalValue for the general writer. The reader yields a
 * PhysicalValue, which lift_untyped turns into a property value without interpreting type tags.
 * The writers differ on purpose-built details such as float form and control escapes, so expected
 * strings from one do not carry over to another. Failures come back as error values whose texts
 * are pinned here, with byte offsets for the reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "value/json_reader.hpp"
#include "value/physical.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;
using mv::PhysicalValue;
using mv::PropertyMap;

namespace {

// Writes a property value in the compact form. A refusal records a test failure and returns an
// empty string, so the caller's comparison still runs.
std::string compact(const ElementProperty& v) {
  auto r = mv::physical::to_json_text(v);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::string();
}

// Uses the general writer on a physical value, which formats floats and some escapes differently
// from compact.
std::string general(const PhysicalValue& v) {
  std::string out;
  EXPECT_TRUE(mv::physical::serialize(v, out).has_value());
  return out;
}

// Folds success and failure into one string, so a table row can state either "ok" or the full
// error text.
std::string error_text(std::string_view json, std::size_t limit = 128) {
  auto r = mv::read_json(json, limit);
  if (r) return "ok";
  return r.error().to_string();
}

}  // namespace

TEST(JsonWriter, CompactText) {
  mv::ValueMap vm;
  vm.insert(ElementProperty::integer(1), ElementProperty::string("a"));
  PropertyMap typed;
  typed.insert("@type", ElementProperty::string("x"));
  struct Case {
    ElementProperty v;
    std::string text;
  };
  std::vector<Case> cases;
  // Floats keep a fraction in compact text, so 3.0 is not written as the integer 3, and negative
  // zero keeps its sign. Large values are written without an exponent: 1e300 is a 1, 300 zeros and
  // ".0".
  cases.push_back({ElementProperty::floating(-0.0), "-0.0"});
  cases.push_back({ElementProperty::floating(3.0), "3.0"});
  cases.push_back({ElementProperty::floating(1e300), "1" + std::string(300, '0') + ".0"});
  cases.push_back({ElementProperty::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"});
  // A ValueMap can have keys that are not strings, so it is written as a tagged flat list of
  // alternating keys and values: 1 mapped to "a" becomes [1,"a"].
  cases.push_back({ElementProperty::value_map(mv::ValueMap()), "{\"@type\":\"g:Map\",\"@value\":[]}"});
  cases.push_back({ElementProperty::value_map(vm), "{\"@type\":\"g:Map\",\"@value\":[1,\"a\"]}"});
  // A user key named "@type" passes through unchanged here; only the tagged form wraps such a map.
  cases.push_back({ElementProperty::property_map(typed), "{\"@type\":\"x\"}"});
  cases.push_back({ElementProperty::uuid({0, 1}), "\"00000000-0000-0000-0000-000000000001\""});
  cases.push_back({ElementProperty::string("a/b\x01\b\f\t\n\r\"\\\x7f"), "\"a/b\\u0001\\u0008\\u000c\\t\\n\\r\\\"\\\\\x7f\""});
  cases.push_back({ElementProperty::array({ElementProperty(), ElementProperty::boolean(false)}), "[null,false]"});
  for (const auto& c : cases) EXPECT_EQ(compact(c.v), c.text);
}

TEST(JsonWriter, NonFiniteFloatsAreRefused) {
  auto nan = ElementProperty::floating(std::nan(""));
  auto r = mv::physical::to_json_text(nan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "non-finite float (NaN) cannot be represented in JSON");
  // Display text never reports failure to its caller. A NaN on its own prints as "NaN", but an
  // array holding a non-finite float shows the writer's error message in place of the array.
  EXPECT_EQ(mv::physical::to_display_text(nan).view(), "NaN");
  auto arr = ElementProperty::array({ElementProperty::floating(-std::numeric_limits<double>::infinity())});
  EXPECT_EQ(mv::physical::to_display_text(arr).view(), "non-finite float (-inf) cannot be represented in JSON");
  std::string out;
  // The general writer refuses the same value, but its message does not name the offending number.
  EXPECT_EQ(mv::physical::serialize(mv::physical::lower(arr), out).error().message,
            "non-finite float cannot be represented in JSON");
}

TEST(JsonWriter, DisplayText) {
  PropertyMap v;
  // Display of a vertex or edge uses only its "id" entry, wherever it stands in the map; name and
  // _from are ignored. Without an id the brackets stay empty, as in "v[]". Strings are shown
  // without quotes or escapes.
  v.insert("name", ElementProperty::string("x"));
  v.insert("id", ElementProperty::integer(7));
  PropertyMap e;
  e.insert("id", ElementProperty::integer(3));
  e.insert("_from", ElementProperty::string("1"));
  EXPECT_EQ(mv::physical::to_display_text(ElementProperty::vertex_ref(v)).view(), "v[7]");
  EXPECT_EQ(mv::physical::to_display_text(ElementProperty::edge_ref(e)).view(), "e[3]");
  EXPECT_EQ(mv::physical::to_display_text(ElementProperty::vertex_ref(PropertyMap())).view(), "v[]");
  EXPECT_EQ(mv::physical::to_display_text(ElementProperty::string("a\"b")).view(), "a\"b");
  EXPECT_EQ(mv::physical::to_display_text(ElementProperty::floating(2.0)).view(), "2.0");
  EXPECT_EQ(mv::physical::to_display_text(ElementProperty()).view(), "null");
}

TEST(JsonWriter, GeneralWriterFormsAndTaggedForm) {
  EXPECT_EQ(general(PhysicalValue::floating(1e300)), "1e+300");
  EXPECT_EQ(general(PhysicalValue::floating(1e16)), "1e+16");
  EXPECT_EQ(general(PhysicalValue::floating(0.0)), "0.0");
  EXPECT_EQ(general(PhysicalValue::string(mv::PhysText::borrowed("\b\x1f"))), "\"\\b\\u001f\"");
  PhysicalValue obj = PhysicalValue::make_object({});
  obj.object.push_back({mv::PhysText::borrowed("a"), PhysicalValue::make_array({PhysicalValue::integer(1), PhysicalValue::make_array({})})});
  std::string pretty;
  ASSERT_TRUE(mv::physical::serialize_pretty(obj, pretty));
  // Nesting indents by two spaces per level, and an empty array stays on one line.
  EXPECT_EQ(pretty, "{\n  \"a\": [\n    1,\n    []\n  ]\n}");

  PropertyMap typed;
  // The map has its own "@type" key, so the tagged writer wraps it in a marrowvine:Object
  // envelope, which keeps the user's key apart from a real type tag. The UUID inside it gets a
  // g:UUID tag, whereas the UUID held in the ValueMap below is written as a plain string.
  typed.insert("@type", ElementProperty::uuid({0, 2}));
  mv::ValueMap vm;
  vm.insert(ElementProperty::integer(1), ElementProperty::uuid({0, 3}));
  PropertyMap top;
  top.insert("m", ElementProperty::property_map(typed));
  top.insert("v", ElementProperty::value_map(vm));
  std::string tagged;
  ASSERT_TRUE(mv::physical::serialize_tagged_entries(top, tagged));
  EXPECT_EQ(tagged,
            "{\"m\":{\"@type\":\"marrowvine:Object\",\"@value\":{\"@type\":{\"@type\":\"g:UUID\",\"@value\":"
            "\"00000000-0000-0000-0000-000000000002\"}}},\"v\":{\"@type\":\"g:Map\",\"@value\":[1,"
            "\"00000000-0000-0000-0000-000000000003\"]}}");
}

TEST(JsonLift, UntypedLifting) {
  // Covers three lifting rules at once. The repeated key "a" keeps its first position but takes
  // the last value, so four members become three entries with a equal to 2 at index 0. Negative
  // zero loses its sign, and an object that looks like a tagged UUID remains an ordinary map.
  auto p = mv::read_json("{\"a\":1,\"b\":-0.0,\"a\":2,\"t\":{\"@type\":\"g:UUID\",\"@value\":\"x\"}}", 8);
  ASSERT_TRUE(p);
  ElementProperty v = mv::physical::lift_untyped(std::move(*p));
  ASSERT_TRUE(v.map_if());
  const PropertyMap& m = v.map();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(0).key, "a");
  EXPECT_EQ(m.at(0).value, ElementProperty::integer(2));
  EXPECT_FALSE(std::signbit(m.get("b")->number().as_float()));
  EXPECT_EQ(m.get("t")->kind(), mv::PropertyKind::PropertyMap);
}

TEST(JsonReader, RoundTripsWhatTheWriterWrites) {
  mv::ValueMap vm;
  vm.insert(ElementProperty::integer(5), ElementProperty::floating(0.1));
  PropertyMap m;
  // Mixes a four-byte character, quotes, a backslash and a control byte, so both escaping and raw
  // UTF-8 have to survive the trip.
  m.insert("s", ElementProperty::string("\xf0\x9f\x98\x80 \"q\" \\ \x01"));
  m.insert("n", ElementProperty::array({ElementProperty::floating(1e-7), ElementProperty::floating(-1.5e300),
                                        ElementProperty::integer(-3), ElementProperty::value_map(vm)}));
  std::string text = compact(ElementProperty::property_map(m));
  auto back = mv::read_json(text, 8);
  ASSERT_TRUE(back) << back.error().to_string();
  // The comparison is made on lowered values because the reader does not rebuild typed values: the
  // ValueMap comes back as an object with "@type" and "@value" members.
  EXPECT_EQ(*back, mv::physical::lower(ElementProperty::property_map(m)));
}

TEST(JsonReader, RefusalsWithOffsets) {
  // limit is the greatest nesting depth allowed, and expect is "ok" or the error text with its
  // offset.
  struct Case {
    std::string json;
    std::size_t limit;
    std::string expect;
  };
  // Syntax errors give the place where reading could not go on, so "[1,2" reports byte 4, its end.
  // Range errors point at the start of the number instead. Depth errors point at the bracket that
  // goes too far: with limit 1, "[[1]]" fails at byte 1. Overflow is refused for integers and
  // floats, but the underflowing 1e-400 is accepted. An unpaired surrogate is reported just past
  // its escape, at byte 7.
  std::vector<Case> cases = {
      {"", 8, "unexpected end of the JSON text at byte 0"},
      {"   ", 8, "unexpected end of the JSON text at byte 3"},
      {" 42 ", 8, "ok"},
      {"42 43", 8, "unexpected text after the JSON value at byte 3"},
      {"01", 8, "invalid number at byte 2"},
      {"-", 8, "invalid number at byte 1"},
      {"1.", 8, "invalid number at byte 2"},
      {"1e", 8, "invalid number at byte 2"},
      {"1e+", 8, "invalid number at byte 3"},
      {"12x", 8, "unexpected text after the JSON value at byte 2"},
      {"9223372036854775807", 8, "ok"},
      {"9223372036854775808", 8, "integer out of the int64 range at byte 0"},
      {"-9223372036854775808", 8, "ok"},
      {"1e400", 8, "number out of the float64 range at byte 0"},
      {"1e-400", 8, "ok"},
      {"[1,]", 8, "unexpected character at byte 3"},
      {"{\"a\":1,}", 8, "expected a string key in an object at byte 7"},
      {"{\"a\" 1}", 8, "expected ':' after an object key at byte 5"},
      {"[1,2", 8, "expected ',' or ']' in an array at byte 4"},
      {"{\"a\":1", 8, "expected ',' or '}' in an object at byte 6"},
      {"{", 8, "expected a string key in an object at byte 1"},
      {"[1]", 1, "ok"},
      {"[[1]]", 1, "arrays/objects nested too deeply at byte 1"},
      {"[]", 0, "arrays/objects nested too deeply at byte 0"},
      {"\"\\ud83d\\ude00\"", 8, "ok"},
      {"\"\\ud83d\"", 8, "unpaired surrogate in a \\u escape at byte 7"},
      {"\"\\ud83dx\"", 8, "unpaired surrogate in a \\u escape at byte 7"},
      {"\"\\ude00\"", 8, "unpaired surrogate in a \\u escape at byte 7"},
      {"\"\\u12\"", 8, "invalid \\u escape at byte 3"},
      {"\"\\q\"", 8, "invalid escape in a string at byte 2"},
      {"\"a\tb\"", 8, "unescaped control character in a string at byte 2"},
      {"\"abc", 8, "unterminated string at byte 4"},
      {"\"\x7f\"", 8, "ok"},
      {"true", 8, "ok"},
      {"tru", 8, "invalid literal at byte 0"},
      {"True", 8, "unexpected character at byte 0"},
      {"nullx", 8, "unexpected text after the JSON value at byte 4"},
      {"+1", 8, "unexpected character at byte 0"},
      {"\xef\xbb\xbf{}", 8, "unexpected character at byte 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.json, c.limit), c.expect) << c.json;
}

TEST(JsonReader, DecodedValues) {
  auto s = mv::read_json("\"\\uD83D\\uDE00\\u0000x\"", 8);
  ASSERT_TRUE(s);
  // The length is given because the decoded text contains a NUL that would otherwise end the
  // literal: four bytes for the surrogate pair, the NUL and the x make six.
  EXPECT_EQ(s->str.view(), std::string_view("\xf0\x9f\x98\x80\0x", 6));
  auto neg = mv::read_json("-0.0", 8);
  ASSERT_TRUE(neg);
  // The reader keeps the sign of -0.0, so its loss in lifted values happens in lift_untyped.
  // Without a fraction, -0 is read as an integer.
  EXPECT_TRUE(std::signbit(neg->f));
  auto negint = mv::read_json("-0", 8);
  ASSERT_TRUE(negint);
  EXPECT_EQ(negint->kind, PhysicalValue::Kind::Int);
  auto dup = mv::read_json("{\"a\":1,\"a\":2}", 8);
  ASSERT_TRUE(dup);
  // The reader keeps both members of a repeated key; merging them is left to lifting.
  EXPECT_EQ(dup->object.size(), 2u);
  PhysicalValue nan = PhysicalValue::floating(std::nan(""));
  // Equality on physical values follows float rules, so a value containing NaN cannot be checked
  // by comparing it with itself.
  EXPECT_FALSE(nan == nan);
}

TEST(JsonReader, SurvivesRandomAndTruncatedInput) {
  // The fixed seed gives the same sequence of edits on each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  const std::string seed_doc =
      "{\"a\":[1,2.5e3,-0.0,true,false,null,\"x\\u00e9\\ud83d\\ude00\\n\"],\"b\":{\"c\":[[[]]],\"d\":\"\"}}";
  const char alphabet[] = "{}[]\",:\\u0123456789abcdefeE+-.tnrl \t\n\x01\x7f\xff";
  // Reads each prefix, from the empty string to the whole document. The document nests five levels
  // deep, two objects and three arrays, so at limit 4 the uncut text meets the depth check as
  // well.
  for (std::size_t cut = 0; cut <= seed_doc.size(); ++cut) (void)mv::read_json(seed_doc.substr(0, cut), 4);
  for (int round = 0; round < 20000; ++round) {
    std::string s = seed_doc;
    int edits = static_cast<int>(rng() % 6) + 1;
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion append. Erasing and replacing
      // need an existing byte, so they skip that position, and they also do nothing on an empty
      // string.
      std::size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        // Subtracting one from sizeof leaves out the terminating NUL, so only the listed
        // characters are picked.
        case 0: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        default: if (at < s.size()) s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
      }
    }
    auto r = mv::read_json(s, 3);
    if (!r) {
      // An offset equal to the size is valid, since it marks an error at the end of the text.
      EXPECT_LE(r.error().offset, s.size());
    } else {
      std::string out;
      (void)mv::physical::write_json(*r, out);
    }
  }
  // Deep nesting is refused at the limit, never by exhausting the stack.
  std::string deep(1000000, '[');
  // The brackets at bytes 0 to 263 use up the 264 allowed levels, so the one at byte 264 is
  // refused and the rest of the million are not descended into.
  auto r = mv::read_json(deep, 264);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "arrays/objects nested too deeply at byte 264");
}

namespace {

// Builds a number node for a parsed document. form tells which of the three value fields counts,
// and callers pass zero for the other two.
mv::ParsedJson parsed_number(mv::ParsedJson::NumberForm form, std::uint64_t u, std::int64_t i, double f) {
  mv::ParsedJson d;
  d.kind = mv::ParsedJson::Kind::Number;
  d.number_form = form;
  d.unsigned_value = u;
  d.signed_value = i;
  d.float_value = f;
  return d;
}

}  // namespace

TEST(JsonParsedDocument, ConvertsBorrowingTexts) {
  using PJ = mv::ParsedJson;
  PJ doc;
  doc.kind = PJ::Kind::Object;
  PJ text;
  text.kind = PJ::Kind::String;
  text.text = "a text long enough to live on the heap";
  PJ list;
  list.kind = PJ::Kind::Array;
  list.array.push_back(parsed_number(PJ::NumberForm::PosInt, 9223372036854775807ULL, 0, 0));
  list.array.push_back(parsed_number(PJ::NumberForm::NegInt, 0, -5, 0));
  list.array.push_back(parsed_number(PJ::NumberForm::Float, 0, 0, 2.5));
  PJ flag;
  flag.kind = PJ::Kind::Bool;
  flag.boolean = true;
  // The nodes are copied into doc here, so later checks must compare against doc's strings and not
  // against the local text. A default-constructed node stands for null, as the output for "d"
  // shows.
  doc.object = {{"a", text}, {"b", list}, {"c", flag}, {"d", PJ{}}};

  auto p = mv::physical::from_parsed_json(doc);
  ASSERT_TRUE(p);
  std::string out;
  ASSERT_TRUE(mv::physical::write_json(*p, out));
  EXPECT_EQ(out, R"({"a":"a text long enough to live on the heap","b":[9223372036854775807,-5,2.5],"c":true,"d":null})");
  // The converted value borrows its keys and strings, so doc must outlive p and stay unchanged
  // while p is in use. The matching data pointers prove that the string was not copied.
  EXPECT_FALSE(p->object[0].key.is_owned());
  EXPECT_EQ(p->object[0].value.str.view().data(), doc.object[0].second.text.data());
}

TEST(JsonParsedDocument, RefusesUnsignedBeyondInt64) {
  using PJ = mv::ParsedJson;
  PJ list;
  list.kind = PJ::Kind::Array;
  list.array.push_back(parsed_number(PJ::NumberForm::PosInt, 1, 0, 0));
  // This is one above the largest int64, 9223372036854775807, and so the smallest unsigned value
  // to be refused. The element before it converts, and the error names this value rather than the
  // larger one after it, so the first element out of range decides the result.
  list.array.push_back(parsed_number(PJ::NumberForm::PosInt, 9223372036854775808ULL, 0, 0));
  list.array.push_back(parsed_number(PJ::NumberForm::PosInt, 18446744073709551615ULL, 0, 0));
  auto p = mv::physical::from_parsed_json(list);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, mv::PhysicalError::Kind::UnsignedTooLarge);
  EXPECT_EQ(p.error().to_string(), "u64 (9223372036854775808) exceeding i64::MAX");
}
