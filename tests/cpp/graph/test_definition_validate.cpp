// The checks a definition passes before the catalog stores it: every field of a saved query's
// payload, its parameters and the keys it may not hold; and the document of a definition whose
// kind this build does not read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graph/definition/catalog.hpp"
#include "graph/definition/query.hpp"

namespace md = marrowvine::graph::definition;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// Starts from a payload known to be valid, changes one thing at a time and compares the message
// that validate gives. dv_payload builds the valid payload, dv_param adds a parameter to it, and
// dv_check wraps the result in a query definition and turns the outcome into text. Later tests pin
// the order in which problems are reported, the strict and lenient reading of a parameter, and
// definitions whose payload is kept as raw bytes.
ElementProperty dv_map(PropertyMap m) { return ElementProperty::property_map(std::move(m)); }

// Builds the smallest schema document, for example {"type": "integer"}.
ElementProperty dv_type(std::string_view type) { return dv_map(PropertyMap{{"type", ElementProperty::string(type)}}); }

// A valid saved query: source, dialect and one parameter n of type integer.
PropertyMap dv_payload() {
  // The parameter is written in its long form, an object with a schema; other cases use the short
  // form, a bare type name.
  PropertyMap params{{"n", dv_map(PropertyMap{{"schema", dv_type("integer")}})}};
  return PropertyMap{{"dialect", ElementProperty::string("marrowvine-tendril/1")},
                     {"source", ElementProperty::string("fn q(n) { n }")},
                     {"params", dv_map(std::move(params))}};
}

// An empty result from validate means no problem was found; it becomes "(valid)", so passing and
// failing cases can share one table of strings.
std::string dv_check(std::string name, const PropertyMap& payload) {
  md::Definition d{md::DefinitionKind::Query, std::move(name), dv_map(payload)};
  auto e = d.validate();
  return e ? e->message() : "(valid)";
}

// Needs a payload that already has a "params" map, since the lookup is dereferenced at once. The
// map is copied, extended and put back under the same key, so parameters added earlier stay.
void dv_param(PropertyMap& payload, std::string_view name, ElementProperty doc) {
  PropertyMap params = payload.get("params")->map();
  params.insert(marrowvine::value::SmallString(name), std::move(doc));
  payload.insert(marrowvine::value::SmallString("params"), dv_map(std::move(params)));
}

}  // namespace

