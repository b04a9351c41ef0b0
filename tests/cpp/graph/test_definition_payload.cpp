// The payload helpers of the definitions catalog: the JSON text of a payload field and its reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "graph/definition/payload.hpp"

namespace md = marrowvine::graph::definition;
using marrowvine::error::DefinitionError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// Pins the JSON text that json_text writes for a payload value, what parse_json makes of such
// text, the reason text that malformed builds and the values storable accepts. The reading cases
// feed json_text's output back into parse_json and compare values, then hand it bad text and look
// at the reason inside the error. pl_reason takes that reason out of a DefinitionError; for
// another kind of error it returns a fixed text, so a wrong kind fails the comparison instead of
// dereferencing null.
std::string pl_reason(const DefinitionError& e) {
  const auto* m = e.as<DefinitionError::Malformed>();
  return m ? m->reason : "(not Malformed)";
}

}  // namespace

TEST(DefinitionPayload, JsonTextCleansAndKeepsOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Keys go in as z before a, and below as b, a, s, so output sorted by key would not match the
  // expected text.
  PropertyMap inner{{"z", ElementProperty::floating(-inf)}, {"a", ElementProperty::integer(2)}};
  PropertyMap m{{"b", ElementProperty::array({ElementProperty::floating(nan), ElementProperty::floating(1.5)})},
                {"a", ElementProperty::property_map(std::move(inner))},
                {"s", ElementProperty::string("x\"y")}};
  EXPECT_EQ(md::json_text(ElementProperty::array({ElementProperty::floating(nan), ElementProperty::floating(1.5)})),
            "[null,1.5]");
  EXPECT_EQ(md::json_text(ElementProperty::property_map(std::move(m))),
            R"({"b":[null,1.5],"a":{"z":null,"a":2},"s":"x\"y"})");
  // A number JSON cannot express becomes null at the top level too, not just inside a container.
  EXPECT_EQ(md::json_text(ElementProperty::floating(inf)), "null");
}

TEST(DefinitionPayload, ParseJsonRoundTripsAndRefuses) {
  // Round trips: the text read back is the value written.
  const ElementProperty samples[] = {
      ElementProperty::null(),
      ElementProperty::integer(-7),
      ElementProperty::floating(2.25),
      ElementProperty::string("h\u00e9 \n"),
      ElementProperty::array({ElementProperty::boolean(true), ElementProperty::array({})}),
      ElementProperty::property_map(PropertyMap{{"k", ElementProperty::property_map(PropertyMap{})},
                                                {"a", ElementProperty::string("v")}}),
  };
  // No NaN or infinity belongs among the samples: json_text writes them as null, so they would not
  // compare equal after the round trip.
  for (const auto& v : samples) {
    auto back = md::parse_json(md::json_text(v));
    ASSERT_TRUE(back) << md::json_text(v);
    EXPECT_EQ(*back, v) << md::json_text(v);
  }

  auto spaced = md::parse_json(" \t\r\n{\"a\": 1}\n");
  ASSERT_TRUE(spaced);
  // The pointer is checked first because the next line dereferences it.
  ASSERT_NE(spaced->map_if(), nullptr);
  EXPECT_EQ(*spaced->map_if()->get("a"), ElementProperty::integer(1));

  // Typed objects stay maps.
  auto typed = md::parse_json(R"({"$type":"uuid","value":"x"})");
  ASSERT_TRUE(typed);
  EXPECT_NE(typed->map_if(), nullptr);

  struct Case {
    std::string_view text;
    std::string reason;
  };
  // Byte offsets count from zero: in "{} x" the braces are bytes 0 and 1, the blank is 2 and the x
  // is 3.
  const Case refused[] = {
      {"{} x", "not valid JSON: unexpected text after the JSON value at byte 3"},
      {"", "not valid JSON: unexpected end of the JSON text at byte 0"},
      {"[1,]", "not valid JSON: "},
  };
  for (const auto& c : refused) {
    auto r = md::parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(pl_reason(r.error()).starts_with(c.reason)) << pl_reason(r.error());
  }
  // Nesting beyond 128 levels is refused, not followed.
  auto deep = md::parse_json(std::string(200, '[') + std::string(200, ']'));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(pl_reason(deep.error()).starts_with("not valid JSON: "));
  // Exactly 128 levels still parse, so the limit is inclusive.
  EXPECT_TRUE(md::parse_json(std::string(128, '[') + std::string(128, ']')));
}

TEST(DefinitionPayload, MalformedAndStorable) {
  // A non-empty path is put before the message with a colon; an empty one leaves the message
  // alone.
  EXPECT_EQ(pl_reason(md::malformed("/source", "must be a string")), "/source: must be a string");
  EXPECT_EQ(pl_reason(md::malformed("", "'source' is missing")), "'source' is missing");
  PropertyMap holds_vertex{
      {"a", ElementProperty::array({ElementProperty::vertex_ref(PropertyMap{})})}};
  // The vertex sits in an array inside the map, so storable has to look through nested containers
  // to refuse it.
  EXPECT_FALSE(md::storable(ElementProperty::property_map(std::move(holds_vertex))));
  EXPECT_TRUE(md::storable(ElementProperty::array({})));
  EXPECT_TRUE(md::storable(ElementProperty::property_map(PropertyMap{})));
}
