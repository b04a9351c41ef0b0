// The reading primitives of schema documents: pointer text, the typed readers
// and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/schema/parse.hpp"

namespace {

namespace sp = marrowvine::graph::schema::parse;
using marrowvine::value::PhysicalEntry;
using marrowvine::value::PhysicalValue;
using marrowvine::value::PhysText;

// Checks the small readers from which a schema document is parsed: each takes a value, the pointer
// to its place and a name for messages, and returns either the typed value or a refusal. The
// helpers build raw values and flatten a refusal into one line, so that path, reason and hint are
// compared together. The path in a refusal comes from the pointer, and the subject of the reason
// comes from the name passed in.
PhysicalValue sp_str(std::string s) { return PhysicalValue::string(PhysText::owned(std::move(s))); }

// Entries are kept as a list in the given order, so a key can occur twice, which the duplicate
// checks need. The values do not matter and are all 1.
PhysicalValue sp_object(const std::vector<std::string>& keys) {
  std::vector<PhysicalEntry> entries;
  for (const auto& k : keys) entries.push_back({PhysText::owned(k), PhysicalValue::integer(1)});
  return PhysicalValue::make_object(std::move(entries));
}

// "path | reason | hint" of a refusal.
template <class T>
std::string sp_refusal(const std::expected<T, sp::Refusal>& r) {
  if (r) return "accepted";
  const auto* e = r.error().template as<marrowvine::error::SchemaError::InvalidSchema>();
  return e ? e->path + " | " + e->reason + " | " + e->hint : "another error";
}

}  // namespace

TEST(SchemaParse, PointerText) {
  const sp::Pointer root;
  // The root alone renders as a slash, but a child does not add a second one: the path is /mode,
  // not //mode.
  EXPECT_EQ(root.render(), "/");
  EXPECT_EQ(root.child("mode").render(), "/mode");
  EXPECT_EQ(root.child("edges").child("knows").child("connections").child("0").child("from").render(),
            "/edges/knows/connections/0/from");
  // A slash inside a label becomes ~1 and a tilde ~0, so a label cannot be taken for two path
  // steps. The tilde has to be escaped first, or the ~1 made from a slash would turn into ~01.
  EXPECT_EQ(root.child("vertices").child("a/b").render(), "/vertices/a~1b");
  EXPECT_EQ(root.child("vertices").child("~/").render(), "/vertices/~0~1");
  // An empty label is still a step, and the trailing slash tells it from /vertices itself.
  EXPECT_EQ(root.child("vertices").child("").render(), "/vertices/");
  // child leaves its receiver as it was.
  const sp::Pointer v = root.child("vertices");
  (void)v.child("x");
  EXPECT_EQ(v.render(), "/vertices");
}

TEST(SchemaParse, TypedReadersAndTheirRefusals) {
  const sp::Pointer at = sp::Pointer().child("mode");
  EXPECT_EQ(sp_refusal(sp::object(PhysicalValue::make_array({}), at, "a schema")),
            "/mode | a schema must be an object, found an array | ");
  EXPECT_EQ(sp_refusal(sp::object(sp_object({"mode", "vertices", "mode"}), at, "a schema")),
            "/mode | duplicate key 'mode' | Each key may appear once in a JSON object.");
  // Seventeen distinct keys, k0 to k16, pass; an eighteenth that repeats k3 is caught although
  // fourteen entries lie between the two.
  std::vector<std::string> many;
  for (int i = 0; i < 17; ++i) many.push_back("k" + std::to_string(i));
  EXPECT_EQ(sp_refusal(sp::object(sp_object(many), at, "x")), "accepted");
  many.push_back("k3");
  EXPECT_EQ(sp_refusal(sp::object(sp_object(many), at, "x")),
            "/mode | duplicate key 'k3' | Each key may appear once in a JSON object.");

  EXPECT_EQ(sp_refusal(sp::string(PhysicalValue::null(), at, "mode")), "/mode | mode must be a string, found null | ");
  EXPECT_EQ(*sp::string(sp_str("open"), at, "mode"), "open");
  // A count goes by the stored kind, so 3.0 is refused although it is a whole number. A negative
  // integer has the right kind, and its refusal shows the value instead of the kind.
  EXPECT_EQ(sp_refusal(sp::count(PhysicalValue::floating(3.0), at, "minLength")),
            "/mode | minLength must be a non-negative integer, found a number | ");
  EXPECT_EQ(sp_refusal(sp::count(PhysicalValue::integer(-1), at, "minLength")),
            "/mode | minLength must be a non-negative integer, found -1 | ");
  EXPECT_EQ(*sp::count(PhysicalValue::integer(5), at, "minLength"), 5u);
  EXPECT_EQ(sp_refusal(sp::boolean(sp_str("yes"), at, "deprecated")),
            "/mode | deprecated must be true or false, found a string | ");
  // Infinity is a float but no JSON number; the message names the kind found, hence its odd
  // wording.
  EXPECT_EQ(sp_refusal(sp::number(PhysicalValue::floating(std::numeric_limits<double>::infinity()), at, "minimum")),
            "/mode | minimum must be a number, found a number | ");
  EXPECT_EQ(sp_refusal(sp::number(PhysicalValue::boolean(true), at, "minimum")),
            "/mode | minimum must be a number, found a boolean | ");
  auto zero = sp::number(PhysicalValue::floating(-0.0), at, "minimum");
  ASSERT_TRUE(zero);
  // Negative zero is read as plain zero. The sign bit is tested because -0.0 == 0.0 holds and a
  // comparison would not show the difference.
  EXPECT_FALSE(std::signbit(zero->as_float()));
  EXPECT_TRUE(sp::number(PhysicalValue::integer(3), at, "minimum")->is_int());

  EXPECT_EQ(sp::key_static("exclusiveMaximum"), "exclusiveMaximum");
  EXPECT_EQ(sp::key_static("maxItems"), "maxItems");
  // A text that is no schema keyword also comes back as maxItems, so the result cannot tell a
  // caller whether the key was known.
  EXPECT_EQ(sp::key_static("anything"), "maxItems");
  const auto lifted = sp::json_value(PhysicalValue::make_array({sp_str("a"), PhysicalValue::integer(2)}));
  EXPECT_EQ(lifted, marrowvine::value::ElementProperty::array(
                        {marrowvine::value::ElementProperty::string("a"), marrowvine::value::ElementProperty::integer(2)}));
}