TEST(DefinitionValidate, EveryFieldOfASavedQuery) {
  struct Case {
    std::string what;
    std::function<void(PropertyMap&)> change;
    std::string message;
  };
  using marrowvine::value::SmallString;
  // Except for "(valid)", a message here may be just a part of the full text. The length cases use
  // one byte more than the limit, such as 4097 for a description limited to 4096.
  const std::vector<Case> cases = {
      {"valid", [](PropertyMap&) {}, "(valid)"},
      {"no source", [](PropertyMap& p) { p = PropertyMap{{"dialect", ElementProperty::string("d")}}; },
       "Malformed definition: 'source' is missing"},
      {"source not text", [](PropertyMap& p) { p.insert(SmallString("source"), ElementProperty::integer(5)); },
       "Malformed definition: /source: must be a string"},
      {"folder", [](PropertyMap& p) { p.insert(SmallString("folder"), ElementProperty::string("a//b")); },
       "a segment is empty ('//')"},
      {"description", [](PropertyMap& p) { p.insert(SmallString("description"), ElementProperty::string(std::string(4097, 'd'))); },
       "it is 4097 bytes long, at most 4096 are allowed"},
      {"empty dialect", [](PropertyMap& p) { p.insert(SmallString("dialect"), ElementProperty::string("")); },
       "Invalid dialect of 'q': it is empty"},
      {"long dialect", [](PropertyMap& p) { p.insert(SmallString("dialect"), ElementProperty::string(std::string(65, 'x'))); },
       "it is 65 bytes long, at most 64 are allowed"},
      {"blank source", [](PropertyMap& p) { p.insert(SmallString("source"), ElementProperty::string(" \n\t")); },
       "Invalid source of 'q': it is empty"},
      {"long source", [](PropertyMap& p) { p.insert(SmallString("source"), ElementProperty::string(std::string(65537, 'x'))); },
       "it is 65537 bytes long, at most 65536 are allowed"},
      {"long meta", [](PropertyMap& p) { p.insert(SmallString("meta"), ElementProperty::string(std::string(65537, 'm'))); },
       "Invalid meta of 'q': it is 65537 bytes long, at most 65536 are allowed"},
      {"reserved key", [](PropertyMap& p) { p.insert(SmallString("flags"), ElementProperty::integer(1)); },
       "the payload key 'flags' is reserved: 'kind', 'name' and 'flags' are the envelope keys of the exchange form "
       "and never payload keys"},
      {"unknown key kept", [](PropertyMap& p) { p.insert(SmallString("owner"), ElementProperty::string("ops")); },
       "(valid)"},
      {"unknown key holding a map with a non-string key",
       [](PropertyMap& p) {
         // The same unknown key with a plain string passes in the case before, so it is the
         // integer key inside this map that causes the refusal.
         p.insert(SmallString("owner"),
                  ElementProperty::from_entries({{ElementProperty::integer(1), ElementProperty::string("x")}}));
       },
       "an unknown key holds a vertex, an edge or a map with non-string keys"},
      {"parameter document", [](PropertyMap& p) { dv_param(p, "m", ElementProperty::integer(5)); },
       R"(Invalid parameter 'm': a parameter is an object {"schema": .., "default": ..} or a type name)"},
      {"parameter schema", [](PropertyMap& p) { dv_param(p, "m", dv_map(PropertyMap{{"schema", dv_type("date")}})); },
       "Invalid parameter 'm': invalid schema at /type: unknown type 'date'"},
      {"parameter name", [](PropertyMap& p) { dv_param(p, "1m", ElementProperty::string("integer")); },
       "Invalid parameter '1m': the name is invalid: it is not an identifier"},
      {"global name", [](PropertyMap& p) { dv_param(p, "SchemaMode", ElementProperty::string("integer")); },
       "Invalid parameter 'SchemaMode': the name is a global of the DSL (g, __, P, T, ...), which a parameter may not shadow"},
      {"default against a constraint",
       [](PropertyMap& p) {
         // The minimum is 1 and the default 0, so the document is well formed and the refusal
         // comes from checking the default against its own schema.
         PropertyMap schema{{"type", ElementProperty::string("integer")}, {"minimum", ElementProperty::integer(1)}};
         dv_param(p, "m", dv_map(PropertyMap{{"schema", dv_map(std::move(schema))}, {"default", ElementProperty::integer(0)}}));
       },
       "Invalid parameter 'm': the default does not satisfy the schema: Constraint violation on 'q.m': value >= 1 (actual: 0)"},
      {"default within the constraint",
       [](PropertyMap& p) {
         // Same schema with a default of 2, which shows that the constraint itself is accepted.
         PropertyMap schema{{"type", ElementProperty::string("integer")}, {"minimum", ElementProperty::integer(1)}};
         dv_param(p, "m", dv_map(PropertyMap{{"schema", dv_map(std::move(schema))}, {"default", ElementProperty::integer(2)}}));
       },
       "(valid)"},
      // A stored parameter document keeps keys this build does not know.
      {"parameter key kept",
       [](PropertyMap& p) { dv_param(p, "m", dv_map(PropertyMap{{"schema", dv_type("string")}, {"note", ElementProperty::integer(1)}})); },
       "(valid)"},
      {"too many parameters",
       [](PropertyMap& p) {
         // The payload already holds n, so p0 to p62 bring the count to 64 and p63 is the 65th,
         // which is why the message names p63.
         for (int i = 0; i < 64; ++i) dv_param(p, "p" + std::to_string(i), ElementProperty::string("integer"));
       },
       "Invalid parameter 'p63': a saved query has at most 64 parameters"},
  };
  for (const auto& c : cases) {
    // A fresh payload for each case keeps one change from leaking into the next.
    PropertyMap p = dv_payload();
    c.change(p);
    const std::string got = dv_check("q", p);
    // "(valid)" has to match exactly; a failure only has to contain the expected part.
    if (c.message == "(valid)")
      EXPECT_EQ(got, c.message) << c.what;
    else
      EXPECT_NE(got.find(c.message), std::string::npos) << c.what << ": " << got;
  }
  // The payload is valid here, so the refusal can only come from the query's own name.
  EXPECT_NE(dv_check("let", dv_payload()).find("it is a reserved word"), std::string::npos);
}

TEST(DefinitionValidate, TheFirstProblemInOrderIsReported) {
  using marrowvine::value::SmallString;
  // Three problems are planted together, in the folder, the dialect and a reserved key. Each is
  // then repaired in turn, so the next one in the order comes to light.
  PropertyMap p = dv_payload();
  p.insert(SmallString("folder"), ElementProperty::string("/a"));
  p.insert(SmallString("dialect"), ElementProperty::string(""));
  p.insert(SmallString("kind"), ElementProperty::string("query"));
  EXPECT_NE(dv_check("q", p).find("a folder path has no leading or trailing '/'"), std::string::npos);
  // Inserting under a key that is present replaces its value; the repairs rely on this.
  p.insert(SmallString("folder"), ElementProperty::string("a"));
  EXPECT_NE(dv_check("q", p).find("Invalid dialect of 'q'"), std::string::npos);
  p.insert(SmallString("dialect"), ElementProperty::string("d"));
  // The reserved key was there from the start but is reported only once folder and dialect pass.
  EXPECT_NE(dv_check("q", p).find("the payload key 'kind' is reserved"), std::string::npos);
}

TEST(DefinitionValidate, ParametersStrictAndLenient) {
  // The description stands beside the schema rather than inside it, which is what the two modes
  // treat differently.
  const ElementProperty doc = dv_map(PropertyMap{{"schema", dv_type("integer")}, {"description", ElementProperty::string("d")}});
  // The last argument selects strict reading, where an unknown key is an error.
  auto strict = md::parse_param("n", doc, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(),
            R"(Invalid parameter 'n': unknown key 'description' (a parameter has "schema" and "default"; a description belongs into the schema))");
  auto lenient = md::parse_param("n", doc, false);
  ASSERT_TRUE(lenient);
  // Lenient reading does not just tolerate the extra key: it comes back when the parameter is
  // written out again, after the schema.
  EXPECT_EQ(lenient->to_value().debug(), R"({"schema": {"type": "integer"}, "description": "d"})");
  // A uuid parameter takes the canonical text of a UUID and refuses any other text.
  auto uuid = md::parse_param("u", ElementProperty::string("uuid"), true);
  ASSERT_TRUE(uuid);
  // The value handed in is a string and the one returned is a uuid, so check_value converts as
  // well as checks.
  auto taken = md::check_value("q", "u", *uuid, ElementProperty::string("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->is_uuid());
  // The same digits as above with the letters in upper case, so only the case can cause the
  // refusal.
  auto refused = md::check_value("q", "u", *uuid, ElementProperty::string("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Cannot store \"67E55044-10B1-426F-9247-BB680E5FE0C8\" in query 'q.u' declared as uuid: not a canonical UUID "
            "(8-4-4-4-12 lowercase hex)");
}

TEST(DefinitionValidate, AKindThisBuildDoesNotReadKeepsAndShowsItsPayload) {
  // The length 2 is required: the text begins with a zero byte, and a string built from the bare
  // literal would end there and be empty. The name holds a blank and still passes.
  md::Definition d{md::DefinitionKind::PropertyIndex, "by name", ElementProperty::property_map(PropertyMap{}), 0,
                   std::string("\x00\xff", 2)};
  EXPECT_FALSE(d.validate());
  // The payload shown is the raw bytes as hex, 00 and ff, not the empty map that is also passed
  // in, and the kind appears as its number.
  EXPECT_EQ(d.to_value().debug(), R"({"kind": 2, "name": "by name", "payload": "00ff"})");
  // The number 9 is cast straight to the enum to check that writing out such a kind still gives
  // its number and an empty payload text.
  md::Definition unknown{static_cast<md::DefinitionKind>(9), "x", ElementProperty::property_map(PropertyMap{}), 0,
                         std::string()};
  EXPECT_EQ(unknown.to_value().debug(), R"({"kind": 9, "name": "x", "payload": ""})");
  md::Definition empty_name = unknown;
  empty_name.name.clear();
  // Asserted rather than expected, because the next line dereferences the result.
  ASSERT_TRUE(empty_name.validate());
  EXPECT_NE(empty_name.validate()->message().find("it is empty"), std::string::npos);
  md::Definition big = unknown;
  // One byte over the limit of 16 * 1024 * 1024 = 16777216; raw payload bytes are bounded even
  // when the kind is not read.
  big.opaque = std::string(16777217, 'x');
  ASSERT_TRUE(big.validate());
  EXPECT_NE(big.validate()->message().find("it is 16777217 bytes long, at most 16777216 are allowed"), std::string::npos);
}
